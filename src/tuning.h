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



}  // namespace dvk

#endif
