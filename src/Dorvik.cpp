// Weighted sums of elliptical, normalised Gaussian spots, called from R
// through .C.  R finds the entry points by name; nothing is registered.

#ifdef __FAST_MATH__
#error "Dorvik must not be built with -ffast-math: it relies on IEEE 754 semantics"
#endif

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iostream>

#include <Rcpp/iostream/Rstreambuf.h>

#include "Dorvik.h"

// Each product and sum below is rounded to double on its own, so that R's
// vector arithmetic reproduces the results bit for bit.  Without this, GCC
// fuses t * norm + result[i] into one FMA wherever the target has one.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// FWHM / sigma of a Gaussian, 2 sqrt(2 log 2).
constexpr double FWHM_PER_SIGMA = 2.3548200450309493;
constexpr double TWO_PI = 6.283185307179586;

// Beyond q = 1500 the Gaussian term exp(-q / 2) is an exact +0, so it is
// not computed.  exp(-750) is about 2.4e-326, less than a hundredth of the
// smallest subnormal (4.9e-324); a correctly rounded exp gives +0 from
// -745.14 down, and any exp accurate to 0.99 units in the last place gives
// nothing else this far below.  t * norm + result is still performed with
// t = +0, so a NaN or infinite norm propagates exactly as before.
constexpr double Q_NEGLIGIBLE = 1500.0;

// The pretest multiplies by reciprocals of the variances instead of
// dividing.  Each term is then within two roundings of the exact quotient
// and the sum within four, so a pretest value above this bound implies
// that the exact q exceeds Q_NEGLIGIBLE.  The margin is 2^-40.
constexpr double Q_PRETEST = Q_NEGLIGIBLE * (1.0 + 1.0 / 1099511627776.0);

// Reciprocal of a variance for the pretest: NaN, which makes every
// pretest inconclusive, unless it is a normal number and so accurate to
// half an ulp.
inline double pretest_scale(double var)
{
    const double r = 1.0 / var;
    return (r >= DBL_MIN && r <= DBL_MAX) ? r : NAN;
}

// The quantities derived once per spot: the two variances and the height
// at the centre.  A negative width enters the height with its sign; a zero
// width makes it infinite or NaN.
inline void derive(double fwhm_x, double fwhm_y, double weight,
                   double *var_x, double *var_y, double *norm)
{
    const double sigma_x = fwhm_x / FWHM_PER_SIGMA;
    const double sigma_y = fwhm_y / FWHM_PER_SIGMA;
    *var_x = sigma_x * sigma_x;
    *var_y = sigma_y * sigma_y;
    *norm = weight / ((sigma_x * TWO_PI) * sigma_y);
}

// Two doubles as one SIMD value where the target has them (SSE2 on every
// x86-64, NEON on arm64) and as a pair of scalars elsewhere; the lanes are
// rounded exactly like scalar doubles.
typedef double v2d __attribute__((vector_size(16)));
typedef long long v2l __attribute__((vector_size(16)));

