// Spots on a grid, in steps of bounded work, so that a caller can look for
// interrupts and report progress between steps.  Included once, by
// Dorvik.cpp.
#ifndef DORVIK_GRID_JOB_H
#define DORVIK_GRID_JOB_H

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cell_mass.h"
#include "grid_tiles.h"
#include "spot_math.h"

namespace dvk {

enum GridMode { GRID_EXACT = 0, GRID_FAST = 1, GRID_INTEGRATE = 2 };

// Squared, scaled distance of grid coordinate i from c along one axis: the
// same quotient add_spot_points forms for that axis.
inline double axis_term(const double *grid, int i, double c, double var)
{
    const double d = grid[i] - c;
    return d * d / var;
}

// First index in [0, n) of an increasing array with v[k] >= c (or, with
// after, v[k] > c), by halving without branches: the wide spots' windows
// fall anywhere, so the branches of a plain bisection mispredict.
inline int first_reaching(const double *v, int n, double c, bool after)
{
    if (n <= 0) return 0;
    int base = 0, len = n;
    while (len > 1) {
        const int half = len / 2;
        const double u = v[base + half - 1];
        base = (after ? u <= c : u < c) ? base + half : base;
        len -= half;
    }
    return base + ((after ? v[base] <= c : v[base] < c) ? 1 : 0);
}

// First index in [lo, hi) of an increasing array with v[k] >= c.
inline int lower_bound(const double *v, int lo, int hi, double c)
{
    return lo + first_reaching(v + lo, hi - lo, c, false);
}

// The nodes [*lo, *hi) of an increasing axis whose term is at most cut.
// The term grows monotonically with the distance from c (every operation
// in it rounds monotonically), so these nodes are contiguous and are found
// by bisection on either side of c.
inline void axis_window(int n, const double *grid, double c, double var,
                        double cut, int *lo, int *hi)
{
    const int centre = lower_bound(grid, 0, n, c);
    int a = 0, b = centre;  // first node left of c that is within reach
    while (a < b) {
        const int m = a + (b - a) / 2;
        if (axis_term(grid, m, c, var) > cut) a = m + 1; else b = m;
    }
    *lo = a;
    a = centre, b = n;  // first node right of c that is out of reach
    while (a < b) {
        const int m = a + (b - a) / 2;
        if (axis_term(grid, m, c, var) > cut) b = m; else a = m + 1;
    }
    *hi = a;
}

// The cells of nodes [from, from + n) of an axis of full_n >= 2 nodes, for
// the integrated grid: a cell reaches halfway to the neighbouring nodes,
// and as far beyond the outer nodes as the neighbouring half step.  edge
// has n + 1 entries, centre and width n.
inline void axis_cells(const double *full, int full_n, int from, int n,
                       double *edge, double *centre, double *width)
{
    for (int k = 0; k <= n; ++k) {
        const int g = from + k;  // the edge between nodes g - 1 and g
        if (g == 0)
            edge[k] = full[0] - 0.5 * (full[1] - full[0]);
        else if (g == full_n)
            edge[k] = full[g - 1] + 0.5 * (full[g - 1] - full[g - 2]);
        else
            edge[k] = 0.5 * full[g - 1] + 0.5 * full[g];
    }
    for (int k = 0; k < n; ++k) {
        centre[k] = 0.5 * edge[k] + 0.5 * edge[k + 1];
        width[k] = edge[k + 1] - edge[k];
    }
}

// The cells [*lo, *hi) that reach into (c - r, c + r).
inline void cell_window(int n, const double *edge, double c, double r,
                        int *lo, int *hi)
{
    // Cell i spans [edge[i], edge[i + 1]].
    const int first = lower_bound(edge + 1, 0, n, c - r);
    int last = lower_bound(edge, 0, n, c + r);  // first cell starting at or past c + r
    *lo = first;
    *hi = last < first ? first : last;
}

// z[i, j] += fx[i] fy[j] over a window, two lanes at a time.
inline void add_outer(double *z, int n_x, int x_lo, int x_hi, int col_lo,
                      int col_hi, const double *fx, const double *fy)
{
    for (int j = col_lo; j < col_hi; ++j) {
        double *const col = z + static_cast<std::ptrdiff_t>(n_x) * j;
        const double gy = fy[j];
        const v2d g = {gy, gy};
        int i = x_lo;
        for (; x_hi - i >= 4; i += 4) {
            store2(col + i, load2(fx + i) * g + load2(col + i));
            store2(col + i + 2, load2(fx + i + 2) * g + load2(col + i + 2));
        }
        for (; i < x_hi; ++i)
            col[i] = fx[i] * gy + col[i];
    }
}

// One grid evaluation.  Plain data: a step leaves the job in a state from
// which the next step goes on, and nothing needs destroying between them.
struct GridJob {
    // Spots.
    int n_spots;
    const double *spot_x, *spot_y, *fwhm_x, *fwhm_y, *weight;
    // Nodes, x varying fastest in z.
    int n_x, n_y;
    const double *grid_x, *grid_y;
    int mode;
    double cut;    // on q, for the sampled modes
    double reach;  // in sigmas, for the integrated mode
    // Cells, for the integrated mode.
    const double *edge_x, *centre_x, *width_x, *edge_y, *centre_y, *width_y;
    // Workspace of n_x and n_y doubles: the axis terms or factors.
    double *term_x, *term_y;
    double *z;
    // The whole y axis, of which z holds columns [y_from, y_from + n_y),
    // and the smallest steps of the axes (infinite on one node): wide
    // spots are told from the rest on the whole grid, so that a block of
    // columns sums each node as the whole grid does.
    const double *full_y;
    int full_n_y, y_from;
    double step_x, step_y;
    double wide_x, wide_y;  // the widths from which spots take the tiles
    double few_x, few_y;    // ... when few spots share a tile
    double node_x, node_y;  // the widths whose reach spans one step
    // The census of spots over the low bar, in index order.
    int census, census_n;
    double census_tiles, census_span;
    // Space for the tiles, tile_n doubles, or none (tile_n = 0): batches of
    // wide spots with their factors and lists.
    double *tile_space;
    std::ptrdiff_t tile_n;
    // Where the job stands.
    std::ptrdiff_t zeroed;  // nodes set to +0
    int phase;              // 0 the wide spots of the fast mode, 1 the others
    std::ptrdiff_t settled; // nodes whose zeros have the sign of +0 after phase 0
    int spot;               // the spot in progress, or the next one
    int col;                // its next column; -1 before it is set up
    int x_lo, x_hi, y_lo, y_hi;
    bool separable;         // the spot's window holds axis factors
    double norm;
    // The batch of wide spots: spots [batch_from, scan) hold batch_n
    // members; once it is ready it is swept strip by strip, tile by tile.
    int scan, batch_n, batch_cap;
    std::ptrdiff_t batch_used, factor_cap;
    bool batch_ready;
    bool any_wide;  // a wide spot has reached z
    int strip, strip_end, strip_len;  // strip_len < 0: not gathered
    int tile, tile_end, tile_len, run;
};

inline void grid_job_init(GridJob *job)
{
    // The widths of spots whose reach spans the bar for wide spots: the
    // low bar until the census has seen whether enough of them share the
    // tiles of a batch, the high bar after it if not.
    const bool fused = fused_steps();
    double low = fused ? WIDE_NODES : WIDE_NODES_PLAIN;
    double high = fused ? WIDE_NODES_FEW : WIDE_NODES_PLAIN_FEW;
    const bool tiled = job->mode == GRID_FAST || job->mode == GRID_INTEGRATE;
    double per_node = HUGE_VAL;  // the width whose reach spans one step
    if (job->mode == GRID_FAST) {
        per_node = FWHM_PER_SIGMA / (2.0 * std::sqrt(job->cut));
    } else if (job->mode == GRID_INTEGRATE) {
        // The integrated window reaches job->reach sigmas either side; its
        // factors cost more than the sums, which leaves less for the tiles
        // to win on small windows.
        per_node = FWHM_PER_SIGMA / (2.0 * job->reach);
        if (low < WIDE_CELLS) low = WIDE_CELLS;
        if (high < WIDE_CELLS) high = WIDE_CELLS;
    }
    job->node_x = per_node * job->step_x;
    job->node_y = per_node * job->step_y;
    job->wide_x = tiled ? low * job->node_x : HUGE_VAL;
    job->wide_y = tiled ? low * job->node_y : HUGE_VAL;
    job->few_x = high * job->node_x;
    job->few_y = high * job->node_y;
    job->census = 0;
    job->census_n = 0;
    job->census_tiles = job->census_span = 0.0;
    job->zeroed = 0;
    job->phase = tiled ? 0 : 1;
    job->settled = tiled ? 0 : static_cast<std::ptrdiff_t>(job->n_x) * job->n_y;
    job->spot = 0;
    job->col = -1;
    job->scan = 0;
    job->batch_n = 0;
    job->batch_used = 0;
    job->batch_ready = false;
    job->any_wide = false;
    // Each member takes a TileSpot (six doubles) and places in the strip
    // list (three ints) and the tile list (one int); the rest holds
    // factors.
    job->batch_cap = 0;
    job->factor_cap = 0;
    if (job->tile_n >= 64) {
        std::ptrdiff_t cap = job->tile_n / 64;
        if (cap > (1 << 16)) cap = 1 << 16;
        job->batch_cap = static_cast<int>(cap);
        job->factor_cap = job->tile_n - 8 * cap - 8;
    }
}

// Whether spot j goes through the tiles: a spot of the fast or the
// integrated mode with a window whose reach (sqrt(cut) sigma, or the
// integrated reach) either side spans WIDE_NODES nodes or more at the
// smallest step of each axis, that is whose widths pass wide_x and wide_y,
// which makes the test cheap for the many spots that fail it.  Sets the
// reaches, and what the factors need: the variances and height, or for
// the integrated mode the signed sigmas and the weight.
inline bool spot_is_wide(const GridJob *job, int j, double *var_x,
                         double *var_y, double *norm, double *reach_x,
                         double *reach_y)
{
    if (!(std::fabs(job->fwhm_x[j]) >= job->wide_x && std::fabs(job->fwhm_y[j]) >= job->wide_y))
        return false;
    const double x0 = job->spot_x[j], y0 = job->spot_y[j];
    if (job->mode == GRID_INTEGRATE) {
        const double sigma_x = job->fwhm_x[j] / FWHM_PER_SIGMA;
        const double sigma_y = job->fwhm_y[j] / FWHM_PER_SIGMA;
        const double w = job->weight[j];
        if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(w) &&
              std::isfinite(sigma_x) && std::isfinite(sigma_y)))
            return false;
        *var_x = sigma_x, *var_y = sigma_y, *norm = w;
        *reach_x = job->reach * std::fabs(sigma_x);
        *reach_y = job->reach * std::fabs(sigma_y);
        return true;
    }
    derive(job->fwhm_x[j], job->fwhm_y[j], job->weight[j], var_x, var_y, norm);
    if (!(std::isfinite(*norm) && std::isfinite(x0) && std::isfinite(y0) &&
          *var_x > 0.0 && *var_y > 0.0 && *var_x <= DBL_MAX && *var_y <= DBL_MAX))
        return false;
    *reach_x = std::sqrt(job->cut * *var_x);
    *reach_y = std::sqrt(job->cut * *var_y);
    return true;
}

