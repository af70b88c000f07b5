// Many spots of one width on a grid, through a lattice: the variance is
// split, sigma^2 = tau^2 + s^2, and the identity phi_tau * phi_s = phi_sigma
// is evaluated by the trapezoid rule on a regular lattice a_k = k h.  Each
// spot spreads its weight on the lattice with weights phi_tau(a_k - x_i),
// and the lattice is carried to the nodes by phi_s(x_j - a_k), one axis at
// a time: Z = Gx^T W Gy.  A spot then costs a small stencil instead of its
// window on the grid, and the grid costs two banded products.  Included
// once, by Dorvik.cpp, after the pragma that turns off contraction.
//
// Accuracy.  Per axis the trapezoid sum equals the integral times a factor
// 1 + delta with |delta| <= 2 exp(-2 pi^2 w^2 / h^2) (plus far smaller
// terms), w = tau s / sigma, for every spot and node alike: the integrand
// is a Gaussian of width w in a (for cell means, a mean of such Gaussians
// over the cell, every one positive).  Dropping the pairs with
// |x_i - a_k| > R_t tau costs at most (sigma / tau) exp(-R_t^2 / 2) of the
// axis height 1 / (sqrt(2 pi) sigma), and dropping those with
// |x_j - a_k| > R_s s at most (sigma / s) exp(-R_s^2 / 2); on the grid a
// spot's error is then at most ((1 + delta)^2 - 1) of its absolute
// contribution plus the sum of its four dropped fractions of its height.
// lattice_plan() takes delta <= max(2^-46, tol / 8) and each dropped
// fraction <= tol / 8, so that a node's error stays within tol / 2 of the
// summed heights (from tol / 8 up, the trapezoid is charged there too) and
// some 3e-14 of the summed absolute contributions, plus rounding: every
// lattice and kernel weight is positive, so roundings are relative to the
// absolute contributions, some (chunk + spots / chunk + 2 P + 64) units in
// the last place at worst, P the kernel points per node.  Spots of mixed
// signs add their errors in absolute value.  The lattice is exact
// (a_k = k h, with h a number of 19 significant bits), so x - a_k rounds
// once and the nodes of the rule do not jitter.
//
// Determinism.  The lattice depends on the widths alone, and which pairs
// enter depends on the two coordinates of each pair, so a column block
// sums every node as the whole grid does: lattice entries over the spots
// in the order of lattice_order(), a function of the spots and the whole
// grid (in chunks fixed by the spot count and the whole grid's lattice),
// the first product over k ascending, the second over l ascending, then
// one sum onto z.  Products and sums are rounded one by one; the
// four-lane loops round like scalars, and the stencils' exponentials are
// lattice_exp4()'s, so every machine with the same exp (for the tables
// and the maps) gives the same bits.
//
// Preconditions (the selector sends anything else to the direct path):
// finite, positive sigmas whose ratio to the axes' extent is moderate
// (lattice_plan() refuses lattices beyond int indices or 2^33 steps from
// 0), finite spot centres and weights, increasing finite axes, and for
// cell means at least two nodes on each full axis.
#ifndef DORVIK_LATTICE_H
#define DORVIK_LATTICE_H

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cell_mass.h"
#include "grid_job.h"
#include "spot_math.h"