inline v2d load2(const double *p)
{
    v2d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store2(double *p, v2d v) { std::memcpy(p, &v, sizeof v); }

inline bool all_set(v2l a, v2l b) { return (a[0] & a[1] & b[0] & b[1]) != 0; }

inline double gaussian(double q)
{
    return q > Q_NEGLIGIBLE ? 0.0 : std::exp(-0.5 * q);
}

// Squared, scaled distance of grid coordinate i from c along one axis: the
// same quotient DVK_add_spot forms for that axis.
inline double axis_term(const double *grid, int i, double c, double var)
{
    const double d = grid[i] - c;
    return d * d / var;
}

inline void axis_terms(int lo, int hi, const double *grid, double c,
                       double var, double *term)
{
    for (int i = lo; i < hi; ++i)
        term[i] = axis_term(grid, i, c, var);
}

// The nodes [*lo, *hi) of an increasing axis whose term is at most
// Q_NEGLIGIBLE.  The term grows monotonically with the distance from c
// (every operation in it rounds monotonically), so these nodes are
// contiguous and are found by bisection on either side of c.
void axis_window(int n, const double *grid, double c, double var, int *lo,
                 int *hi)
{
    int a = 0, b = n;  // first node with grid >= c
    while (a < b) {
        const int m = a + (b - a) / 2;
        if (grid[m] < c) a = m + 1; else b = m;
    }
    const int centre = a;

    a = 0, b = centre;  // first node left of c that is within reach
    while (a < b) {
        const int m = a + (b - a) / 2;
        if (axis_term(grid, m, c, var) > Q_NEGLIGIBLE) a = m + 1; else b = m;
    }
    *lo = a;

    a = centre, b = n;  // first node right of c that is out of reach
    while (a < b) {
        const int m = a + (b - a) / 2;
        if (axis_term(grid, m, c, var) > Q_NEGLIGIBLE) b = m; else a = m + 1;
    }
    *hi = a;
}

// Adds one spot to a grid of n_x by n_y nodes (x varying fastest).  Every
// node within the spot's window gets exactly what DVK_add_spot would add at
// that point, since q is formed from the same two quotients.  Outside the
// window the contribution is t = +0 times a finite norm, and adding +-0 to
// a sum that started at +0 (and so never holds -0) leaves it unchanged.
// Spots with a non-finite centre, variance or norm could give NaN anywhere
// and are done on the whole grid.  The fast mode uses the separability
// exp(-(a + b) / 2) = exp(-a / 2) exp(-b / 2) within the same window.
void add_spot_grid(double x0, double y0, double fwhm_x, double fwhm_y,
                   double weight, int n_x, const double *grid_x, int n_y,
                   const double *grid_y, bool exact, double *work,
                   double *result)
{
    double var_x, var_y, norm;
    derive(fwhm_x, fwhm_y, weight, &var_x, &var_y, &norm);
    int x_lo = 0, x_hi = n_x, y_lo = 0, y_hi = n_y;
    const bool windowed = std::isfinite(norm) && std::isfinite(x0) &&
                          std::isfinite(y0) && var_x > 0.0 && var_y > 0.0 &&
                          var_x <= DBL_MAX && var_y <= DBL_MAX;
    if (windowed) {
        axis_window(n_x, grid_x, x0, var_x, &x_lo, &x_hi);
        axis_window(n_y, grid_y, y0, var_y, &y_lo, &y_hi);
        if (x_lo >= x_hi || y_lo >= y_hi)
            return;
    }

    double *const term_x = work, *const term_y = work + n_x;
    axis_terms(x_lo, x_hi, grid_x, x0, var_x, term_x);
    axis_terms(y_lo, y_hi, grid_y, y0, var_y, term_y);

    if (exact || !windowed) {
        for (int j = y_lo; j < y_hi; ++j) {
            double *const col = result + static_cast<std::ptrdiff_t>(n_x) * j;
            const double qy = term_y[j];
            for (int i = x_lo; i < x_hi; ++i) {
                const double t = gaussian(term_x[i] + qy);
                col[i] = t * norm + col[i];
            }
        }
        return;
    }

    // Fast mode: the terms become the factors norm exp(-a / 2) and
    // exp(-b / 2); each node then costs one product and one sum.
    for (int i = x_lo; i < x_hi; ++i)
        term_x[i] = norm * std::exp(-0.5 * term_x[i]);
    for (int j = y_lo; j < y_hi; ++j)
        term_y[j] = std::exp(-0.5 * term_y[j]);
    for (int j = y_lo; j < y_hi; ++j) {
        double *const col = result + static_cast<std::ptrdiff_t>(n_x) * j;
        const double gy = term_y[j];
        const v2d g = {gy, gy};
        int i = x_lo;
        for (; x_hi - i >= 4; i += 4) {
            store2(col + i, load2(term_x + i) * g + load2(col + i));
            store2(col + i + 2, load2(term_x + i + 2) * g + load2(col + i + 2));
        }
        for (; i < x_hi; ++i)
            col[i] = term_x[i] * gy + col[i];
    }
}

}  // namespace

