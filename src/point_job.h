// Spots at a list of points, in steps of bounded work.  Included once, by
// Dorvik.cpp.
//
// Each chunk of points is either evaluated plainly, every spot at every
// point, or first indexed (point_index.h) so that each spot visits only
// the cells its window touches.  Either way each point adds the spots in
// ascending index order, each contribution computed by add_spot_points,
// whose result at a point depends on that point alone.  (With a positive
// tol, a point past the cut by less than a relative 2^-40 may get
// exp(-q / 2) or +0 from it, as the three points it takes along settle;
// indexing changes only which points those are.)  What indexing changes is
// which additions are skipped, and each skip is exact:
//
// - A point outside a spot's window gets t = +0, so the spot would add
//   0 * norm, which is +0 or -0 for the finite heights of indexed spots
//   (the others visit every point).  x + (-0) is x for every x, and
//   x + (+0) is x for every x but -0.
// - A sum that starts at +0 never holds -0: a rounded sum is -0 only when
//   both terms are.  Values the caller passes may hold -0, and x + t is
//   the same for x = -0 and x = +0 unless t is -0, which leaves either as
//   it was.  So if some spot has terms that are never -0 (its height is
//   NaN or has its sign bit clear), every point gets such a term and a -0
//   passed in ends where a +0 would have: it is replaced by +0 at the
//   start, and no value is -0 afterwards.  Otherwise every indexed spot
//   has a negative height or -0, its skipped terms are all -0, and
//   skipping leaves even a -0 as it is.
#ifndef DORVIK_POINT_JOB_H
#define DORVIK_POINT_JOB_H

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "point_index.h"
#include "spot_math.h"

namespace dvk {

// Points are taken in blocks that stay in cache while every spot visits
// them.  Each point still adds the spots in index order, and what a point
// gets does not depend on its block, so the blocks change no bit.
constexpr int POINT_BLOCK = 4096;

// The choice between the plain and the indexed evaluation of a chunk, by
// their predicted costs in units of one far point-spot pair of the plain
// loop (about a nanosecond).  Pairs near a spot cost an exp either way and
// are left out.  The model errs on the side of the plain loop, so that
// indexing never costs much more than not indexing.
constexpr double COST_SCAN = 5.0;      // per point: bounding box and binning
constexpr double COST_PLACE = 25.0;    // per point: ordering by cell and back
constexpr double COST_SPOT = 200.0;    // per spot and chunk: window, cells, cache misses
constexpr double COST_SEGMENT = 12.0;  // per run of points a spot visits
constexpr double INDEX_GAIN = 0.75;    // index only below this share of plain
// Spots whose windows set the size of the cells and the first prediction.
constexpr int SPOT_SAMPLE = 256;
// Cell width per half-width of a typical window.
constexpr double CELL_PER_REACH = 0.125;
// Where spots visit many points each, the rows of cells are taken in bands
// of about this many points, which stay in cache while every spot visits
// them, as the blocks of the plain loop do.  Each point still adds the
// spots in index order.
constexpr int BAND_POINTS = 32768;
constexpr double BAND_MIN_PAIRS = 2000.0;  // mean points a spot visits

enum PointPhase {
    POINT_CHUNK,    // start the next chunk
    POINT_SCAN,     // bounding box of its finite points
    POINT_BIN,      // points per cell
    POINT_DECIDE,   // pairs and runs the indexed evaluation would visit
    POINT_PLACE,    // points and values in cell order
    POINT_SPOTS,    // each spot at the cells of its window
    POINT_SCATTER,  // values back in the caller's order
    POINT_PLAIN,    // every spot at every point of the chunk
    POINT_DONE
};

// Plain data only: a step leaves the job where the next one goes on.
struct PointJob {
    int n_spots;
    const double *spot_x, *spot_y, *fwhm_x, *fwhm_y, *weight;
    int n_points;
    const double *point_x, *point_y;
    double cut;
    double *result;
    // Workspace of index_int_size(n_points) ints and index_double_size()
    // doubles, or null: then every chunk is evaluated plainly.
    int *iwork;
    double *dwork;

    int phase;
    int lo, hi;       // the chunk in progress
    int at;           // next point or spot of the phase
    int block, spot;  // plain evaluation: the block in progress, its next spot
    int seg, seg_at;  // indexed evaluation: run of spot `at`, and where in it