// Sets up the spot in progress: its window and axis terms.  Returns the
// work it took.  Every node inside the window gets exactly what
// add_spot_points would add at that point, since q is formed from the same
// two quotients.  Outside the window the contribution is t = +0 times a
// finite norm, and adding +-0 to a sum that started at +0 (and so never
// holds -0) leaves it unchanged.  Spots with a non-finite centre, variance
// or norm could give NaN anywhere and are done on the whole grid.
inline long grid_spot_setup(GridJob *job)
{
    const int j = job->spot, n_x = job->n_x, n_y = job->n_y;
    const double x0 = job->spot_x[j], y0 = job->spot_y[j];
    double var_x, var_y, norm;
    derive(job->fwhm_x[j], job->fwhm_y[j], job->weight[j], &var_x, &var_y, &norm);
    job->norm = norm;
    job->x_lo = 0, job->x_hi = n_x, job->y_lo = 0, job->y_hi = n_y;

    if (job->mode == GRID_INTEGRATE) {
        const double sigma_x = job->fwhm_x[j] / FWHM_PER_SIGMA;
        const double sigma_y = job->fwhm_y[j] / FWHM_PER_SIGMA;
        const double w = job->weight[j];
        // The window by mass needs finite values and non-zero widths;
        // anything else is evaluated everywhere and the arithmetic decides.
        const bool windowed = std::isfinite(x0) && std::isfinite(y0) &&
                              std::isfinite(w) && std::isfinite(sigma_x) &&
                              std::isfinite(sigma_y) && sigma_x != 0.0 &&
                              sigma_y != 0.0;
        if (windowed) {
            cell_window(n_x, job->edge_x, x0, job->reach * std::fabs(sigma_x),
                        &job->x_lo, &job->x_hi);
            cell_window(n_y, job->edge_y, y0, job->reach * std::fabs(sigma_y),
                        &job->y_lo, &job->y_hi);
        }
        // The axis factors of the integrated grid: cell means, the weight
        // in the y factor.
        const int lo_x = job->x_lo, lo_y = job->y_lo;
        cell_means(job->x_hi - lo_x, job->edge_x + lo_x, job->centre_x + lo_x,
                   job->width_x + lo_x, x0, sigma_x, 1.0, job->term_x + lo_x);
        cell_means(job->y_hi - lo_y, job->edge_y + lo_y, job->centre_y + lo_y,
                   job->width_y + lo_y, y0, sigma_y, w, job->term_y + lo_y);
        job->separable = true;
        return 64 + 8L * ((job->x_hi - job->x_lo) + (job->y_hi - job->y_lo));
    }

    const bool windowed = std::isfinite(norm) && std::isfinite(x0) &&
                          std::isfinite(y0) && var_x > 0.0 && var_y > 0.0 &&
                          var_x <= DBL_MAX && var_y <= DBL_MAX;
    if (windowed) {
        axis_window(n_x, job->grid_x, x0, var_x, job->cut, &job->x_lo, &job->x_hi);
        axis_window(n_y, job->grid_y, y0, var_y, job->cut, &job->y_lo, &job->y_hi);
        if (job->x_lo >= job->x_hi) job->y_hi = job->y_lo;
    }
    double *const term_x = job->term_x, *const term_y = job->term_y;
    for (int i = job->x_lo; i < job->x_hi; ++i)
        term_x[i] = axis_term(job->grid_x, i, x0, var_x);
    for (int k = job->y_lo; k < job->y_hi; ++k)
        term_y[k] = axis_term(job->grid_y, k, y0, var_y);
    // The fast mode uses the separability exp(-(a + b) / 2) =
    // exp(-a / 2) exp(-b / 2) within the same window: the terms become the
    // factors norm exp(-a / 2) and exp(-b / 2), and each node then costs
    // one product and one sum.
    job->separable = job->mode == GRID_FAST && windowed;
    if (job->separable) {
        for (int i = job->x_lo; i < job->x_hi; ++i)
            term_x[i] = norm * std::exp(-0.5 * term_x[i]);
        for (int k = job->y_lo; k < job->y_hi; ++k)
            term_y[k] = std::exp(-0.5 * term_y[k]);
    }
    return 64 + 2L * ((job->x_hi - job->x_lo) + (job->y_hi - job->y_lo));
}

