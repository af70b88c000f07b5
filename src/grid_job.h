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

struct GridJob;

// A spot bound for the tiles: its centre and its reach either side, and
// what its axis factors take: the variances and height for sampled
// factors, the signed sigmas and the weight for cell means.
struct WideSpot {
    double x0, y0, reach_x, reach_y;
    double var_x, var_y, norm;
    double sigma_x, sigma_y, weight;
};

// The window of a wide spot: rows [x_lo, x_hi), global columns
// [g_lo, g_hi) clipped to those of z.
struct WideWindow {
    int x_lo, x_hi, g_lo, g_hi;
};

// One kind of axis factors, chosen when the job is made: how a spot's
// window and factors are found, on the tiles and off them, and what each
// costs for the progress.
struct FactorKind {
    bool tiled;          // whether its wide spots take the tiles
    double bar;          // the least bar for wide spots, in nodes
    double axis_cost;    // a term or factor of a spot off the tiles
    double node_cost;    // a node of a spot off the tiles
    double factor_cost;  // a factor of a spot on the tiles
    // Whether spot j, whose widths pass the bar, can take the tiles.
    bool (*wide_spot)(const GridJob *job, int j, WideSpot *s);
    void (*wide_window)(const GridJob *job, const WideSpot &s, WideWindow *w);
    // The factors on rows [x_lo, x_hi) into fx[i - x_lo] and on global
    // columns [g_lo, g_hi) into fy[g - g_lo].
    void (*wide_factors)(const GridJob *job, const WideSpot &s, const WideWindow &w,
                         double *fx, double *fy);
    // Sets up the spot in progress off the tiles; returns the work it took.
    long (*setup)(GridJob *job);
};

// The workspace of a job, carved from one block of doubles: the axis
// terms or factors, the cells of the integrated mode, then the tile
// space, whose batch members take a TileSpot (six doubles) and places in
// the strip list (three ints) and the tile list (one int) each, and whose
// factors start on a 64-byte boundary, so that the kernel's blocks of
// eight x factors fill whole cache lines.
struct StripSpot {
    int b, xt0, xt1;  // a member of the strip in sweep: its place, its tiles in x
};

struct GridSpace {
    double *term_x, *term_y;
    double *edge_x, *centre_x, *width_x, *edge_y, *centre_y, *width_y;
    TileSpot *batch;
    StripSpot *strip;
    int *tile;
    double *factors;
    int batch_cap;              // 0: no tiles
    std::ptrdiff_t factor_cap;
};

static_assert(sizeof(TileSpot) == 6 * sizeof(double), "a TileSpot takes six doubles");
static_assert(sizeof(StripSpot) == 3 * sizeof(int), "a StripSpot takes three ints");

// Lays out the workspace for n_x by n_y nodes with tile_n doubles of tile
// space (0 for none) over base, and returns the doubles it takes; with
// base null it only counts them.  Tile space under 64 doubles holds no
// batch.
inline std::ptrdiff_t grid_space_layout(int n_x, int n_y, int mode,
                                        std::ptrdiff_t tile_n, double *base,
                                        GridSpace *space)
{
    const std::ptrdiff_t axes = static_cast<std::ptrdiff_t>(n_x) + n_y;
    const std::ptrdiff_t cells = mode == GRID_INTEGRATE ? 3 * axes + 2 : 0;
    const std::ptrdiff_t size = axes + cells + tile_n;
    if (!base) return size;
    GridSpace &g = *space;
    g.term_x = base;
    g.term_y = base + n_x;
    g.edge_x = g.centre_x = g.width_x = g.edge_y = g.centre_y = g.width_y = nullptr;
    if (cells) {
        g.edge_x = base + axes;
        g.centre_x = g.edge_x + n_x + 1;
        g.width_x = g.centre_x + n_x;
        g.edge_y = g.width_x + n_x;
        g.centre_y = g.edge_y + n_y + 1;
        g.width_y = g.centre_y + n_y;
    }
    double *const tiles = base + axes + cells;
    std::ptrdiff_t cap = tile_n >= 64 ? tile_n / 64 : 0;
    if (cap > BATCH_MEMBERS) cap = BATCH_MEMBERS;
    g.batch_cap = static_cast<int>(cap);
    g.factor_cap = cap ? tile_n - 8 * cap - 8 : 0;
    g.batch = reinterpret_cast<TileSpot *>(tiles);
    g.strip = reinterpret_cast<StripSpot *>(tiles + 6 * cap);
    g.tile = reinterpret_cast<int *>(g.strip + cap);
    double *const f = tiles + 8 * cap;
    const std::size_t misfit = reinterpret_cast<std::uintptr_t>(f) % 64 / sizeof(double);
    g.factors = misfit ? f + (8 - misfit) : f;
    return size;
}

// Tile space for the fast and integrated modes on n_x by n_y nodes with m
// spots: batches of TILE_BATCH factors, never less than the most one spot
// needs, and the members' records beside them.
inline std::ptrdiff_t grid_tile_size(int n_x, int n_y, int m)
{
    const std::ptrdiff_t one = static_cast<std::ptrdiff_t>(n_x) + n_y + 2 * (TILE_X + TILE_Y);
    std::ptrdiff_t factors = static_cast<std::ptrdiff_t>(TILE_BATCH);
    if (m < factors / one) factors = m * one;
    if (factors < one) factors = one;
    return factors + factors / 6 + 64;
}

enum GridPhase { PHASE_PLAN, PHASE_ZERO, PHASE_WIDE, PHASE_SETTLE, PHASE_NARROW, PHASE_DONE };

// One grid evaluation.  Plain data: a step leaves the job in a state from
// which the next step goes on, and nothing needs destroying between them.
struct GridJob {
    SpotList spots;
    // z holds columns [y_from, y_from + n_y) of the grid on grid_x and the
    // whole y axis full_y, x varying fastest; wide spots are told from the
    // rest on the whole grid, so that a block of columns sums each node as
    // the whole grid does.
    int n_x, n_y, full_n_y, y_from;
    const double *grid_x, *grid_y, *full_y;
    double *z;
    const FactorKind *kind;
    double cut;    // on q, for sampled factors
    double reach;  // a window's reach either side, in sigmas
    GridSpace space;
    // The widths from which spots take the tiles, from which they do when
    // few share a tile, and whose reach spans one node step.
    double wide_x, wide_y, few_x, few_y, node_x, node_y;
    // The census of spots over the low bar, and the predicted cost of the
    // spots that pass neither bar, that pass the low one alone (off the
    // tiles and on them) and that pass both.
    int census_n;
    double census_tiles, census_span;
    double cost_below, cost_between_off, cost_between_on, cost_above;
    double done, total;  // cost so far, and predicted; total < 0 until planned
    double per_unit_x, per_unit_y;  // nodes per unit of length, on average
    // Where the job stands.
    int phase;
    int plan;                // the next spot of the plan
    std::ptrdiff_t zeroed;   // nodes set to +0
    std::ptrdiff_t settled;  // nodes whose zeros have the sign of +0
    int spot;                // the spot in progress off the tiles, or the next one
    int col;                 // its next column; -1 before it is set up
    int x_lo, x_hi, y_lo, y_hi;
    bool separable;          // its window holds axis factors
    double norm;
    // The batch of wide spots: spots before scan hold batch_n members;
    // once it is ready it is swept strip by strip, tile by tile.
    int scan, batch_n;
    std::ptrdiff_t batch_used;
    bool batch_ready;
    bool any_wide;  // a wide spot has reached z
    int strip, strip_end, strip_len;  // strip_len < 0: not gathered
    int tile, tile_end, tile_len, run;
};