    // A sample of the spots, taken once.
    int n_sample, sample_local;
    double sample_rx[SPOT_SAMPLE], sample_ry[SPOT_SAMPLE];
    double typical_rx, typical_ry;
    // Where nearly all sampled windows lie: the cells cover no more, and
    // points beyond fall into the outer cells.
    double reach_x_lo, reach_x_hi, reach_y_lo, reach_y_hi;

    // The chunk's index.
    double x_min, x_max, y_min, y_max;
    int n_loose;  // points with a non-finite coordinate: they follow the cells
    int n_local;
    CellAxis ax, ay;
    int cells;
    int *perm, *cursor, *table;
    double *ix, *iy, *iv;
    double *row_lo, *row_hi;  // extent in y of the points of each row
    double pairs, runs;
    int band_lo, band_hi;  // the rows of cells in progress
    bool banded;
    bool positive;  // some spot's terms are never -0
    int indexed;    // chunks evaluated through the index
};

inline bool finite_point(double x, double y)
{
    return std::fabs(x) <= DBL_MAX && std::fabs(y) <= DBL_MAX;
}

inline double median_of(double *v, int n)
{
    std::nth_element(v, v + n / 2, v + n);
    return v[n / 2];
}

inline void point_job_init(PointJob *job)
{
    const int m = job->n_spots;
    job->phase = POINT_CHUNK;
    job->lo = job->hi = 0;
    job->at = job->block = job->spot = job->seg = job->seg_at = 0;
    job->indexed = 0;
    job->n_sample = m < SPOT_SAMPLE ? (m > 0 ? m : 0) : SPOT_SAMPLE;
    job->sample_local = 0;
    double edges[4][SPOT_SAMPLE];
    for (int k = 0; k < job->n_sample; ++k) {
        const int j = static_cast<int>(static_cast<long long>(k) * m / job->n_sample);
        double norm, xl, xh, yl, yh;
        if (!spot_window(job->spot_x[j], job->spot_y[j], job->fwhm_x[j], job->fwhm_y[j],
                         job->weight[j], job->cut, &norm, &xl, &xh, &yl, &yh))
            continue;
        job->sample_rx[job->sample_local] = 0.5 * xh - 0.5 * xl;
        job->sample_ry[job->sample_local] = 0.5 * yh - 0.5 * yl;
        edges[0][job->sample_local] = xl, edges[1][job->sample_local] = -xh;
        edges[2][job->sample_local] = yl, edges[3][job->sample_local] = -yh;
        ++job->sample_local;
    }
    job->typical_rx = job->typical_ry = 0.0;
    job->reach_x_lo = job->reach_y_lo = -HUGE_VAL;
    job->reach_x_hi = job->reach_y_hi = HUGE_VAL;
    const int k = job->sample_local;
    if (k > 0) {
        double tmp[SPOT_SAMPLE];
        std::copy(job->sample_rx, job->sample_rx + k, tmp);
        job->typical_rx = median_of(tmp, k);
        std::copy(job->sample_ry, job->sample_ry + k, tmp);
        job->typical_ry = median_of(tmp, k);
        // Leave out the outermost percent of the windows on each side.
        double *const ends[4] = {&job->reach_x_lo, &job->reach_x_hi, &job->reach_y_lo,
                                 &job->reach_y_hi};
        for (int e = 0; e < 4; ++e) {
            std::nth_element(edges[e], edges[e] + k / 100, edges[e] + k);
            *ends[e] = e % 2 ? -edges[e][k / 100] : edges[e][k / 100];
        }
    }
}

// The fraction of the points done, roughly.
inline double point_job_fraction(const PointJob *job)
{
    if (job->n_points <= 0 || job->phase == POINT_DONE) return 1.0;
    const double span = job->hi - job->lo;
    double within = 0.0;
    if (job->phase == POINT_PLAIN)
        within = (job->block - job->lo) / span;
    else if (job->phase == POINT_SPOTS && job->n_spots > 0)
        within = (job->band_lo + (job->band_hi - job->band_lo) *
                                     (static_cast<double>(job->at) / job->n_spots)) /
                 job->ay.n;
    else if (job->phase == POINT_SCATTER)
        within = 1.0;
    return (job->lo + span * within) / job->n_points;
}

// The cell of a point, or `loose` for one with a non-finite coordinate.
inline int point_cell(const CellAxis &ax, const CellAxis &ay, int loose, double x,
                      double y)
{
    if (!finite_point(x, y)) return loose;
    return axis_cell(ay, y) * ax.n + axis_cell(ax, x);
}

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
    double norm;
    double x0, y0, var_x, var_y;
};