namespace dvk {

// tau / sigma.  Smaller tau shrinks the stencil (in lattice steps it
// goes as sigma / s) but also the step h ~ tau s / sigma, which grows the
// lattice and the map windows.  On the density maps of bench/lattice.R
// 1/2 beat 3/8 (1.6 times slower at sigma 2, even elsewhere) and 5/8
// (1.3 to 2 times slower from sigma 8 up).
constexpr double LATTICE_TAU_PER_SIGMA = 0.5;
// The trapezoid error never charged to tol: 2^-46 per axis.
constexpr double LATTICE_DELTA_MIN = 1.4210854715202004e-14;
// Below this tol the windows would need to be too wide for any gain, and
// tol = 0 would need them infinite; lattice_plan() refuses such tol.
constexpr double LATTICE_TOL_MIN = 1e-13;
// Lattice entries per spot chunk before the chunked sum pays: each chunk
// costs two passes over the lattice, which must stay within an eighth of
// the chunk's stencils, and chunks of LATTICE_CHUNK spots bound the
// terms summed in one go.
constexpr int LATTICE_CHUNK = 2048;
// The widest stencil lattice_plan() takes; every tol from LATTICE_TOL_MIN
// up needs some 26 points at most.
constexpr int LATTICE_STENCIL_MAX = 64;
// Lattice rows the first product carries at once, transposed so that each
// node's sum over its points runs down them in vector lanes, its terms in
// registers.
constexpr int LATTICE_ROWS = 16;
// Nodes the first product carries at once, and how many points beyond
// the band their union may span: the nodes of a block 1.4 points apart
// (sigma 2 on a unit grid) span 10 more than one node.
constexpr int LATTICE_NODES_X = 8;

inline int lattice_node_slack(int band) { return band / 2 > 8 ? band / 2 : 8; }

inline int lattice_node_pitch(int band)
{
    return LATTICE_NODES_X * (band + lattice_node_slack(band));
}

// Output columns the second product carries at once.
constexpr int LATTICE_NODES_Y = 4;

// Layers spread in one pass over the spots, at most: the lattice holds
// as many values an entry, so that this bounds its memory at that many
// single lattices.  On the density maps of bench/layers.R (1e5 spots on
// 512 x 512, sigma 2 and 8) each layer past the first cost about the same
// from two to eight layers a pass.
constexpr int LATTICE_LAYERS = 4;
static_assert(LATTICE_LAYERS <= 32, "a layer a bit of LatticePending::live");

// One axis of one group: the widths and the lattice.
struct LatticeAxis {
    double var, tau, var_t, s, var_s;  // sigma^2, tau, tau^2, s, s^2
    double inv_var_t;                  // 1 / tau^2
    double h;                          // the step of the lattice
    double reach_t, reach_s;           // R_t tau and R_s s
    long long k_lo, k_hi;              // the lattice points any node needs
    int stencil, band;                 // at most this many points per spot, per node
};

struct LatticePlan {
    int n_x, full_n_y, y_from, n_y;
    bool integrate;
    LatticeAxis ax, ay;
    int lx;                // k_hi - k_lo of x
    int stride;            // of a lattice row: lx rounded up, plus a block of four
    long long l_lo, l_hi;  // the lattice rows the block's columns need
    int ly;                // l_hi - l_lo
    int chunk;             // spots per chunk, or 0 for one sum
    double scale;          // h_x h_y over the normalisations
};

// The reach, in units of its width, beyond which a Gaussian factor falls
// below f: exp(-R^2 / 2) <= f.
inline double lattice_reach(double f)
{
    double r = std::sqrt(-2.0 * std::log(f));
    while (std::exp(-0.5 * r * r) > f) r = std::nextafter(r, HUGE_VAL);
    return r;
}

// h rounded down to 19 significant bits, so that k h is exact.
inline double lattice_step(double h)
{
    int e;
    std::frexp(h, &e);  // h = m 2^e, 1/2 <= m < 1
    const double unit = std::ldexp(1.0, e - 19);
    return std::floor(h / unit) * unit;
}

// An axis for sigma, tol and the extent [lo, hi] that its nodes or cells
// span; false if the lattice would not fit the index arithmetic.
inline bool lattice_axis(LatticeAxis *a, double sigma, double tol, double lo,
                         double hi, double cell)
{
    if (!(sigma > 0.0 && sigma <= 1e300 && std::isfinite(lo) && std::isfinite(hi)))
        return false;
    a->var = sigma * sigma;
    a->tau = LATTICE_TAU_PER_SIGMA * sigma;
    a->var_t = a->tau * a->tau;
    a->inv_var_t = 1.0 / a->var_t;
    a->var_s = a->var - a->var_t;
    a->s = std::sqrt(a->var_s);
    if (!(a->var_t > 0.0 && a->var_s > 0.0 && a->var <= DBL_MAX)) return false;
    // 2 exp(-2 pi^2 w^2 / h^2) <= delta.
    const double delta = tol / 8.0 > LATTICE_DELTA_MIN ? tol / 8.0 : LATTICE_DELTA_MIN;
    const double w = a->tau * (a->s / sigma);
    const double ratio = std::sqrt(std::log(2.0 / delta) / (TWO_PI * (0.5 * TWO_PI)));
    a->h = lattice_step(w / ratio);
    // (sigma / tau) exp(-R_t^2 / 2) <= tol / 8, likewise for s.
    a->reach_t = lattice_reach(tol / 8.0 * (a->tau / sigma)) * a->tau;
    a->reach_s = lattice_reach(tol / 8.0 * (a->s / sigma)) * a->s;
    const double k_lo = std::floor((lo - a->reach_s) / a->h) - 1.0;
    const double k_hi = std::ceil((hi + a->reach_s) / a->h) + 2.0;
    const double limit = 8589934592.0;  // 2^33: k h stays exact
    if (!(k_lo > -limit && k_hi < limit && k_hi - k_lo < INT_MAX / 4)) return false;
    a->k_lo = static_cast<long long>(k_lo);
    a->k_hi = static_cast<long long>(k_hi);
    const double stencil = std::floor(2.0 * a->reach_t / a->h) + 2.0;
    if (!(stencil <= LATTICE_STENCIL_MAX)) return false;
    a->stencil = static_cast<int>(stencil);
    // A node, or a cell of width up to `cell`, reaches this many points.
    const double band = std::floor((2.0 * a->reach_s + cell) / a->h) + 2.0;
    if (!(band < INT_MAX / 4)) return false;
    a->band = static_cast<int>(band);
    return true;
}

// The cells' outer edges of an axis of n >= 2 nodes (as axis_cells forms
// them), or its nodes.
inline double axis_low(const double *g, int n, bool cells)
{
    return cells ? g[0] - 0.5 * (g[1] - g[0]) : g[0];
}

inline double axis_high(const double *g, int n, bool cells)
{
    return cells ? g[n - 1] + 0.5 * (g[n - 1] - g[n - 2]) : g[n - 1];
}

// The widest cell of an axis (none for nodes): at most the larger of the
// two neighbouring steps.
inline double axis_widest(const double *g, int n, bool cells)
{
    double w = 0.0;
    if (cells)
        for (int i = 1; i < n; ++i)
            if (g[i] - g[i - 1] > w) w = g[i] - g[i - 1];
    return w;
}

// Plans the group of widths (sigma_x, sigma_y) of n_spots spots on columns
// [y_from, y_from + n_y) of the grid on gx (n_x nodes) and gy (full_n_y).
// False if the lattice cannot take it (see the preconditions above).
inline bool lattice_plan(LatticePlan *p, double sigma_x, double sigma_y,
                         int n_spots, int n_x, const double *gx, int full_n_y,
                         const double *gy, int y_from, int n_y, bool integrate,
                         double tol)
{
    if (n_x < 1 || full_n_y < 1 || n_y < 1 || y_from < 0 || y_from + n_y > full_n_y ||
        (integrate && (n_x < 2 || full_n_y < 2)) || !(tol >= LATTICE_TOL_MIN && tol < 1.0))
        return false;
    p->n_x = n_x, p->full_n_y = full_n_y, p->y_from = y_from, p->n_y = n_y;
    p->integrate = integrate;
    if (!lattice_axis(&p->ax, sigma_x, tol, axis_low(gx, n_x, integrate),
                      axis_high(gx, n_x, integrate), axis_widest(gx, n_x, integrate)) ||
        !lattice_axis(&p->ay, sigma_y, tol, axis_low(gy, full_n_y, integrate),
                      axis_high(gy, full_n_y, integrate),
                      axis_widest(gy, full_n_y, integrate)))
        return false;
    p->lx = static_cast<int>(p->ax.k_hi - p->ax.k_lo);
    // Rows of whole, aligned blocks of four: each stencil row is written
    // in aligned blocks, so that the next spot's loads of the same entries
    // take them straight from the stores.
    p->stride = (p->lx + 3) / 4 * 4 + 4;
    // The rows of the block: those within reach of its nodes or cells,
    // widened by a step; which of them a column uses is decided by the
    // pair alone.
    double lo = gy[y_from], hi = gy[y_from + n_y - 1];
    if (integrate) {
        lo = y_from == 0 ? axis_low(gy, full_n_y, true) : 0.5 * gy[y_from - 1] + 0.5 * gy[y_from];
        const int last = y_from + n_y;
        hi = last == full_n_y ? axis_high(gy, full_n_y, true) : 0.5 * gy[last - 1] + 0.5 * gy[last];
    }
    const LatticeAxis &a = p->ay;
    long long l_lo = static_cast<long long>(std::floor((lo - a.reach_s) / a.h)) - 1;
    long long l_hi = static_cast<long long>(std::ceil((hi + a.reach_s) / a.h)) + 2;
    p->l_lo = l_lo < a.k_lo ? a.k_lo : l_lo;
    p->l_hi = l_hi > a.k_hi ? a.k_hi : l_hi;
    p->ly = static_cast<int>(p->l_hi - p->l_lo);
    const double entries = static_cast<double>(p->stride) * p->ly;
    if (entries > INT_MAX / 2) return false;
    // Chunks where the lattice is small beside the chunk's stencils, so
    // that the terms of one entry (many spots on few entries) are summed
    // in two levels.  Decided on the whole grid's lattice, so that every
    // block of columns sums an entry alike.
    const double full = static_cast<double>(p->stride) * (a.k_hi - a.k_lo);
    p->chunk = n_spots > LATTICE_CHUNK &&
                       2.0 * full * 8.0 <=
                           static_cast<double>(LATTICE_CHUNK) * p->ax.stencil * p->ay.stencil
                   ? LATTICE_CHUNK : 0;
    if (integrate)
        p->scale = (p->ax.h / (TWO_PI * p->ax.tau)) * (p->ay.h / p->ay.tau);
    else
        p->scale = (p->ax.h / (TWO_PI * (p->ax.tau * p->ax.s))) *
                   (p->ay.h / (TWO_PI * (p->ay.tau * p->ay.s)));
    return true;
}

// Predicted costs, in nanoseconds, of the group of n spots on the plan's
// block: through the lattice, and through the direct fast path, whose
// work is each spot's window rectangle on the grid, w = 2 r sigma / step
// + 1 nodes per axis with r = sqrt(cut) (the integrated reach for cell
// means) at the axes' mean steps: a cost per spot, per window coordinate
// (its exponential and bisection) and per window node, the last the tile
// kernel's rate where both w reach DIRECT_WIDE_NODES and the node-by-node
// rate elsewhere.  The constants are fitted to bench/lattice.R (x86-64
// with AVX2, one thread, a shared machine): the lattice's per spot and
// per stencil entry from the slopes of the break-even scan (160 to 190
// ns a spot at sigma 4 to 1) and the sigma 50 density map (some 180 ns
// a spot beside its maps),
// per map product and per lattice entry from its runs with few spots
// (1.1 to 2.9 ms on 256 x 256); the direct path's from its density maps
// at sigma 8, 20 and 50 (2.6, 8 and 21 us a spot) and the scan's sigma 1
// (730 ns a spot, narrow windows).
constexpr double LATTICE_NS_SPOT = 40.0;
constexpr double LATTICE_NS_STENCIL = 0.25;
constexpr double LATTICE_NS_MAP = 0.12;
constexpr double LATTICE_NS_KERNEL = 12.0;
constexpr double LATTICE_NS_ENTRY = 1.0;
constexpr double DIRECT_NS_SPOT = 100.0;
constexpr double DIRECT_NS_LINE = 6.0;
constexpr double DIRECT_NS_NODE_NARROW = 1.5;
constexpr double DIRECT_NS_NODE_WIDE = 0.06;
constexpr double DIRECT_WIDE_NODES = 24.0;  // WIDE_NODES of grid_tiles.h
// The selector takes the lattice only where it is predicted this many
// times faster, for tol of LATTICE_TOL_MIN or more, and for lattices of
// at most LATTICE_MAX_ENTRIES times the block's nodes (plus a floor for
// small grids), so that its memory stays of the grid's order.
constexpr double LATTICE_GAIN = 2.0;
constexpr double LATTICE_MAX_ENTRIES = 4.0;
constexpr double LATTICE_MIN_ENTRIES = 1 << 16;

inline double lattice_cost(const LatticePlan *p, int n)
{
    const double kernels_x = static_cast<double>(p->n_x) *
                             ((2.0 * p->ax.reach_s) / p->ax.h + 1.0);
    const double kernels_y = static_cast<double>(p->n_y) *
                             ((2.0 * p->ay.reach_s) / p->ay.h + 1.0);
    const double stencil = ((2.0 * p->ax.reach_t) / p->ax.h + 1.0) *
                           ((2.0 * p->ay.reach_t) / p->ay.h + 1.0);
    const double entries = static_cast<double>(p->stride) * p->ly * (p->chunk ? 2.0 : 1.0);
    const double maps = p->ly * kernels_x + p->n_x * kernels_y;
    return n * (LATTICE_NS_SPOT + LATTICE_NS_STENCIL * stencil) + LATTICE_NS_MAP * maps +
           LATTICE_NS_KERNEL * (kernels_x + kernels_y) * (p->integrate ? 4.0 : 1.0) +
           LATTICE_NS_ENTRY * entries;
}

// step_x, step_y: the axes' mean steps (any positive number on one node);
// reach: sqrt(cut_for(tol)) for sampled grids, mass_reach(tol, cut) for
// cell means.
inline double direct_cost(int n, double sigma_x, double sigma_y, int n_x, int n_y,
                          double step_x, double step_y, double reach)
{
    double wx = 2.0 * reach * sigma_x / step_x + 1.0, wy = 2.0 * reach * sigma_y / step_y + 1.0;
    const bool wide = wx >= DIRECT_WIDE_NODES && wy >= DIRECT_WIDE_NODES;
    if (wx > n_x) wx = n_x;
    if (wy > n_y) wy = n_y;
    return n * (DIRECT_NS_SPOT + DIRECT_NS_LINE * (wx + wy) +
                (wide ? DIRECT_NS_NODE_WIDE : DIRECT_NS_NODE_NARROW) * wx * wy);
}

// Whether the selector should send the group through the lattice.
inline bool lattice_pays(const LatticePlan *p, int n, double tol, double direct_ns)
{
    const double nodes = static_cast<double>(p->n_x) * p->n_y;
    const double entries = static_cast<double>(p->stride) * p->ly;
    return tol >= LATTICE_TOL_MIN &&
           entries <= LATTICE_MAX_ENTRIES * nodes + LATTICE_MIN_ENTRIES &&
           LATTICE_GAIN * lattice_cost(p, n) <= direct_ns;
}

// The order in which a group's spots are spread: by cells of
// LATTICE_CELL_X lattice columns by LATTICE_CELL_Y rows, where their
// centres lie, cells along x within a band of rows and bands along y, in
// index order within a cell (a counting sort).  Consecutive spots then
// write to nearby entries, which stay in cache for the next: on the
// density maps of bench/lattice.R (100,000 spots) the lattice took some
// 20% less time at sigma 2, whose lattice (770 x 770) exceeds L2, and 5%
// less at sigma 8 (cells of 4 by 1 to 32 by 32 did about as well).  The cells are those of the whole grid's lattice,
// whose axes ax and ay every block shares, so that the order is a
// function of the spots and the grid alone, whatever the block or the
// workers.  Centres beyond the lattice take its outer cells.
constexpr int LATTICE_CELL_X = 64, LATTICE_CELL_Y = 4;

inline std::ptrdiff_t lattice_order_keys(const LatticePlan *p)
{
    const std::ptrdiff_t cx = (p->ax.k_hi - p->ax.k_lo) / LATTICE_CELL_X + 1;
    const std::ptrdiff_t cy = (p->ay.k_hi - p->ay.k_lo) / LATTICE_CELL_Y + 1;
    return cx * cy;
}

// The cell of c along an axis of `cells` cells, from scale = 1 / (h
// size) and shift = k_lo / size.
inline int lattice_cell(double c, double scale, double shift, int cells)
{
    double u = c * scale - shift;
    u = u < 0.0 ? 0.0 : u;
    u = u > cells - 1 ? cells - 1 : u;
    return static_cast<int>(u);
}

// The spots idx[0 .. n) of the lists x, y and w (`layers` columns of
// weights, w_ld apart) in that order, into px, py and pw (n rows per
// layer); key holds n ints and start lattice_order_keys(p) + 1.  Each
// spot is read in the order of idx and written to its place.
inline void lattice_order(const LatticePlan *p, int n, const int *idx, const double *x,
                          const double *y, const double *w, std::ptrdiff_t w_ld, int layers,
                          int *key, int *start, double *px, double *py, double *pw)
{
    const std::ptrdiff_t keys = lattice_order_keys(p);
    const int cx = static_cast<int>((p->ax.k_hi - p->ax.k_lo) / LATTICE_CELL_X + 1);
    const int cy = static_cast<int>((p->ay.k_hi - p->ay.k_lo) / LATTICE_CELL_Y + 1);
    const double scale_x = 1.0 / (p->ax.h * LATTICE_CELL_X),
                 scale_y = 1.0 / (p->ay.h * LATTICE_CELL_Y);
    const double shift_x = static_cast<double>(p->ax.k_lo) / LATTICE_CELL_X,
                 shift_y = static_cast<double>(p->ay.k_lo) / LATTICE_CELL_Y;
    for (std::ptrdiff_t k = 0; k <= keys; ++k) start[k] = 0;
    for (int i = 0; i < n; ++i) {
        key[i] = lattice_cell(y[idx[i]], scale_y, shift_y, cy) * cx +
                 lattice_cell(x[idx[i]], scale_x, shift_x, cx);
        ++start[key[i] + 1];
    }
    for (std::ptrdiff_t k = 0; k < keys; ++k) start[k + 1] += start[k];
    for (int i = 0; i < n; ++i) {
        const int j = idx[i], k = start[key[i]]++;
        px[k] = x[j], py[k] = y[j];
        for (int l = 0; l < layers; ++l) pw[k + static_cast<std::ptrdiff_t>(l) * n] = w[j + l * w_ld];
    }
}

// The workspace lattice_render_layers() needs for `layers` layers a pass:
// doubles and ints.
inline std::ptrdiff_t lattice_work_size(const LatticePlan *p, int layers = 1)
{
    const std::ptrdiff_t entries = static_cast<std::ptrdiff_t>(p->stride) * p->ly * layers;
    std::ptrdiff_t n = entries * (p->chunk ? 2 : 1) + 8;  // 8: to align the lattice
    n += static_cast<std::ptrdiff_t>(p->ly) * p->n_x * layers; // T, a layer each
    n += static_cast<std::ptrdiff_t>(p->n_x) * p->ax.band;     // Gx
    n += static_cast<std::ptrdiff_t>(p->n_y) * p->ay.band;     // Gy
    n += static_cast<std::ptrdiff_t>(LATTICE_ROWS) * p->lx;    // a block of rows, transposed
    n += 2 * (p->ax.stencil + 24) + 2 * (p->ay.stencil + 8) * static_cast<std::ptrdiff_t>(layers);
    n += 2 * (p->ax.stencil + p->ay.stencil) + 32;             // tables
    // A column, or the second product's panel of kernel values.
    const std::ptrdiff_t panel = static_cast<std::ptrdiff_t>(p->ly) * LATTICE_NODES_Y;
    n += p->n_x > panel ? p->n_x : panel;
    if (p->integrate) n += 3 * (static_cast<std::ptrdiff_t>(p->n_x) + p->n_y) + 2;
    n += static_cast<std::ptrdiff_t>(p->n_x / LATTICE_NODES_X + 1) * lattice_node_pitch(p->ax.band);
    return n + 16;
}

inline std::ptrdiff_t lattice_int_size(const LatticePlan *p)
{
    return 2 * static_cast<std::ptrdiff_t>(p->n_x) + 2 * static_cast<std::ptrdiff_t>(p->n_y) +
           2 * (p->n_x / LATTICE_NODES_X + 1) + 4;
}

// y[i] = y[i] + x[i], a sum each, in W lanes that round like the scalar
// loop, so that W changes no value.
template <int W>
__attribute__((always_inline)) inline void lattice_add(std::ptrdiff_t n, const double *x,
                                                       double *y)
{
    typedef typename Lanes<W>::real V;
    std::ptrdiff_t i = 0;
    for (; n - i >= W; i += W) {
        V vx, vy;
        std::memcpy(&vx, x + i, sizeof vx);
        std::memcpy(&vy, y + i, sizeof vy);
        vy = vy + vx;
        std::memcpy(y + i, &vy, sizeof vy);
    }
    for (; i < n; ++i) y[i] = y[i] + x[i];
}

// The map of one axis, node by node: for node (or cell) m the lattice
// points [first[m], first[m] + count[m]) (relative to l_lo) within reach_s
// and their kernel values, times scale, at m * band.  Sampled:
// scale exp(-(x - a)^2 / (2 s^2)); cell means (edge not null): scale times
// the mean of the normal density of a and s over the cell.  Both products
// take their kernels in this form, so that each output's terms are
// contiguous and its sum can stay in a register.
inline void map_by_column(const LatticeAxis &a, long long l_lo, int nl, int n,
                          const double *g, const double *edge,
                          const double *centre, const double *width,
                          double scale, int *first, int *count, double *values)
{
    for (int m = 0; m < n; ++m) {
        double *const v = values + static_cast<std::ptrdiff_t>(m) * a.band;
        // The points within reach, found from an estimate and then
        // decided pair by pair, so that a node's terms depend on the pair
        // alone.
        const double lo_c = edge ? edge[m] : g[m], hi_c = edge ? edge[m + 1] : g[m];
        long long l = static_cast<long long>(std::floor((lo_c - a.reach_s) / a.h)) - 2;
        if (l < l_lo) l = l_lo;
        int c = 0, f = -1;
        for (; l < l_lo + nl; ++l) {
            const double al = static_cast<double>(l) * a.h;
            const bool in = edge ? (hi_c > al - a.reach_s && lo_c < al + a.reach_s)
                                 : (g[m] - al <= a.reach_s && al - g[m] <= a.reach_s);
            if (!in) {
                if (f >= 0) break;
                continue;
            }
            if (f < 0) f = static_cast<int>(l - l_lo);
            if (edge)
                cell_means(1, edge + m, centre + m, width + m, al, a.s, scale, v + c);
            else {
                const double d = g[m] - al;
                v[c] = scale * std::exp(-0.5 * (d * d / a.var_s));
            }
            ++c;
        }
        first[m] = f < 0 ? 0 : f;
        count[m] = c;
    }
}

// exp of four arguments of magnitude below 700, in operations that round
// alike in any number of lanes (no FMA): x = k ln 2 + r with k the
// integer nearest x / ln 2 (found by rounding at 2^52 and a half) and
// |r| <= ln 2 / 2 + 2^-40, ln 2 split so that k ln2_hi is exact; exp(r)
// by its Taylor polynomial of degree 13 (truncated at r^14 / 14! < 5e-18)
// in Estrin's form, whose chain of dependent operations is a third of
// Horner's (the spread waits on it); 2^k from k's bits, which the
// rounding left at the bottom of the sum.  Within 3 units in the last
// place of exp(x).
typedef double LatticeV4 __attribute__((vector_size(32)));
typedef long long LatticeI4 __attribute__((vector_size(32)));

__attribute__((always_inline)) inline void lattice_exp4(double x0, double x1, double x2,
                                                        double x3, double *out)
{
    const LatticeV4 x = {x0, x1, x2, x3};
    const double shifter = 6755399441055744.0;  // 1.5 * 2^52
    const double log2e = 1.4426950408889634074;
    const double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;
    const LatticeV4 t = x * log2e + shifter;
    const LatticeV4 k = t - shifter;
    const LatticeV4 r = (x - k * ln2_hi) - k * ln2_lo;
    const LatticeV4 r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const LatticeV4 q0 = r + 1.0, q1 = r * (1.0 / 6.0) + 0.5;
    const LatticeV4 q2 = r * (1.0 / 120.0) + 1.0 / 24.0, q3 = r * (1.0 / 5040.0) + 1.0 / 720.0;
    const LatticeV4 q4 = r * (1.0 / 362880.0) + 1.0 / 40320.0;
    const LatticeV4 q5 = r * (1.0 / 39916800.0) + 1.0 / 3628800.0;
    const LatticeV4 q6 = r * (1.0 / 6227020800.0) + 1.0 / 479001600.0;
    const LatticeV4 s0 = q1 * r2 + q0, s1 = q3 * r2 + q2, s2 = q5 * r2 + q4;
    LatticeV4 p = (q6 * r4 + s2) * r8 + (s1 * r4 + s0);
    LatticeI4 bits;
    std::memcpy(&bits, &t, sizeof bits);
    bits = (bits + 1023) << 52;
    LatticeV4 two;
    std::memcpy(&two, &bits, sizeof two);
    p = p * two;
    std::memcpy(out, &p, sizeof p);
}

// Where the spot's stencil lies on one axis: the lattice points
// [lo, hi) of [k_lo, k_hi) within reach_t of c, the n points of the
// whole stencil from f (before it is cut to [k_lo, k_hi), so that its
// weights do not depend on the block), the point m (from f) next to c
// and d = c - a_m, and the arguments of two exponentials; off = lo - f.
struct LatticeStencil {
    long long lo, hi;
    int n, m, off;
    double arg_top, arg_r;
};

// False if the stencil misses [k_lo, k_hi).  The weights are
// e_{m + j} = exp(-(c - a_{m + j})^2 / (2 tau^2)) = T g_|j| R^(m + j) with
// T = exp(-(d^2 + 2 m d h) / (2 tau^2)) = exp(arg_top), R = exp(d h /
// tau^2) = exp(arg_r), and g_j = exp(-(j h)^2 / (2 tau^2)) the group's
// table.  |arg_r| <= (h / tau)^2 / 2 and |arg_top| <= stencil (h /
// tau)^2 / 2 + (h / tau)^2 / 8, which are below 7 for every plan.
inline bool lattice_place(const LatticeAxis &a, long long k_lo, long long k_hi, double c,
                          double inv_h, LatticeStencil *s)
{
    // Any superset of the points within reach will do; the margin of the
    // rounded products is far below what the reach already drops.
    const double f = std::ceil((c - a.reach_t) * inv_h);
    const double l = std::floor((c + a.reach_t) * inv_h) + 1.0;
    const double kl = static_cast<double>(k_lo), kh = static_cast<double>(k_hi);
    const double cf = f < kl ? kl : f, cl = l > kh ? kh : l;
    if (!(cf < cl)) return false;
    s->lo = static_cast<long long>(cf);
    s->hi = static_cast<long long>(cl);
    s->n = static_cast<int>(l - f);
    s->off = static_cast<int>(cf - f);
    double mid = std::floor(c * inv_h + 0.5);
    if (mid < f) mid = f;
    if (mid > l - 1.0) mid = l - 1.0;
    s->m = static_cast<int>(mid - f);
    const double d = c - mid * a.h;
    s->arg_r = (d * a.h) * a.inv_var_t;
    s->arg_top = -(0.5 * (d * d)) * a.inv_var_t - static_cast<double>(s->m) * s->arg_r;
    return true;
}

// The stencil's weights scale e_{f + i}, i < n, into e[0 .. n) and
// beyond it up to a whole number of W lanes (those are garbage), from
// top = scale T and r = R: e_{f + i} = (top g_|i - m|) R^i with
// R^i = R^(i mod 8) R^(8 floor(i / 8)), each power formed by halving
// (sym holds the table mirrored, sym[T + j] = g_|j|).  Every weight is
// then a fixed formula of its own index, so that any number of lanes
// rounds it alike: some 12 roundings from exact, plus the exponentials'
// errors, that of R times i <= stencil.
// Eight values as 8 / W vectors, built whole from registers: lanes filled
// one by one, or copied from memory, would go through the stack.
template <int W> struct LatticeEight {
    typename Lanes<W>::real v[8 / W];
};

template <int W>
inline LatticeEight<W> lattice_lanes(const double *a);

template <>
__attribute__((always_inline)) inline LatticeEight<2> lattice_lanes<2>(const double *a)
{
    typedef Lanes<2>::real V;
    return {{V{a[0], a[1]}, V{a[2], a[3]}, V{a[4], a[5]}, V{a[6], a[7]}}};
}

template <>
__attribute__((always_inline)) inline LatticeEight<4> lattice_lanes<4>(const double *a)
{
    typedef Lanes<4>::real V;
    return {{V{a[0], a[1], a[2], a[3]}, V{a[4], a[5], a[6], a[7]}}};
}

template <int W>
__attribute__((always_inline)) inline void lattice_fill(const LatticeAxis &a,
                                                        const LatticeStencil &s, double top,
                                                        double r, const double *sym, int span,
                                                        double *e)
{
    typedef typename Lanes<W>::real V;
    typedef typename Lanes<W>::mask I;
    constexpr int NV = 8 / W, BLOCKS = LATTICE_STENCIL_MAX / 8 + 2;
    const int n = s.n;
    // The powers R^0 .. R^7 and R^(8 q) stay in registers: every index
    // below is a constant once the loops unroll, and a vector gathered
    // from scalars through memory would wait for the stores.
    const double r2 = r * r, r3 = r * r2, r4 = r2 * r2;
    const double pa[8] = {1.0, r, r2, r3, r4, r2 * r3, r3 * r3, r3 * r4};
    const LatticeEight<W> pv = lattice_lanes<W>(pa);
    const int blocks = (span + 7) / 8;
    double pb[BLOCKS];
    pb[0] = 1.0, pb[1] = r4 * r4;
#pragma GCC unroll 16
    for (int q = 2; q < BLOCKS; ++q) pb[q] = pb[q / 2] * pb[q - q / 2];
    const double *const g = sym + (a.stencil - s.m);
    V vtop;
    I lane;
    for (int k = 0; k < W; ++k) vtop[k] = top, lane[k] = k;
    // A fixed count of blocks of eight, the plan's, and +0 past the n
    // weights, so that the loop and the stencil's margins take no branch
    // that varies from spot to spot.
#pragma GCC unroll 16
    for (int q = 0; q < BLOCKS; ++q) {
        if (q >= blocks) break;
        V vb;
        for (int k = 0; k < W; ++k) vb[k] = pb[q];
#pragma GCC unroll 8
        for (int k = 0; k < NV; ++k) {
            const int i = 8 * q + k * W;
            V vg;
            std::memcpy(&vg, g + i, sizeof vg);
            const V v = (vtop * vg) * (pv.v[k] * vb);
            I bits;
            std::memcpy(&bits, &v, sizeof bits);
            bits &= lane + static_cast<long long>(i) < static_cast<long long>(n);
            std::memcpy(e + i, &bits, sizeof bits);
        }
    }
}

// rows[r * stride + q] += ey[r] xs[q] for q < NV W: the stencil's rows,
// its NV vectors of x weights held in registers.
template <int W, int NV>
__attribute__((always_inline)) inline void spread_rows(int rows, const double *ey,
                                                       const double *xs, double *row,
                                                       std::ptrdiff_t stride)
{
    typedef typename Lanes<W>::real V;
    V vx[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) std::memcpy(&vx[v], xs + v * W, sizeof(V));
    for (int r = 0; r < rows; ++r, row += stride) {
        V b;
        for (int k = 0; k < W; ++k) b[k] = ey[r];
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) {
            V z;
            std::memcpy(&z, row + v * W, sizeof z);
            z = z + b * vx[v];
            std::memcpy(row + v * W, &z, sizeof z);
        }
    }
}