// The batch in the tile space: its members, the strip and tile lists, and
// the factors.
static_assert(sizeof(TileSpot) == 6 * sizeof(double), "a TileSpot takes six doubles");

inline TileSpot *batch_spots(GridJob *job)
{
    return reinterpret_cast<TileSpot *>(job->tile_space);
}

// A member of the strip in sweep: its place in the batch and its tiles in x.
struct StripSpot {
    int b, xt0, xt1;
};

inline StripSpot *strip_list(GridJob *job)
{
    return reinterpret_cast<StripSpot *>(job->tile_space +
                                         6 * static_cast<std::ptrdiff_t>(job->batch_cap));
}

inline int *tile_list(GridJob *job)
{
    return reinterpret_cast<int *>(strip_list(job) + job->batch_cap);
}

// Factors start on a 64-byte boundary, so that the kernel's blocks of
// eight x factors fill whole cache lines.
inline double *batch_factors(GridJob *job)
{
    double *const f = job->tile_space + 8 * static_cast<std::ptrdiff_t>(job->batch_cap);
    const std::size_t misfit = reinterpret_cast<std::uintptr_t>(f) % 64 / sizeof(double);
    return misfit ? f + (8 - misfit) : f;
}

// The window of wide spot j on the whole grid, its columns clipped to
// those of z; global column indices.  Empty when it misses z.  The nodes
// within the reach, widened by a relative 1e-12, by bisection on the
// coordinates alone: every node left out has a term above the cut, so its
// factor is below tol.
inline void wide_window(const GridJob *job, int j, double reach_x, double reach_y,
                        int *x_lo, int *x_hi, int *g_lo, int *g_hi)
{
    const double x0 = job->spot_x[j], y0 = job->spot_y[j];
    if (job->mode == GRID_INTEGRATE) {
        // The cells that reach into the window, as the spot alone would
        // have them; the columns' cells are those of the whole axis.
        cell_window(job->n_x, job->edge_x, x0, reach_x, x_lo, x_hi);
        cell_window(job->n_y, job->edge_y, y0, reach_y, g_lo, g_hi);
        if (*x_lo >= *x_hi) *g_hi = *g_lo;
        *g_lo += job->y_from;
        *g_hi += job->y_from;
        return;
    }
    const double rx = reach_x + reach_x * 1e-12, ry = reach_y + reach_y * 1e-12;
    *x_lo = first_reaching(job->grid_x, job->n_x, x0 - rx, false);
    *x_hi = first_reaching(job->grid_x, job->n_x, x0 + rx, true);
    *g_lo = first_reaching(job->full_y, job->full_n_y, y0 - ry, false);
    *g_hi = first_reaching(job->full_y, job->full_n_y, y0 + ry, true);
    if (*x_hi < *x_lo) *x_hi = *x_lo;
    if (*g_hi < *g_lo) *g_hi = *g_lo;
    if (*x_lo >= *x_hi) *g_hi = *g_lo;
    if (*g_lo < job->y_from) *g_lo = job->y_from;
    if (*g_hi > job->y_from + job->n_y) *g_hi = job->y_from + job->n_y;
    if (*g_hi < *g_lo) *g_hi = *g_lo;
}