inline void spot_visit(const PointJob *job, int j, Visit *v)
{
    double xl, xh, yl, yh;
    v->cell_runs = 0;
    if (!spot_window(job->spot_x[j], job->spot_y[j], job->fwhm_x[j], job->fwhm_y[j],
                     job->weight[j], job->cut, &v->norm, &xl, &xh, &yl, &yh)) {
        v->kind = Visit::ALL;
        v->cell_runs = 1;
        return;
    }
    // Every indexed point lies within the bounding box.
    if (xh < job->x_min || xl > job->x_max || yh < job->y_min || yl > job->y_max) {
        v->kind = Visit::NONE;
        return;
    }
    v->kind = Visit::CELLS;
    v->x0 = job->spot_x[j], v->y0 = job->spot_y[j];
    double norm;
    derive(job->fwhm_x[j], job->fwhm_y[j], job->weight[j], &v->var_x, &v->var_y, &norm);
    v->cx_lo = axis_cell(job->ax, xl), v->cx_hi = axis_cell(job->ax, xh);
    v->cy_lo = axis_cell(job->ay, yl), v->cy_hi = axis_cell(job->ay, yh);
    v->r0 = v->cy_lo > job->band_lo ? v->cy_lo : job->band_lo;
    v->r1 = v->cy_hi < job->band_hi - 1 ? v->cy_hi : job->band_hi - 1;
    if (v->r0 <= v->r1)
        v->cell_runs = v->cx_lo == 0 && v->cx_hi == job->ax.n - 1 ? 1 : v->r1 - v->r0 + 1;
}

inline int visit_runs(const PointJob *job, const Visit *v)
{
    return v->cell_runs + (job->n_loose > 0 && job->band_hi == job->ay.n);
}

// Run r of a visit: the points [*a, *b) in cell order.
inline void visit_run(const PointJob *job, const Visit *v, int r, int *a, int *b)
{
    const int n = job->hi - job->lo, ncx = job->ax.n, ncy = job->ay.n;
    if (r >= v->cell_runs) {
        *a = job->n_local, *b = n;
    } else if (v->kind == Visit::ALL) {
        *a = cell_start(job->table, ncx, ncy, job->band_lo, 0);
        *b = cell_start(job->table, ncx, ncy, job->band_hi, 0);
    } else if (v->cell_runs == 1 && v->cx_lo == 0 && v->cx_hi == ncx - 1) {
        *a = cell_start(job->table, ncx, ncy, v->r0, 0);
        *b = cell_start(job->table, ncx, ncy, v->r1 + 1, 0);
    } else {
        // The row's points, trimmed to the chord of the window at the
        // row's nearest point: its y term is a lower bound on the y term
        // of every point of the row, each step of it rounding monotonically
        // in |y - y0|.
        const int row = v->r0 + r;
        const double lo = job->row_lo[row], hi = job->row_hi[row];
        *a = *b = 0;
        if (!(lo <= hi)) return;  // an empty row
        const double d = v->y0 < lo ? lo - v->y0 : v->y0 > hi ? v->y0 - hi : 0.0;
        const double ty = d * d / v->var_y;
        if (ty > job->cut) return;
        const double rx = chord_reach(v->x0, v->var_x, job->cut, ty);
        int from = axis_cell(job->ax, v->x0 - rx), to = axis_cell(job->ax, v->x0 + rx);
        from = from > v->cx_lo ? from : v->cx_lo;
        to = to < v->cx_hi ? to : v->cx_hi;
        if (from > to) return;
        *a = cell_start(job->table, ncx, ncy, row, from);
        *b = cell_start(job->table, ncx, ncy, row, to + 1);
    }
}

// Points of the chunk the visit reaches, counted in the cell table.
inline double visit_pairs(const PointJob *job, const Visit *v)
{
    if (v->kind == Visit::ALL) return job->hi - job->lo;
    double p = job->n_loose;
    if (v->kind == Visit::CELLS) {
        const int w = job->ax.n;
        const int *t = job->table;
        p += static_cast<double>(table_at(t, w, v->cy_hi + 1, v->cx_hi + 1)) -
             table_at(t, w, v->cy_lo, v->cx_hi + 1) - table_at(t, w, v->cy_hi + 1, v->cx_lo) +
             table_at(t, w, v->cy_lo, v->cx_lo);
    }
    return p;
}