// rows[r * step + q] += ey[r] xs[q] for r < rows, q < len.
template <int W>
__attribute__((always_inline)) inline void lattice_spread(int len, int rows, const double *ey,
                                                          const double *xs, double *row,
                                                          std::ptrdiff_t step)
{
    switch (len / 4) {
#define DORVIK_SPREAD_CASE(nv)                                  \
    case nv:                                                    \
        spread_rows<W, nv * 4 / W>(rows, ey, xs, row, step);    \
        break;
        DORVIK_SPREAD_CASE(1) DORVIK_SPREAD_CASE(2) DORVIK_SPREAD_CASE(3)
        DORVIK_SPREAD_CASE(4) DORVIK_SPREAD_CASE(5) DORVIK_SPREAD_CASE(6)
        DORVIK_SPREAD_CASE(7) DORVIK_SPREAD_CASE(8)
#undef DORVIK_SPREAD_CASE
    default:
        for (int r = 0; r < rows; ++r, row += step) axpy_lanes<W>(row, xs, len, ey[r]);
    }
}

// A spot whose stencils are formed and whose rows are still to update:
// its first row, their number, the x stencil's blocks of four, and the y
// stencil of each layer from the first row, ey_step apart.
struct LatticePending {
    double *row;
    int rows, len;
    const double *xs, *ey;
    unsigned live;  // bit l: layer l's weight is not zero
};

