// The mass that a unit normal distribution puts on an interval, for the
// pixel-integrated grid.  Included once, by Dorvik.cpp.
#ifndef DORVIK_CELL_MASS_H
#define DORVIK_CELL_MASS_H

#include <cmath>

namespace dvk {

constexpr double SQRT1_2 = 0.70710678118654752440;
constexpr double INV_SQRT_2PI = 0.39894228040143267794;

// The standard normal density, accurate to a few ulps even where u^2 / 2
// is large: u is split into a head with few bits, whose square is exact,
// and a small tail, so that no rounding of u^2 reaches the exponent.
inline double normal_density(double u)
{
    u = std::fabs(u);
    const double head = std::trunc(u * 16.0) / 16.0;
    const double tail = u - head;
    return INV_SQRT_2PI * std::exp(-0.5 * head * head) *
           std::exp(-tail * (head + 0.5 * tail));
}

// P(Z > u), from erfc, which keeps its relative accuracy far into the tail.
inline double upper_tail(double u) { return 0.5 * std::erfc(u * SQRT1_2); }

// P(mid - h/2 < Z < mid + h/2) for h >= 0, to a relative error of a few
// ulps, in three regimes chosen so that nothing cancels:
//
// * Narrow cells, h (|mid| + 1) <= 1/2: the integral of the Taylor series
//   of the density about mid,  h phi(mid) sum_k (h/2)^2k He_2k(mid) / (2k+1)!,
//   whose terms fall at least twelvefold each, so the sum lies within 1/24
//   of its first term and its roundings stay relative.
// * Cells across the centre: (erf(b / sqrt 2) + erf(-a / sqrt 2)) / 2, a
//   sum of two non-negative terms.
// * Cells on one side: the difference of the two upper tails on that side.
//   Where the cell is not narrow the outer tail is at most 4/5 of the inner
//   one (the normal hazard rate is at least max(u, 0.79) and the cell spans
//   h >= 1/2 - h |mid| - h^2 / 2 of it), so the difference loses at most a
//   factor of five to cancellation.
//
// A NaN in mid or h gives NaN; an infinite mid with a finite h gives +0.
inline double cell_mass(double mid, double h)
{
    if (h * (std::fabs(mid) + 1.0) <= 0.5) {
        const double half = 0.5 * h, half2 = half * half;
        double he_prev = 1.0, he = mid;  // He_0, He_1
        double power = 1.0, factorial = 1.0, sum = 1.0;
        for (int k = 1; k <= 12; ++k) {
            // He_2k from He_2k-1 and He_2k-2, then He_2k+1 for the next k.
            const double he_even = mid * he - (2 * k - 1) * he_prev;
            const double he_odd = mid * he_even - (2 * k) * he;
            he_prev = he_even;
            he = he_odd;
            power *= half2;
            factorial *= (2 * k) * (2 * k + 1);
            const double term = power * he_even / factorial;
            sum += term;
            if (std::fabs(term) <= 1e-17 * std::fabs(sum)) break;
        }
        return h * normal_density(mid) * sum;
    }
    const double a = mid - 0.5 * h, b = mid + 0.5 * h;
    if (a >= 0.0) return upper_tail(a) - upper_tail(b);
    if (b <= 0.0) return upper_tail(-b) - upper_tail(-a);
    return 0.5 * (std::erf(b * SQRT1_2) + std::erf(-a * SQRT1_2));
}

// The means over n consecutive cells of the normal density with centre c
// and standard deviation |sigma|, times scale (whose sign a negative
// sigma reverses, as a negative width does for a sampled spot): cell i
// spans [edge[i], edge[i + 1]], with its centre and width given.  The
// regimes are those of cell_mass, but a cell on one side of the centre
// takes its two tails from its edges, and the tail at an edge is shared
// with the neighbouring cell, which halves the calls of erfc across the
// tails of a wide window.
inline void cell_means(int n, const double *edge, const double *centre,
                       const double *width, double c, double sigma,
                       double scale, double *out)
{
    const double s = std::fabs(sigma);
    const double sign_scale = sigma < 0.0 ? -scale : scale;
    int cached = -1;  // the edge whose tail is in `tail`
    double tail = 0.0;
    for (int i = 0; i < n; ++i) {
        const double mid = (centre[i] - c) / s, h = width[i] / s;
        const double a = (edge[i] - c) / s, b = (edge[i + 1] - c) / s;
        double mass;
        // Zero or non-finite widths go to cell_mass, whose arithmetic
        // gives NaN for them, as a sampled spot does.
        if (!(h * (std::fabs(mid) + 1.0) > 0.5) || !(h < HUGE_VAL) ||
            !(a >= 0.0 || b <= 0.0)) {
            mass = cell_mass(mid, h);
        } else if (a >= 0.0) {
            const double inner = cached == i ? tail : upper_tail(a);
            tail = upper_tail(b);
            cached = i + 1;
            mass = inner - tail;
        } else {
            // Left of the centre the tail at the inner edge b comes next.
            const double outer = cached == i ? tail : upper_tail(-a);
            tail = upper_tail(-b);
            cached = i + 1;
            mass = tail - outer;
        }
        out[i] = sign_scale * (mass / width[i]);
    }
}

// The distance r, in sigmas, beyond which each tail holds at most tol / 4
// of the mass, so that a window of r sigmas on both axes drops at most the
// fraction tol of a spot.  With tol = 0 it is sqrt(1500), past which the
// tail mass is an exact +0 in double.
inline double mass_reach(double tol, double cut)
{
    if (!(tol > 0.0)) return std::sqrt(cut);
    double lo = 0.0, hi = 40.0;
    for (int it = 0; it < 100; ++it) {
        const double r = 0.5 * (lo + hi);
        if (upper_tail(r) > 0.25 * tol) lo = r; else hi = r;
    }
    return hi;
}

}  // namespace dvk

#endif
