// The spot formula and the point kernel.  Included once, by Dorvik.cpp,
// after the pragma that turns off floating-point contraction.
#ifndef DORVIK_SPOT_MATH_H
#define DORVIK_SPOT_MATH_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace dvk {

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

// The cut on q for a tolerance: contributions whose Gaussian factor
// exp(-q / 2) lies below tol are dropped, that is those with q > cut.  The
// cut is nudged up until exp(-cut / 2) <= tol, so that every dropped
// factor is at most tol (exp rounds monotonically).  tol = 0, or a tol so
// small that the cut would pass Q_NEGLIGIBLE, drops only exact zeros.
inline double cut_for(double tol)
{
    if (!(tol > 0.0)) return Q_NEGLIGIBLE;
    double cut = -2.0 * std::log(tol);
    if (!(cut < Q_NEGLIGIBLE)) return Q_NEGLIGIBLE;
    while (std::exp(-0.5 * cut) > tol) cut = std::nextafter(cut, HUGE_VAL);
    return cut;
}

// The pretest multiplies by reciprocals of the variances instead of
// dividing.  Each term is then within two roundings of the exact quotient
// and the sum within four, so a pretest value above cut (1 + 2^-40)
// implies that the exact q exceeds the cut.  Terms that underflow err by
// at most 2^-1075 times a reciprocal below DBL_MAX, some 4e-16, far less
// than the margin for any cut the tolerance can give (at least 2e-16).
// q as computed is within two roundings of the exact sum, so it exceeds
// the cut as well: the pretest never settles a point that q would not,
// and t at a point is the same whichever mode the kernel is in, whatever
// points share its block and wherever a run of points starts.  Layers
// rely on this: they share t while their paths through the point job may
// differ from those of single-weight calls.
inline double pretest_bound(double cut) { return cut + cut / 1099511627776.0; }

// Reciprocal of a variance for the pretest: NaN, which makes every
// pretest inconclusive, unless it is a normal number and so accurate to
// half an ulp.
inline double pretest_scale(double var)
{
    const double r = 1.0 / var;
    return (r >= DBL_MIN && r <= DBL_MAX) ? r : NAN;
}

// A list of spots as the caller's parallel arrays: spot j is centred at
// (x[j], y[j]) with widths fwhm_x[j], fwhm_y[j], and has in layer l the
// weight weight[j + l * weight_ld].  Both the point and the grid jobs read
// their spots through one of these.
struct SpotList {
    int n;
    const double *x, *y, *fwhm_x, *fwhm_y, *weight;
    int layers = 1;
    std::ptrdiff_t weight_ld = 0;
};

// The variances of a spot, and the divisor that makes a weight its height
// at the centre.  A negative width enters the divisor with its sign; a
// zero width makes it zero or NaN.
inline double spread(double fwhm_x, double fwhm_y, double *var_x, double *var_y)
{
    const double sigma_x = fwhm_x / FWHM_PER_SIGMA;
    const double sigma_y = fwhm_y / FWHM_PER_SIGMA;
    *var_x = sigma_x * sigma_x;
    *var_y = sigma_y * sigma_y;
    return (sigma_x * TWO_PI) * sigma_y;
}

// Whether v[0 .. n) are all finite, in one pass without a branch per
// value, so that it runs in vector lanes: x - x is 0 for finite x alone.
inline bool all_finite(const double *v, std::ptrdiff_t n)
{
    int bad = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) bad |= !(v[i] - v[i] == 0.0);
    return !bad;
}