extern "C" void DVK_add_spot(const int *n_points, const double *point_x,
                             const double *point_y, const double *spot_x,
                             const double *spot_y, const double *spot_fwhm_x,
                             const double *spot_fwhm_y,
                             const double *spot_weight, double *result)
{
    const int n = *n_points;
    const double x0 = *spot_x, y0 = *spot_y;
    double var_x, var_y, norm;
    derive(*spot_fwhm_x, *spot_fwhm_y, *spot_weight, &var_x, &var_y, &norm);
    const double scale_x = pretest_scale(var_x);
    const double scale_y = pretest_scale(var_y);
    // What t * norm is wherever t = +0.
    const double zero_term = 0.0 * norm;
    int i = 0;

    // Four points at a time, in one of two modes.  Far points, the bulk of
    // a field of small spots, need neither the divisions nor exp, whose
    // underflow path is slow: while the points are far, a pretest settles
    // them, and when it settles all four their update is one vector sum.
    // Near a spot the pretest rarely settles anything, so after a block
    // with a point in reach the quotients are formed at once and q itself
    // decides, until a block lies wholly out of reach.  Vector lanes round
    // exactly like scalar doubles.
    const v2d x0_2 = {x0, x0}, y0_2 = {y0, y0};
    const v2d var_x2 = {var_x, var_x}, var_y2 = {var_y, var_y};
    const v2d sx = {scale_x, scale_x}, sy = {scale_y, scale_y};
    const v2d pretest_bound = {Q_PRETEST, Q_PRETEST};
    const v2d bound = {Q_NEGLIGIBLE, Q_NEGLIGIBLE};
    const v2d norm2 = {norm, norm}, zero = {zero_term, zero_term};
    bool near = false;
    for (; n - i >= 4; i += 4) {
        const v2d dx_a = load2(point_x + i) - x0_2;
        const v2d dx_b = load2(point_x + i + 2) - x0_2;
        const v2d dy_a = load2(point_y + i) - y0_2;
        const v2d dy_b = load2(point_y + i + 2) - y0_2;
        const v2d dx2_a = dx_a * dx_a, dx2_b = dx_b * dx_b;
        const v2d dy2_a = dy_a * dy_a, dy2_b = dy_b * dy_b;
        v2l far_a = {0, 0}, far_b = {0, 0};
        if (!near) {
            far_a = dx2_a * sx + dy2_a * sy > pretest_bound;
            far_b = dx2_b * sx + dy2_b * sy > pretest_bound;
        }
        const v2d q_a = near || !all_set(far_a, far_b)
                            ? dx2_a / var_x2 + dy2_a / var_y2 : zero;
        const v2d q_b = near || !all_set(far_a, far_b)
                            ? dx2_b / var_x2 + dy2_b / var_y2 : zero;
        if (near) {
            far_a = q_a > bound;
            far_b = q_b > bound;
        }
        if (all_set(far_a, far_b)) {
            store2(result + i, zero + load2(result + i));
            store2(result + i + 2, zero + load2(result + i + 2));
            near = false;
            continue;
        }
        near = true;
        const v2d t_a = {far_a[0] ? 0.0 : std::exp(-0.5 * q_a[0]),
                         far_a[1] ? 0.0 : std::exp(-0.5 * q_a[1])};
        const v2d t_b = {far_b[0] ? 0.0 : std::exp(-0.5 * q_b[0]),
                         far_b[1] ? 0.0 : std::exp(-0.5 * q_b[1])};
        store2(result + i, t_a * norm2 + load2(result + i));
        store2(result + i + 2, t_b * norm2 + load2(result + i + 2));
    }
    for (; i < n; ++i) {
        const double dx = point_x[i] - x0;
        const double dy = point_y[i] - y0;
        const double dx2 = dx * dx, dy2 = dy * dy;
        const double t = dx2 * scale_x + dy2 * scale_y > Q_PRETEST
                             ? 0.0 : std::exp(-0.5 * (dx2 / var_x + dy2 / var_y));
        result[i] = t * norm + result[i];
    }
}

extern "C" void DVK_add_spots(const int *n_spots, const double *spot_x,
                              const double *spot_y, const double *spot_fwhm_x,
                              const double *spot_fwhm_y,
                              const double *spot_weight, const int *n_points,
                              const double *point_x, const double *point_y,
                              double *result)
{
    const int m = *n_spots;

    for (int j = 0; j < m; ++j)
        DVK_add_spot(n_points, point_x, point_y, spot_x + j, spot_y + j,
                     spot_fwhm_x + j, spot_fwhm_y + j, spot_weight + j,
                     result);
}

extern "C" void DVK_PBR(const int *n_spots, const double *spot_x,
                        const double *spot_y, const double *spot_fwhm_x,
                        const double *spot_fwhm_y, const double *spot_weight,
                        const int *n_points, const double *point_x,
                        const double *point_y, double *result)
{
    const int n = *n_points;

    for (int i = 0; i < n; ++i)
        result[i] = 0.0;
    DVK_add_spots(n_spots, spot_x, spot_y, spot_fwhm_x, spot_fwhm_y,
                  spot_weight, n_points, point_x, point_y, result);
}

extern "C" void DVK_sum_grid(const int *n_spots, const double *spot_x,
                             const double *spot_y, const double *spot_fwhm_x,
                             const double *spot_fwhm_y,
                             const double *spot_weight, const int *n_x,
                             const double *grid_x, const int *n_y,
                             const double *grid_y, const int *exact,
                             double *work, double *result)
{
    const int m = *n_spots, nx = *n_x, ny = *n_y;
    if (nx <= 0 || ny <= 0)
        return;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(nx) * ny;

    for (std::ptrdiff_t k = 0; k < n; ++k)
        result[k] = 0.0;
    for (int j = 0; j < m; ++j)
        add_spot_grid(spot_x[j], spot_y[j], spot_fwhm_x[j], spot_fwhm_y[j],
                      spot_weight[j], nx, grid_x, ny, grid_y, *exact != 0,
                      work, result);
}