// The factors of a wide spot: norm exp(-a / 2) on rows [x_lo, x_hi) into
// fx[i - x_lo], exp(-b / 2) on global columns [g_lo, g_hi) into
// fy[g - g_lo].
inline void wide_factors(const GridJob *job, int j, double var_x, double var_y,
                         double norm, int x_lo, int x_hi, int g_lo, int g_hi,
                         double *fx, double *fy)
{
    if (job->mode == GRID_INTEGRATE) {
        // var_x and var_y hold the signed sigmas, norm the weight.
        const int k = g_lo - job->y_from;
        cell_means(x_hi - x_lo, job->edge_x + x_lo, job->centre_x + x_lo,
                   job->width_x + x_lo, job->spot_x[j], var_x, 1.0, fx);
        cell_means(g_hi - g_lo, job->edge_y + k, job->centre_y + k,
                   job->width_y + k, job->spot_y[j], var_y, norm, fy);
        return;
    }
    gauss_axis(x_hi - x_lo, job->grid_x + x_lo, job->spot_x[j], var_x, norm, fx);
    gauss_axis(g_hi - g_lo, job->full_y + g_lo, job->spot_y[j], var_y, 1.0, fy);
}

// Sweeps the ready batch strip by strip and tile by tile.  Returns true
// when it is done; otherwise it stands where it stopped.
inline bool sweep_batch(GridJob *job, long budget, long *work)
{
    const TileSpot *const spot = batch_spots(job);
    StripSpot *const strip = strip_list(job);
    int *const tile = tile_list(job);
    const double *const factors = batch_factors(job);
    const int n = job->batch_n;
    for (; job->strip < job->strip_end; ++job->strip, job->strip_len = -1) {
        const int g = job->strip;
        if (job->strip_len < 0) {
            int len = 0, lo = INT_MAX, hi = INT_MIN;
            for (int b = 0; b < n; ++b) {
                const bool in = (spot[b].yt0 <= g) & (g < spot[b].yt1);
                strip[len].b = b, strip[len].xt0 = spot[b].xt0, strip[len].xt1 = spot[b].xt1;
                len += in;
                if (in && spot[b].xt0 < lo) lo = spot[b].xt0;
                if (in && spot[b].xt1 > hi) hi = spot[b].xt1;
            }
            *work += n;
            job->strip_len = len;
            job->tile = len ? lo : 0;
            job->tile_end = len ? hi : 0;
            job->tile_len = -1;
        }
        for (; job->tile < job->tile_end; ++job->tile, job->tile_len = -1) {
            const int tx = job->tile;
            if (job->tile_len < 0) {
                int len = 0;
                // Without branches, which would mostly mispredict.
                for (int k = 0; k < job->strip_len; ++k) {
                    tile[len] = strip[k].b;
                    len += (strip[k].xt0 <= tx) & (tx < strip[k].xt1);
                }
                *work += job->strip_len;
                job->tile_len = len;
                job->run = 0;
            }
            while (job->run < job->tile_len) {
                if (*work >= budget) return false;
                const int left = job->tile_len - job->run;
                const int len = left < TILE_RUN ? left : TILE_RUN;
                tile_run(spot, factors, tile + job->run, len, tx, g, job->z,
                         job->n_x, job->y_from, job->y_from + job->n_y);
                job->run += len;
                *work += static_cast<long>(len) * (TILE_X * TILE_Y);
            }
        }
    }
    return true;
}