// ---- Sampled factors: the Gaussian at the nodes ------------------------

// Whether spot j can be windowed by the cut: a finite centre and height
// and variances that are normal or subnormal numbers.
inline bool sampled_windowed(double x0, double y0, double var_x, double var_y,
                             double norm)
{
    return std::isfinite(norm) && std::isfinite(x0) && std::isfinite(y0) &&
           var_x > 0.0 && var_y > 0.0 && var_x <= DBL_MAX && var_y <= DBL_MAX;
}

inline bool sampled_wide_spot(const GridJob *job, int j, WideSpot *s)
{
    const SpotList &p = job->spots;
    s->x0 = p.x[j], s->y0 = p.y[j];
    derive(p.fwhm_x[j], p.fwhm_y[j], p.weight[j], &s->var_x, &s->var_y, &s->norm);
    if (!sampled_windowed(s->x0, s->y0, s->var_x, s->var_y, s->norm)) return false;
    s->reach_x = std::sqrt(job->cut * s->var_x);
    s->reach_y = std::sqrt(job->cut * s->var_y);
    return true;
}

// The nodes within the reach, widened by a relative 1e-12, by bisection
// on the coordinates alone: every node left out has a term above the cut,
// so its factor is below tol.
inline void sampled_wide_window(const GridJob *job, const WideSpot &s, WideWindow *w)
{
    const double rx = s.reach_x + s.reach_x * 1e-12, ry = s.reach_y + s.reach_y * 1e-12;
    w->x_lo = first_reaching(job->grid_x, job->n_x, s.x0 - rx, false);
    w->x_hi = first_reaching(job->grid_x, job->n_x, s.x0 + rx, true);
    w->g_lo = first_reaching(job->full_y, job->full_n_y, s.y0 - ry, false);
    w->g_hi = first_reaching(job->full_y, job->full_n_y, s.y0 + ry, true);
    if (w->x_hi < w->x_lo) w->x_hi = w->x_lo;
    if (w->g_hi < w->g_lo) w->g_hi = w->g_lo;
    if (w->x_lo >= w->x_hi) w->g_hi = w->g_lo;
    if (w->g_lo < job->y_from) w->g_lo = job->y_from;
    if (w->g_hi > job->y_from + job->n_y) w->g_hi = job->y_from + job->n_y;
    if (w->g_hi < w->g_lo) w->g_hi = w->g_lo;
}

// norm exp(-a / 2) along x and exp(-b / 2) along y, by the vector exp.
inline void sampled_wide_factors(const GridJob *job, const WideSpot &s,
                                 const WideWindow &w, double *fx, double *fy)
{
    gauss_axis(w.x_hi - w.x_lo, job->grid_x + w.x_lo, s.x0, s.var_x, s.norm, fx);
    gauss_axis(w.g_hi - w.g_lo, job->full_y + w.g_lo, s.y0, s.var_y, 1.0, fy);
}

// The spot in progress: its window by the cut and its axis terms.  Every
// node inside the window gets exactly what add_spot_points would add at
// that point, since q is formed from the same two quotients.  Outside it
// the contribution is t = +0 times a finite norm, and adding +-0 to a sum
// that started at +0 (and so never holds -0) leaves it unchanged.  Spots
// with a non-finite centre, variance or norm could give NaN anywhere and
// are done on the whole grid.  Returns whether the spot was windowed.
inline bool sampled_terms(GridJob *job)
{
    const int j = job->spot, n_x = job->n_x, n_y = job->n_y;
    const SpotList &p = job->spots;
    const double x0 = p.x[j], y0 = p.y[j];
    double var_x, var_y, norm;
    derive(p.fwhm_x[j], p.fwhm_y[j], p.weight[j], &var_x, &var_y, &norm);
    job->norm = norm;
    job->x_lo = 0, job->x_hi = n_x, job->y_lo = 0, job->y_hi = n_y;
    const bool windowed = sampled_windowed(x0, y0, var_x, var_y, norm);
    if (windowed) {
        axis_window(n_x, job->grid_x, x0, var_x, job->cut, &job->x_lo, &job->x_hi);
        axis_window(n_y, job->grid_y, y0, var_y, job->cut, &job->y_lo, &job->y_hi);
        if (job->x_lo >= job->x_hi) job->y_hi = job->y_lo;
    }
    double *const term_x = job->space.term_x, *const term_y = job->space.term_y;
    for (int i = job->x_lo; i < job->x_hi; ++i)
        term_x[i] = axis_term(job->grid_x, i, x0, var_x);
    for (int k = job->y_lo; k < job->y_hi; ++k)
        term_y[k] = axis_term(job->grid_y, k, y0, var_y);
    return windowed;
}

inline long exact_setup(GridJob *job)
{
    sampled_terms(job);
    job->separable = false;
    return 64 + 2L * ((job->x_hi - job->x_lo) + (job->y_hi - job->y_lo));
}

// The separability exp(-(a + b) / 2) = exp(-a / 2) exp(-b / 2) within the
// same window: the terms become the factors norm exp(-a / 2) and
// exp(-b / 2), and each node then costs one product and one sum.
inline long fast_setup(GridJob *job)
{
    job->separable = sampled_terms(job);
    if (job->separable) {
        double *const term_x = job->space.term_x, *const term_y = job->space.term_y;
        for (int i = job->x_lo; i < job->x_hi; ++i)
            term_x[i] = job->norm * std::exp(-0.5 * term_x[i]);
        for (int k = job->y_lo; k < job->y_hi; ++k)
            term_y[k] = std::exp(-0.5 * term_y[k]);
    }
    return 64 + 2L * ((job->x_hi - job->x_lo) + (job->y_hi - job->y_lo));
}

// ---- Cell means: the spot's mean over each node's cell -------------------

inline bool cells_wide_spot(const GridJob *job, int j, WideSpot *s)
{
    const SpotList &p = job->spots;
    s->x0 = p.x[j], s->y0 = p.y[j];
    s->sigma_x = spot_sigma(p.fwhm_x[j]);
    s->sigma_y = spot_sigma(p.fwhm_y[j]);
    s->weight = p.weight[j];
    if (!(std::isfinite(s->x0) && std::isfinite(s->y0) && std::isfinite(s->weight) &&
          std::isfinite(s->sigma_x) && std::isfinite(s->sigma_y)))
        return false;
    s->reach_x = job->reach * std::fabs(s->sigma_x);
    s->reach_y = job->reach * std::fabs(s->sigma_y);
    return true;
}

// The cells that reach into the window, as the spot alone would have
// them; the columns' cells are those of the whole axis.
inline void cells_wide_window(const GridJob *job, const WideSpot &s, WideWindow *w)
{
    cell_window(job->n_x, job->space.edge_x, s.x0, s.reach_x, &w->x_lo, &w->x_hi);
    cell_window(job->n_y, job->space.edge_y, s.y0, s.reach_y, &w->g_lo, &w->g_hi);
    if (w->x_lo >= w->x_hi) w->g_hi = w->g_lo;
    w->g_lo += job->y_from;
    w->g_hi += job->y_from;
}