// The end of the band of rows that starts at row `from`: as many rows as
// hold about BAND_POINTS points, at least one; all of them unless banded.
inline int band_end(const PointJob *job, int from)
{
    const int ncx = job->ax.n, ncy = job->ay.n;
    if (!job->banded) return ncy;
    const int first = table_at(job->table, ncx, from, ncx);
    int to = from + 1;
    while (to < ncy && table_at(job->table, ncx, to + 1, ncx) - first <= BAND_POINTS) ++to;
    return to;
}

inline double plain_cost(const PointJob *job)
{
    return static_cast<double>(job->n_spots) * (job->hi - job->lo);
}

// The cell grid for the chunk, and whether indexing looks worth it if the
// points filled their bounding box evenly.
inline bool plan_index(PointJob *job)
{
    const int n = job->hi - job->lo;
    job->n_local = n - job->n_loose;
    if (job->n_local <= 0) return false;
    const int cap = index_cell_cap(n);
    double wx = CELL_PER_REACH * job->typical_rx, wy = CELL_PER_REACH * job->typical_ry;
    const double x_lo = std::max(job->x_min, job->reach_x_lo),
                 x_hi = std::min(job->x_max, job->reach_x_hi),
                 y_lo = std::max(job->y_min, job->reach_y_lo),
                 y_hi = std::min(job->y_max, job->reach_y_hi);
    for (int tries = 0;; ++tries) {
        job->ax = cell_axis(x_lo, x_hi, wx, cap);
        job->ay = cell_axis(y_lo, y_hi, wy, cap);
        if (static_cast<long>(job->ax.n) * job->ay.n <= cap) break;
        const double f = tries < 2 ? std::sqrt(static_cast<double>(job->ax.n) * job->ay.n / cap)
                                   : 2.0;
        wx *= f, wy *= f;
        if (tries > 60) {
            job->ax = cell_axis(0.0, 0.0, 1.0, 1), job->ay = job->ax;
            break;
        }
    }
    job->cells = job->ax.n * job->ay.n;

    // The share of the box the windows of the sampled spots cover.
    const double range_x = x_hi - x_lo, range_y = y_hi - y_lo;
    double share = 0.0, runs = 0.0;
    for (int k = 0; k < job->sample_local; ++k) {
        double fx = 1.0, fy = 1.0;
        if (job->ax.n > 1)
            fx = std::min(1.0, (2.0 * job->sample_rx[k] + range_x / job->ax.n) / range_x);
        if (job->ay.n > 1)
            fy = std::min(1.0, (2.0 * job->sample_ry[k] + range_y / job->ay.n) / range_y);
        share += fx * fy;
        runs += fx >= 1.0 ? 1.0 : std::min<double>(job->ay.n, fy * job->ay.n + 1.0);
    }
    const double m = job->n_spots, local = static_cast<double>(job->sample_local) / job->n_sample;
    share /= job->sample_local, runs /= job->sample_local;
    const double pairs = m * (local * share + (1.0 - local)) * job->n_local + m * job->n_loose;
    const double cost = (COST_SCAN + COST_PLACE) * n + pairs + COST_SPOT * m +
                        COST_SEGMENT * m * (local * runs + (1.0 - local) + (job->n_loose > 0));
    return cost <= INDEX_GAIN * plain_cost(job);
}

// Whether indexing n points might pay at all: it costs at least its build
// and a look-up per spot.
inline bool index_may_pay(int m, int n)
{
    return n >= INDEX_MIN_POINTS &&
           (COST_SCAN + COST_PLACE) * n + COST_SPOT * m <=
               INDEX_GAIN * static_cast<double>(m) * n;
}

inline void start_plain(PointJob *job)
{
    job->phase = POINT_PLAIN;
    job->block = job->lo;
    job->spot = 0;
}

