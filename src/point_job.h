// Spots at a list of points, in steps of bounded work.  Included once, by
// Dorvik.cpp.
//
// Each chunk of points is either evaluated plainly, every spot at every
// point, or first indexed (point_index.h) so that each spot visits only
// the cells its window touches.  Either way each point adds the spots in
// ascending index order, each contribution computed by add_spot_points,
// whose result at a point depends on that point alone, not on the points
// that share its block or its run (spot_math.h, pretest_bound).  What
// indexing changes is which additions are skipped, and each skip is exact:
//
// - A point outside a spot's window gets t = +0, so the spot would add
//   0 * norm, which is +0 or -0 for the finite heights of indexed spots
//   (the others visit every point).  x + (-0) is x for every x, and
//   x + (+0) is x for every x but -0 (and a
//   signalling NaN, taken up below).
// - A signalling NaN passed in is quieted as it is placed, as the first
//   spot of a plain evaluation would quiet it (point_index.h).
// - A sum that starts at +0 never holds -0: a rounded sum is -0 only when
//   both terms are.  Values the caller passes may hold -0, and x + t is
//   the same for x = -0 and x = +0 unless t is -0, which leaves either as
//   it was.  So if some spot has terms that are never -0 (its height is
//   NaN or has its sign bit clear), every point gets such a term and a -0
//   passed in ends where a +0 would have: it is replaced by +0 at the
//   start, and no value is -0 afterwards.  Otherwise every indexed spot
//   has a negative height or -0, its skipped terms are all -0, and
//   skipping leaves even a -0 as it is.
//
// With several layers of weights the spots share t, their windows and
// the index, and each layer its own heights and values.  The argument
// holds layer by layer: the -0 at the start is replaced in a layer by
// that layer's heights, and a spot with a non-finite height in some layer
// visits every point in all of them, which for a layer with finite
// heights adds only terms that skipping would have left out.  So each
// layer ends with the bits of a call with that layer's weights alone,
// whichever path either call takes.
#ifndef DORVIK_POINT_JOB_H
#define DORVIK_POINT_JOB_H

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "point_index.h"
#include "spot_math.h"
#include "tuning.h"

namespace dvk {

// The phases of a chunk.  A chunk that may pay for an index is scanned and
// binned; then the pairs and runs its spots would visit are counted, and
// only if they are few enough is it placed, visited and scattered back.
// Any other chunk, and one the counts turn down, takes the plain loop.
enum PointPhase {
    POINT_CHUNK,    // start the next chunk
    POINT_SCAN,     // bounding box of its finite points
    POINT_BIN,      // points per cell
    POINT_DECIDE,   // pairs and runs the indexed evaluation would visit
    POINT_PLACE,    // points and values in cell order
    POINT_LAYERS,   // with several layers, each column in cell order
    POINT_SPOTS,    // each spot at the cells of its window
    POINT_SCATTER,  // values back in the caller's order
    POINT_PLAIN,    // every spot at every point of the chunk
    POINT_DONE
};

// A sample of the spots, taken once: what a typical window is like, for
// the size of the cells and the first prediction of what indexing costs.
struct SpotSample {
    int n;      // spots sampled
    int local;  // of which with a window (the others visit every point)
    double rx[SPOT_SAMPLE], ry[SPOT_SAMPLE];  // half-widths of those windows
    double typical_rx, typical_ry;            // their medians
    // Where nearly all the windows lie: the cells cover no more, and
    // points beyond fall into the outer cells.
    double x_lo, x_hi, y_lo, y_hi;
};

inline double median_of(double *v, int n)
{
    std::nth_element(v, v + n / 2, v + n);
    return v[n / 2];
}

// SPOT_SAMPLE spots spread evenly over the list, or all of them.
inline void sample_spots(SpotSample *sample, const SpotList &spots, double cut)
{
    const int m = spots.n;
    sample->n = m < SPOT_SAMPLE ? (m > 0 ? m : 0) : SPOT_SAMPLE;
    sample->local = 0;
    double edges[4][SPOT_SAMPLE];
    for (int k = 0; k < sample->n; ++k) {
        const int j = static_cast<int>(static_cast<long long>(k) * m / sample->n);
        double xl, xh, yl, yh;
        if (!spot_window(spots, j, cut, &xl, &xh, &yl, &yh)) continue;
        const int at = sample->local++;
        sample->rx[at] = 0.5 * xh - 0.5 * xl;
        sample->ry[at] = 0.5 * yh - 0.5 * yl;
        edges[0][at] = xl, edges[1][at] = -xh;
        edges[2][at] = yl, edges[3][at] = -yh;
    }
    sample->typical_rx = sample->typical_ry = 0.0;
    sample->x_lo = sample->y_lo = -HUGE_VAL;
    sample->x_hi = sample->y_hi = HUGE_VAL;
    const int k = sample->local;
    if (k == 0) return;
    double tmp[SPOT_SAMPLE];
    std::copy(sample->rx, sample->rx + k, tmp);
    sample->typical_rx = median_of(tmp, k);
    std::copy(sample->ry, sample->ry + k, tmp);
    sample->typical_ry = median_of(tmp, k);
    // Leave out the outermost percent of the windows on each side.
    double *const ends[4] = {&sample->x_lo, &sample->x_hi, &sample->y_lo, &sample->y_hi};
    for (int e = 0; e < 4; ++e) {
        std::nth_element(edges[e], edges[e] + k / 100, edges[e] + k);
        *ends[e] = e % 2 ? -edges[e][k / 100] : edges[e][k / 100];
    }
}

// Plain data only: a step leaves the job where the next one goes on.
struct PointJob {
    SpotList spots;
    int n_points;
    const double *point_x, *point_y;
    double cut;
    // Layer l of the values at result + l * result_ld.
    double *result;
    std::ptrdiff_t result_ld;
    // With several layers, 2 layers doubles and `layers` flags of scratch
    // (or null with one layer: the job's own then serve).
    double *heights;
    unsigned char *positive;
    // Workspace of index_int_size(n_points) ints and index_double_size()
    // doubles, or null: then every chunk is evaluated plainly.
    int *iwork;
    double *dwork;