// The wide spots of the fast mode, in index order: gathered into batches
// that fill the tile space and swept tile by tile; a spot too big for the
// space goes on its own, with the same step.  Returns true when they are
// all done.
__attribute__((noinline)) inline bool grid_wide_step(GridJob *job, long budget, long *work)
{
    for (;;) {
        if (job->col >= 0) {
            const int width = job->x_hi - job->x_lo;
            int col_end = job->y_hi;
            const long room = budget - *work > width ? (budget - *work) / width : 1;
            if (room < col_end - job->col) col_end = job->col + static_cast<int>(room);
            add_outer_tiled_step(job->z, job->n_x, job->x_lo, job->x_hi, job->col,
                                 col_end, job->term_x, job->term_y);
            *work += static_cast<long>(width) * (col_end - job->col);
            job->col = col_end < job->y_hi ? col_end : -1;
            if (*work >= budget) return false;
            continue;
        }
        if (job->batch_ready) {
            if (!sweep_batch(job, budget, work)) return false;
            job->batch_ready = false;
            job->batch_n = 0;
            job->batch_used = 0;
            continue;
        }
        if (job->scan >= job->n_spots) return true;
        while (job->scan < job->n_spots) {
            if (*work >= budget) return false;
            const int j = job->scan;
            double var_x, var_y, norm, reach_x, reach_y;
            *work += 16;
            if (!spot_is_wide(job, j, &var_x, &var_y, &norm, &reach_x, &reach_y)) {
                ++job->scan;
                continue;
            }
            int x_lo, x_hi, g_lo, g_hi;
            wide_window(job, j, reach_x, reach_y, &x_lo, &x_hi, &g_lo, &g_hi);
            *work += 64;
            if (g_lo >= g_hi) {
                ++job->scan;
                continue;
            }
            TileSpot s;
            s.x_lo = x_lo, s.x_hi = x_hi, s.g_lo = g_lo, s.g_hi = g_hi;
            s.xt0 = x_lo / TILE_X, s.xt1 = (x_hi - 1) / TILE_X + 1;
            s.yt0 = g_lo / TILE_Y, s.yt1 = (g_hi - 1) / TILE_Y + 1;
            const std::ptrdiff_t span_x = static_cast<std::ptrdiff_t>(s.xt1 - s.xt0) * TILE_X;
            const std::ptrdiff_t span_y = static_cast<std::ptrdiff_t>(s.yt1 - s.yt0) * TILE_Y;
            if (job->batch_n < job->batch_cap &&
                span_x + span_y <= job->factor_cap - job->batch_used) {
                double *const f = batch_factors(job) + job->batch_used;
                // Zeros in the margins of the tiles.
                const int ax = x_lo - s.xt0 * TILE_X, bx = x_hi - s.xt0 * TILE_X;
                const int ay = g_lo - s.yt0 * TILE_Y, by = g_hi - s.yt0 * TILE_Y;
                for (int k = 0; k < ax; ++k) f[k] = 0.0;
                for (std::ptrdiff_t k = bx; k < span_x; ++k) f[k] = 0.0;
                for (int k = 0; k < ay; ++k) f[span_x + k] = 0.0;
                for (std::ptrdiff_t k = by; k < span_y; ++k) f[span_x + k] = 0.0;
                s.fx = job->batch_used;
                s.fy = job->batch_used + span_x;
                wide_factors(job, j, var_x, var_y, norm, x_lo, x_hi, g_lo, g_hi,
                             f + (x_lo - s.xt0 * TILE_X),
                             f + span_x + (g_lo - s.yt0 * TILE_Y));
                if (job->batch_n == 0 || s.yt0 < job->strip) job->strip = s.yt0;
                if (job->batch_n == 0 || s.yt1 > job->strip_end) job->strip_end = s.yt1;
                batch_spots(job)[job->batch_n++] = s;
                job->any_wide = true;
                job->batch_used += span_x + span_y;
                *work += 4 * (span_x + span_y);
                ++job->scan;
                continue;
            }
            if (job->batch_n > 0) break;
            // Alone, over the term arrays, in the columns of z.
            job->x_lo = x_lo, job->x_hi = x_hi;
            job->y_lo = g_lo - job->y_from, job->y_hi = g_hi - job->y_from;
            wide_factors(job, j, var_x, var_y, norm, x_lo, x_hi, g_lo, g_hi,
                         job->term_x + x_lo, job->term_y + job->y_lo);
            *work += 4 * ((x_hi - x_lo) + (g_hi - g_lo));
            job->col = job->y_lo;
            job->any_wide = true;
            ++job->scan;
            break;
        }
        if (job->batch_n > 0) {
            job->batch_ready = true;
            job->strip_len = -1;
        }
    }
}

