// The constants that tune speed alone: step budgets, tile and panel sizes,
// census thresholds, band sizes.  None of them changes a result.  Each
// says which benchmark chose it and what it measured.
#ifndef DORVIK_TUNING_H
#define DORVIK_TUNING_H

namespace dvk {

// ---- The point index and the point job --------------------------------
//
// Figures are from bench/points.R (README, "Points at scale"): the main
// workload is 1e6 points against 1e4 spots of FWHM 1 to 3 over a 1000 x
// 1000 square, 0.577 s for spot_sum() against 11.90 s for DVK_PBR; the
// adversarial rows are held to within 1.2 times DVK_PBR.

// Points per block of the plain loop: a block's coordinates and values
// (96 KB) stay in L2 while every spot passes over them.  The ten-spot and
// one-cluster rows of bench/points.R (1.33 and 1.07 times DVK_PBR, which
// has no blocks) are where it shows.
constexpr int POINT_BLOCK = 4096;

// Points indexed at a time: bounds the workspace at about 32 bytes a
// point of the first 2^20, while a chunk is still long enough that the cell look-ups of every spot, once per chunk,
// stay well under the pairs (1e6 points: one chunk; 4e6: four, and the
// growth table of bench/points.R stays linear in N).
constexpr int INDEX_CHUNK = 1 << 20;
// Below this many points a chunk is not worth indexing ("50 points, many
// spots": 0.89 times DVK_PBR through the plain loop).
constexpr int INDEX_MIN_POINTS = 64;

// The cost model that chooses between the plain and the indexed
// evaluation of a chunk, in units of one far point-spot pair of the plain
// loop (about a nanosecond).  Pairs near a spot cost an exp either way and
// are left out.  The constants err towards the plain loop: every
// adversarial row of bench/points.R that takes it stays within 1.2 times
// DVK_PBR (one cluster 1.07, huge widths 1.06, one point repeated 0.98),
// and each row that indexes gains (huge among small 7.6, line 20.6).
constexpr double COST_SCAN = 5.0;      // per point: bounding box and binning
constexpr double COST_PLACE = 25.0;    // per point: ordering by cell and back
constexpr double COST_SPOT = 200.0;    // per spot and chunk: window, cells, cache misses
constexpr double COST_SEGMENT = 12.0;  // per run of points a spot visits
constexpr double INDEX_GAIN = 0.75;    // index only below this share of plain

// Spots whose windows set the size of the cells and the first prediction:
// enough for the median and the outer percent of the windows, few enough
// that taking them is nothing beside a chunk.
constexpr int SPOT_SAMPLE = 256;
// Cell width per half-width of a typical window: eight cells across a
// half-width trim a window's runs to within an eighth of it at each end,
// at the price of a look-up per row (main workload, 20.6 times DVK_PBR
// uniform, 27.1 clustered).
constexpr double CELL_PER_REACH = 0.125;
// Where spots visit many points each, the rows of cells are taken in bands
// of about this many points (768 KB of coordinates and values), which stay
// in cache while every spot visits them, as the blocks of the plain loop
// do; bands only where a spot visits at least BAND_MIN_PAIRS points on
// average, so that a spot's look-ups per band stay small beside its pairs
// (rows in bands: "huge spots among small ones", 7.6 times DVK_PBR).
constexpr int BAND_POINTS = 32768;
constexpr double BAND_MIN_PAIRS = 2000.0;

// Work units of a step, for the length of a step alone (STEP_BUDGET in
// Dorvik.cpp is some 2 million of them): per point scanned, binned,
// placed and scattered, per spot whose visit is counted, per run of points
// or spot a spot visit costs beyond its pairs, and per cell built.  A pair
// of the plain loop or of a visit counts one.
constexpr long WORK_SCAN = 1;
constexpr long WORK_BIN = 2;
constexpr long WORK_DECIDE = 8;
constexpr long WORK_PLACE = 4;
constexpr long WORK_RUN = 16;
constexpr long WORK_SCATTER = 2;
constexpr long WORK_TABLE = 3;  // per cell: the table and the cursors

// What the phases of a chunk cost, in nanoseconds, for point_job_fraction()
// alone: per point of the bounding box, the bins, the placing and the
// scattering back; per spot counted before the decision; per pair, run
// and spot (and band) of the visits; per pair of the plain loop.  Each
// phase of the point job timed in steps of 4096 units on uniform points
// over the square of bench/points.R against spots of FWHM 1 to 3 (1e6 and
// 4e6 points, 1e3 and 1e4 spots, tol 0 and 1e-12): scan 1.5 to 2.4,
// bin 4.9 to 8.4, place 29 to 35, scatter 4.0 to 5.1 per point; 48 to 70
// per spot counted; 12.4 to 13.5 per pair visited, where the spots' own
// look-ups were lost in the noise; plain loop 1.06 (tol 0) and 1.32
// (1e-12) per pair.  With these, the fraction shown after 0.1 s is within
// 22% of the share of the time elapsed on 2e6 to 1e7 points, uniform or
// clustered (it was within 39%, counting the build as nothing).
constexpr double PROGRESS_SCAN = 2.3;
constexpr double PROGRESS_BIN = 7.0;
constexpr double PROGRESS_DECIDE = 50.0;
constexpr double PROGRESS_PLACE = 33.0;
constexpr double PROGRESS_SCATTER = 4.4;
constexpr double PROGRESS_PAIR = 12.0;
constexpr double PROGRESS_RUN = 10.0;
constexpr double PROGRESS_SPOT = 50.0;
constexpr double PROGRESS_PLAIN_PAIR = 1.1;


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