// The cell means along both axes, the weight in the y factor.
inline void cells_factors(const GridSpace &g, int x_lo, int x_hi, int y_lo, int y_hi,
                          const WideSpot &s, double *fx, double *fy)
{
    cell_means(x_hi - x_lo, g.edge_x + x_lo, g.centre_x + x_lo, g.width_x + x_lo,
               s.x0, s.sigma_x, 1.0, fx);
    cell_means(y_hi - y_lo, g.edge_y + y_lo, g.centre_y + y_lo, g.width_y + y_lo,
               s.y0, s.sigma_y, s.weight, fy);
}

inline void cells_wide_factors(const GridJob *job, const WideSpot &s,
                               const WideWindow &w, double *fx, double *fy)
{
    cells_factors(job->space, w.x_lo, w.x_hi, w.g_lo - job->y_from,
                  w.g_hi - job->y_from, s, fx, fy);
}

// Off the tiles the window by mass needs non-zero widths as well; a spot
// without one is evaluated everywhere, and the arithmetic decides.
inline long cells_setup(GridJob *job)
{
    WideSpot s;
    const bool windowed = cells_wide_spot(job, job->spot, &s) && s.sigma_x != 0.0 &&
                          s.sigma_y != 0.0;
    job->x_lo = 0, job->x_hi = job->n_x, job->y_lo = 0, job->y_hi = job->n_y;
    if (windowed) {
        cell_window(job->n_x, job->space.edge_x, s.x0, s.reach_x, &job->x_lo, &job->x_hi);
        cell_window(job->n_y, job->space.edge_y, s.y0, s.reach_y, &job->y_lo, &job->y_hi);
    }
    cells_factors(job->space, job->x_lo, job->x_hi, job->y_lo, job->y_hi, s,
                  job->space.term_x + job->x_lo, job->space.term_y + job->y_lo);
    job->separable = true;
    return 64 + 8L * ((job->x_hi - job->x_lo) + (job->y_hi - job->y_lo));
}

constexpr FactorKind EXACT_KIND = {false, 0.0, GRID_COST_SAMPLED_AXIS, GRID_COST_EXACT_NODE,
                                   GRID_COST_GAUSS_AXIS, sampled_wide_spot,
                                   sampled_wide_window, sampled_wide_factors,
                                   exact_setup};
constexpr FactorKind FAST_KIND = {true, 0.0, GRID_COST_SAMPLED_AXIS, GRID_COST_OUTER_NODE,
                                  GRID_COST_GAUSS_AXIS, sampled_wide_spot,
                                  sampled_wide_window, sampled_wide_factors,
                                  fast_setup};
constexpr FactorKind CELLS_KIND = {true, WIDE_CELLS, GRID_COST_CELL_AXIS, GRID_COST_OUTER_NODE,
                                   GRID_COST_CELL_AXIS, cells_wide_spot, cells_wide_window,
                                   cells_wide_factors, cells_setup};

// ---- The job -----------------------------------------------------------------

// The smallest step of an increasing axis, infinite on one node.
inline double smallest_step(const double *v, int n)
{
    double step = HUGE_VAL;
    for (int i = 1; i < n; ++i)
        if (v[i] - v[i - 1] < step) step = v[i] - v[i - 1];
    return step;
}

// Makes a job for columns [y_from, y_from + n_y) of the grid on grid_x and
// the whole y axis full_y, over a workspace laid out by grid_space_layout
// with tile_n doubles of tile space.  The cells of the integrated mode
// come from the whole y axis, so that a block of columns gets exactly the
// values it has in the whole grid; n_x, full_n_y >= 2 there.  The result
// does not depend on tile_n.
inline void grid_job_make(GridJob *job, const SpotList &spots, int n_x,
                          const double *grid_x, int full_n_y, const double *full_y,
                          int y_from, int n_y, int mode, double tol, double *work,
                          std::ptrdiff_t tile_n, double *z)
{
    job->spots = spots;
    job->n_x = n_x, job->n_y = n_y, job->full_n_y = full_n_y, job->y_from = y_from;
    job->grid_x = grid_x, job->grid_y = full_y + y_from, job->full_y = full_y;
    job->z = z;
    job->kind = mode == GRID_INTEGRATE ? &CELLS_KIND : mode == GRID_FAST ? &FAST_KIND
                                                                         : &EXACT_KIND;
    job->cut = cut_for(tol);
    job->reach = mode == GRID_INTEGRATE ? mass_reach(tol, job->cut) : std::sqrt(job->cut);
    grid_space_layout(n_x, n_y, mode, job->kind->tiled ? tile_n : 0, work, &job->space);
    if (mode == GRID_INTEGRATE) {
        GridSpace &g = job->space;
        axis_cells(grid_x, n_x, 0, n_x, g.edge_x, g.centre_x, g.width_x);
        axis_cells(full_y, full_n_y, y_from, n_y, g.edge_y, g.centre_y, g.width_y);
    }
    // The bars for wide spots: the low one until the census has seen
    // whether enough of them share the tiles of a batch, the high one
    // after it if not.
    const bool fused = fused_steps();
    double low = fused ? WIDE_NODES : WIDE_NODES_PLAIN;
    double high = fused ? WIDE_NODES_FEW : WIDE_NODES_PLAIN_FEW;
    if (low < job->kind->bar) low = job->kind->bar;
    if (high < job->kind->bar) high = job->kind->bar;
    const double per_node = job->kind->tiled ? FWHM_PER_SIGMA / (2.0 * job->reach) : HUGE_VAL;
    job->node_x = per_node * smallest_step(grid_x, n_x);
    job->node_y = per_node * smallest_step(full_y, full_n_y);
    job->wide_x = job->kind->tiled ? low * job->node_x : HUGE_VAL;
    job->wide_y = job->kind->tiled ? low * job->node_y : HUGE_VAL;
    job->few_x = high * job->node_x;
    job->few_y = high * job->node_y;
    job->census_n = 0;
    job->census_tiles = job->census_span = 0.0;
    job->cost_below = job->cost_between_off = job->cost_between_on = job->cost_above = 0.0;
    job->done = 0.0;
    job->total = -1.0;
    job->per_unit_x = n_x > 1 ? (n_x - 1) / (grid_x[n_x - 1] - grid_x[0]) : 0.0;
    job->per_unit_y = n_y > 1 ? (n_y - 1) / (job->grid_y[n_y - 1] - job->grid_y[0]) : 0.0;
    job->phase = PHASE_PLAN;
    job->plan = 0;
    job->zeroed = job->settled = 0;
    job->spot = 0;
    job->col = -1;
    job->scan = 0;
    job->batch_n = 0;
    job->batch_used = 0;
    job->batch_ready = false;
    job->any_wide = false;
}

// About how many nodes of an axis lie within r of c: those between first
// and last, per_unit of them to a unit of length, n at most.
inline double nodes_within(double first, double last, double per_unit, int n,
                           double c, double r)
{
    if (!(r < HUGE_VAL) || !std::isfinite(c)) return n;
    const double lo = c - r > first ? c - r : first, hi = c + r < last ? c + r : last;
    if (!(hi >= lo)) return 0.0;
    const double k = (hi - lo) * per_unit + 1.0;
    return k < n ? k : n;
}