template <int W>
__attribute__((always_inline)) inline void lattice_apply(const LatticePending &q, int layers,
                                                         int stride, int ey_step)
{
    if (layers == 1) {
        if (q.live) lattice_spread<W>(q.len, q.rows, q.ey, q.xs, q.row, stride);
        return;
    }
    // Within the spot's rows of all layers, each layer's as a call with
    // its weights alone updates them.  A zero weight would add +0 or -0
    // to every entry, which changes none (no entry is ever -0), so its
    // layer is left alone: spots of one layer each (by =) cost one.
    for (int l = 0; l < layers; ++l)
        if (q.live >> l & 1u)
            lattice_spread<W>(q.len, q.rows, q.ey + static_cast<std::ptrdiff_t>(l) * ey_step, q.xs,
                          q.row + static_cast<std::ptrdiff_t>(l) * stride,
                          static_cast<std::ptrdiff_t>(stride) * layers);
}

template <int W>
__attribute__((always_inline)) inline void
lattice_first_product(double *block, const double *lattice, int stride, int layers, int lx,
                      int ly, int n_x, const double *gxv, int band, const int *j_first,
                      const int *j_count, const int *done, double *t_all)
{
    typedef typename Lanes<W>::real V;
    constexpr int R = LATTICE_ROWS, NV = LATTICE_ROWS / W;
    // A block of rows for every layer in turn, while its K values an
    // entry are in cache; layer l's T at l ly n_x.
    for (int l0 = 0; l0 < ly; l0 += R)
    for (int layer = 0; layer < layers; ++layer) {
        double *const t = t_all + static_cast<std::ptrdiff_t>(layer) * ly * n_x;
        const int rows = ly - l0 < R ? ly - l0 : R;
        for (int r = 0; r < R; ++r) {
            if (r < rows) {
                const double *const wl =
                    lattice + (static_cast<std::ptrdiff_t>(l0 + r) * layers + layer) * stride;
                for (int k = 0; k < lx; ++k) block[k * R + r] = wl[k];
            } else {
                for (int k = 0; k < lx; ++k) block[k * R + r] = 0.0;
            }
        }
        double *const tl = t + static_cast<std::ptrdiff_t>(l0) * n_x;
        for (int j = 0; j < n_x; ++j) {
            if (done && done[j / LATTICE_NODES_X] >= 0) continue;
            V acc[NV];
#pragma GCC unroll 16
            for (int v = 0; v < NV; ++v)
                for (int q = 0; q < W; ++q) acc[v][q] = 0.0;
            const double *const g = gxv + static_cast<std::ptrdiff_t>(j) * band;
            const double *wk = block + static_cast<std::ptrdiff_t>(j_first[j]) * R;
            for (int c = 0; c < j_count[j]; ++c, wk += R) {
                V b;
                for (int q = 0; q < W; ++q) b[q] = g[c];
#pragma GCC unroll 16
                for (int v = 0; v < NV; ++v) {
                    V e;
                    std::memcpy(&e, wk + v * W, sizeof e);
                    acc[v] = acc[v] + e * b;
                }
            }
            double out[R];
            std::memcpy(out, acc, sizeof out);
            for (int r = 0; r < rows; ++r) tl[static_cast<std::ptrdiff_t>(r) * n_x + j] = out[r];
        }
    }
}