// The quantities derived once per spot: the two variances and the height
// at the centre, weight / spread, one division whichever layer it is for.
inline void derive(double fwhm_x, double fwhm_y, double weight,
                   double *var_x, double *var_y, double *norm)
{
    *norm = weight / spread(fwhm_x, fwhm_y, var_x, var_y);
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

inline double gaussian(double q, double cut)
{
    return q > cut ? 0.0 : std::exp(-0.5 * q);
}

// Where the terms t * norm of one spot go: one column of values.  The
// sums keep their order, term first, so that a NaN's payload propagates
// as R's arithmetic would.
struct OneLayer {
    double norm, zero;  // the height, and t * norm for t = +0
    double *v;

    void far4(int i) const
    {
        const v2d z = {zero, zero};
        store2(v + i, z + load2(v + i));
        store2(v + i + 2, z + load2(v + i + 2));
    }
    void near4(int i, v2d t_a, v2d t_b) const
    {
        const v2d h = {norm, norm};
        store2(v + i, t_a * h + load2(v + i));
        store2(v + i + 2, t_b * h + load2(v + i + 2));
    }
    void one(int i, double t) const { v[i] = t * norm + v[i]; }
};

// Several columns ld apart, each with its own height and zero term: the
// same operations as OneLayer's, column by column, on a t formed once.
struct Layers {
    int k;
    const double *norm, *zero;
    double *v;
    std::ptrdiff_t ld;

    void far4(int i) const
    {
        for (int l = 0; l < k; ++l) {
            double *const p = v + l * ld + i;
            const v2d z = {zero[l], zero[l]};
            store2(p, z + load2(p));
            store2(p + 2, z + load2(p + 2));
        }
    }
    void near4(int i, v2d t_a, v2d t_b) const
    {
        for (int l = 0; l < k; ++l) {
            double *const p = v + l * ld + i;
            const v2d h = {norm[l], norm[l]};
            store2(p, t_a * h + load2(p));
            store2(p + 2, t_b * h + load2(p + 2));
        }
    }
    void one(int i, double t) const
    {
        for (int l = 0; l < k; ++l) {
            double *const p = v + l * ld + i;
            *p = t * norm[l] + *p;
        }
    }
};

// One spot at n points: t = exp(-q / 2), or t = +0 where q exceeds the
// cut, handed to the sink for each point.
template <class Sink>
inline void spot_terms(int n, const double *point_x, const double *point_y, double x0,
                       double y0, double var_x, double var_y, double cut, const Sink &sink)
{
    const double scale_x = pretest_scale(var_x);
    const double scale_y = pretest_scale(var_y);
    const double far_bound = pretest_bound(cut);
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
    const v2d pretest = {far_bound, far_bound};
    const v2d bound = {cut, cut};
    const v2d zero = {0.0, 0.0};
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
            far_a = dx2_a * sx + dy2_a * sy > pretest;
            far_b = dx2_b * sx + dy2_b * sy > pretest;
        }
        const v2d q_a = near || !all_set(far_a, far_b)
                            ? dx2_a / var_x2 + dy2_a / var_y2 : zero;
        const v2d q_b = near || !all_set(far_a, far_b)
                            ? dx2_b / var_x2 + dy2_b / var_y2 : zero;
        // Wherever q was formed it decides, so that a point's fate never
        // depends on the three others in its block; a lane the pretest
        // settled has q above the cut as well.
        if (near || !all_set(far_a, far_b)) {
            far_a = q_a > bound;
            far_b = q_b > bound;
        }
        if (all_set(far_a, far_b)) {
            sink.far4(i);
            near = false;
            continue;
        }
        near = true;
        const v2d t_a = {far_a[0] ? 0.0 : std::exp(-0.5 * q_a[0]),
                         far_a[1] ? 0.0 : std::exp(-0.5 * q_a[1])};
        const v2d t_b = {far_b[0] ? 0.0 : std::exp(-0.5 * q_b[0]),
                         far_b[1] ? 0.0 : std::exp(-0.5 * q_b[1])};
        sink.near4(i, t_a, t_b);
    }
    for (; i < n; ++i) {
        const double dx = point_x[i] - x0;
        const double dy = point_y[i] - y0;
        const double dx2 = dx * dx, dy2 = dy * dy;
        double t = 0.0;
        if (!(dx2 * scale_x + dy2 * scale_y > far_bound))
            t = gaussian(dx2 / var_x + dy2 / var_y, cut);
        sink.one(i, t);
    }
}

// Adds one spot at n points: result[i] = t * norm + result[i] with
// t = exp(-q / 2), or t = +0 where q exceeds the cut.
inline void add_spot_points(int n, const double *point_x, const double *point_y,
                            double x0, double y0, double fwhm_x, double fwhm_y,
                            double weight, double cut, double *result)
{
    double var_x, var_y, norm;
    derive(fwhm_x, fwhm_y, weight, &var_x, &var_y, &norm);
    const OneLayer sink = {norm, 0.0 * norm, result};
    spot_terms(n, point_x, point_y, x0, y0, var_x, var_y, cut, sink);
}

// The same for k layers at once: weight l of the spot is weight[l * w_ld]
// and its values start at result + l * ld.  Each column gets the bits
// add_spot_points gives it with that weight.  heights: 2 k doubles of
// scratch.
inline void add_spot_points_layers(int n, const double *point_x, const double *point_y,
                                   double x0, double y0, double fwhm_x, double fwhm_y,
                                   const double *weight, std::ptrdiff_t w_ld, int k,
                                   double cut, double *heights, double *result,
                                   std::ptrdiff_t ld)
{
    double var_x, var_y;
    const double d = spread(fwhm_x, fwhm_y, &var_x, &var_y);
    double *const norm = heights, *const zero = heights + k;
    for (int l = 0; l < k; ++l) {
        norm[l] = weight[l * w_ld] / d;
        zero[l] = 0.0 * norm[l];
    }
    const Layers sink = {k, norm, zero, result, ld};
    spot_terms(n, point_x, point_y, x0, y0, var_x, var_y, cut, sink);
}

// The signed sigma of a width: a negative width keeps its sign.
inline double spot_sigma(double fwhm) { return fwhm / FWHM_PER_SIGMA; }

}  // namespace dvk

#endif