// The predicted cost of spot j off the tiles and on them, from its widths
// and the mean steps of the axes: nodes and axis terms of its window, or
// of the whole grid where it has none.
inline void spot_cost(const GridJob *job, int j, double *off, double *on)
{
    const SpotList &p = job->spots;
    const FactorKind &kind = *job->kind;
    const int n_x = job->n_x, n_y = job->n_y;
    const double rx = job->reach * (1.0 / FWHM_PER_SIGMA) * std::fabs(p.fwhm_x[j]);
    const double ry = job->reach * (1.0 / FWHM_PER_SIGMA) * std::fabs(p.fwhm_y[j]);
    double nx = n_x, ny = n_y;
    if (rx > 0.0 && ry > 0.0 && std::isfinite(p.weight[j])) {
        nx = nodes_within(job->grid_x[0], job->grid_x[n_x - 1], job->per_unit_x, n_x,
                          p.x[j], rx);
        ny = nodes_within(job->grid_y[0], job->grid_y[n_y - 1], job->per_unit_y, n_y,
                          p.y[j], ry);
    }
    *off = GRID_COST_SPOT + kind.axis_cost * (nx + ny) + kind.node_cost * (nx * ny);
    *on = kind.factor_cost * (nx + ny + TILE_X + TILE_Y) +
          GRID_COST_TILE_NODE * (TILE_X * TILE_Y) * (nx / TILE_X + 1.0) * (ny / TILE_Y + 1.0);
}

// One spot of the plan: its predicted cost, by the bar it passes, and for
// those over the low bar the census of the tiles their windows would
// cover, from their widths alone.
inline void plan_spot(GridJob *job, int j)
{
    double off, on;
    spot_cost(job, j, &off, &on);
    const double fx = std::fabs(job->spots.fwhm_x[j]), fy = std::fabs(job->spots.fwhm_y[j]);
    if (!(fx >= job->wide_x && fy >= job->wide_y && fx <= DBL_MAX && fy <= DBL_MAX)) {
        job->cost_below += off;
        return;
    }
    if (fx >= job->few_x && fy >= job->few_y) {
        job->cost_above += on;
    } else {
        job->cost_between_off += off;
        job->cost_between_on += on;
    }
    const double nx = fx / job->node_x, ny = fy / job->node_y;
    const double tx = nx < job->n_x ? nx : job->n_x;
    const double ty = ny < job->full_n_y ? ny : job->full_n_y;
    job->census_tiles += (tx / TILE_X + 1.0) * (ty / TILE_Y + 1.0);
    job->census_span += tx + ty + TILE_X + TILE_Y;
    ++job->census_n;
}

// Settles the bar: when a batch of the spots over the low bar would put
// fewer than CENSUS_SHARE spots on a tile, as on a large grid or with few
// such spots, the tiles are kept for wide windows, where they pay even
// unshared.  Everything here comes from the spots and the whole grid, so
// every block of columns settles on the same bar.  Then the total cost.
inline void plan_settle(GridJob *job)
{
    bool high = false;
    if (job->census_n > 0) {
        const double tiles = std::ceil(job->n_x / static_cast<double>(TILE_X)) *
                             std::ceil(job->full_n_y / static_cast<double>(TILE_Y));
        const double batch = TILE_BATCH / (job->census_span / job->census_n);
        const double share = job->census_tiles / tiles *
                             (batch < job->census_n ? batch / job->census_n : 1.0);
        if (share < CENSUS_SHARE) {
            job->wide_x = job->few_x;
            job->wide_y = job->few_y;
            high = true;
        }
    }
    const double nodes = static_cast<double>(job->n_x) * job->n_y;
    const double wide = job->cost_above + (high ? 0.0 : job->cost_between_on);
    job->total = job->done + nodes * (GRID_COST_ZERO + (wide > 0.0 ? GRID_COST_SETTLE : 0.0)) + wide +
                 job->cost_below + (high ? job->cost_between_off : 0.0);
}

// The plan, in steps.  Returns true when it is done.
inline bool grid_plan_step(GridJob *job, long budget, long *work)
{
    const int m = job->spots.n;
    for (; job->plan < m; ++job->plan) {
        if (*work >= budget) return false;
        *work += 4;
        job->done += GRID_COST_PLAN;
        plan_spot(job, job->plan);
    }
    plan_settle(job);
    return true;
}

// Whether spot j takes the tiles: its widths pass the bar, which makes
// the test cheap for the many spots that fail it, and its kind can window
// it.
inline bool spot_is_wide(const GridJob *job, int j, WideSpot *s)
{
    return std::fabs(job->spots.fwhm_x[j]) >= job->wide_x &&
           std::fabs(job->spots.fwhm_y[j]) >= job->wide_y &&
           job->kind->wide_spot(job, j, s);
}

// Sweeps the ready batch strip by strip and tile by tile.  Returns true
// when it is done; otherwise it stands where it stopped.
inline bool sweep_batch(GridJob *job, long budget, long *work)
{
    const GridSpace &g = job->space;
    const TileSpot *const spot = g.batch;
    StripSpot *const strip = g.strip;
    int *const tile = g.tile;
    const int n = job->batch_n;
    for (; job->strip < job->strip_end; ++job->strip, job->strip_len = -1) {
        const int gy = job->strip;
        if (job->strip_len < 0) {
            int len = 0, lo = INT_MAX, hi = INT_MIN;
            for (int b = 0; b < n; ++b) {
                const bool in = (spot[b].yt0 <= gy) & (gy < spot[b].yt1);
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
                tile_run(spot, g.factors, tile + job->run, len, tx, gy, job->z,
                         job->n_x, job->y_from, job->y_from + job->n_y);
                job->run += len;
                *work += static_cast<long>(len) * (TILE_X * TILE_Y);
                job->done += GRID_COST_TILE_NODE * (TILE_X * TILE_Y) * len;
            }
        }
    }
    return true;
}

// Adds wide spot j, with its window, to the batch if there is room.
inline bool batch_add(GridJob *job, const WideSpot &ws, const WideWindow &w, long *work)
{
    GridSpace &g = job->space;
    TileSpot s;
    s.x_lo = w.x_lo, s.x_hi = w.x_hi, s.g_lo = w.g_lo, s.g_hi = w.g_hi;
    s.xt0 = w.x_lo / TILE_X, s.xt1 = (w.x_hi - 1) / TILE_X + 1;
    s.yt0 = w.g_lo / TILE_Y, s.yt1 = (w.g_hi - 1) / TILE_Y + 1;
    const std::ptrdiff_t span_x = static_cast<std::ptrdiff_t>(s.xt1 - s.xt0) * TILE_X;
    const std::ptrdiff_t span_y = static_cast<std::ptrdiff_t>(s.yt1 - s.yt0) * TILE_Y;
    if (job->batch_n >= g.batch_cap || span_x + span_y > g.factor_cap - job->batch_used)
        return false;
    double *const f = g.factors + job->batch_used;
    // Zeros in the margins of the tiles.
    const int ax = w.x_lo - s.xt0 * TILE_X, bx = w.x_hi - s.xt0 * TILE_X;
    const int ay = w.g_lo - s.yt0 * TILE_Y, by = w.g_hi - s.yt0 * TILE_Y;
    for (int k = 0; k < ax; ++k) f[k] = 0.0;
    for (std::ptrdiff_t k = bx; k < span_x; ++k) f[k] = 0.0;
    for (int k = 0; k < ay; ++k) f[span_x + k] = 0.0;
    for (std::ptrdiff_t k = by; k < span_y; ++k) f[span_x + k] = 0.0;
    s.fx = job->batch_used;
    s.fy = job->batch_used + span_x;
    job->kind->wide_factors(job, ws, w, f + ax, f + span_x + ay);
    if (job->batch_n == 0 || s.yt0 < job->strip) job->strip = s.yt0;
    if (job->batch_n == 0 || s.yt1 > job->strip_end) job->strip_end = s.yt1;
    g.batch[job->batch_n++] = s;
    job->any_wide = true;
    job->batch_used += span_x + span_y;
    *work += 4 * (span_x + span_y);
    job->done += job->kind->factor_cost * static_cast<double>(span_x + span_y);
    return true;
}