// The points [*lo, *lo + rows) that any of the J nodes (or columns) from
// j0 reaches, by their first points and counts, and their kernel values
// (band apart, a node's from its first point) side by side into v, J to
// a point, +0 where a node does not reach; rows, or -1 beyond limit.
inline int lattice_union(const int *first, const int *count, const double *kernel, int band,
                         int j0, int J, int limit, int *lo, double *v)
{
    int a = INT_MAX, e = 0;
    for (int q = 0; q < J; ++q)
        if (count[j0 + q] > 0) {
            a = first[j0 + q] < a ? first[j0 + q] : a;
            e = first[j0 + q] + count[j0 + q] > e ? first[j0 + q] + count[j0 + q] : e;
        }
    if (a > e) a = e;
    *lo = a;
    if (e - a > limit) return -1;
    for (int c = 0; c < e - a; ++c)
        for (int q = 0; q < J; ++q) {
            const int i = a + c - first[j0 + q];
            v[c * J + q] = i >= 0 && i < count[j0 + q]
                               ? kernel[static_cast<std::ptrdiff_t>(j0 + q) * band + i]
                               : 0.0;
        }
    return e - a;
}

// The nodes of the first product in blocks of LATTICE_NODES_X, each
// block's kernel values side by side on the points [lo[b], lo[b] +
// rows[b]) that any of its nodes reaches, +0 where a node does not reach,
// at b pitch; rows[b] is -1 where that union exceeds the band by more
// than lattice_node_slack() points (nodes far apart), and for a last,
// partial block: those nodes go by lattice_first_product().
inline void lattice_node_blocks(int n_x, const double *gxv, int band, const int *j_first,
                                const int *j_count, double *panel, int *lo, int *rows)
{
    constexpr int J = LATTICE_NODES_X;
    const int pitch = lattice_node_pitch(band);
    for (int b = 0; b * J < n_x; ++b) {
        lo[b] = 0, rows[b] = -1;
        if (n_x - b * J < J) continue;
        rows[b] = lattice_union(j_first, j_count, gxv, band, b * J, J,
                                band + lattice_node_slack(band), lo + b,
                                panel + static_cast<std::ptrdiff_t>(b) * pitch);
    }
}