// Runs the job for about budget units of work (point-spot pairs, or points
// handled while indexing).  Returns true when it is done.
inline bool point_job_step(PointJob *job, long budget)
{
    const int m = job->n_spots;
    const double *const px = job->point_x, *const py = job->point_y;
    double *const result = job->result;
    long work = 0;
    while (work < budget) {
        switch (job->phase) {
        case POINT_CHUNK: {
            job->lo = job->hi;
            if (job->lo >= job->n_points) {
                job->phase = POINT_DONE;
                return true;
            }
            const int left = job->n_points - job->lo;
            job->hi = job->lo + (left < INDEX_CHUNK ? left : INDEX_CHUNK);
            const int n = job->hi - job->lo;
            if (!job->iwork || !job->dwork || job->sample_local == 0 ||
                !index_may_pay(m, n)) {
                start_plain(job);
                break;
            }
            job->phase = POINT_SCAN;
            job->at = job->lo;
            job->x_min = job->y_min = HUGE_VAL;
            job->x_max = job->y_max = -HUGE_VAL;
            job->n_loose = 0;
            break;
        }
        case POINT_SCAN: {
            const int end = job->hi - job->at < budget - work ? job->hi
                            : job->at + static_cast<int>(budget - work);
            double x_min = job->x_min, x_max = job->x_max, y_min = job->y_min,
                   y_max = job->y_max;
            int loose = 0;
            for (int i = job->at; i < end; ++i) {
                const double x = px[i], y = py[i];
                if (!finite_point(x, y)) {
                    ++loose;
                    continue;
                }
                x_min = x < x_min ? x : x_min, x_max = x > x_max ? x : x_max;
                y_min = y < y_min ? y : y_min, y_max = y > y_max ? y : y_max;
            }
            job->x_min = x_min, job->x_max = x_max, job->y_min = y_min, job->y_max = y_max;
            job->n_loose += loose;
            work += end - job->at;
            job->at = end;
            if (end < job->hi) break;
            if (!plan_index(job)) {
                start_plain(job);
                break;
            }
            job->perm = job->iwork;
            job->cursor = job->iwork + index_chunk(job->n_points);
            job->table = job->cursor + job->cells + 1;
            job->ix = job->dwork;
            job->iy = job->ix + index_chunk(job->n_points);
            job->iv = job->iy + index_chunk(job->n_points);
            job->row_lo = job->iv + index_chunk(job->n_points);
            job->row_hi = job->row_lo + job->ay.n;
            std::fill(job->cursor, job->cursor + job->cells + 1, 0);
            std::fill(job->row_lo, job->row_lo + job->ay.n, HUGE_VAL);
            std::fill(job->row_hi, job->row_hi + job->ay.n, -HUGE_VAL);
            work += job->cells;
            job->phase = POINT_BIN;
            job->at = job->lo;
            break;
        }
        case POINT_BIN: {
            const long room = (budget - work) / 2 + 1;
            const int end = job->hi - job->at < room ? job->hi : job->at + static_cast<int>(room);
            int *const cursor = job->cursor;
            double *const row_lo = job->row_lo, *const row_hi = job->row_hi;
            const CellAxis ax = job->ax, ay = job->ay;
            const int loose = job->cells;
            for (int i = job->at; i < end; ++i) {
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
            work += 2L * (end - job->at);
            job->at = end;
            if (end < job->hi) break;
            build_table(cursor, job->ax.n, job->ay.n, job->table);
            int start = 0;
            for (int c = 0; c <= job->cells; ++c) {
                const int k = cursor[c];
                cursor[c] = start;
                start += k;
            }
            work += 3L * job->cells;
            job->band_lo = 0, job->band_hi = job->ay.n;
            job->phase = POINT_DECIDE;
            job->at = 0;
            job->pairs = job->runs = 0.0;
            job->positive = false;
            break;
        }
        case POINT_DECIDE: {
            const long room = (budget - work) / 8 + 1;
            const int end = m - job->at < room ? m : job->at + static_cast<int>(room);
            for (int j = job->at; j < end; ++j) {
                Visit v;
                spot_visit(job, j, &v);
                if (std::isnan(v.norm) || !std::signbit(v.norm)) job->positive = true;
                job->pairs += visit_pairs(job, &v);
                job->runs += visit_runs(job, &v);
            }
            work += 8L * (end - job->at);
            job->at = end;
            if (end < m) break;
            // The bounding box and the bins are paid for; what is left of
            // the build is placing the points and putting them back.
            const double cost = COST_PLACE * (job->hi - job->lo) + job->pairs +
                                COST_SPOT * m + COST_SEGMENT * job->runs;
            if (!(cost <= INDEX_GAIN * plain_cost(job))) {
                start_plain(job);
                break;
            }
            job->phase = POINT_PLACE;
            job->at = job->lo;
            job->banded = job->pairs >= BAND_MIN_PAIRS * m && job->n_local > 2 * BAND_POINTS;
            ++job->indexed;
            break;
        }
        case POINT_PLACE: {
            const long room = (budget - work) / 4 + 1;
            const int end = job->hi - job->at < room ? job->hi : job->at + static_cast<int>(room);
            int *const cursor = job->cursor, *const perm = job->perm;
            double *const ix = job->ix, *const iy = job->iy, *const iv = job->iv;
            const bool positive = job->positive;
            const CellAxis ax = job->ax, ay = job->ay;
            const int loose = job->cells;
            for (int i = job->at; i < end; ++i) {
                const double x = px[i], y = py[i], value = result[i];
                const int k = cursor[point_cell(ax, ay, loose, x, y)]++;
                perm[k] = i;
                ix[k] = x, iy[k] = y;
                // +0 for -0, when some spot's terms are never -0 (above).
                iv[k] = positive && value == 0.0 ? 0.0 : value;
            }
            work += 4L * (end - job->at);
            job->at = end;
            if (end < job->hi) break;
            job->phase = POINT_SPOTS;
            job->at = job->seg = job->seg_at = 0;
            job->band_lo = 0;
            job->band_hi = band_end(job, 0);
            break;
        }
        case POINT_SPOTS: {
            while (job->at < m && work < budget) {
                const int j = job->at;
                Visit v;
                spot_visit(job, j, &v);
                const int runs = visit_runs(job, &v);
                while (job->seg < runs && work < budget) {
                    int a, b;
                    visit_run(job, &v, job->seg, &a, &b);
                    if (job->seg_at > a) a = job->seg_at;
                    long room = budget - work;
                    if (room < POINT_BLOCK) room = POINT_BLOCK;
                    const int len = b - a < room ? b - a : static_cast<int>(room);
                    if (len > 0)
                        add_spot_points(len, job->ix + a, job->iy + a, job->spot_x[j],
                                        job->spot_y[j], job->fwhm_x[j], job->fwhm_y[j],
                                        job->weight[j], job->cut, job->iv + a);
                    work += 16 + len;
                    if (a + len < b) {
                        job->seg_at = a + len;
                    } else {
                        ++job->seg;
                        job->seg_at = 0;
                    }
                }
                if (job->seg < runs) break;
                ++job->at;
                job->seg = job->seg_at = 0;
                work += 16;
            }
            if (job->at < m) break;
            if (job->band_hi < job->ay.n) {
                job->band_lo = job->band_hi;
                job->band_hi = band_end(job, job->band_lo);
                job->at = 0;
                work += job->band_hi - job->band_lo;
                break;
            }
            job->phase = POINT_SCATTER;
            job->at = 0;
            break;
        }
        case POINT_SCATTER: {
            const int n = job->hi - job->lo;
            const long room = (budget - work) / 2 + 1;
            const int end = n - job->at < room ? n : job->at + static_cast<int>(room);
            const int *const perm = job->perm;
            const double *const iv = job->iv;
            for (int k = job->at; k < end; ++k) result[perm[k]] = iv[k];
            work += 2L * (end - job->at);
            job->at = end;
            if (end < n) break;
            job->phase = POINT_CHUNK;
            break;
        }
        case POINT_PLAIN: {
            const int i = job->block;
            if (i >= job->hi) {
                job->phase = POINT_CHUNK;
                break;
            }
            const int len = job->hi - i < POINT_BLOCK ? job->hi - i : POINT_BLOCK;
            const long room = budget - work > len ? (budget - work) / len : 1;
            const int end = m - job->spot < room ? m : job->spot + static_cast<int>(room);
            for (int j = job->spot; j < end; ++j)
                add_spot_points(len, px + i, py + i, job->spot_x[j], job->spot_y[j],
                                job->fwhm_x[j], job->fwhm_y[j], job->weight[j],
                                job->cut, result + i);
            work += 16 + static_cast<long>(len) * (end - job->spot);
            job->spot = end;
            if (job->spot >= m) {
                job->block = i + len;
                job->spot = 0;
            }
            break;
        }
        default:
            return true;
        }
    }
    return job->phase == POINT_DONE;
}

}  // namespace dvk

#endif