// The wide spots, in index order: gathered into batches that fill the
// tile space and swept tile by tile; a spot too big for the space goes on
// its own, with the same step, over the term arrays in the columns of z.
// Returns true when they are all done.
__attribute__((noinline)) inline bool grid_wide_step(GridJob *job, long budget, long *work)
{
    for (;;) {
        if (job->col >= 0) {
            const int width = job->x_hi - job->x_lo;
            int col_end = job->y_hi;
            const long room = budget - *work > width ? (budget - *work) / width : 1;
            if (room < col_end - job->col) col_end = job->col + static_cast<int>(room);
            add_outer_tiled_step(job->z, job->n_x, job->x_lo, job->x_hi, job->col,
                                 col_end, job->space.term_x, job->space.term_y);
            *work += static_cast<long>(width) * (col_end - job->col);
            job->done += GRID_COST_OUTER_NODE * static_cast<double>(width) * (col_end - job->col);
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
        if (job->scan >= job->spots.n) return true;
        while (job->scan < job->spots.n) {
            if (*work >= budget) return false;
            const int j = job->scan;
            WideSpot ws;
            *work += 16;
            if (!spot_is_wide(job, j, &ws)) {
                ++job->scan;
                continue;
            }
            WideWindow w;
            job->kind->wide_window(job, ws, &w);
            *work += 64;
            if (w.g_lo >= w.g_hi || batch_add(job, ws, w, work)) {
                ++job->scan;
                continue;
            }
            if (job->batch_n > 0) break;
            job->x_lo = w.x_lo, job->x_hi = w.x_hi;
            job->y_lo = w.g_lo - job->y_from, job->y_hi = w.g_hi - job->y_from;
            job->kind->wide_factors(job, ws, w, job->space.term_x + w.x_lo,
                                    job->space.term_y + job->y_lo);
            *work += 4 * ((w.x_hi - w.x_lo) + (w.g_hi - w.g_lo));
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

// Sets nodes [*from, n) of z to z + add, 4 budget of them at most.  Adding
// +0 settles the sign of every zero and leaves all other values as they
// are.  Returns true when it reached n.
inline bool fill_step(double *z, std::ptrdiff_t *from, std::ptrdiff_t n, long budget,
                      bool add, double *done)
{
    std::ptrdiff_t k = *from;
    const std::ptrdiff_t end =
        n - k > 4 * static_cast<std::ptrdiff_t>(budget) ? k + 4 * budget : n;
    if (add)
        for (; k < end; ++k) z[k] = z[k] + 0.0;
    else
        for (; k < end; ++k) z[k] = 0.0;
    *done += (add ? GRID_COST_SETTLE : GRID_COST_ZERO) * static_cast<double>(end - *from);
    *from = end;
    return end == n;
}

// Columns [col, col_end) of the window of the spot set up off the tiles.
inline void narrow_columns(GridJob *job, int col, int col_end)
{
    double *const term_x = job->space.term_x, *const term_y = job->space.term_y;
    if (job->separable) {
        add_outer(job->z, job->n_x, job->x_lo, job->x_hi, col, col_end, term_x, term_y);
        return;
    }
    const double norm = job->norm, cut = job->cut;
    for (int k = col; k < col_end; ++k) {
        double *const c = job->z + static_cast<std::ptrdiff_t>(job->n_x) * k;
        const double qy = term_y[k];
        for (int i = job->x_lo; i < job->x_hi; ++i) {
            const double t = gaussian(term_x[i] + qy, cut);
            c[i] = t * norm + c[i];
        }
    }
}

// The spots off the tiles, node by node within their windows.  Returns
// true when they are all done.
inline bool grid_narrow_step(GridJob *job, long budget, long *work)
{
    const int m = job->spots.n;
    const FactorKind &kind = *job->kind;
    while (job->spot < m) {
        if (job->col < 0) {
            WideSpot ws;
            if (spot_is_wide(job, job->spot, &ws)) {
                ++job->spot;
                *work += 16;
                if (*work >= budget) return job->spot >= m;
                continue;
            }
            *work += kind.setup(job);
            job->done += GRID_COST_SPOT + kind.axis_cost * ((job->x_hi - job->x_lo) +
                                                       (job->y_hi - job->y_lo));
            job->col = job->y_lo;
        }
        const int width = job->x_hi - job->x_lo;
        int col_end = job->y_hi;
        if (width > 0) {
            const long room = budget - *work > width ? (budget - *work) / width : 1;
            if (room < col_end - job->col) col_end = job->col + static_cast<int>(room);
        }
        narrow_columns(job, job->col, col_end);
        const long nodes = static_cast<long>(width) * (col_end - job->col);
        *work += nodes;
        job->done += kind.node_cost * static_cast<double>(nodes);
        job->col = col_end;
        if (job->col >= job->y_hi) {
            job->col = -1;
            ++job->spot;
        }
        if (*work >= budget) return job->spot >= m;
    }
    return true;
}

// Runs the job for about budget node updates: the plan, z set to +0, the
// wide spots on the tiles, the signs of their zeros settled, the other
// spots.  Returns true when it is done, or once it has reached the phase
// until.
inline bool grid_job_step(GridJob *job, long budget, int until = PHASE_DONE)
{
    const std::ptrdiff_t nodes = static_cast<std::ptrdiff_t>(job->n_x) * job->n_y;
    long work = 0;
    for (;;) {
        if (job->phase >= until) return true;
        switch (job->phase) {
        case PHASE_PLAN:
            if (!grid_plan_step(job, budget, &work)) return false;
            job->phase = PHASE_ZERO;
            break;
        case PHASE_ZERO:
            if (fill_step(job->z, &job->zeroed, nodes, budget, false, &job->done))
                job->phase = job->kind->tiled ? PHASE_WIDE : PHASE_NARROW;
            return false;
        case PHASE_WIDE:
            if (!grid_wide_step(job, budget, &work)) return false;
            // Without wide spots there is no fused step, and no -0.
            job->phase = job->any_wide ? PHASE_SETTLE : PHASE_NARROW;
            break;
        case PHASE_SETTLE:
            // A fused step whose product underflows gives -0 on a sum of
            // +0, and a later step with a zero factor, such as the margin
            // of a tile, may or may not turn that back into +0.
            if (fill_step(job->z, &job->settled, nodes, budget, true, &job->done))
                job->phase = PHASE_NARROW;
            return false;
        case PHASE_NARROW:
            if (!grid_narrow_step(job, budget, &work)) return false;
            job->phase = PHASE_DONE;
            return true;
        default:
            return true;
        }
    }
}

// The fraction of the job done, by its predicted cost: 0 until the plan
// is done, never back, and 1 only at the end.
inline double grid_job_fraction(const GridJob *job)
{
    if (job->phase == PHASE_DONE) return 1.0;
    if (!(job->total > 0.0)) return 0.0;
    const double f = job->done / job->total;
    return f < 0.999 ? f : 0.999;
}

// ---- Layers of weights ---------------------------------------------------
//
// K layers of weights on one grid.  Each layer has its own job over its
// own plane, which takes it through the plan, the zeros and the wide spots
// as a call with that layer's weights alone would.  The spots off the
// tiles are then taken once for every layer: a spot's window and the exps
// of its terms depend on its centre and widths alone, and each layer gets
// from them the products and sums its own job would form, in the same
// order over the spots, so that every plane holds the bits of the
// single-layer call.  A spot whose window or path could differ between
// layers (a weight that is not finite, or widths that pass the bar for the
// tiles) goes through each layer's own job instead.

// A spot of the panel's chunk: its window, and where its x and y
// factors (unit height) and its k heights start in the chunk's store.
struct PanelSpot {
    int x_lo, x_hi, y_lo, y_hi;
    std::ptrdiff_t f;
};

static_assert(sizeof(PanelSpot) <= 3 * sizeof(double), "a PanelSpot takes three doubles");

// The panel: the nodes of a box of the grid for every layer, node by
// node and layer by layer within a node, so that a spot's terms for all
// layers at a node are adjacent and the box stays in the second level of
// cache while a chunk of spots passes over it (bench/layers.R, the
// localisation render).  Chunks of consecutive spots keep each node's
// sum in spot order.
constexpr std::ptrdiff_t PANEL_DOUBLES = 1 << 16;
constexpr std::ptrdiff_t PANEL_STORE = 1 << 16;
constexpr int PANEL_MEMBERS = 1 << 11;

struct GridLayers {
    GridJob *job;    // one per layer, each over its own plane
    int k;
    SpotList spots;  // every layer
    int layer;       // the first job not yet through to its spots off the tiles
    int spot;        // the next spot off the tiles
    double *fx, *fy;  // n_x and n_y: the shared terms or factors
    double *lx, *ly;  // n_x and n_y: one layer's factors, or a column's terms
    double *norm;     // k: the layers' heights, or signed weights
    // The chunk: its members' factors in store, their windows within
    // the box [bx0, bx1) by [by0, by1).
    double *panel, *store, *lk;  // lk: k n_x, a spot's x factors layer by layer
    PanelSpot *member;
    int members;
    std::ptrdiff_t store_used;
    int bx0, bx1, by0, by1;
    // Whether the planes are set to +0 as the spots reach them, and in
    // each block of REACH_ROWS rows the first column not yet set.
    bool lazy;
    int *front;
};

constexpr int REACH_ROWS = 8;  // a cache line of each column

// Doubles of the workspace of grid_layers_make.
inline std::ptrdiff_t grid_layers_size(int n_x, int n_y, int k)
{
    return 2 * (static_cast<std::ptrdiff_t>(n_x) + n_y) + k + PANEL_DOUBLES + PANEL_STORE +
           3 * PANEL_MEMBERS + static_cast<std::ptrdiff_t>(k) * n_x + n_x / REACH_ROWS + 1;
}

// Over jobs made for each layer of spots, with a workspace of
// grid_layers_size doubles.  fresh: the jobs' planes do not start with
// values.
inline void grid_layers_make(GridLayers *L, GridJob *jobs, int k, const SpotList &spots,
                             bool fresh, double *work)
{
    L->lazy = fresh;
    const int n_x = jobs[0].n_x, n_y = jobs[0].n_y;
    L->job = jobs;
    L->k = k;
    L->spots = spots;
    L->layer = 0;
    L->spot = 0;
    L->fx = work;
    L->fy = L->fx + n_x;
    L->lx = L->fy + n_y;
    L->ly = L->lx + n_x;
    L->norm = L->ly + n_y;
    L->panel = L->norm + k;
    L->store = L->panel + PANEL_DOUBLES;
    L->member = reinterpret_cast<PanelSpot *>(L->store + PANEL_STORE);
    L->lk = L->store + PANEL_STORE + 3 * PANEL_MEMBERS;
    L->front = reinterpret_cast<int *>(L->lk + static_cast<std::ptrdiff_t>(k) * n_x);
    for (int b = 0; b <= (n_x - 1) / REACH_ROWS; ++b) L->front[b] = 0;
    L->members = 0;
    L->store_used = 0;
}

// Where no spot takes the tiles, the planes of a fresh grid hold +0
// until the spots off the tiles, so those set them as they first reach
// them, a block of rows at a time: spots in the order of their centres
// then find their nodes in cache, not evicted since a pass that set the
// whole grid, and the panel takes +0 for nodes not yet reached instead of
// reading them.  Nodes of rows [x_lo, x_hi), widened to whole blocks, in
// columns [0, c) are set on return.
inline void layers_reach(GridLayers *L, int x_lo, int x_hi, int c)
{
    if (!L->lazy || x_lo >= x_hi) return;
    const int n_x = L->job[0].n_x;
    for (int b = x_lo / REACH_ROWS; b <= (x_hi - 1) / REACH_ROWS; ++b) {
        if (L->front[b] >= c) continue;
        const int i0 = b * REACH_ROWS, i1 = i0 + REACH_ROWS < n_x ? i0 + REACH_ROWS : n_x;
        for (int l = 0; l < L->k; ++l)
            for (int col = L->front[b]; col < c; ++col) {
                double *const z = L->job[l].z + static_cast<std::ptrdiff_t>(n_x) * col;
                for (int i = i0; i < i1; ++i) z[i] = 0.0;
            }
        L->front[b] = c;
    }
}

// row[p] = f[p] g + row[p] for p < n: add_outer's product and sum, each
// rounded, W lanes at a time; lanes round like scalars, so W changes no
// value.  The panel's step, and the lattice's where a stencil row is too
// wide for registers.
template <int W>
__attribute__((always_inline)) inline void axpy_lanes(double *row, const double *f,
                                                           std::ptrdiff_t n, double g)
{
    typedef typename Lanes<W>::real V;
    V gv;
    for (int i = 0; i < W; ++i) gv[i] = g;
    std::ptrdiff_t p = 0;
    for (; n - p >= W; p += W) {
        V a, r;
        std::memcpy(&a, f + p, sizeof a);
        std::memcpy(&r, row + p, sizeof r);
        r = a * gv + r;
        std::memcpy(row + p, &r, sizeof r);
    }
    for (; p < n; ++p) row[p] = f[p] * g + row[p];
}

inline void panel_axpy_plain(double *row, const double *f, std::ptrdiff_t n, double g)
{
    axpy_lanes<2>(row, f, n, g);
}

#ifdef DORVIK_X86_KERNEL
// Wider lanes, nothing fused.
__attribute__((target("avx2"))) inline void panel_axpy_avx2(double *row, const double *f,
                                                            std::ptrdiff_t n, double g)
{
    axpy_lanes<4>(row, f, n, g);
}

__attribute__((target("avx512f"))) inline void panel_axpy_avx512(double *row, const double *f,
                                                                 std::ptrdiff_t n, double g)
{
    axpy_lanes<8>(row, f, n, g);
}
#endif

typedef void panel_axpy_fn(double *row, const double *f, std::ptrdiff_t n, double g);

inline panel_axpy_fn *panel_axpy()
{
#ifdef DORVIK_X86_KERNEL
    if (__builtin_cpu_supports("avx512f")) return panel_axpy_avx512;
    if (__builtin_cpu_supports("avx2")) return panel_axpy_avx2;
#endif
    return panel_axpy_plain;
}

// The chunk onto the planes: the box taken from them, node by node, every
// member added in turn, the box put back.  Returns the work it took.
inline long panel_flush(GridLayers *L)
{
    const int n = L->members, k = L->k, n_x = L->job[0].n_x;
    if (n == 0) return 0;
    L->members = 0;
    L->store_used = 0;
    const int bx0 = L->bx0, bx1 = L->bx1, pw = bx1 - bx0, by0 = L->by0, by1 = L->by1;
    layers_reach(L, bx0, bx1, by0);
    const std::ptrdiff_t row_len = static_cast<std::ptrdiff_t>(pw) * k;
    double *const panel = L->panel, *const lk = L->lk;
    // Nodes the spots have reached come from the planes, the others take
    // a fresh grid's +0, and so do the rows of their blocks beside the box.
    for (int b = bx0 / REACH_ROWS; b <= (bx1 - 1) / REACH_ROWS; ++b) {
        const int r0 = b * REACH_ROWS, r1 = r0 + REACH_ROWS < n_x ? r0 + REACH_ROWS : n_x;
        const int i0 = r0 > bx0 ? r0 : bx0, i1 = r1 < bx1 ? r1 : bx1;
        const int old_end = L->lazy && L->front[b] < by1 ? L->front[b] : by1;
        for (int c = by0; c < by1; ++c) {
            double *const row = panel + (c - by0) * row_len - static_cast<std::ptrdiff_t>(bx0) * k;
            if (c < old_end) {
                for (int l = 0; l < k; ++l) {
                    const double *const src = L->job[l].z + static_cast<std::ptrdiff_t>(n_x) * c;
                    for (int i = i0; i < i1; ++i) row[static_cast<std::ptrdiff_t>(i) * k + l] = src[i];
                }
            } else {
                for (std::ptrdiff_t p = static_cast<std::ptrdiff_t>(i0) * k; p < static_cast<std::ptrdiff_t>(i1) * k; ++p)
                    row[p] = 0.0;
                for (int l = 0; l < k; ++l) {
                    double *const col = L->job[l].z + static_cast<std::ptrdiff_t>(n_x) * c;
                    for (int i = r0; i < i0; ++i) col[i] = 0.0;
                    for (int i = i1; i < r1; ++i) col[i] = 0.0;
                }
            }
        }
        if (old_end < by1) L->front[b] = by1;
    }
    long work = 0;
    panel_axpy_fn *const axpy = panel_axpy();
    for (int b = 0; b < n; ++b) {
        const PanelSpot &s = L->member[b];
        const int w = s.x_hi - s.x_lo;
        const double *const ex = L->store + s.f, *const ey = ex + w, *const h = ey + (s.y_hi - s.y_lo);
        for (int i = 0; i < w; ++i)
            for (int l = 0; l < k; ++l) lk[static_cast<std::ptrdiff_t>(i) * k + l] = h[l] * ex[i];
        const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(w) * k;
        for (int c = s.y_lo; c < s.y_hi; ++c)
            axpy(panel + (c - L->by0) * row_len + static_cast<std::ptrdiff_t>(s.x_lo - bx0) * k,
                       lk, len, ey[c - s.y_lo]);
        work += static_cast<long>(len) * (s.y_hi - s.y_lo);
    }
    for (int c = L->by0; c < L->by1; ++c) {
        const double *const row = panel + (c - L->by0) * row_len;
        for (int l = 0; l < k; ++l) {
            double *const dst = L->job[l].z + static_cast<std::ptrdiff_t>(n_x) * c + bx0;
            for (int i = 0; i < pw; ++i) dst[i] = row[static_cast<std::ptrdiff_t>(i) * k + l];
        }
    }
    return work + 2L * (L->by1 - L->by0) * row_len;
}

// Spot j of the fast mode, windowed in every layer with heights norm, into
// the chunk, after flushing it where the box would outgrow the panel.  A
// window too big for the panel alone goes straight onto the planes.
inline long panel_spot(GridLayers *L, int j, double var_x, double var_y)
{
    const GridJob &j0 = L->job[0];
    const SpotList &p = L->spots;
    const int k = L->k, n_x = j0.n_x, n_y = j0.n_y;
    const double x0 = p.x[j], y0 = p.y[j];
    int x_lo, x_hi, y_lo, y_hi;
    axis_window(n_x, j0.grid_x, x0, var_x, j0.cut, &x_lo, &x_hi);
    axis_window(n_y, j0.grid_y, y0, var_y, j0.cut, &y_lo, &y_hi);
    if (x_lo >= x_hi || y_lo >= y_hi) return 64;
    const int w = x_hi - x_lo, ht = y_hi - y_lo;
    const std::ptrdiff_t area = static_cast<std::ptrdiff_t>(w) * ht * k;
    long work = 64 + 2L * (w + ht);
    // The unit-height factors of the window, from ex[0] and ey[0].
    auto factors = [&](double *ex, double *ey) {
        for (int i = x_lo; i < x_hi; ++i)
            ex[i - x_lo] = std::exp(-0.5 * axis_term(j0.grid_x, i, x0, var_x));
        for (int c = y_lo; c < y_hi; ++c)
            ey[c - y_lo] = std::exp(-0.5 * axis_term(j0.grid_y, c, y0, var_y));
    };
    if (area > PANEL_DOUBLES || w + ht + k > PANEL_STORE) {
        work += panel_flush(L);
        layers_reach(L, x_lo, x_hi, y_hi);
        double *const fx = L->fx, *const fy = L->fy, *const lx = L->lx;
        factors(fx + x_lo, fy + y_lo);
        for (int l = 0; l < k; ++l) {
            for (int i = x_lo; i < x_hi; ++i) lx[i] = L->norm[l] * fx[i];
            add_outer(L->job[l].z, n_x, x_lo, x_hi, y_lo, y_hi, lx, fy);
        }
        return work + area;
    }
    if (L->members > 0) {
        const int bx0 = x_lo < L->bx0 ? x_lo : L->bx0, bx1 = x_hi > L->bx1 ? x_hi : L->bx1;
        const int by0 = y_lo < L->by0 ? y_lo : L->by0, by1 = y_hi > L->by1 ? y_hi : L->by1;
        if (static_cast<std::ptrdiff_t>(bx1 - bx0) * (by1 - by0) * k > PANEL_DOUBLES ||
            L->members >= PANEL_MEMBERS || L->store_used + w + ht + k > PANEL_STORE) {
            work += panel_flush(L);
        } else {
            L->bx0 = bx0, L->bx1 = bx1, L->by0 = by0, L->by1 = by1;
        }
    }
    if (L->members == 0) L->bx0 = x_lo, L->bx1 = x_hi, L->by0 = y_lo, L->by1 = y_hi;
    double *const f = L->store + L->store_used;
    factors(f, f + w);
    for (int l = 0; l < k; ++l) f[w + ht + l] = L->norm[l];
    L->member[L->members++] = PanelSpot{x_lo, x_hi, y_lo, y_hi, L->store_used};
    L->store_used += w + ht + k;
    return work;
}

// Spot j in each layer that does not take it on the tiles, through that
// layer's own job.
inline long layers_own(GridLayers *L, int j)
{
    long work = 16;
    for (int l = 0; l < L->k; ++l) {
        GridJob *const job = &L->job[l];
        WideSpot ws;
        if (spot_is_wide(job, j, &ws)) continue;
        work += panel_flush(L);
        layers_reach(L, 0, job->n_x, job->n_y);
        job->spot = j;
        work += job->kind->setup(job);
        narrow_columns(job, job->y_lo, job->y_hi);
        work += static_cast<long>(job->x_hi - job->x_lo) * (job->y_hi - job->y_lo);
    }
    return work;
}

// Spot j off the tiles in every layer, its window and terms formed once;
// returns the work it took.
inline long layers_spot(GridLayers *L, int j)
{
    const GridJob &j0 = L->job[0];
    const SpotList &p = L->spots;
    const int k = L->k, n_x = j0.n_x, n_y = j0.n_y;
    const double fwx = p.fwhm_x[j], fwy = p.fwhm_y[j];
    if (std::fabs(fwx) >= j0.wide_x && std::fabs(fwy) >= j0.wide_y) return layers_own(L, j);
    const double x0 = p.x[j], y0 = p.y[j];
    double *const norm = L->norm, *const fx = L->fx, *const fy = L->fy;
    double *const lx = L->lx, *const ly = L->ly;
    int x_lo, x_hi, y_lo, y_hi;
    if (j0.kind == &CELLS_KIND) {
        // The weight goes into the y factor, whose sign a negative sigma
        // reverses: the means are formed for |sigma| and unit weight, and
        // each layer's signed weight multiplies them, as cell_means does.
        const double sx = spot_sigma(fwx), sy = spot_sigma(fwy);
        bool shared = std::isfinite(x0) && std::isfinite(y0) && std::isfinite(sx) &&
                      std::isfinite(sy) && sx != 0.0 && sy != 0.0;
        for (int l = 0; l < k; ++l) {
            const double w = p.weight[j + l * p.weight_ld];
            shared = shared && std::isfinite(w);
            norm[l] = sy < 0.0 ? -w : w;
        }
        if (!shared) return layers_own(L, j);
        const GridSpace &g = j0.space;
        cell_window(n_x, g.edge_x, x0, j0.reach * std::fabs(sx), &x_lo, &x_hi);
        cell_window(n_y, g.edge_y, y0, j0.reach * std::fabs(sy), &y_lo, &y_hi);
        layers_reach(L, x_lo, x_hi, y_hi);
        cell_means(x_hi - x_lo, g.edge_x + x_lo, g.centre_x + x_lo, g.width_x + x_lo, x0,
                   sx, 1.0, fx + x_lo);
        cell_means(y_hi - y_lo, g.edge_y + y_lo, g.centre_y + y_lo, g.width_y + y_lo, y0,
                   std::fabs(sy), 1.0, fy + y_lo);
        for (int l = 0; l < k; ++l) {
            for (int c = y_lo; c < y_hi; ++c) ly[c] = norm[l] * fy[c];
            add_outer(L->job[l].z, n_x, x_lo, x_hi, y_lo, y_hi, fx, ly);
        }
        return 64 + 8L * ((x_hi - x_lo) + (y_hi - y_lo)) +
               static_cast<long>(k) * (x_hi - x_lo) * (y_hi - y_lo);
    }
    double var_x, var_y;
    const double d = spread(fwx, fwy, &var_x, &var_y);
    bool shared = true;
    for (int l = 0; l < k; ++l) {
        norm[l] = p.weight[j + l * p.weight_ld] / d;
        shared = shared && sampled_windowed(x0, y0, var_x, var_y, norm[l]);
    }
    if (!shared) return layers_own(L, j);
    if (j0.kind == &FAST_KIND) return panel_spot(L, j, var_x, var_y);
    axis_window(n_x, j0.grid_x, x0, var_x, j0.cut, &x_lo, &x_hi);
    axis_window(n_y, j0.grid_y, y0, var_y, j0.cut, &y_lo, &y_hi);
    if (x_lo >= x_hi) y_hi = y_lo;
    layers_reach(L, x_lo, x_hi, y_hi);
    for (int i = x_lo; i < x_hi; ++i) fx[i] = axis_term(j0.grid_x, i, x0, var_x);
    for (int c = y_lo; c < y_hi; ++c) fy[c] = axis_term(j0.grid_y, c, y0, var_y);
    // The exact mode: one Gaussian term per node for every layer.
    const double cut = j0.cut;
    for (int c = y_lo; c < y_hi; ++c) {
        const double qy = fy[c];
        for (int i = x_lo; i < x_hi; ++i) lx[i] = gaussian(fx[i] + qy, cut);
        for (int l = 0; l < k; ++l) {
            double *const col = L->job[l].z + static_cast<std::ptrdiff_t>(n_x) * c;
            const double h = norm[l];
            for (int i = x_lo; i < x_hi; ++i) col[i] = lx[i] * h + col[i];
        }
    }
    return 64 + 2L * ((x_hi - x_lo) + (y_hi - y_lo)) +
           static_cast<long>(k) * (x_hi - x_lo) * (y_hi - y_lo);
}

// The plan of the first layer's job for another: it depends on the
// widths alone, the same in every layer.
inline void layers_plan(GridJob *job, const GridJob &first)
{
    if (job->phase != PHASE_PLAN) return;
    job->wide_x = first.wide_x, job->wide_y = first.wide_y;
    job->total = first.total;
    job->plan = first.plan;
    job->phase = PHASE_ZERO;
}

// Runs the layers for about budget node updates: each job in turn up to
// its spots off the tiles, the first planning for all, then those spots
// for every layer at once.  Returns true when it is done.
inline bool grid_layers_step(GridLayers *L, long budget)
{
    if (L->layer == 0 && L->job[0].phase == PHASE_PLAN) {
        if (!grid_job_step(&L->job[0], budget, PHASE_ZERO)) return false;
        // Without spots over the low bar none takes the tiles; the planes
        // are then set as the spots reach them.
        L->lazy = L->lazy && L->job[0].census_n == 0;
        if (L->lazy) {
            const std::ptrdiff_t nodes = static_cast<std::ptrdiff_t>(L->job[0].n_x) * L->job[0].n_y;
            for (int l = 0; l < L->k; ++l) {
                layers_plan(&L->job[l], L->job[0]);
                L->job[l].zeroed = nodes;
                L->job[l].phase = PHASE_NARROW;
            }
            L->layer = L->k;
        }
        return false;
    }
    if (L->layer < L->k) {
        GridJob *const job = &L->job[L->layer];
        if (job->phase == PHASE_PLAN) layers_plan(job, L->job[0]);
        if (grid_job_step(job, budget, PHASE_NARROW)) ++L->layer;
        return false;
    }
    long work = 0;
    while (L->spot < L->spots.n) {
        if (work >= budget) return false;
        work += layers_spot(L, L->spot++);
    }
    panel_flush(L);
    layers_reach(L, 0, L->job[0].n_x, L->job[0].n_y);
    return true;
}

// The fraction done: half for the jobs' first phases, half for the spots
// off the tiles; never back, and below 1 until the end.
inline double grid_layers_fraction(const GridLayers *L)
{
    const double first = L->layer < L->k ? grid_job_fraction(&L->job[L->layer]) : 0.0;
    const double spots = L->spots.n > 0 ? static_cast<double>(L->spot) / L->spots.n : 1.0;
    const double f = 0.5 * (L->layer + first) / L->k + 0.5 * spots;
    return f < 0.999 ? f : 0.999;
}

}  // namespace dvk

#endif
