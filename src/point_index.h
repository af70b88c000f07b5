// An index over a list of points: the points binned into a grid of cells
// about the size of a typical spot window, ordered by cell, so that a spot
// visits only the cells its window touches.  Included once, by Dorvik.cpp,
// through point_job.h.
#ifndef DORVIK_POINT_INDEX_H
#define DORVIK_POINT_INDEX_H

#include <cfloat>
#include <cmath>

#include "spot_math.h"

namespace dvk {

// Points are indexed a chunk at a time, which bounds the workspace; a spot
// costs a few cell look-ups per chunk.
constexpr int INDEX_CHUNK = 1 << 20;
// Below this many points a chunk is not worth indexing.
constexpr int INDEX_MIN_POINTS = 64;

inline int index_chunk(int n) { return n < INDEX_CHUNK ? n : INDEX_CHUNK; }

// At most one cell per eight points: the cell tables then cost at most half
// an integer per point.
inline int index_cell_cap(int chunk) { return chunk / 8 > 1 ? chunk / 8 : 1; }

// Workspace for n points: the permutation of a chunk, the cell cursors
// (cells + 1) and the cell table ((ncx + 1) (ncy + 1) <= 3 cells + 1); and
// the chunk's coordinates and values in cell order, and the extent in y of
// each row of cells.
inline long index_int_size(int n)
{
    if (n < INDEX_MIN_POINTS) return 0;
    const int c = index_chunk(n);
    return c + 4L * index_cell_cap(c) + 2;
}

inline long index_double_size(int n)
{
    if (n < INDEX_MIN_POINTS) return 0;
    const int c = index_chunk(n);
    return 3L * c + 2L * index_cell_cap(c);
}

// Variances outside this range leave a spot unindexed: it then visits
// every point, so that no bound below has to reason about underflow or
// overflow.
constexpr double INDEX_VAR_LOW = 1e-270;
constexpr double INDEX_VAR_HIGH = 1e270;
// Relative and absolute slack on a window's half-width.
constexpr double REACH_SLACK = 1.0 + 1.0 / 536870912.0;        // 1 + 2^-29
constexpr double CENTRE_SLACK = 1.0 / 1125899906842624.0;      // 2^-50

// The rectangle [*x_lo, *x_hi] x [*y_lo, *y_hi] outside which the spot adds
// exactly t = +0 at every finite point; false when the spot has to visit
// every point: a non-finite height or centre, or a variance out of range.
//
// Why nothing outside is missed: let R = sqrt(cut var_x) (1 + 2^-30).  For
// |p - x0| > R each of the three roundings in dx * dx / var_x loses at most
// a relative 2^-53 (the values are normal: dx * dx > cut var_x > 1e-301),
// so the x term exceeds cut (1 + 2^-30), and q, a rounded sum with a
// non-negative y term, is at least the x term.  So is the kernel's
// pretest, within four roundings of q, well past its bound of
// cut (1 + 2^-40): the kernel takes t = +0 in either of its modes.  The
// computed half-width exceeds R: its slack of 2^-29 is twice what R needs,
// far more than the roundings of sqrt, products and sum, and the term
// 2^-50 |x0| is more than the rounding of x0 -/+ rx can move an edge in.
inline bool spot_window(double x0, double y0, double fwhm_x, double fwhm_y,
                        double weight, double cut, double *norm, double *x_lo,
                        double *x_hi, double *y_lo, double *y_hi)
{
    double var_x, var_y;
    derive(fwhm_x, fwhm_y, weight, &var_x, &var_y, norm);
    if (!(std::fabs(*norm) <= DBL_MAX && std::fabs(x0) <= DBL_MAX &&
          std::fabs(y0) <= DBL_MAX && var_x >= INDEX_VAR_LOW &&
          var_x <= INDEX_VAR_HIGH && var_y >= INDEX_VAR_LOW &&
          var_y <= INDEX_VAR_HIGH))
        return false;
    const double rx = std::sqrt(cut * var_x) * REACH_SLACK + std::fabs(x0) * CENTRE_SLACK;
    const double ry = std::sqrt(cut * var_y) * REACH_SLACK + std::fabs(y0) * CENTRE_SLACK;
    *x_lo = x0 - rx, *x_hi = x0 + rx;
    *y_lo = y0 - ry, *y_hi = y0 + ry;
    return true;
}

// The half-width in x of the part of a window where the y term of q is at
// least ty, for a spot whose window spot_window() gave: points farther
// from x0 get t = +0.  Nothing is missed, for the reasons given above and
// one more: at such a point the x term exceeds cut - ty + cut 2^-27 (the
// slack below, less two roundings), so the exact sum of the terms exceeds
// cut (1 + 2^-27), and q and the pretest, a few roundings from it, exceed
// the pretest's bound.
constexpr double CUT_SLACK = 1.0 / 67108864.0;  // 2^-26

inline double chord_reach(double x0, double var_x, double cut, double ty)
{
    const double c = (cut - ty) + cut * CUT_SLACK;
    return std::sqrt(c * var_x) * REACH_SLACK + std::fabs(x0) * CENTRE_SLACK;
}

// One axis of the cell grid: n cells over [lo, lo + n / scale).
struct CellAxis {
    double lo, scale;
    int n;
};

// The cell of coordinate v.  A composition of monotone steps (a rounded
// difference, a rounded product, a clamp, truncation), so v <= w implies
// cell(v) <= cell(w), whatever the rounding: a point inside a window lies
// in a cell between those of the window's edges.  No NaN arises: lo and
// scale are finite and v is a finite point or a window edge, at worst
// infinite.
inline int axis_cell(const CellAxis &a, double v)
{
    if (a.n == 1) return 0;
    const double t = (v - a.lo) * a.scale;
    return t >= a.n ? a.n - 1 : t >= 0.0 ? static_cast<int>(t) : 0;
}

// An axis of about `width` per cell over [lo, hi], at most cap cells.
inline CellAxis cell_axis(double lo, double hi, double width, int cap)
{
    CellAxis a;
    a.lo = lo;
    a.n = 1;
    a.scale = 0.0;
    const double range = hi - lo;
    if (range > 0.0 && range <= DBL_MAX && width > 0.0) {
        const double k = std::floor(range / width) + 1.0;
        a.n = k < cap ? static_cast<int>(k) : cap;
        a.scale = a.n / range;
        if (!(a.scale > 0.0 && a.scale <= DBL_MAX)) a.n = 1, a.scale = 0.0;
    }
    return a;
}

// The table of counts: table[(ncx + 1) a + b] holds the points in cells of
// rows below a and columns below b, so that any rectangle of cells is
// counted with four look-ups and the points of row a from column b on
// start at cell_start(a, b).
inline void build_table(const int *count, int ncx, int ncy, int *table)
{
    const long w = ncx + 1L;
    for (long b = 0; b < w; ++b) table[b] = 0;
    for (long a = 0; a < ncy; ++a) {
        const int *row = count + a * ncx;
        const int *above = table + a * w;
        int *here = table + (a + 1) * w;
        int run = 0;
        here[0] = 0;
        for (long b = 0; b < ncx; ++b) {
            run += row[b];
            here[b + 1] = above[b + 1] + run;
        }
    }
}

inline int table_at(const int *table, int ncx, int a, int b)
{
    return table[(ncx + 1L) * a + b];
}

// Where the points of cell (a, b) start in cell order; b = ncx gives the
// end of row a, a = ncy the end of the indexed points.
inline int cell_start(const int *table, int ncx, int ncy, int a, int b)
{
    if (a >= ncy) return table_at(table, ncx, ncy, ncx);
    return table_at(table, ncx, a, ncx) + table_at(table, ncx, a + 1, b) -
           table_at(table, ncx, a, b);
}

}  // namespace dvk

#endif