    int phase;
    int lo, hi;       // the chunk in progress
    int at;           // next point or spot of the phase
    int block, spot;  // plain evaluation: the block in progress, its next spot
    int seg, seg_at;  // indexed evaluation: run of spot `at`, and where in it

    SpotSample sample;
    PointIndex index;
    double pairs, runs;  // counted before the decision
    int indexed;         // chunks evaluated through the index
    int layer;           // the column in progress of POINT_LAYERS and POINT_SCATTER
    long pair_work;      // work units of a pair, layers counted
    double own_heights[2];
    unsigned char own_positive;  // some spot's terms are never -0, per layer

    // Progress, in the nanoseconds of tuning.h: what the chunk's finished
    // phases cost, what the whole chunk is expected to, and its visits.
    double spent, expected, visit_cost;
};

inline void point_job_init(PointJob *job)
{
    job->phase = POINT_CHUNK;
    job->lo = job->hi = 0;
    job->at = job->block = job->spot = job->seg = job->seg_at = 0;
    job->indexed = 0;
    job->layer = 0;
    const int k = job->spots.layers;
    // A pair's exp and divisions cost as much as some four layers' sums.
    job->pair_work = 1 + (k - 1) / 4;
    if (!job->heights) job->heights = job->own_heights;
    if (!job->positive) job->positive = &job->own_positive;
    job->spent = job->expected = job->visit_cost = 0.0;
    sample_spots(&job->sample, job->spots, job->cut);
}

// ---- The cost model ------------------------------------------------------
//
// Costs in units of one far pair of the plain loop (tuning.h, COST_*).

inline double plain_cost(const PointJob *job)
{
    return static_cast<double>(job->spots.n) * (job->hi - job->lo);
}

// Whether indexing n points might pay at all: it costs at least its build
// and a look-up per spot.
inline bool index_may_pay(int m, int n)
{
    return n >= INDEX_MIN_POINTS &&
           (COST_SCAN + COST_PLACE) * n + COST_SPOT * m <=
               INDEX_GAIN * static_cast<double>(m) * n;
}

// The box the cells cover: the points' bounding box, cut to where nearly
// all the sampled windows lie.
struct CellBox {
    double x_lo, x_hi, y_lo, y_hi;
};

inline CellBox cell_box(const PointIndex &idx, const SpotSample &sample)
{
    return CellBox{std::max(idx.x_min, sample.x_lo), std::min(idx.x_max, sample.x_hi),
                   std::max(idx.y_min, sample.y_lo), std::min(idx.y_max, sample.y_hi)};
}

// The pairs the spots would visit if the points filled the box of the
// cells evenly, from the windows of the sample, and the runs per spot.
inline void sampled_visits(const PointJob *job, const CellBox &box, double *pairs,
                           double *runs_per_spot)
{
    const PointIndex &idx = job->index;
    const SpotSample &sample = job->sample;
    // The share of the box the windows of the sampled spots cover.
    const double range_x = box.x_hi - box.x_lo, range_y = box.y_hi - box.y_lo;
    double share = 0.0, per_spot = 0.0;
    for (int k = 0; k < sample.local; ++k) {
        double fx = 1.0, fy = 1.0;
        if (idx.ax.n > 1)
            fx = std::min(1.0, (2.0 * sample.rx[k] + range_x / idx.ax.n) / range_x);
        if (idx.ay.n > 1)
            fy = std::min(1.0, (2.0 * sample.ry[k] + range_y / idx.ay.n) / range_y);
        share += fx * fy;
        per_spot += fx >= 1.0 ? 1.0 : std::min<double>(idx.ay.n, fy * idx.ay.n + 1.0);
    }
    const double m = job->spots.n, local = static_cast<double>(sample.local) / sample.n;
    share /= sample.local, per_spot /= sample.local;
    *pairs = m * (local * share + (1.0 - local)) * idx.n_local + m * idx.n_loose;
    *runs_per_spot = local * per_spot + (1.0 - local) + (idx.n_loose > 0);
}

// The cells for the chunk scanned, and whether indexing looks worth it
// by the sample, which predicts *pairs and *runs (per spot).
inline bool plan_index(PointJob *job, double *pairs, double *runs)
{
    PointIndex *const idx = &job->index;
    const SpotSample &sample = job->sample;
    const CellBox box = cell_box(*idx, sample);
    if (!index_cells(idx, CELL_PER_REACH * sample.typical_rx, CELL_PER_REACH * sample.typical_ry,
                     box.x_lo, box.x_hi, box.y_lo, box.y_hi))
        return false;
    sampled_visits(job, box, pairs, runs);
    const double m = job->spots.n;
    const double cost = (COST_SCAN + COST_PLACE) * idx->n + *pairs + COST_SPOT * m +
                        COST_SEGMENT * m * *runs;
    return cost <= INDEX_GAIN * plain_cost(job);
}

// Whether indexing pays by the pairs and runs counted.  The bounding box
// and the bins are paid for; what is left of the build is placing the
// points and putting them back.
inline bool index_pays(const PointJob *job)
{
    const double cost = COST_PLACE * (job->hi - job->lo) + job->pairs +
                        COST_SPOT * job->spots.n + COST_SEGMENT * job->runs;
    return cost <= INDEX_GAIN * plain_cost(job);
}

// ---- Progress ------------------------------------------------------------
//
// Every chunk takes its share of the points; within a chunk, the phases
// take what they are expected to cost (tuning.h, PROGRESS_*), the visits
// as predicted from the sample until they are counted.

inline double visits_expected(const PointJob *job, double pairs, double runs)
{
    const PointIndex &idx = job->index;
    const double bands = idx.banded ? std::ceil(static_cast<double>(idx.n_local) / BAND_POINTS)
                                    : 1.0;
    return PROGRESS_PAIR * pairs + PROGRESS_RUN * runs +
           PROGRESS_SPOT * bands * job->spots.n;
}

inline double plain_expected(const PointJob *job)
{
    return PROGRESS_PLAIN_PAIR * plain_cost(job);
}

// What the phase in progress has done of its chunk, in nanoseconds.
inline double phase_done(const PointJob *job)
{
    const PointIndex &idx = job->index;
    switch (job->phase) {
    case POINT_SCAN: return PROGRESS_SCAN * (job->at - job->lo);
    case POINT_BIN: return PROGRESS_BIN * (job->at - job->lo);
    case POINT_DECIDE: return PROGRESS_DECIDE * job->at;
    case POINT_PLACE: return PROGRESS_PLACE * (job->at - job->lo);
    case POINT_SPOTS: {
        // Spots cost alike; a band its share of the points.
        const double a = band_start(&idx, idx.band_lo), b = band_start(&idx, idx.band_hi);
        const double spot = job->spots.n > 0 ? static_cast<double>(job->at) / job->spots.n : 1.0;
        return job->visit_cost * (a + (b - a) * spot) / idx.n_local;
    }
    case POINT_SCATTER: return PROGRESS_SCATTER * job->at;
    case POINT_PLAIN: {
        const int len = std::min(job->hi - job->block, POINT_BLOCK);
        return PROGRESS_PLAIN_PAIR *
               (static_cast<double>(job->block - job->lo) * job->spots.n +
                static_cast<double>(job->spot) * (len > 0 ? len : 0));
    }
    default: return 0.0;
    }
}

// The fraction of the job done, as a share of its expected time.
inline double point_job_fraction(const PointJob *job)
{
    if (job->n_points <= 0 || job->phase == POINT_DONE) return 1.0;
    double within = 1.0;  // between chunks
    if (job->phase != POINT_CHUNK && job->expected > 0.0)
        within = std::min(1.0, (job->spent + phase_done(job)) / job->expected);
    return (job->lo + (job->hi - job->lo) * within) / job->n_points;
}

// Ends a phase of the chunk: its cost is spent, and `rest` is what the
// chunk is now expected to cost beyond.
inline void phase_ends(PointJob *job, double cost, double rest)
{
    job->spent += cost;
    job->expected = job->spent + rest;
}

// ---- The phases ----------------------------------------------------------
//
// Each takes `room` units of work (tuning.h, WORK_*), or a little more,
// and returns what it used.

// Items of per units each that fit in room, at least one, at most left.
inline int items_in(long room, long per, int left)
{
    const long k = room / per + 1;
    return left < k ? left : static_cast<int>(k);
}

inline void start_plain(PointJob *job)
{
    job->phase = POINT_PLAIN;
    job->block = job->lo;
    job->spot = 0;
    job->expected = job->spent + plain_expected(job);
}

inline long begin_chunk(PointJob *job)
{
    job->lo = job->hi;
    if (job->lo >= job->n_points) {
        job->phase = POINT_DONE;
        return 0;
    }
    job->hi = job->lo + index_chunk(job->n_points - job->lo);
    job->spent = 0.0;
    const int n = job->hi - job->lo;
    if (!job->iwork || !job->dwork || job->sample.local == 0 ||
        !index_may_pay(job->spots.n, n)) {
        start_plain(job);
        return 0;
    }
    job->phase = POINT_SCAN;
    job->at = job->lo;
    job->expected = PROGRESS_SCAN * n + plain_expected(job);
    index_start(&job->index, job->lo, n);
    return 0;
}

inline long scan_step(PointJob *job, long room)
{
    PointIndex *const idx = &job->index;
    const int from = job->at, to = from + items_in(room, WORK_SCAN, job->hi - from);
    index_scan(idx, job->point_x, job->point_y, from, to);
    job->at = to;
    long work = WORK_SCAN * (to - from);
    if (to < job->hi) return work;
    const double n = idx->n;
    double pairs, runs;
    if (!plan_index(job, &pairs, &runs)) {
        phase_ends(job, PROGRESS_SCAN * n, 0.0);
        start_plain(job);
        return work;
    }
    index_carve(idx, job->n_points, job->iwork, job->dwork);
    phase_ends(job, PROGRESS_SCAN * n,
               (PROGRESS_BIN + PROGRESS_PLACE + PROGRESS_SCATTER) * n +
                   PROGRESS_DECIDE * job->spots.n +
                   visits_expected(job, pairs, runs * job->spots.n));
    job->phase = POINT_BIN;
    job->at = job->lo;
    return work + idx->cells;
}

inline long bin_step(PointJob *job, long room)
{
    PointIndex *const idx = &job->index;
    const int from = job->at, to = from + items_in(room, WORK_BIN, job->hi - from);
    index_bin(idx, job->point_x, job->point_y, from, to);
    job->at = to;
    long work = WORK_BIN * (to - from);
    if (to < job->hi) return work;
    index_count(idx);
    job->spent += PROGRESS_BIN * idx->n;
    job->phase = POINT_DECIDE;
    job->at = 0;
    job->pairs = job->runs = 0.0;
    std::fill(job->positive, job->positive + job->spots.layers, 0);
    return work + WORK_TABLE * idx->cells;
}

inline long decide_step(PointJob *job, long room)
{
    const PointIndex *const idx = &job->index;
    const SpotList &s = job->spots;
    const int m = s.n, k = s.layers;
    const int from = job->at, to = from + items_in(room, WORK_DECIDE, m - from);
    for (int j = from; j < to; ++j) {
        Visit v;
        spot_visit(idx, s, j, job->cut, &v);
        double var_x, var_y;
        const double d = spread(s.fwhm_x[j], s.fwhm_y[j], &var_x, &var_y);
        for (int l = 0; l < k; ++l) {
            const double norm = s.weight[j + l * s.weight_ld] / d;
            if (std::isnan(norm) || !std::signbit(norm)) job->positive[l] = 1;
        }
        job->pairs += visit_pairs(idx, &v);
        job->runs += visit_runs(idx, &v);
    }
    job->at = to;
    const long work = WORK_DECIDE * (to - from);
    if (to < m) return work;
    phase_ends(job, PROGRESS_DECIDE * m, 0.0);
    if (!index_pays(job)) {
        start_plain(job);
        return work;
    }
    job->index.banded = job->pairs >= BAND_MIN_PAIRS * m && idx->n_local > 2 * BAND_POINTS;
    job->visit_cost = visits_expected(job, job->pairs, job->runs);
    phase_ends(job, 0.0, (PROGRESS_PLACE + PROGRESS_SCATTER) * idx->n + job->visit_cost);
    job->phase = POINT_PLACE;
    job->at = job->lo;
    ++job->indexed;
    return work;
}

inline void start_spots(PointJob *job)
{
    index_first_band(&job->index, job->index.banded);
    job->phase = POINT_SPOTS;
    job->at = job->seg = job->seg_at = 0;
}

inline long place_step(PointJob *job, long room)
{
    PointIndex *const idx = &job->index;
    const int from = job->at, to = from + items_in(room, WORK_PLACE, job->hi - from);
    index_place(idx, job->point_x, job->point_y, job->result, job->positive[0] != 0, from,
                to);
    job->at = to;
    if (to < job->hi) return WORK_PLACE * (to - from);
    phase_ends(job, PROGRESS_PLACE * idx->n, PROGRESS_SCATTER * idx->n + job->visit_cost);
    if (job->spots.layers > 1) {
        job->phase = POINT_LAYERS;
        job->layer = 0;
    } else {
        start_spots(job);
    }
    return WORK_PLACE * (to - from);
}

// One column at a time, in cell order where the chunk's values lay.
inline long layers_step(PointJob *job)
{
    PointIndex *const idx = &job->index;
    const int l = job->layer;
    index_take_column(idx, job->result + l * job->result_ld, job->positive[l] != 0);
    if (++job->layer == job->spots.layers) start_spots(job);
    return WORK_SCATTER * idx->n;
}

// Spots in index order at the band of rows in progress, each run of
// points at most room long (but at least a block), so that a spot of many
// points may span steps; then the next band.
inline long spots_step(PointJob *job, long room)
{
    PointIndex *const idx = &job->index;
    const SpotList &s = job->spots;
    long work = 0;
    while (job->at < s.n && work < room) {
        const int j = job->at;
        Visit v;
        spot_visit(idx, s, j, job->cut, &v);
        const int runs = visit_runs(idx, &v);
        while (job->seg < runs && work < room) {
            int a, b;
            visit_run(idx, &v, job->cut, job->seg, &a, &b);
            if (job->seg_at > a) a = job->seg_at;
            const long most = std::max<long>((room - work) / job->pair_work, POINT_BLOCK);
            const int len = b - a < most ? b - a : static_cast<int>(most);
            if (len > 0 && s.layers == 1)
                add_spot_points(len, idx->ix + a, idx->iy + a, s.x[j], s.y[j], s.fwhm_x[j],
                                s.fwhm_y[j], s.weight[j], job->cut, idx->iv + a);
            else if (len > 0)
                add_spot_points_layers(len, idx->ix + a, idx->iy + a, s.x[j], s.y[j],
                                       s.fwhm_x[j], s.fwhm_y[j], s.weight + j, s.weight_ld,
                                       s.layers, job->cut, job->heights,
                                       job->result + idx->lo + a, job->result_ld);
            work += WORK_RUN + len * job->pair_work;
            if (a + len < b) {
                job->seg_at = a + len;
            } else {
                ++job->seg;
                job->seg_at = 0;
            }
        }
        if (job->seg < runs) return work;
        ++job->at;
        job->seg = job->seg_at = 0;
        work += WORK_RUN;
    }
    if (job->at < s.n) return work;
    if (index_next_band(idx)) {
        job->at = 0;
        return work + idx->band_hi - idx->band_lo;
    }
    phase_ends(job, job->visit_cost, PROGRESS_SCATTER * idx->n);
    job->phase = POINT_SCATTER;
    job->at = job->layer = 0;
    return work;
}

inline long scatter_step(PointJob *job, long room)
{
    const PointIndex *const idx = &job->index;
    if (job->spots.layers > 1) {
        index_give_column(idx, job->result + job->layer * job->result_ld);
        if (++job->layer == job->spots.layers) job->phase = POINT_CHUNK;
        return 2 * WORK_SCATTER * idx->n;
    }
    const int from = job->at, to = from + items_in(room, WORK_SCATTER, idx->n - from);
    index_scatter(idx, job->result, from, to);
    job->at = to;
    if (to == idx->n) job->phase = POINT_CHUNK;
    return WORK_SCATTER * (to - from);
}

// The block in progress: its points stay in cache while the spots pass.
inline long plain_step(PointJob *job, long room)
{
    const int i = job->block;
    if (i >= job->hi) {
        job->phase = POINT_CHUNK;
        return 0;
    }
    const SpotList &s = job->spots;
    const double *const px = job->point_x, *const py = job->point_y;
    const int len = job->hi - i < POINT_BLOCK ? job->hi - i : POINT_BLOCK;
    const long per = static_cast<long>(len) * job->pair_work;
    const long count = room > per ? room / per : 1;
    const int end = s.n - job->spot < count ? s.n : job->spot + static_cast<int>(count);
    if (s.layers == 1) {
        for (int j = job->spot; j < end; ++j)
            add_spot_points(len, px + i, py + i, s.x[j], s.y[j], s.fwhm_x[j], s.fwhm_y[j],
                            s.weight[j], job->cut, job->result + i);
    } else {
        for (int j = job->spot; j < end; ++j)
            add_spot_points_layers(len, px + i, py + i, s.x[j], s.y[j], s.fwhm_x[j],
                                   s.fwhm_y[j], s.weight + j, s.weight_ld, s.layers,
                                   job->cut, job->heights, job->result + i, job->result_ld);
    }
    const long work = WORK_RUN + per * (end - job->spot);
    job->spot = end;
    if (job->spot >= s.n) {
        job->block = i + len;
        job->spot = 0;
    }
    return work;
}

inline long point_phase_step(PointJob *job, long room)
{
    switch (job->phase) {
    case POINT_CHUNK: return begin_chunk(job);
    case POINT_SCAN: return scan_step(job, room);
    case POINT_BIN: return bin_step(job, room);
    case POINT_DECIDE: return decide_step(job, room);
    case POINT_PLACE: return place_step(job, room);
    case POINT_LAYERS: return layers_step(job);
    case POINT_SPOTS: return spots_step(job, room);
    case POINT_SCATTER: return scatter_step(job, room);
    case POINT_PLAIN: return plain_step(job, room);
    default: return 0;
    }
}

// Runs the job for about budget units of work.  Returns true when it is
// done.
inline bool point_job_step(PointJob *job, long budget)
{
    long work = 0;
    while (work < budget && job->phase != POINT_DONE) work += point_phase_step(job, budget - work);
    return job->phase == POINT_DONE;
}

}  // namespace dvk

#endif