// Counts the spots over the low bar and the tiles their windows would
// cover, from their widths alone, then settles the bar: when a batch of
// them would put fewer than CENSUS_SHARE spots on a tile, as on a large
// grid or with few such spots, the tiles are kept for wide windows, where
// they pay even unshared.  Everything here comes from the spots and the
// whole grid, so every block of columns settles on the same bar.  Returns
// true when the census is done.
__attribute__((noinline)) inline bool grid_census_step(GridJob *job, long budget, long *work)
{
    const int m = job->n_spots;
    if (job->census > m) return true;
    for (; job->census < m; ++job->census) {
        if (*work >= budget) return false;
        *work += 4;
        const int j = job->census;
        const double fx = std::fabs(job->fwhm_x[j]), fy = std::fabs(job->fwhm_y[j]);
        if (!(fx >= job->wide_x && fy >= job->wide_y && fx <= DBL_MAX && fy <= DBL_MAX))
            continue;
        const double nx = fx / job->node_x, ny = fy / job->node_y;
        const double tx = nx < job->n_x ? nx : job->n_x;
        const double ty = ny < job->full_n_y ? ny : job->full_n_y;
        job->census_tiles += (tx / TILE_X + 1.0) * (ty / TILE_Y + 1.0);
        job->census_span += tx + ty + TILE_X + TILE_Y;
        ++job->census_n;
    }
    job->census = m + 1;
    if (job->census_n > 0) {
        const double tiles = std::ceil(job->n_x / static_cast<double>(TILE_X)) *
                             std::ceil(job->full_n_y / static_cast<double>(TILE_Y));
        const double batch = TILE_BATCH / (job->census_span / job->census_n);
        const double share = job->census_tiles / tiles *
                             (batch < job->census_n ? batch / job->census_n : 1.0);
        if (share < CENSUS_SHARE) {
            job->wide_x = job->few_x;
            job->wide_y = job->few_y;
        }
    }
    return true;
}

