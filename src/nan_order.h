// Which NaN a result holds.  R marks a missing value by a NaN payload, and
// in R's own arithmetic a NaN operand passes its payload on; when both
// operands are NaN, the first one's (x86-64 keeps the first source).  The
// kernels give the same values and the same NaN-ness, but a compiler may
// swap the operands of a sum or a product, so where two NaNs meet (an NA
// weight after an infinite one, say) a kernel may keep the other payload:
// NaN where R's expressions give NA.  After a call, each NaN result is
// given the payload that the R expressions
//
//   t <- exp(-0.5 * q); result <- t * norm + result
//
// give it.  There the last spot whose term is NaN decides, since t * norm
// comes first in the sum; when no term is NaN, the NaN came from the
// starting value or from a sum such as Inf + -Inf, and the kernel's NaN
// is already R's.  Only NaN results are revisited, and a spot's term can
// be NaN at a point with finite coordinates only when one of its derived
// quantities is non-finite or a variance is zero, so the walk is short.
#ifndef DORVIK_NAN_ORDER_H
#define DORVIK_NAN_ORDER_H

#include <cmath>
#include <cstddef>

#include "spot_math.h"

namespace dvk {

// The operations with R's choice of payload: the first NaN operand's,
// quieted as arithmetic quiets it (R's NA constant has the quiet bit
// clear; NA out of any sum or product has it set).  nan + nan keeps the
// payload and sets that bit.
inline double quiet(double nan) { return nan + nan; }
inline double r_mul(double a, double b) { return a != a ? quiet(a) : b != b ? quiet(b) : a * b; }
inline double r_div(double a, double b) { return a != a ? quiet(a) : b != b ? quiet(b) : a / b; }
inline double r_add(double a, double b) { return a != a ? quiet(a) : b != b ? quiet(b) : a + b; }
inline double r_sub(double a, double b) { return a != a ? quiet(a) : b != b ? quiet(b) : a - b; }

// Spot j's term at (px, py) as the R expressions form it, with the cut
// that the kernels apply (a term beyond it is t = +0 times the height).
inline double r_term(const SpotList &s, int j, double px, double py, double cut)
{
    const double sigma_x = r_div(s.fwhm_x[j], FWHM_PER_SIGMA);
    const double sigma_y = r_div(s.fwhm_y[j], FWHM_PER_SIGMA);
    const double var_x = r_mul(sigma_x, sigma_x), var_y = r_mul(sigma_y, sigma_y);
    const double norm = r_div(s.weight[j], r_mul(r_mul(sigma_x, TWO_PI), sigma_y));
    const double dx = r_sub(px, s.x[j]), dy = r_sub(py, s.y[j]);
    const double q = r_add(r_div(r_mul(dx, dx), var_x), r_div(r_mul(dy, dy), var_y));
    double t;
    if (q != q) t = q;
    else t = q > cut ? 0.0 : std::exp(-0.5 * q);
    return r_mul(t, norm);
}

// Spots whose term can be NaN at a point with finite coordinates.
inline bool spoils(const SpotList &s, int j)
{
    double var_x, var_y, norm;
    derive(s.fwhm_x[j], s.fwhm_y[j], s.weight[j], &var_x, &var_y, &norm);
    return !(std::isfinite(s.x[j]) && std::isfinite(s.y[j]) && std::isfinite(norm) &&
             var_x > 0.0 && var_x <= DBL_MAX && var_y > 0.0 && var_y <= DBL_MAX);
}

inline bool any_spoiling(const SpotList &s)
{
    for (int j = 0; j < s.n; ++j)
        if (spoils(s, j)) return true;
    return false;
}

// The spoiling spots in index order, into `list` (room for s.n ints);
// returns how many.
inline int spoiling_spots(const SpotList &s, int *list)
{
    int k = 0;
    for (int j = 0; j < s.n; ++j)
        if (spoils(s, j)) list[k++] = j;
    return k;
}

// The payload R gives a NaN result at (px, py): that of the last NaN
// term, found among the spoiling spots, or among all spots at a point
// with a NaN coordinate (where the last spot's term is NaN at once).
inline void settle_nan(const SpotList &s, const int *spoiling, int n_spoiling,
                       double px, double py, double cut, double *result)
{
    if (px != px || py != py) {
        for (int j = s.n - 1; j >= 0; --j) {
            const double term = r_term(s, j, px, py, cut);
            if (term != term) { *result = term; return; }
        }
        return;
    }
    for (int k = n_spoiling - 1; k >= 0; --k) {
        const double term = r_term(s, spoiling[k], px, py, cut);
        if (term != term) { *result = term; return; }
    }
}

inline bool any_nan(const double *v, std::ptrdiff_t n)
{
    for (std::ptrdiff_t i = 0; i < n; ++i)
        if (v[i] != v[i]) return true;
    return false;
}

// At n points.  `spoiling` has room for s.n ints.
inline void settle_nan_points(const SpotList &s, int n, const double *point_x,
                              const double *point_y, double cut, int *spoiling,
                              double *result)
{
    const int n_spoiling = spoiling_spots(s, spoiling);
    for (int i = 0; i < n; ++i)
        if (result[i] != result[i])
            settle_nan(s, spoiling, n_spoiling, point_x[i], point_y[i], cut, result + i);
}

// On the n_x by n_y nodes of a grid, x varying fastest.
inline void settle_nan_grid(const SpotList &s, int n_x, const double *grid_x, int n_y,
                            const double *grid_y, double cut, int *spoiling,
                            double *z)
{
    const int n_spoiling = spoiling_spots(s, spoiling);
    for (int k = 0; k < n_y; ++k) {
        double *col = z + static_cast<std::ptrdiff_t>(n_x) * k;
        for (int i = 0; i < n_x; ++i)
            if (col[i] != col[i])
                settle_nan(s, spoiling, n_spoiling, grid_x[i], grid_y[k], cut, col + i);
    }
}

}  // namespace dvk

#endif
