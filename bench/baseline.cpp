// Contenders for the benchmark, with the same .C calling convention as
// DVK_PBR: the straightforward loop (one exp per point and spot, nothing
// skipped) and the bare cost of the exp calls it makes.
#include <cmath>

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

extern "C" void straight_sum(const int *n_spots, const double *spot_x,
                             const double *spot_y, const double *spot_fwhm_x,
                             const double *spot_fwhm_y,
                             const double *spot_weight, const int *n_points,
                             const double *point_x, const double *point_y,
                             double *result)
{
    const int m = *n_spots, n = *n_points;
    for (int i = 0; i < n; ++i)
        result[i] = 0.0;
    for (int j = 0; j < m; ++j) {
        const double sigma_x = spot_fwhm_x[j] / 2.3548200450309493;
        const double sigma_y = spot_fwhm_y[j] / 2.3548200450309493;
        const double var_x = sigma_x * sigma_x, var_y = sigma_y * sigma_y;
        const double norm =
            spot_weight[j] / ((sigma_x * 6.283185307179586) * sigma_y);
        for (int i = 0; i < n; ++i) {
            const double dx = point_x[i] - spot_x[j];
            const double dy = point_y[i] - spot_y[j];
            const double q = dx * dx / var_x + dy * dy / var_y;
            result[i] = std::exp(-0.5 * q) * norm + result[i];
        }
    }
}

// exp on the n arguments, repeated reps times; the sum keeps the calls.
extern "C" void bare_exp(const int *n, const double *arg, const int *reps,
                         double *sum)
{
    double s = 0.0;
    for (int r = 0; r < *reps; ++r)
        for (int i = 0; i < *n; ++i)
            s += std::exp(arg[i]);
    *sum = s;
}