// Runs the job for about budget node updates.  Returns true when it is
// done.
inline bool grid_job_step(GridJob *job, long budget)
{
    const std::ptrdiff_t nodes = static_cast<std::ptrdiff_t>(job->n_x) * job->n_y;
    long work = 0;
    if (job->zeroed < nodes) {
        std::ptrdiff_t k = job->zeroed;
        const std::ptrdiff_t end =
            nodes - k > 4 * static_cast<std::ptrdiff_t>(budget) ? k + 4 * budget : nodes;
        for (; k < end; ++k) job->z[k] = 0.0;
        job->zeroed = end;
        return false;
    }
    if (job->phase == 0) {
        if (!grid_census_step(job, budget, &work)) return false;
        if (!grid_wide_step(job, budget, &work)) return false;
        job->phase = 1;
        // Without wide spots there is no fused step, and no -0.
        if (!job->any_wide) job->settled = nodes;
    }
    if (job->settled < nodes) {
        // A fused step whose product underflows gives -0 on a sum of +0,
        // and a later step with a zero factor, such as the margin of a
        // tile, may or may not turn that back into +0.  Adding +0 settles
        // the sign of every zero and leaves all other values as they are.
        std::ptrdiff_t k = job->settled;
        const std::ptrdiff_t end =
            nodes - k > 4 * static_cast<std::ptrdiff_t>(budget) ? k + 4 * budget : nodes;
        for (; k < end; ++k) job->z[k] = job->z[k] + 0.0;
        job->settled = end;
        return false;
    }
    while (job->spot < job->n_spots) {
        if (job->col < 0) {
            double var_x, var_y, norm, reach_x, reach_y;
            if (spot_is_wide(job, job->spot, &var_x, &var_y, &norm, &reach_x, &reach_y)) {
                ++job->spot;
                work += 16;
                if (work >= budget) return job->spot >= job->n_spots;
                continue;
            }
            work += grid_spot_setup(job);
            job->col = job->y_lo;
        }
        const int width = job->x_hi - job->x_lo;
        int col_end = job->y_hi;
        if (width > 0) {
            const long room = budget - work > width ? (budget - work) / width : 1;
            if (room < col_end - job->col) col_end = job->col + static_cast<int>(room);
        }
        if (job->separable) {
            add_outer(job->z, job->n_x, job->x_lo, job->x_hi, job->col, col_end,
                      job->term_x, job->term_y);
        } else {
            const double norm = job->norm, cut = job->cut;
            for (int k = job->col; k < col_end; ++k) {
                double *const col = job->z + static_cast<std::ptrdiff_t>(job->n_x) * k;
                const double qy = job->term_y[k];
                for (int i = job->x_lo; i < job->x_hi; ++i) {
                    const double t = gaussian(job->term_x[i] + qy, cut);
                    col[i] = t * norm + col[i];
                }
            }
        }
        work += static_cast<long>(width) * (col_end - job->col);
        job->col = col_end;
        if (job->col >= job->y_hi) {
            job->col = -1;
            ++job->spot;
        }
        if (work >= budget) return job->spot >= job->n_spots;
    }
    return true;
}

