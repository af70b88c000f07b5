// The constants that tune speed alone: step budgets, tile and panel sizes,
// census thresholds, band sizes.  None of them changes a result.  Each
// says which benchmark chose it and what it measured.
#ifndef DORVIK_TUNING_H
#define DORVIK_TUNING_H

namespace dvk {

// ---- The point index and the point job --------------------------------



// ---- The grid job and its tiles ---------------------------------------

// Tiles of 32 by 24 nodes (bench/density.R, 100,000 points on 512^2 at
// sigma 2 and 8): they keep the zeros that a window's ragged edge adds to
// its tiles to a third or so of the work at sigma 8 while leaving some 700
// products per spot and tile to pay for gathering it.  Kernel blocks of
// 16 by 12 (AVX-512), 8 by 6 (AVX2) and 4 by 6 nodes divide them.
constexpr int TILE_X = 32, TILE_Y = 24;
// Spots per run of the kernel over a tile (bench/density.R, sigma 8).
constexpr int TILE_RUN = 256;
// A spot takes the tiles when its window, judged from its widths and the
// smallest steps of the axes, spans at least this many nodes on each axis;
// narrower spots go node by node, where gathering would not pay
// (bench/density.R, sigma 2 against sigma 8).  When a batch would put
// fewer than CENSUS_SHARE spots on a tile (a large grid, or few such
// spots: bench/scale.R's star fields) the zeros that pad a small window to
// whole tiles cost more traffic than the tiles save, and the bar is the
// higher one.  Without fused steps in wide registers the kernel is some
// four times slower, and only windows of several tiles pay (the portable
// build on bench/density.R).
constexpr double WIDE_NODES = 24.0, WIDE_NODES_FEW = 40.0;
constexpr double WIDE_NODES_PLAIN = 64.0, WIDE_NODES_PLAIN_FEW = 80.0;
constexpr double CENSUS_SHARE = 6.0;  // spots on a tile in a batch
// The bar for cell means, whose factors cost an erfc each, which leaves
// less for the tiles to win on small windows (bench/scale.R, the
// integrated localisation render).
constexpr double WIDE_CELLS = 48.0;
// Factors in a batch, 1 MB: they stay in the second level of cache while
// the batch is swept (bench/density.R, sigma 8).
constexpr double TILE_BATCH = 1 << 17;
// Members of one batch, at most; their records take 8 doubles each.
constexpr int BATCH_MEMBERS = 1 << 16;

// The progress of a grid job follows its predicted cost: nanoseconds on
// one core of the benchmark machine (AMD EPYC, AVX-512) per unit of each
// kind of work, from the elapsed time of each phase over its units.
// Measured on bench/scale.R's localisation render cut down (50,000 spots
// of FWHM 1.5 to 4 on 1024^2: exact, fast and integrated, tol 0 and
// 1e-12), the density map of bench/density.R (100,000 points at sigma 2
// and 8 on 512^2, fast) and a star field (2,000 stars of FWHM 1.5 to 5 on
// 1024^2, integrated); with these weights the fraction stays within 9
// points of the elapsed share on every call over 0.1 s.
constexpr double GRID_COST_ZERO = 3.0;          // a node set to +0: its page touched first
constexpr double GRID_COST_SETTLE = 0.3;        // a node's zero settled
constexpr double GRID_COST_PLAN = 4.0;          // a spot in the plan
constexpr double GRID_COST_SPOT = 60.0;         // a spot's set-up off the tiles
constexpr double GRID_COST_EXACT_NODE = 4.0;    // a node of an exact window: one exp
constexpr double GRID_COST_OUTER_NODE = 0.35;   // a node of a separable window
constexpr double GRID_COST_SAMPLED_AXIS = 8.0;  // an axis term, and its exp
constexpr double GRID_COST_CELL_AXIS = 30.0;    // a cell mean: erfc or a series
constexpr double GRID_COST_GAUSS_AXIS = 1.5;    // a tile factor by the vector exp
constexpr double GRID_COST_TILE_NODE = 0.06;    // a spot's step on one tile node

// ---- Both ----------------------------------------------------------------

// Work per step of a job between looks for interrupts and progress: some
// 2 million node updates or point-spot pairs, a few milliseconds.
constexpr long STEP_BUDGET = 1L << 21;

}  // namespace dvk

#endif
