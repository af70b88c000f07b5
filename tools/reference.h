// An independent evaluation of the spot sum for the native tests: the
// stated double operations, one point and one spot at a time, nothing
// skipped.  Compiled without FMA contraction, like the library.
#ifndef DORVIK_REFERENCE_H
#define DORVIK_REFERENCE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

struct Spots {
    std::vector<double> x, y, fwhm_x, fwhm_y, weight;
    int size() const { return static_cast<int>(x.size()); }
};

inline double ref_height(double fwhm_x, double fwhm_y, double weight)
{
    const double sx = fwhm_x / 2.3548200450309493;
    const double sy = fwhm_y / 2.3548200450309493;
    return weight / ((sx * 6.283185307179586) * sy);
}

// t * norm of one spot at one point.
inline double ref_term(double px, double py, double x0, double y0,
                       double fwhm_x, double fwhm_y, double weight)
{
    const double sx = fwhm_x / 2.3548200450309493;
    const double sy = fwhm_y / 2.3548200450309493;
    const double vx = sx * sx, vy = sy * sy;
    const double norm = weight / ((sx * 6.283185307179586) * sy);
    const double dx = px - x0, dy = py - y0;
    const double q = dx * dx / vx + dy * dy / vy;
    const double t = std::exp(-0.5 * q);
    return t * norm;
}

inline void ref_add(const Spots &s, int j, int n, const double *px,
                    const double *py, double *r)
{
    for (int i = 0; i < n; ++i)
        r[i] = ref_term(px[i], py[i], s.x[j], s.y[j], s.fwhm_x[j],
                        s.fwhm_y[j], s.weight[j]) + r[i];
}

inline std::vector<double> ref_sum(const Spots &s, int n, const double *px,
                                   const double *py)
{
    std::vector<double> r(n > 0 ? n : 0, 0.0);
    for (int j = 0; j < s.size(); ++j)
        ref_add(s, j, n, px, py, r.data());
    return r;
}

// The nodes of a grid as a point list, x varying fastest.
inline void expand_grid(const std::vector<double> &gx,
                        const std::vector<double> &gy, std::vector<double> &ex,
                        std::vector<double> &ey)
{
    for (double y : gy)
        for (double x : gx) {
            ex.push_back(x);
            ey.push_back(y);
        }
}

// The same double, sign of zero included; any NaN matches any NaN.
inline bool same_bits(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    std::uint64_t ua, ub;
    std::memcpy(&ua, &a, sizeof a);
    std::memcpy(&ub, &b, sizeof b);
    return ua == ub;
}

#endif