// T[l][j] = sum over the node's points k ascending of W[l][k] Gx[k, j],
// from +0, for the blocks of lattice_node_blocks(): four rows by a block
// of nodes at a time, the nodes in vector lanes, each kernel value and
// each entry loaded once for the four rows and the block's nodes.  A +0
// kernel value adds +0 or -0 to a sum that is never -0, which changes
// nothing; this needs every entry finite (0 inf is NaN), which the
// caller checks.  Rows past a multiple of four go one at a time.
template <int W>
__attribute__((always_inline)) inline void
lattice_first_blocked(const double *lattice, int stride, int layers, int ly, int n_x,
                      int band, const double *panel, const int *lo, const int *rows,
                      double *t_all)
{
    typedef typename Lanes<W>::real V;
    constexpr int J = LATTICE_NODES_X, NV = LATTICE_NODES_X / W, RB = 4;
    const int pitch = lattice_node_pitch(band);
    for (int layer = 0; layer < layers; ++layer) {
        double *const t = t_all + static_cast<std::ptrdiff_t>(layer) * ly * n_x;
        auto row = [&](int l) {
            return lattice + (static_cast<std::ptrdiff_t>(l) * layers + layer) * stride;
        };
        int l = 0;
        for (; ly - l >= RB; l += RB) {
            const double *const w0 = row(l), *const w1 = row(l + 1), *const w2 = row(l + 2),
                         *const w3 = row(l + 3);
            for (int b = 0; b * J < n_x; ++b) {
                if (rows[b] < 0) continue;
                V acc[RB][NV] = {};  // +0
                const double *g = panel + static_cast<std::ptrdiff_t>(b) * pitch;
                const int k0 = lo[b];
                for (int c = 0; c < rows[b]; ++c, g += J) {
                    V gv[NV];
#pragma GCC unroll 4
                    for (int v = 0; v < NV; ++v) std::memcpy(&gv[v], g + v * W, sizeof(V));
                    const double e[RB] = {w0[k0 + c], w1[k0 + c], w2[k0 + c], w3[k0 + c]};
#pragma GCC unroll 4
                    for (int r = 0; r < RB; ++r) {
                        V ev;
                        for (int q = 0; q < W; ++q) ev[q] = e[r];
#pragma GCC unroll 4
                        for (int v = 0; v < NV; ++v) acc[r][v] = acc[r][v] + ev * gv[v];
                    }
                }
#pragma GCC unroll 4
                for (int r = 0; r < RB; ++r)
                    std::memcpy(t + static_cast<std::ptrdiff_t>(l + r) * n_x + b * J, acc[r],
                                sizeof acc[r]);
            }
        }
        for (; l < ly; ++l) {
            const double *const w0 = row(l);
            for (int b = 0; b * J < n_x; ++b) {
                if (rows[b] < 0) continue;
                V acc[NV] = {};  // +0
                const double *g = panel + static_cast<std::ptrdiff_t>(b) * pitch;
                for (int c = 0; c < rows[b]; ++c, g += J) {
                    V ev;
                    for (int q = 0; q < W; ++q) ev[q] = w0[lo[b] + c];
                    for (int v = 0; v < NV; ++v) {
                        V gv;
                        std::memcpy(&gv, g + v * W, sizeof gv);
                        acc[v] = acc[v] + ev * gv;
                    }
                }
                std::memcpy(t + static_cast<std::ptrdiff_t>(l) * n_x + b * J, acc, sizeof acc);
            }
        }
    }
}

// Column by column, four rows of T at a time, the partial sums of the
// column held in registers between them: a pass streams four rows and the
// column once, in order, where one row a pass would load and store the
// column for every row.
template <int W>
__attribute__((always_inline)) inline void
lattice_second_product(const double *t, int n_x, int n_y, const double *gyv, int band,
                       double *column, const int *m_first, const int *m_count, double *z)
{
    typedef typename Lanes<W>::real V;
    for (int m = 0; m < n_y; ++m) {
        const double *const g = gyv + static_cast<std::ptrdiff_t>(m) * band;
        const double *const t0 = t + static_cast<std::ptrdiff_t>(m_first[m]) * n_x;
        double *const zm = z + static_cast<std::ptrdiff_t>(m) * n_x;
        const int count = m_count[m];
        for (int c = 0; c < count || c == 0; c += 4) {
            const int rows = count - c < 4 ? count - c : 4;
            const bool first = c == 0, last = c + 4 >= count;
            const double *const r0 = t0 + static_cast<std::ptrdiff_t>(c) * n_x;
            const double *const r1 = r0 + n_x, *const r2 = r1 + n_x, *const r3 = r2 + n_x;
            V b[4];
            for (int q = 0; q < W; ++q)
                for (int r = 0; r < 4; ++r) b[r][q] = r < rows ? g[c + r] : 0.0;
            int j = 0;
            for (; n_x - j >= W; j += W) {
                V s, e;
                if (first)
                    for (int q = 0; q < W; ++q) s[q] = 0.0;
                else
                    std::memcpy(&s, column + j, sizeof s);
                if (rows > 0) std::memcpy(&e, r0 + j, sizeof e), s = s + b[0] * e;
                if (rows > 1) std::memcpy(&e, r1 + j, sizeof e), s = s + b[1] * e;
                if (rows > 2) std::memcpy(&e, r2 + j, sizeof e), s = s + b[2] * e;
                if (rows > 3) std::memcpy(&e, r3 + j, sizeof e), s = s + b[3] * e;
                if (last) {
                    V y;
                    std::memcpy(&y, zm + j, sizeof y);
                    y = y + s;
                    std::memcpy(zm + j, &y, sizeof y);
                } else {
                    std::memcpy(column + j, &s, sizeof s);
                }
            }
            for (; j < n_x; ++j) {
                double s = first ? 0.0 : column[j];
                if (rows > 0) s = s + g[c] * r0[j];
                if (rows > 1) s = s + g[c + 1] * r1[j];
                if (rows > 2) s = s + g[c + 2] * r2[j];
                if (rows > 3) s = s + g[c + 3] * r3[j];
                if (last) zm[j] = zm[j] + s;
                else column[j] = s;
            }
        }
    }
}

