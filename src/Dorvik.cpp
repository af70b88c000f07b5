// Weighted sums of elliptical, normalised Gaussian spots, called from R
// through .C.  R finds the entry points by name; nothing is registered.

#ifdef __FAST_MATH__
#error "Dorvik must not be built with -ffast-math: it relies on IEEE 754 semantics"
#endif

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R.h>

#include <cmath>
#include <iostream>

#include <Rcpp/iostream/Rstreambuf.h>

#include "Dorvik.h"

// Each product and sum below is rounded to double on its own, so that R's
// vector arithmetic reproduces the results bit for bit.  Without this, GCC
// fuses t * norm + result[i] into one FMA wherever the target has one.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// FWHM / sigma of a Gaussian, 2 sqrt(2 log 2).
const double FWHM_PER_SIGMA = 2.3548200450309493;
const double TWO_PI = 6.283185307179586;

}  // namespace

extern "C" void DVK_add_spot(const int *n_points, const double *point_x,
                             const double *point_y, const double *spot_x,
                             const double *spot_y, const double *spot_fwhm_x,
                             const double *spot_fwhm_y,
                             const double *spot_weight, double *result)
{
    const int n = *n_points;
    const double x0 = *spot_x, y0 = *spot_y;
    const double sigma_x = *spot_fwhm_x / FWHM_PER_SIGMA;
    const double sigma_y = *spot_fwhm_y / FWHM_PER_SIGMA;
    const double var_x = sigma_x * sigma_x;
    const double var_y = sigma_y * sigma_y;
    // A negative width enters the height with its sign; IEEE arithmetic
    // turns a zero width into an infinite or NaN height.
    const double norm = *spot_weight / ((sigma_x * TWO_PI) * sigma_y);

    for (int i = 0; i < n; ++i) {
        const double dx = point_x[i] - x0;
        const double dy = point_y[i] - y0;
        const double q = dx * dx / var_x + dy * dy / var_y;
        const double t = std::exp(-0.5 * q);
        result[i] = t * norm + result[i];
    }
}

extern "C" void DVK_PBR(const int *n_spots, const double *spot_x,
                        const double *spot_y, const double *spot_fwhm_x,
                        const double *spot_fwhm_y, const double *spot_weight,
                        const int *n_points, const double *point_x,
                        const double *point_y, double *result)
{
    const int m = *n_spots, n = *n_points;

    for (int i = 0; i < n; ++i)
        result[i] = 0.0;
    for (int j = 0; j < m; ++j)
        DVK_add_spot(n_points, point_x, point_y, spot_x + j, spot_y + j,
                     spot_fwhm_x + j, spot_fwhm_y + j, spot_weight + j,
                     result);
}
