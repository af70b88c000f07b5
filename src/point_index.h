// An index over a chunk of a list of points: the points binned into a grid
// of cells about the size of a typical spot window, ordered by cell, so
// that a spot visits only the cells its window touches.  PointIndex holds
// the index and its workspace; it is built in steps (scan, bin, place) and
// its values are put back (scatter), so that a job can stop between any
// two points.  Included once, by Dorvik.cpp, through point_job.h.
#ifndef DORVIK_POINT_INDEX_H
#define DORVIK_POINT_INDEX_H

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "spot_math.h"
#include "tuning.h"

namespace dvk {

// Points are indexed a chunk at a time (INDEX_CHUNK), which bounds the
// workspace; a spot costs a few cell look-ups per chunk.
inline int index_chunk(int n) { return n < INDEX_CHUNK ? n : INDEX_CHUNK; }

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
// every point: a non-finite height in some layer, a non-finite centre, or
// a variance out of range.  A spot some layer has to visit everywhere
// visits every point in each: t there is what the kernel gives it, and a
// layer whose height is finite gets exactly the +0 or -0 terms it would
// skip (point_job.h says why either leaves its values as they are).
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
inline bool spot_window(const SpotList &s, int j, double cut, double *x_lo, double *x_hi,
                        double *y_lo, double *y_hi)
{
    const double x0 = s.x[j], y0 = s.y[j];
    double var_x, var_y;
    const double d = spread(s.fwhm_x[j], s.fwhm_y[j], &var_x, &var_y);
    bool finite = true;
    for (int l = 0; l < s.layers && finite; ++l)
        finite = std::fabs(s.weight[j + l * s.weight_ld] / d) <= DBL_MAX;
    if (!(finite && std::fabs(x0) <= DBL_MAX &&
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

// The index of one chunk, points [lo, lo + n) of the caller's arrays.
// Plain data only, so that a job can stop between steps.
struct PointIndex {
    int lo, n;
    double x_min, x_max, y_min, y_max;  // bounding box of the finite points
    int n_loose;  // points with a non-finite coordinate: they follow the cells
    int n_local;  // the others
    CellAxis ax, ay;
    int cells;
    // The permutation to cell order, where each cell's points go next
    // while they are placed, and the table of counts (build_table).
    int *perm, *cursor, *table;
    // Coordinates and values in cell order, and the extent in y of the
    // points of each row of cells.
    double *ix, *iy, *iv;
    double *row_lo, *row_hi;
    // The rows of cells spots visit now, [band_lo, band_hi).
    int band_lo, band_hi;
    bool banded;
};

// The workspace of index_int_size(n_points) ints and index_double_size()
// doubles, laid out for the cells chosen; cursors and rows start empty.
inline void index_carve(PointIndex *idx, int n_points, int *iwork, double *dwork)
{
    const int c = index_chunk(n_points);
    idx->perm = iwork;
    idx->cursor = iwork + c;
    idx->table = idx->cursor + idx->cells + 1;
    idx->ix = dwork;
    idx->iy = idx->ix + c;
    idx->iv = idx->iy + c;
    idx->row_lo = idx->iv + c;
    idx->row_hi = idx->row_lo + idx->ay.n;
    std::fill(idx->cursor, idx->cursor + idx->cells + 1, 0);
    std::fill(idx->row_lo, idx->row_lo + idx->ay.n, HUGE_VAL);
    std::fill(idx->row_hi, idx->row_hi + idx->ay.n, -HUGE_VAL);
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

inline bool finite_point(double x, double y)
{
    return std::fabs(x) <= DBL_MAX && std::fabs(y) <= DBL_MAX;
}

// ---- Building the index ------------------------------------------------

inline void index_start(PointIndex *idx, int lo, int n)
{
    idx->lo = lo, idx->n = n;
    idx->x_min = idx->y_min = HUGE_VAL;
    idx->x_max = idx->y_max = -HUGE_VAL;
    idx->n_loose = 0;
    idx->banded = false;
}

// The bounding box of the finite points among [from, to), and the count
// of the others.
inline void index_scan(PointIndex *idx, const double *px, const double *py, int from,
                       int to)
{
    double x_min = idx->x_min, x_max = idx->x_max, y_min = idx->y_min, y_max = idx->y_max;
    int loose = 0;
    for (int i = from; i < to; ++i) {
        const double x = px[i], y = py[i];
        if (!finite_point(x, y)) {
            ++loose;
            continue;
        }
        x_min = x < x_min ? x : x_min, x_max = x > x_max ? x : x_max;
        y_min = y < y_min ? y : y_min, y_max = y > y_max ? y : y_max;
    }
    idx->x_min = x_min, idx->x_max = x_max, idx->y_min = y_min, idx->y_max = y_max;
    idx->n_loose += loose;
}

// Cells of about wx by wy over the box [x_lo, x_hi] x [y_lo, y_hi], at
// most index_cell_cap() of them: where the box holds too many, the cells
// grow.  False when no point is finite.
inline bool index_cells(PointIndex *idx, double wx, double wy, double x_lo, double x_hi,
                        double y_lo, double y_hi)
{
    idx->n_local = idx->n - idx->n_loose;
    if (idx->n_local <= 0) return false;
    const int cap = index_cell_cap(idx->n);
    for (int tries = 0;; ++tries) {
        idx->ax = cell_axis(x_lo, x_hi, wx, cap);
        idx->ay = cell_axis(y_lo, y_hi, wy, cap);
        if (static_cast<long>(idx->ax.n) * idx->ay.n <= cap) break;
        const double f = tries < 2 ? std::sqrt(static_cast<double>(idx->ax.n) * idx->ay.n / cap)
                                   : 2.0;
        wx *= f, wy *= f;
        if (tries > 60) {
            idx->ax = cell_axis(0.0, 0.0, 1.0, 1), idx->ay = idx->ax;
            break;
        }
    }
    idx->cells = idx->ax.n * idx->ay.n;
    return true;
}

// The cell of a point, or `loose` for one with a non-finite coordinate.
inline int point_cell(const CellAxis &ax, const CellAxis &ay, int loose, double x,
                      double y)
{
    if (!finite_point(x, y)) return loose;
    return axis_cell(ay, y) * ax.n + axis_cell(ax, x);
}

// Counts the points of [from, to) by cell, in the cursors, and widens the
// extents of their rows.
inline void index_bin(PointIndex *idx, const double *px, const double *py, int from, int to)
{
    int *const cursor = idx->cursor;
    double *const row_lo = idx->row_lo, *const row_hi = idx->row_hi;
    const CellAxis ax = idx->ax, ay = idx->ay;
    const int loose = idx->cells;
    for (int i = from; i < to; ++i) {
        const double x = px[i], y = py[i];
        if (!finite_point(x, y)) {
            ++cursor[loose];
            continue;
        }
        const int row = axis_cell(ay, y);
        ++cursor[row * ax.n + axis_cell(ax, x)];
        row_lo[row] = y < row_lo[row] ? y : row_lo[row];
        row_hi[row] = y > row_hi[row] ? y : row_hi[row];
    }
}

// Once every point is binned: the table of counts, and each cursor where
// its cell's points start.  Every row of cells is in the band until
// index_bands() says otherwise.
inline void index_count(PointIndex *idx)
{
    int *const cursor = idx->cursor;
    build_table(cursor, idx->ax.n, idx->ay.n, idx->table);
    int start = 0;
    for (int c = 0; c <= idx->cells; ++c) {
        const int k = cursor[c];
        cursor[c] = start;
        start += k;
    }
    idx->band_lo = 0, idx->band_hi = idx->ay.n;
    idx->banded = false;
}

// A value as the index holds it.  With `positive`, a -0 becomes +0
// (point_job.h says why that changes no result).  A signalling NaN (R's
// NA is one) is quieted: in a plain evaluation every value enters a sum
// for each spot, and the first quiets it, while an indexed value that no
// window reaches enters none.  The sum with a zero the compiler cannot
// see quiets it as that first sum would, or gives what the target gives
// for any NaN; later sums do with a quiet NaN what they do with the
// signalling one.
inline double placed_value(double value, bool positive)
{
    static volatile const double plus_zero = 0.0;
    if (value != value) return value + plus_zero;
    return positive && value == 0.0 ? 0.0 : value;
}

// Points [from, to) with their values, in cell order, as placed_value()
// gives them.
inline void index_place(PointIndex *idx, const double *px, const double *py,
                        const double *result, bool positive, int from, int to)
{
    int *const cursor = idx->cursor, *const perm = idx->perm;
    double *const ix = idx->ix, *const iy = idx->iy, *const iv = idx->iv;
    const CellAxis ax = idx->ax, ay = idx->ay;
    const int loose = idx->cells;
    for (int i = from; i < to; ++i) {
        const double x = px[i], y = py[i], value = result[i];
        const int k = cursor[point_cell(ax, ay, loose, x, y)]++;
        perm[k] = i;
        ix[k] = x, iy[k] = y;
        iv[k] = placed_value(value, positive);
    }
}

// The values of places [from, to) of cell order back where they came from.
inline void index_scatter(const PointIndex *idx, double *result, int from, int to)
{
    const int *const perm = idx->perm;
    const double *const iv = idx->iv;
    for (int k = from; k < to; ++k) result[perm[k]] = iv[k];
}

// With several layers their values stay in the caller's columns, taken
// into cell order in place and put back, iv serving as the scratch of
// one column: the index then needs no more space however many layers
// there are.  A column of values in the caller's order becomes its
// chunk's values in cell order at col + lo, as placed_value() gives them.
inline void index_take_column(const PointIndex *idx, double *col, bool positive)
{
    const int *const perm = idx->perm;
    double *const iv = idx->iv, *const dst = col + idx->lo;
    const int n = idx->n;
    for (int k = 0; k < n; ++k) {
        const double value = col[perm[k]];
        iv[k] = placed_value(value, positive);
    }
    std::copy(iv, iv + n, dst);
}

// The chunk's values of a column at col + lo, in cell order, back in the
// caller's order.
inline void index_give_column(const PointIndex *idx, double *col)
{
    const int *const perm = idx->perm;
    double *const iv = idx->iv;
    const int n = idx->n;
    std::copy(col + idx->lo, col + idx->lo + n, iv);
    for (int k = 0; k < n; ++k) col[perm[k]] = iv[k];
}

// ---- Bands of rows -----------------------------------------------------

// The end of the band of rows that starts at row `from`: as many rows as
// hold about BAND_POINTS points, at least one; all of them unless banded.
inline int band_end(const PointIndex *idx, int from)
{
    const int ncx = idx->ax.n, ncy = idx->ay.n;
    if (!idx->banded) return ncy;
    const int first = table_at(idx->table, ncx, from, ncx);
    int to = from + 1;
    while (to < ncy && table_at(idx->table, ncx, to + 1, ncx) - first <= BAND_POINTS) ++to;
    return to;
}

inline void index_first_band(PointIndex *idx, bool banded)
{
    idx->banded = banded;
    idx->band_lo = 0;
    idx->band_hi = band_end(idx, 0);
}

// False after the last band.
inline bool index_next_band(PointIndex *idx)
{
    if (idx->band_hi >= idx->ay.n) return false;
    idx->band_lo = idx->band_hi;
    idx->band_hi = band_end(idx, idx->band_lo);
    return true;
}

// Where the points of row `row` start in cell order.
inline int band_start(const PointIndex *idx, int row)
{
    return cell_start(idx->table, idx->ax.n, idx->ay.n, row, 0);
}

// ---- A spot's visit ----------------------------------------------------

// What a spot visits in the chunk's index: every point, or the cells
// [cx_lo, cx_hi] x [cy_lo, cy_hi] (as one run when the rows are whole, as
// a run per row otherwise), or no cell; and the points with a non-finite
// coordinate in every case.  Of the cells, only the rows [r0, r1] of the
// band in progress, and the other points in the last band.
struct Visit {
    enum { ALL, CELLS, NONE } kind;
    int cx_lo, cx_hi, cy_lo, cy_hi;
    int r0, r1;
    int cell_runs;
    double x0, y0, var_x, var_y;
};

inline void spot_visit(const PointIndex *idx, const SpotList &s, int j, double cut,
                       Visit *v)
{
    double xl, xh, yl, yh;
    v->cell_runs = 0;
    if (!spot_window(s, j, cut, &xl, &xh, &yl, &yh)) {
        v->kind = Visit::ALL;
        v->cell_runs = 1;
        return;
    }
    // Every indexed point lies within the bounding box.
    if (xh < idx->x_min || xl > idx->x_max || yh < idx->y_min || yl > idx->y_max) {
        v->kind = Visit::NONE;
        return;
    }
    v->kind = Visit::CELLS;
    v->x0 = s.x[j], v->y0 = s.y[j];
    spread(s.fwhm_x[j], s.fwhm_y[j], &v->var_x, &v->var_y);
    v->cx_lo = axis_cell(idx->ax, xl), v->cx_hi = axis_cell(idx->ax, xh);
    v->cy_lo = axis_cell(idx->ay, yl), v->cy_hi = axis_cell(idx->ay, yh);
    v->r0 = v->cy_lo > idx->band_lo ? v->cy_lo : idx->band_lo;
    v->r1 = v->cy_hi < idx->band_hi - 1 ? v->cy_hi : idx->band_hi - 1;
    if (v->r0 <= v->r1)
        v->cell_runs = v->cx_lo == 0 && v->cx_hi == idx->ax.n - 1 ? 1 : v->r1 - v->r0 + 1;
}

// The runs of a visit: its cells', and the loose points in the last band.
inline int visit_runs(const PointIndex *idx, const Visit *v)
{
    return v->cell_runs + (idx->n_loose > 0 && idx->band_hi == idx->ay.n);
}

// Run r of a visit: the points [*a, *b) in cell order.
inline void visit_run(const PointIndex *idx, const Visit *v, double cut, int r, int *a,
                      int *b)
{
    const int ncx = idx->ax.n, ncy = idx->ay.n;
    if (r >= v->cell_runs) {
        *a = idx->n_local, *b = idx->n;
    } else if (v->kind == Visit::ALL) {
        *a = cell_start(idx->table, ncx, ncy, idx->band_lo, 0);
        *b = cell_start(idx->table, ncx, ncy, idx->band_hi, 0);
    } else if (v->cell_runs == 1 && v->cx_lo == 0 && v->cx_hi == ncx - 1) {
        *a = cell_start(idx->table, ncx, ncy, v->r0, 0);
        *b = cell_start(idx->table, ncx, ncy, v->r1 + 1, 0);
    } else {
        // The row's points, trimmed to the chord of the window at the
        // row's nearest point: its y term is a lower bound on the y term
        // of every point of the row, each step of it rounding monotonically
        // in |y - y0|.
        const int row = v->r0 + r;
        const double lo = idx->row_lo[row], hi = idx->row_hi[row];
        *a = *b = 0;
        if (!(lo <= hi)) return;  // an empty row
        const double d = v->y0 < lo ? lo - v->y0 : v->y0 > hi ? v->y0 - hi : 0.0;
        const double ty = d * d / v->var_y;
        if (ty > cut) return;
        const double rx = chord_reach(v->x0, v->var_x, cut, ty);
        int from = axis_cell(idx->ax, v->x0 - rx), to = axis_cell(idx->ax, v->x0 + rx);
        from = from > v->cx_lo ? from : v->cx_lo;
        to = to < v->cx_hi ? to : v->cx_hi;
        if (from > to) return;
        *a = cell_start(idx->table, ncx, ncy, row, from);
        *b = cell_start(idx->table, ncx, ncy, row, to + 1);
    }
}

// Points of the chunk the visit reaches, counted in the cell table.
inline double visit_pairs(const PointIndex *idx, const Visit *v)
{
    if (v->kind == Visit::ALL) return idx->n;
    double p = idx->n_loose;
    if (v->kind == Visit::CELLS) {
        const int w = idx->ax.n;
        const int *t = idx->table;
        p += static_cast<double>(table_at(t, w, v->cy_hi + 1, v->cx_hi + 1)) -
             table_at(t, w, v->cy_lo, v->cx_hi + 1) - table_at(t, w, v->cy_hi + 1, v->cx_lo) +
             table_at(t, w, v->cy_lo, v->cx_lo);
    }
    return p;
}

}  // namespace dvk

#endif