// The second product on blocks of LATTICE_NODES_Y output columns by
// 2 W nodes, their sums in registers: each row of T is loaded once for
// the block's columns, which take their kernel values from a panel of the
// block's rows, +0 where a row lies outside a column's reach.  Such a
// term adds +0 or -0 to a sum that started at +0, which is never -0, so
// every sum holds the bits of its terms alone, in the same order; this
// needs every value of T finite (0 inf is NaN), which the caller checks.
template <int W>
__attribute__((always_inline)) inline void
lattice_second_blocked(const double *t, int n_x, int n_y, const double *gyv, int band,
                       double *panel, const int *m_first, const int *m_count, double *z)
{
    typedef typename Lanes<W>::real V;
    constexpr int MB = LATTICE_NODES_Y, JV = 2;
    int m0 = 0;
    for (; n_y - m0 >= MB; m0 += MB) {
        int lo;
        const int rows = lattice_union(m_first, m_count, gyv, band, m0, MB, INT_MAX, &lo, panel);
        const double *const t0 = t + static_cast<std::ptrdiff_t>(lo) * n_x;
        double *const z0 = z + static_cast<std::ptrdiff_t>(m0) * n_x;
        int j = 0;
        for (; n_x - j >= JV * W; j += JV * W) {
            V acc[MB][JV] = {};  // +0
            const double *tr = t0 + j;
            for (int r = 0; r < rows; ++r, tr += n_x) {
                V e[JV];
#pragma GCC unroll 4
                for (int v = 0; v < JV; ++v) std::memcpy(&e[v], tr + v * W, sizeof(V));
#pragma GCC unroll 8
                for (int q = 0; q < MB; ++q) {
                    V b;
                    for (int k = 0; k < W; ++k) b[k] = panel[r * MB + q];
#pragma GCC unroll 4
                    for (int v = 0; v < JV; ++v) acc[q][v] = acc[q][v] + b * e[v];
                }
            }
#pragma GCC unroll 8
            for (int q = 0; q < MB; ++q)
#pragma GCC unroll 4
                for (int v = 0; v < JV; ++v) {
                    double *const out = z0 + static_cast<std::ptrdiff_t>(q) * n_x + j + v * W;
                    V y;
                    std::memcpy(&y, out, sizeof y);
                    y = y + acc[q][v];
                    std::memcpy(out, &y, sizeof y);
                }
        }
        for (; j < n_x; ++j)
            for (int q = 0; q < MB; ++q) {
                double acc = 0.0;
                for (int r = 0; r < rows; ++r)
                    acc = acc + panel[r * MB + q] * t0[static_cast<std::ptrdiff_t>(r) * n_x + j];
                double *const out = z0 + static_cast<std::ptrdiff_t>(q) * n_x + j;
                *out = *out + acc;
            }
    }
    if (m0 < n_y)
        lattice_second_product<W>(t, n_x, n_y - m0, gyv + static_cast<std::ptrdiff_t>(m0) * band,
                                  band, panel, m_first + m0, m_count + m0,
                                  z + static_cast<std::ptrdiff_t>(m0) * n_x);
}

// The arrays of one rendering, carved from the caller's workspace.
struct LatticeArrays {
    // Two slots of stencils: ex_size apart for x, K ey_size for y (each
    // lattice row holds K rows of stride entries, one a layer).
    int ex_size, ey_size;
    double *lattice, *part, *t, *gxv, *gyv, *ex, *ey, *column, *block, *table_x, *table_y;
    double *node_panel;
    bool node_left;  // nodes in no block of lattice_node_blocks()
    int *j_first, *j_count, *m_first, *m_count, *node_lo, *node_rows;
};