// Workspace the grid needs, in doubles: the axis terms, and the cells for
// the integrated mode.
inline std::ptrdiff_t grid_work_size(int n_x, int n_y)
{
    return 4 * (static_cast<std::ptrdiff_t>(n_x) + n_y) + 2;
}

// Tile space for the fast and integrated modes on n_x by n_y nodes with m
// spots: batches of TILE_BATCH factors, never less than the most one spot
// needs.
inline std::ptrdiff_t grid_tile_size(int n_x, int n_y, int m)
{
    const std::ptrdiff_t one = static_cast<std::ptrdiff_t>(n_x) + n_y + 2 * (TILE_X + TILE_Y);
    std::ptrdiff_t factors = static_cast<std::ptrdiff_t>(TILE_BATCH);
    if (m < factors / one) factors = m * one;
    if (factors < one) factors = one;
    // grid_job_init gives 8 / 64 of the space to the members' records.
    return factors + factors / 6 + 64;
}

// Lays the job over a workspace of grid_work_size doubles, with no tile
// space; a caller that has one sets tile_space and tile_n before
// grid_job_init.  The cells of
// the integrated mode come from the whole y axis, of which the grid covers
// columns [y_from, y_from + n_y), so that a block of columns gets exactly
// the values it has in the whole grid.  full_n_y >= 2 and n_x >= 2 there.
inline void grid_job_layout(GridJob *job, double *work, const double *full_y,
                            int full_n_y, int y_from)
{
    const int n_x = job->n_x;
    job->term_x = work;
    job->term_y = work + n_x;
    job->full_y = full_y;
    job->full_n_y = full_n_y;
    job->y_from = y_from;
    job->step_x = job->step_y = HUGE_VAL;
    for (int i = 1; i < n_x; ++i)
        if (job->grid_x[i] - job->grid_x[i - 1] < job->step_x)
            job->step_x = job->grid_x[i] - job->grid_x[i - 1];
    for (int k = 1; k < full_n_y; ++k)
        if (full_y[k] - full_y[k - 1] < job->step_y) job->step_y = full_y[k] - full_y[k - 1];
    job->tile_space = nullptr;
    job->tile_n = 0;
    job->edge_x = job->centre_x = job->width_x = nullptr;
    job->edge_y = job->centre_y = job->width_y = nullptr;
    if (job->mode != GRID_INTEGRATE) return;
    double *ex = work + n_x + job->n_y, *cx = ex + n_x + 1, *wx = cx + n_x;
    double *ey = wx + n_x, *cy = ey + job->n_y + 1, *wy = cy + job->n_y;
    axis_cells(job->grid_x, n_x, 0, n_x, ex, cx, wx);
    axis_cells(full_y, full_n_y, y_from, job->n_y, ey, cy, wy);
    job->edge_x = ex, job->centre_x = cx, job->width_x = wx;
    job->edge_y = ey, job->centre_y = cy, job->width_y = wy;
}

}  // namespace dvk

#endif
