/*
 * Dorvik: sums of weighted, elliptical, normalised Gaussian spots.
 *
 * Native interface.  Every argument is a pointer, as R's .C interface
 * passes them: counts are int, everything else double.  Nothing is
 * checked: each array must hold at least as many values as its count
 * says, and `result` must not overlap any input.  A count of zero or
 * less means an empty list.
 *
 * A spot with centre (x0, y0), full widths at half maximum fx and fy and
 * weight w adds at (x, y)
 *
 *     w / (2 pi sx sy) * exp(-((x - x0)^2 / sx^2 + (y - y0)^2 / sy^2) / 2)
 *
 * where sx = fx / (2 sqrt(2 log 2)) and likewise sy.
 */
#ifndef DORVIK_H
#define DORVIK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Adds one spot's contribution at every point to result[0 .. n_points-1]. */
void DVK_add_spot(const int *n_points, const double *point_x,
                  const double *point_y, const double *spot_x,
                  const double *spot_y, const double *spot_fwhm_x,
                  const double *spot_fwhm_y, const double *spot_weight,
                  double *result);

/* Sets result[0 .. n_points-1] to +0 and adds spots 0 .. n_spots-1 in
 * index order. */
void DVK_PBR(const int *n_spots, const double *spot_x, const double *spot_y,
             const double *spot_fwhm_x, const double *spot_fwhm_y,
             const double *spot_weight, const int *n_points,
             const double *point_x, const double *point_y, double *result);

/* Adds spots 0 .. n_spots-1 in index order onto result[0 .. n_points-1],
 * with DVK_add_spot. */
void DVK_add_spots(const int *n_spots, const double *spot_x,
                   const double *spot_y, const double *spot_fwhm_x,
                   const double *spot_fwhm_y, const double *spot_weight,
                   const int *n_points, const double *point_x,
                   const double *point_y, double *result);

/* As DVK_add_spots, but a spot adds nothing where its Gaussian factor
 * exp(-q / 2) lies below *tol, in [0, 1): there q exceeds the cut
 * c = -2 log(tol) (at most 1500), nudged up so that exp(-c / 2) <= tol.
 * Elsewhere each contribution is exactly that of DVK_add_spot.  With
 * *tol = 0 this is DVK_add_spots. */
void DVK_add_spots_tol(const int *n_spots, const double *spot_x,
                       const double *spot_y, const double *spot_fwhm_x,
                       const double *spot_fwhm_y, const double *spot_weight,
                       const int *n_points, const double *point_x,
                       const double *point_y, const double *tol,
                       double *result);

/* Evaluates the spots on the grid of the increasing, finite coordinates
 * grid_x[0 .. n_x-1] and grid_y[0 .. n_y-1].  result holds n_x * n_y
 * values, the node (grid_x[i], grid_y[j]) at result[i + n_x * j], and is
 * first set to +0.  *mode selects:
 *
 *   0  exact: every value equals, bit for bit, what DVK_add_spots_tol
 *      gives from +0 at that point with the same *tol;
 *   1  fast: each spot in separable form over the rectangle that bounds
 *      its window, within 1e-12 of the exact value relative to the sum
 *      of the absolute contributions at the node (plus, with a tolerance,
 *      at most *tol times each spot's height).  Spots whose windows span
 *      a few dozen nodes or more are summed first, tile by tile, each
 *      node taking them in index order in one fused multiply-add each
 *      (a rounded product and sum on processors without FMA in AVX2);
 *      the rest follow node by node.  The values depend on the spots and
 *      the grid alone, not on the workspace, and may differ in the last
 *      bits between machines with and without fused multiply-add;
 *   2  integrated: the mean of each spot over each node's cell, the cell
 *      reaching halfway to the neighbouring nodes and as far beyond the
 *      outer nodes as the neighbouring half step; needs n_x, n_y >= 2
 *      (with fewer nodes every value is NaN).  A tolerance drops at most
 *      the fraction *tol of each spot's weight.
 *
 * work is scratch space of *n_work doubles (a double, so that it may
 * exceed INT_MAX), at least what DVK_grid_work gives for the mode:
 * n_x + n_y for modes 0 and 1, 4 (n_x + n_y) + 2 for mode 2.  The fast
 * mode gathers its tiles in what is given beyond that; 4 (n_x + n_y) + 2
 * leaves room for them.  Only the nodes near each spot are visited.
 * *status is 0 on success.  A shorter (or NaN) *n_work is refused:
 * *status is -1 and neither result nor work is touched.  Nothing is
 * written when n_x or n_y is zero or less. */
void DVK_render_grid(const int *n_spots, const double *spot_x,
                     const double *spot_y, const double *spot_fwhm_x,
                     const double *spot_fwhm_y, const double *spot_weight,
                     const int *n_x, const double *grid_x, const int *n_y,
                     const double *grid_y, const int *mode, const double *tol,
                     double *work, double *result, const double *n_work,
                     int *status);

/* The doubles of work DVK_render_grid needs on n_x by n_y nodes in *mode,
 * into *n_work; 0 where it computes nothing. */
void DVK_grid_work(const int *n_x, const int *n_y, const int *mode,
                   double *n_work);

/* DVK_render_grid in mode 0 (*exact != 0) or 1 with *tol = 0, with the
 * same values; work holds *n_work >= n_x + n_y doubles, of which only the
 * first n_x + n_y are used, so wide spots go one at a time.  A shorter
 * workspace is refused as DVK_render_grid refuses it. */
void DVK_sum_grid(const int *n_spots, const double *spot_x,
                  const double *spot_y, const double *spot_fwhm_x,
                  const double *spot_fwhm_y, const double *spot_weight,
                  const int *n_x, const double *grid_x, const int *n_y,
                  const double *grid_y, const int *exact, double *work,
                  double *result, const double *n_work, int *status);

/* The workspace DVK_add_spots_indexed needs for n_points points: *n_int
 * ints and *n_double doubles, at most 1.5 ints and 3.25 doubles per point
 * (plus 2 ints), for at most 2^20 points however many there are, and none
 * below 64 points. */
void DVK_points_work(const int *n_points, int *n_int, int *n_double);

/* DVK_add_spots_tol, bit for bit, but the points are indexed by cell, a
 * chunk of 2^20 at a time, so that each spot visits only the points near
 * its window, wherever that is predicted to pay.  iwork and dwork hold
 * what DVK_points_work gives for n_points, and *n_iwork and *n_dwork say
 * how many ints and doubles they hold; both NULL means no index (the
 * lengths are then not read).  *n_indexed is set to the number of chunks
 * that were indexed, or to -1 when either length is less than
 * DVK_points_work gives: the call is then refused and result is left as
 * it was. */
void DVK_add_spots_indexed(const int *n_spots, const double *spot_x,
                           const double *spot_y, const double *spot_fwhm_x,
                           const double *spot_fwhm_y,
                           const double *spot_weight, const int *n_points,
                           const double *point_x, const double *point_y,
                           const double *tol, int *iwork, double *dwork,
                           double *result, int *n_indexed,
                           const int *n_iwork, const int *n_dwork);

#ifdef __cplusplus
}
#endif

#endif /* DORVIK_H */