// Spread, then the two products, in W lanes.
template <int W>
__attribute__((always_inline)) inline void
lattice_sums(const LatticePlan *p, const LatticeArrays &a, int n, const double *x,
             const double *y, const double *w, std::ptrdiff_t w_ld, int layers, double *z,
             std::ptrdiff_t z_ld)
{
    const LatticeAxis &ax = p->ax, &ay = p->ay;
    const int n_x = p->n_x, n_y = p->n_y, lx = p->lx, ly = p->ly, stride = p->stride;
    const std::ptrdiff_t entries = static_cast<std::ptrdiff_t>(stride) * ly * layers;
    double *const lattice = a.lattice, *const part = a.part, *const t = a.t;
    const int K = layers;

    // Spread, in spot order: W[l][k] += (w_i e_y(l)) e_x(k).
    for (std::ptrdiff_t i = 0; i < entries; ++i) lattice[i] = 0.0;
    if (p->chunk)
        for (std::ptrdiff_t i = 0; i < entries; ++i) part[i] = 0.0;
    const long long lx_lo = ax.k_lo, lx_hi = ax.k_hi;
    // The tables mirrored: sym[T + j] = g_|j| for -T <= j < T + 16, as
    // far as the fills read in their blocks of eight.
    for (int j = -ax.stencil; j < ax.stencil + 16; ++j) {
        const double u = (j < 0 ? -j : j) * ax.h;
        a.table_x[ax.stencil + j] = std::exp(-0.5 * (u * u / ax.var_t));
    }
    for (int j = -ay.stencil; j < ay.stencil + 16; ++j) {
        const double u = (j < 0 ? -j : j) * ay.h;
        a.table_y[ay.stencil + j] = std::exp(-0.5 * (u * u / ay.var_t));
    }
    const double inv_hx = 1.0 / ax.h, inv_hy = 1.0 / ay.h;
    for (int k = 0; k < 8; ++k) a.ex[k] = a.ex[a.ex_size + k] = 0.0;
    // One spot behind: a spot's stencils are formed before the rows of
    // the spot before it are updated, in two slots taken in turn, so that
    // their chain of dependent operations runs beside those updates.  The
    // rows are still updated spot after spot.
    int slot = 0;
    bool waiting = false;
    LatticePending q = {nullptr, 0, 0, nullptr, nullptr, 0u};
    for (int from = 0; from < n;) {
        const int to = p->chunk && n - from > p->chunk ? from + p->chunk : n;
        // The rows the chunk's spots reach; in lattice_order()'s order
        // they are a narrow band, and only they need the chunk's sum.
        long long row_lo = p->l_hi, row_hi = p->l_lo;
        for (int i = from; i < to; ++i) {
            // Both stencils' four exponentials at once.
            LatticeStencil sy, sx;
            if (!lattice_place(ay, p->l_lo, p->l_hi, y[i], inv_hy, &sy) ||
                !lattice_place(ax, lx_lo, lx_hi, x[i], inv_hx, &sx))
                continue;
            double ev[4];
            lattice_exp4(sy.arg_top, sy.arg_r, sx.arg_top, sx.arg_r, ev);
            double *const ex = a.ex + static_cast<std::ptrdiff_t>(slot) * a.ex_size;
            // The x stencil on aligned blocks of four, padded with +0
            // (the slot's four values before the stencil, and those past
            // its n weights); a zero adds +0 or -0 to an entry, which
            // changes nothing.  A stencil cut at k_lo starts a block, and
            // one cut at k_hi may run into the row's margin, which no
            // product reads.
            lattice_fill<W>(ax, sx, ev[2], ev[3], a.table_x, ax.stencil + 3, ex + 8);
            const long long l0 = sy.lo, l1 = sy.hi, k0 = sx.lo, k1 = sx.hi;
            row_lo = l0 < row_lo ? l0 : row_lo;
            row_hi = l1 > row_hi ? l1 : row_hi;
            const int oy = sy.off, ox = sx.off;
            const int front = static_cast<int>((k0 - lx_lo) & 3);
            const int len = (front + static_cast<int>(k1 - k0) + 3) / 4 * 4;
            double *const xs = ex + 8 + ox - front;
            // Each layer's y stencil as its own call forms it.
            double *const ey = a.ey + static_cast<std::ptrdiff_t>(slot) * K * a.ey_size;
            unsigned live = 0;
            for (int l = 0; l < K; ++l) {
                const double wl = w[i + l * w_ld];
                if (wl == 0.0) continue;
                live |= 1u << l;
                lattice_fill<W>(ay, sy, wl * ev[0], ev[1], a.table_y, ay.stencil,
                                ey + static_cast<std::ptrdiff_t>(l) * a.ey_size);
            }
            const LatticePending next = {
                part + (l0 - p->l_lo) * stride * K + (k0 - lx_lo - front),
                static_cast<int>(l1 - l0), len, xs, ey + oy, live};
            if (waiting) lattice_apply<W>(q, K, stride, a.ey_size);
            q = next;
            waiting = true;
            slot ^= 1;
        }
        if (waiting) lattice_apply<W>(q, K, stride, a.ey_size);
        waiting = false;
        if (p->chunk && row_lo < row_hi) {
            // One term per chunk and entry of the rows it reached.  The
            // other entries would add +0, which changes no entry: none is
            // ever -0, since each starts at +0.
            const std::ptrdiff_t e0 = (row_lo - p->l_lo) * stride * K,
                                 e1 = (row_hi - p->l_lo) * stride * K;
            lattice_add<W>(e1 - e0, part + e0, lattice + e0);
            for (std::ptrdiff_t e = e0; e < e1; ++e) part[e] = 0.0;
        }
        from = to;
    }

    // T[l][j] = sum over k ascending of W[l][k] Gx[k, j], from +0, each
    // sum in a register, each layer's T as its own call forms it.  The
    // zero entries of a sparse lattice add +0 (no sum is ever -0), which
    // changes nothing.  Blocks of nodes where every entry is finite (x - x
    // is 0 for those alone), as must be so unless huge weights overflowed;
    // the nodes of no block one by one.
    const bool bad = !all_finite(lattice, entries);
    if (!bad)
        lattice_first_blocked<W>(lattice, stride, K, ly, n_x, ax.band, a.node_panel, a.node_lo,
                                 a.node_rows, t);
    if (bad || a.node_left)
        lattice_first_product<W>(a.block, lattice, stride, K, lx, ly, n_x, a.gxv, ax.band,
                                 a.j_first, a.j_count, bad ? nullptr : a.node_rows, t);
    // z[j, m] += sum over l ascending of Gy[l, m] T[l][j], from +0, the
    // sums in registers: blocked where all of the layer's T is finite.
    for (int l = 0; l < K; ++l) {
        const double *const tl = t + static_cast<std::ptrdiff_t>(l) * ly * n_x;
        if (all_finite(tl, static_cast<std::ptrdiff_t>(ly) * n_x))
            lattice_second_blocked<W>(tl, n_x, n_y, a.gyv, ay.band, a.column, a.m_first,
                                      a.m_count, z + l * z_ld);
        else
            lattice_second_product<W>(tl, n_x, n_y, a.gyv, ay.band, a.column, a.m_first,
                                      a.m_count, z + l * z_ld);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32) && \
    !defined(DORVIK_PORTABLE_KERNEL)
#define DORVIK_LATTICE_AVX2 1
__attribute__((target("avx2"))) inline void
lattice_sums_avx2(const LatticePlan *p, const LatticeArrays &a, int n, const double *x,
                  const double *y, const double *w, std::ptrdiff_t w_ld, int layers, double *z,
                  std::ptrdiff_t z_ld)
{
    lattice_sums<4>(p, a, n, x, y, w, w_ld, layers, z, z_ld);
}
#endif

inline void lattice_sums_plain(const LatticePlan *p, const LatticeArrays &a, int n,
                               const double *x, const double *y, const double *w,
                               std::ptrdiff_t w_ld, int layers, double *z, std::ptrdiff_t z_ld)
{
    lattice_sums<2>(p, a, n, x, y, w, w_ld, layers, z, z_ld);
}

// Adds the group of n spots (centres x, y and `layers` columns of weights,
// w_ld apart) onto the block of the plan: layer l onto z + l z_ld, n_x by
// n_y, x fastest, each layer bit for bit as a call with its weights
// alone.  gx and gy are the full axes; work and iwork hold
// lattice_work_size(p, layers) and lattice_int_size() values.
inline void lattice_render_layers(const LatticePlan *p, int n, const double *x,
                                  const double *y, const double *w, std::ptrdiff_t w_ld,
                                  int layers, const double *gx, const double *gy,
                                  double *work, int *iwork, double *z, std::ptrdiff_t z_ld)
{
    const LatticeAxis &ax = p->ax, &ay = p->ay;
    const int n_x = p->n_x, n_y = p->n_y, lx = p->lx, ly = p->ly;
    const std::ptrdiff_t entries = static_cast<std::ptrdiff_t>(p->stride) * ly * layers;
    LatticeArrays a;
    // The lattice on a 64-byte boundary, so that its blocks of four never
    // straddle a cache line.
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(work) % 64;
    a.lattice = work + (offset ? (64 - offset) / sizeof(double) : 0);
    a.part = p->chunk ? a.lattice + entries : a.lattice;
    a.t = a.lattice + entries * (p->chunk ? 2 : 1);
    a.gxv = a.t + static_cast<std::ptrdiff_t>(ly) * n_x * layers;
    a.gyv = a.gxv + static_cast<std::ptrdiff_t>(n_x) * ax.band;
    a.ex_size = ax.stencil + 24, a.ey_size = ay.stencil + 8;
    a.ex = a.gyv + static_cast<std::ptrdiff_t>(n_y) * ay.band;
    a.ey = a.ex + 2 * a.ex_size;
    a.column = a.ey + static_cast<std::ptrdiff_t>(2) * layers * a.ey_size;
    a.block = a.column + (n_x > ly * LATTICE_NODES_Y ? n_x : ly * LATTICE_NODES_Y);
    a.table_x = a.block + static_cast<std::ptrdiff_t>(LATTICE_ROWS) * lx;
    a.table_y = a.table_x + 2 * ax.stencil + 16;
    double *const cells = a.table_y + 2 * ay.stencil + 16;
    a.j_first = iwork, a.j_count = iwork + n_x;
    a.m_first = iwork + 2 * n_x, a.m_count = a.m_first + n_y;
    a.node_lo = a.m_count + n_y, a.node_rows = a.node_lo + (n_x / LATTICE_NODES_X + 1);
    a.node_panel = cells + (p->integrate ? 3 * (static_cast<std::ptrdiff_t>(n_x) + n_y) + 2 : 0);

    const double *ex_edge = nullptr, *ex_centre = nullptr, *ex_width = nullptr;
    const double *ey_edge = nullptr, *ey_centre = nullptr, *ey_width = nullptr;
    if (p->integrate) {
        double *e0 = cells, *c0 = e0 + n_x + 1, *w0 = c0 + n_x;
        axis_cells(gx, n_x, 0, n_x, e0, c0, w0);  // the cells the direct path forms
        double *e1 = w0 + n_x, *c1 = e1 + n_y + 1, *w1 = c1 + n_y;
        axis_cells(gy, p->full_n_y, p->y_from, n_y, e1, c1, w1);
        ex_edge = e0, ex_centre = c0, ex_width = w0;
        ey_edge = e1, ey_centre = c1, ey_width = w1;
    }
    map_by_column(ax, ax.k_lo, lx, n_x, gx, ex_edge, ex_centre, ex_width, 1.0, a.j_first,
                  a.j_count, a.gxv);
    map_by_column(ay, p->l_lo, ly, n_y, gy + p->y_from, ey_edge, ey_centre,
                  ey_width, p->scale, a.m_first, a.m_count, a.gyv);
    lattice_node_blocks(n_x, a.gxv, ax.band, a.j_first, a.j_count, a.node_panel, a.node_lo,
                        a.node_rows);
    a.node_left = false;
    for (int b = 0; b * LATTICE_NODES_X < n_x; ++b) a.node_left |= a.node_rows[b] < 0;
#ifdef DORVIK_LATTICE_AVX2
    if (__builtin_cpu_supports("avx2")) {
        lattice_sums_avx2(p, a, n, x, y, w, w_ld, layers, z, z_ld);
        return;
    }
#endif
    lattice_sums_plain(p, a, n, x, y, w, w_ld, layers, z, z_ld);
}

}  // namespace dvk

#endif
