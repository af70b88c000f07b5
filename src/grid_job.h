// Spots on a grid, in steps of bounded work, so that a caller can look for
// interrupts and report progress between steps.  Included once, by
// Dorvik.cpp.
#ifndef DORVIK_GRID_JOB_H
#define DORVIK_GRID_JOB_H

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "cell_mass.h"
#include "spot_math.h"

namespace dvk {

enum GridMode { GRID_EXACT = 0, GRID_FAST = 1, GRID_INTEGRATE = 2 };

// Squared, scaled distance of grid coordinate i from c along one axis: the
// same quotient add_spot_points forms for that axis.
inline double axis_term(const double *grid, int i, double c, double var)
{
    const double d = grid[i] - c;
    return d * d / var;
}

// First index in [lo, hi) of an increasing array with v[k] >= c.
inline int lower_bound(const double *v, int lo, int hi, double c)
{
    while (lo < hi) {
        const int m = lo + (hi - lo) / 2;
        if (v[m] < c) lo = m + 1; else hi = m;
    }
    return lo;
}

// The nodes [*lo, *hi) of an increasing axis whose term is at most cut.
// The term grows monotonically with the distance from c (every operation
// in it rounds monotonically), so these nodes are contiguous and are found
// by bisection on either side of c.
inline void axis_window(int n, const double *grid, double c, double var,
                        double cut, int *lo, int *hi)
{
    const int centre = lower_bound(grid, 0, n, c);
    int a = 0, b = centre;  // first node left of c that is within reach
    while (a < b) {
        const int m = a + (b - a) / 2;
        if (axis_term(grid, m, c, var) > cut) a = m + 1; else b = m;
    }
    *lo = a;
    a = centre, b = n;  // first node right of c that is out of reach
    while (a < b) {
        const int m = a + (b - a) / 2;
        if (axis_term(grid, m, c, var) > cut) b = m; else a = m + 1;
    }
    *hi = a;
}

// The cells of nodes [from, from + n) of an axis of full_n >= 2 nodes, for
// the integrated grid: a cell reaches halfway to the neighbouring nodes,
// and as far beyond the outer nodes as the neighbouring half step.  edge
// has n + 1 entries, centre and width n.
inline void axis_cells(const double *full, int full_n, int from, int n,
                       double *edge, double *centre, double *width)
{
    for (int k = 0; k <= n; ++k) {
        const int g = from + k;  // the edge between nodes g - 1 and g
        if (g == 0)
            edge[k] = full[0] - 0.5 * (full[1] - full[0]);
        else if (g == full_n)
            edge[k] = full[g - 1] + 0.5 * (full[g - 1] - full[g - 2]);
        else
            edge[k] = 0.5 * full[g - 1] + 0.5 * full[g];
    }
    for (int k = 0; k < n; ++k) {
        centre[k] = 0.5 * edge[k] + 0.5 * edge[k + 1];
        width[k] = edge[k + 1] - edge[k];
    }
}

// The cells [*lo, *hi) that reach into (c - r, c + r).
inline void cell_window(int n, const double *edge, double c, double r,
                        int *lo, int *hi)
{
    // Cell i spans [edge[i], edge[i + 1]].
    const int first = lower_bound(edge + 1, 0, n, c - r);
    int last = lower_bound(edge, 0, n, c + r);  // first cell starting at or past c + r
    *lo = first;
    *hi = last < first ? first : last;
}

// The mean over each cell of one axis of a spot, times scale: the axis
// factor of the integrated grid.  A negative sigma reverses the sign, as a
// negative width does for a sampled spot.
inline void cell_factors(int lo, int hi, const double *centre,
                         const double *width, double c, double sigma,
                         double scale, double *factor)
{
    const double s = std::fabs(sigma);
    const double sign_scale = sigma < 0.0 ? -scale : scale;
    for (int i = lo; i < hi; ++i)
        factor[i] = sign_scale * (cell_mass((centre[i] - c) / s, width[i] / s) / width[i]);
}

// z[i, j] += fx[i] fy[j] over a window, two lanes at a time.
inline void add_outer(double *z, int n_x, int x_lo, int x_hi, int col_lo,
                      int col_hi, const double *fx, const double *fy)
{
    for (int j = col_lo; j < col_hi; ++j) {
        double *const col = z + static_cast<std::ptrdiff_t>(n_x) * j;
        const double gy = fy[j];
        const v2d g = {gy, gy};
        int i = x_lo;
        for (; x_hi - i >= 4; i += 4) {
            store2(col + i, load2(fx + i) * g + load2(col + i));
            store2(col + i + 2, load2(fx + i + 2) * g + load2(col + i + 2));
        }
        for (; i < x_hi; ++i)
            col[i] = fx[i] * gy + col[i];
    }
}

// One grid evaluation.  Plain data: a step leaves the job in a state from
// which the next step goes on, and nothing needs destroying between them.
struct GridJob {
    // Spots.
    int n_spots;
    const double *spot_x, *spot_y, *fwhm_x, *fwhm_y, *weight;
    // Nodes, x varying fastest in z.
    int n_x, n_y;
    const double *grid_x, *grid_y;
    int mode;
    double cut;    // on q, for the sampled modes
    double reach;  // in sigmas, for the integrated mode
    // Cells, for the integrated mode.
    const double *edge_x, *centre_x, *width_x, *edge_y, *centre_y, *width_y;
    // Workspace of n_x and n_y doubles: the axis terms or factors.
    double *term_x, *term_y;
    double *z;
    // Where the job stands.
    std::ptrdiff_t zeroed;  // nodes set to +0
    int spot;               // the spot in progress, or the next one
    int col;                // its next column; -1 before it is set up
    int x_lo, x_hi, y_lo, y_hi;
    bool separable;         // the spot's window holds axis factors
    double norm;
};

inline void grid_job_init(GridJob *job)
{
    job->zeroed = 0;
    job->spot = 0;
    job->col = -1;
}

// Sets up the spot in progress: its window and axis terms.  Returns the
// work it took.  Every node inside the window gets exactly what
// add_spot_points would add at that point, since q is formed from the same
// two quotients.  Outside the window the contribution is t = +0 times a
// finite norm, and adding +-0 to a sum that started at +0 (and so never
// holds -0) leaves it unchanged.  Spots with a non-finite centre, variance
// or norm could give NaN anywhere and are done on the whole grid.
inline long grid_spot_setup(GridJob *job)
{
    const int j = job->spot, n_x = job->n_x, n_y = job->n_y;
    const double x0 = job->spot_x[j], y0 = job->spot_y[j];
    double var_x, var_y, norm;
    derive(job->fwhm_x[j], job->fwhm_y[j], job->weight[j], &var_x, &var_y, &norm);
    job->norm = norm;
    job->x_lo = 0, job->x_hi = n_x, job->y_lo = 0, job->y_hi = n_y;

    if (job->mode == GRID_INTEGRATE) {
        const double sigma_x = job->fwhm_x[j] / FWHM_PER_SIGMA;
        const double sigma_y = job->fwhm_y[j] / FWHM_PER_SIGMA;
        const double w = job->weight[j];
        // The window by mass needs finite values and non-zero widths;
        // anything else is evaluated everywhere and the arithmetic decides.
        const bool windowed = std::isfinite(x0) && std::isfinite(y0) &&
                              std::isfinite(w) && std::isfinite(sigma_x) &&
                              std::isfinite(sigma_y) && sigma_x != 0.0 &&
                              sigma_y != 0.0;
        if (windowed) {
            cell_window(n_x, job->edge_x, x0, job->reach * std::fabs(sigma_x),
                        &job->x_lo, &job->x_hi);
            cell_window(n_y, job->edge_y, y0, job->reach * std::fabs(sigma_y),
                        &job->y_lo, &job->y_hi);
        }
        cell_factors(job->x_lo, job->x_hi, job->centre_x, job->width_x, x0,
                     sigma_x, 1.0, job->term_x);
        cell_factors(job->y_lo, job->y_hi, job->centre_y, job->width_y, y0,
                     sigma_y, w, job->term_y);
        job->separable = true;
        return 64 + 8L * ((job->x_hi - job->x_lo) + (job->y_hi - job->y_lo));
    }

    const bool windowed = std::isfinite(norm) && std::isfinite(x0) &&
                          std::isfinite(y0) && var_x > 0.0 && var_y > 0.0 &&
                          var_x <= DBL_MAX && var_y <= DBL_MAX;
    if (windowed) {
        axis_window(n_x, job->grid_x, x0, var_x, job->cut, &job->x_lo, &job->x_hi);
        axis_window(n_y, job->grid_y, y0, var_y, job->cut, &job->y_lo, &job->y_hi);
        if (job->x_lo >= job->x_hi) job->y_hi = job->y_lo;
    }
    double *const term_x = job->term_x, *const term_y = job->term_y;
    for (int i = job->x_lo; i < job->x_hi; ++i)
        term_x[i] = axis_term(job->grid_x, i, x0, var_x);
    for (int k = job->y_lo; k < job->y_hi; ++k)
        term_y[k] = axis_term(job->grid_y, k, y0, var_y);
    // The fast mode uses the separability exp(-(a + b) / 2) =
    // exp(-a / 2) exp(-b / 2) within the same window: the terms become the
    // factors norm exp(-a / 2) and exp(-b / 2), and each node then costs
    // one product and one sum.
    job->separable = job->mode == GRID_FAST && windowed;
    if (job->separable) {
        for (int i = job->x_lo; i < job->x_hi; ++i)
            term_x[i] = norm * std::exp(-0.5 * term_x[i]);
        for (int k = job->y_lo; k < job->y_hi; ++k)
            term_y[k] = std::exp(-0.5 * term_y[k]);
    }
    return 64 + 2L * ((job->x_hi - job->x_lo) + (job->y_hi - job->y_lo));
}

// Runs the job for about budget node updates.  Returns true when it is
// done.
inline bool grid_job_step(GridJob *job, long budget)
{
    const std::ptrdiff_t nodes = static_cast<std::ptrdiff_t>(job->n_x) * job->n_y;
    long work = 0;
    if (job->zeroed < nodes) {
        std::ptrdiff_t k = job->zeroed;
        const std::ptrdiff_t end =
            nodes - k > 4 * static_cast<std::ptrdiff_t>(budget) ? k + 4 * budget : nodes;
        for (; k < end; ++k) job->z[k] = 0.0;
        job->zeroed = end;
        return false;
    }
    while (job->spot < job->n_spots) {
        if (job->col < 0) {
            work += grid_spot_setup(job);
            job->col = job->y_lo;
        }
        const int width = job->x_hi - job->x_lo;
        int col_end = job->y_hi;
        if (width > 0) {
            const long room = budget - work > width ? (budget - work) / width : 1;
            if (room < col_end - job->col) col_end = job->col + static_cast<int>(room);
        }
        if (job->separable) {
            add_outer(job->z, job->n_x, job->x_lo, job->x_hi, job->col, col_end,
                      job->term_x, job->term_y);
        } else {
            const double norm = job->norm, cut = job->cut;
            for (int k = job->col; k < col_end; ++k) {
                double *const col = job->z + static_cast<std::ptrdiff_t>(job->n_x) * k;
                const double qy = job->term_y[k];
                for (int i = job->x_lo; i < job->x_hi; ++i) {
                    const double t = gaussian(job->term_x[i] + qy, cut);
                    col[i] = t * norm + col[i];
                }
            }
        }
        work += static_cast<long>(width) * (col_end - job->col);
        job->col = col_end;
        if (job->col >= job->y_hi) {
            job->col = -1;
            ++job->spot;
        }
        if (work >= budget) return job->spot >= job->n_spots;
    }
    return true;
}

// Workspace the grid needs, in doubles: the axis terms, and the cells for
// the integrated mode.
inline std::ptrdiff_t grid_work_size(int n_x, int n_y)
{
    return 4 * (static_cast<std::ptrdiff_t>(n_x) + n_y) + 2;
}

// Lays the job over a workspace of grid_work_size doubles.  The cells of
// the integrated mode come from the whole y axis, of which the grid covers
// columns [y_from, y_from + n_y), so that a block of columns gets exactly
// the values it has in the whole grid.  full_n_y >= 2 and n_x >= 2 there.
inline void grid_job_layout(GridJob *job, double *work, const double *full_y,
                            int full_n_y, int y_from)
{
    const int n_x = job->n_x;
    job->term_x = work;
    job->term_y = work + n_x;
    job->edge_x = job->centre_x = job->width_x = nullptr;
    job->edge_y = job->centre_y = job->width_y = nullptr;
    if (job->mode != GRID_INTEGRATE) return;
    double *ex = work + n_x + job->n_y, *cx = ex + n_x + 1, *wx = cx + n_x;
    double *ey = wx + n_x, *cy = ey + job->n_y + 1, *wy = cy + job->n_y;
    axis_cells(job->grid_x, n_x, 0, n_x, ex, cx, wx);
    axis_cells(full_y, full_n_y, y_from, job->n_y, ey, cy, wy);
    job->edge_x = ex, job->centre_x = cx, job->width_x = wx;
    job->edge_y = ey, job->centre_y = cy, job->width_y = wy;
}

}  // namespace dvk

#endif
