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

/* Evaluates the spots on the grid of the increasing, finite coordinates
 * grid_x[0 .. n_x-1] and grid_y[0 .. n_y-1].  result holds n_x * n_y
 * values, the node (grid_x[i], grid_y[j]) at result[i + n_x * j], and is
 * first set to +0.  With *exact != 0 every value equals, bit for bit, what
 * DVK_PBR gives at that point; otherwise each spot is evaluated in
 * separable form, to within a relative 1e-12 of the exact value wherever
 * that exceeds 1e-300 times max(1, |spot height|).  work is scratch space
 * for n_x + n_y doubles.  Only
 * the nodes near each spot are visited.  Nothing is written when n_x or
 * n_y is zero or less. */
void DVK_sum_grid(const int *n_spots, const double *spot_x,
                  const double *spot_y, const double *spot_fwhm_x,
                  const double *spot_fwhm_y, const double *spot_weight,
                  const int *n_x, const double *grid_x, const int *n_y,
                  const double *grid_y, const int *exact, double *work,
                  double *result);

#ifdef __cplusplus
}
#endif

#endif /* DORVIK_H */
