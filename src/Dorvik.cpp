// Weighted sums of elliptical, normalised Gaussian spots, called from R.
// DVK_add_spot and DVK_PBR are the plain .C interface; the R functions go
// through DVK_points_call and DVK_grid_call, which allocate their results
// once, look for interrupts and report progress.  R finds every entry
// point by name; nothing is registered.

#ifdef __FAST_MATH__
#error "Dorvik must not be built with -ffast-math: it relies on IEEE 754 semantics"
#endif

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R.h>
#include <Rinternals.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <algorithm>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

#include "spot_math.h"
#include "cell_mass.h"
#include "grid_job.h"
#include "point_job.h"
#include "nan_order.h"
#include "lattice.h"

extern "C" void DVK_add_spot(const int *n_points, const double *point_x,
                             const double *point_y, const double *spot_x,
                             const double *spot_y, const double *spot_fwhm_x,
                             const double *spot_fwhm_y,
                             const double *spot_weight, double *result)
{
    dvk::add_spot_points(*n_points, point_x, point_y, *spot_x, *spot_y,
                         *spot_fwhm_x, *spot_fwhm_y, *spot_weight,
                         dvk::Q_NEGLIGIBLE, result);
}

extern "C" void DVK_add_spots_tol(const int *n_spots, const double *spot_x,
                                  const double *spot_y,
                                  const double *spot_fwhm_x,
                                  const double *spot_fwhm_y,
                                  const double *spot_weight,
                                  const int *n_points, const double *point_x,
                                  const double *point_y, const double *tol,
                                  double *result)
{
    const int m = *n_spots, n = *n_points;
    const double cut = dvk::cut_for(*tol);

    for (int j = 0; j < m; ++j)
        dvk::add_spot_points(n, point_x, point_y, spot_x[j], spot_y[j],
                             spot_fwhm_x[j], spot_fwhm_y[j], spot_weight[j],
                             cut, result);
}

extern "C" void DVK_add_spots(const int *n_spots, const double *spot_x,
                              const double *spot_y, const double *spot_fwhm_x,
                              const double *spot_fwhm_y,
                              const double *spot_weight, const int *n_points,
                              const double *point_x, const double *point_y,
                              double *result)
{
    const double tol = 0.0;
    DVK_add_spots_tol(n_spots, spot_x, spot_y, spot_fwhm_x, spot_fwhm_y,
                      spot_weight, n_points, point_x, point_y, &tol, result);
}

extern "C" void DVK_PBR(const int *n_spots, const double *spot_x,
                        const double *spot_y, const double *spot_fwhm_x,
                        const double *spot_fwhm_y, const double *spot_weight,
                        const int *n_points, const double *point_x,
                        const double *point_y, double *result)
{
    const int n = *n_points;

    for (int i = 0; i < n; ++i)
        result[i] = 0.0;
    DVK_add_spots(n_spots, spot_x, spot_y, spot_fwhm_x, spot_fwhm_y,
                  spot_weight, n_points, point_x, point_y, result);
}

namespace {

// A point job over the caller's arrays; iwork and dwork may be null, and
// so may heights and positive with one layer.  Layer l of the values
// starts at result + l * n.
void point_job_over(dvk::PointJob *job, const dvk::SpotList &spots, int n,
                    const double *point_x, const double *point_y, double cut,
                    int *iwork, double *dwork, double *heights,
                    unsigned char *positive, double *result)
{
    job->spots = spots;
    job->n_points = n;
    job->point_x = point_x, job->point_y = point_y;
    job->cut = cut;
    job->iwork = iwork, job->dwork = dwork;
    job->heights = heights, job->positive = positive;
    job->result = result;
    job->result_ld = n;
    dvk::point_job_init(job);
}

}  // namespace

extern "C" void DVK_points_work(const int *n_points, int *n_int, int *n_double)
{
    const int n = *n_points;
    *n_int = static_cast<int>(dvk::index_int_size(n));
    *n_double = static_cast<int>(dvk::index_double_size(n));
}

extern "C" void DVK_add_spots_indexed(const int *n_spots, const double *spot_x,
                                      const double *spot_y,
                                      const double *spot_fwhm_x,
                                      const double *spot_fwhm_y,
                                      const double *spot_weight,
                                      const int *n_points, const double *point_x,
                                      const double *point_y, const double *tol,
                                      int *iwork, double *dwork, double *result,
                                      int *n_indexed, const int *n_iwork,
                                      const int *n_dwork)
{
    const int m = *n_spots, n = *n_points;
    // A workspace shorter than the index may write is refused before any
    // value is touched: the caller's lengths are all there is to go by.
    if (iwork && dwork &&
        (*n_iwork < dvk::index_int_size(n) || *n_dwork < dvk::index_double_size(n))) {
        *n_indexed = -1;
        return;
    }
    *n_indexed = 0;
    if (n <= 0) return;
    const dvk::SpotList spots = {m > 0 ? m : 0, spot_x, spot_y, spot_fwhm_x, spot_fwhm_y,
                                 spot_weight};
    dvk::PointJob job;
    point_job_over(&job, spots, n, point_x, point_y, dvk::cut_for(*tol), iwork, dwork,
                   nullptr, nullptr, result);
    while (!dvk::point_job_step(&job, 1L << 30)) {
    }
    *n_indexed = job.indexed;
}

namespace {

// The doubles of work a grid of n_x by n_y nodes needs in a mode: the axis
// terms, and the cells of the integrated mode; 0 where nothing is
// computed.
std::ptrdiff_t grid_work_need(int n_x, int n_y, int mode)
{
    if (n_x <= 0 || n_y <= 0) return 0;
    if (mode == dvk::GRID_INTEGRATE && (n_x < 2 || n_y < 2)) return 0;
    return dvk::grid_space_layout(n_x, n_y, mode, 0, nullptr, nullptr);
}

int grid_mode(int mode)
{
    return mode == dvk::GRID_INTEGRATE || mode == dvk::GRID_FAST ? mode : dvk::GRID_EXACT;
}

// DVK_render_grid over the caller's workspace of n_work doubles: the axis
// terms and cells first, and, with tiles, up to a batch's worth of what
// they leave for the tile space.  The result does not depend on how much
// that is.  A workspace too short for the terms is refused before
// anything is written.
void render_grid(const int *n_spots, const double *spot_x,
                 const double *spot_y, const double *spot_fwhm_x,
                 const double *spot_fwhm_y, const double *spot_weight,
                 const int *n_x, const double *grid_x, const int *n_y,
                 const double *grid_y, const int *mode, const double *tol,
                 double *work, bool tiles, double *result, double n_work,
                 int *status)
{
    const int m = *n_spots, nx = *n_x, ny = *n_y, kind = grid_mode(*mode);
    const std::ptrdiff_t need = grid_work_need(nx, ny, kind);
    if (!(n_work >= static_cast<double>(need))) {
        *status = -1;
        return;
    }
    *status = 0;
    if (nx <= 0 || ny <= 0)
        return;
    if (kind == dvk::GRID_INTEGRATE && (nx < 2 || ny < 2)) {
        const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(nx) * ny;
        for (std::ptrdiff_t k = 0; k < n; ++k)
            result[k] = NAN;
        return;
    }
    std::ptrdiff_t tile_n = 0;
    if (tiles && kind == dvk::GRID_FAST && m > 0) {
        const double most = static_cast<double>(dvk::grid_tile_size(nx, ny, m));
        const double left = n_work - static_cast<double>(need);
        tile_n = static_cast<std::ptrdiff_t>(left < most ? left : most);
    }
    const dvk::SpotList spots = {m > 0 ? m : 0, spot_x, spot_y, spot_fwhm_x,
                                 spot_fwhm_y, spot_weight};
    dvk::GridJob job;
    dvk::grid_job_make(&job, spots, nx, grid_x, ny, grid_y, 0, ny, kind, *tol, work,
                       tile_n, result);
    while (!dvk::grid_job_step(&job, 1L << 30)) {
    }
}

}  // namespace

extern "C" void DVK_grid_work(const int *n_x, const int *n_y, const int *mode,
                              double *n_work)
{
    *n_work = static_cast<double>(grid_work_need(*n_x, *n_y, grid_mode(*mode)));
}

extern "C" void DVK_render_grid(const int *n_spots, const double *spot_x,
                                const double *spot_y,
                                const double *spot_fwhm_x,
                                const double *spot_fwhm_y,
                                const double *spot_weight, const int *n_x,
                                const double *grid_x, const int *n_y,
                                const double *grid_y, const int *mode,
                                const double *tol, double *work,
                                double *result, const double *n_work,
                                int *status)
{
    render_grid(n_spots, spot_x, spot_y, spot_fwhm_x, spot_fwhm_y, spot_weight,
                n_x, grid_x, n_y, grid_y, mode, tol, work, true, result, *n_work,
                status);
}

extern "C" void DVK_sum_grid(const int *n_spots, const double *spot_x,
                             const double *spot_y, const double *spot_fwhm_x,
                             const double *spot_fwhm_y,
                             const double *spot_weight, const int *n_x,
                             const double *grid_x, const int *n_y,
                             const double *grid_y, const int *exact,
                             double *work, double *result, const double *n_work,
                             int *status)
{
    const int mode = *exact != 0 ? dvk::GRID_EXACT : dvk::GRID_FAST;
    const double tol = 0.0;
    render_grid(n_spots, spot_x, spot_y, spot_fwhm_x, spot_fwhm_y, spot_weight,
                n_x, grid_x, n_y, grid_y, &mode, &tol, work, false, result, *n_work,
                status);
}

// The .Call interface.  Between steps of bounded work (a few milliseconds)
// the loop lets R handle an interrupt and, now and then, calls the
// progress function.  R_CheckUserInterrupt and an erring progress function
// leave by a long jump; only plain data lives in these frames and in the
// finished steps, so nothing is skipped that needed destroying, and what
// was allocated belongs to R's heap and is collected.
namespace {

using dvk::STEP_BUDGET;

struct Progress {
    SEXP fn;  // a function of the fraction done, or R_NilValue
    std::chrono::steady_clock::time_point last;
    std::chrono::duration<double> interval;
};

// The function is called at most every `interval` seconds, its attribute
// of that name, by default 0.1, so that short calls never call it.
void progress_init(Progress *p, SEXP fn)
{
    p->fn = Rf_isFunction(fn) ? fn : R_NilValue;
    p->last = std::chrono::steady_clock::now();
    double seconds = 0.1;
    if (p->fn != R_NilValue) {
        SEXP every = Rf_getAttrib(fn, Rf_install("interval"));
        if (TYPEOF(every) == REALSXP && XLENGTH(every) == 1 && REAL(every)[0] >= 0.0)
            seconds = REAL(every)[0];
    }
    p->interval = std::chrono::duration<double>(seconds);
}

void progress_tick(Progress *p, double fraction)
{
    if (p->fn == R_NilValue) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - p->last < p->interval) return;
    p->last = now;
    SEXP done = PROTECT(Rf_ScalarReal(fraction));
    SEXP call = PROTECT(Rf_lang2(p->fn, done));
    Rf_eval(call, R_GlobalEnv);
    UNPROTECT(2);
}

// The five spot columns, checked for type and length.  The weights may
// be a double matrix of one row per spot and a column per layer:
// *layers is then its columns and *matrix is true; a vector is one layer.
void spot_columns(SEXP spots, int *m, const double *col[5], int *layers, bool *matrix)
{
    if (TYPEOF(spots) != VECSXP || XLENGTH(spots) != 5)
        Rf_error("spots must be a list of five double vectors");
    const R_xlen_t n = XLENGTH(VECTOR_ELT(spots, 0));
    for (int k = 0; k < 4; ++k) {
        SEXP v = VECTOR_ELT(spots, k);
        if (TYPEOF(v) != REALSXP || XLENGTH(v) != n)
            Rf_error("spots must be a list of five double vectors of one length");
    }
    // Before REAL(), which would expand a compact sequence.
    if (n > INT_MAX) Rf_error("too many spots");
    SEXP w = VECTOR_ELT(spots, 4);
    SEXP dim = Rf_getAttrib(w, R_DimSymbol);
    *matrix = dim != R_NilValue;
    *layers = 1;
    if (TYPEOF(w) != REALSXP)
        Rf_error("the weights of spots must be a double vector or matrix");
    if (*matrix) {
        if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
            Rf_error("the weights of spots must be a vector or a matrix, not an array");
        if (INTEGER(dim)[0] != n)
            Rf_error("the weights of spots must have one row per spot");
        if (INTEGER(dim)[1] < 1)
            Rf_error("the weights of spots must have at least one column");
        *layers = INTEGER(dim)[1];
    } else if (XLENGTH(w) != n) {
        Rf_error("spots must be a list of five double vectors of one length");
    }
    for (int k = 0; k < 5; ++k) col[k] = REAL(VECTOR_ELT(spots, k));
    *m = static_cast<int>(n);
}

// The spots over their five columns, as spot_columns() checks them, each
// layer of weights a column of n; *matrix as spot_columns() sets it.
dvk::SpotList spot_list(SEXP spots, bool *matrix)
{
    int m, layers;
    const double *col[5];
    spot_columns(spots, &m, col, &layers, matrix);
    dvk::SpotList list = {m, col[0], col[1], col[2], col[3], col[4]};
    list.layers = layers;
    list.weight_ld = m;
    return list;
}

// A fresh result is first touched page by page, and on a large grid the
// faults cost more than the spots: 2048 x 2048 nodes in eight layers took
// 0.20 s with no spots, 0.07 to 0.13 s in huge pages.  So the whole huge pages
// within it are asked for where the system takes such advice; it changes
// no value, and a refusal changes nothing.
void prefer_huge_pages(double *p, std::ptrdiff_t n)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t huge = static_cast<std::uintptr_t>(1) << 21;
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t lo = (a + huge - 1) & ~(huge - 1);
    const std::uintptr_t hi = (a + static_cast<std::uintptr_t>(n) * sizeof(double)) & ~(huge - 1);
    if (hi > lo) madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

// Refuses `layers` columns of n values each where their count could not
// be allocated or addressed.
void check_layers(double n, int layers, const char *what)
{
    const double limit = static_cast<double>(R_XLEN_T_MAX) / 2.0;
    if (n * layers > limit || n * layers * sizeof(double) > static_cast<double>(SIZE_MAX) / 2.0)
        Rf_error("too many %s for %d layers", what, layers);
}

// Layer l of a list of spots, as a list of one layer.
dvk::SpotList layer_list(const dvk::SpotList &s, int l)
{
    dvk::SpotList one = s;
    one.weight = s.weight + l * s.weight_ld;
    one.layers = 1;
    one.weight_ld = 0;
    return one;
}

double scalar_tol(SEXP tol)
{
    if (TYPEOF(tol) != REALSXP || XLENGTH(tol) != 1 || !(REAL(tol)[0] >= 0.0) ||
        !(REAL(tol)[0] < 1.0))
        Rf_error("tol must be one number in [0, 1)");
    return REAL(tol)[0];
}

}  // namespace

// The spots at the points (px[i], py[i]): summed from +0, or added onto a
// copy of values when values is not NULL.  With a matrix of weights, an
// n by K matrix, one column per layer, and values one too.
extern "C" SEXP DVK_points_call(SEXP spots, SEXP px, SEXP py, SEXP values,
                                SEXP tol, SEXP progress)
{
    bool layered;
    const dvk::SpotList all = spot_list(spots, &layered);
    const int m = all.n, k = all.layers;
    // The coordinates: two double vectors, or two columns of a double
    // matrix (py then holds their 0-based indices), read where they lie.
    const double *point_x, *point_y;
    R_xlen_t n;
    if (TYPEOF(py) == INTSXP) {
        SEXP dim = Rf_getAttrib(px, R_DimSymbol);
        if (TYPEOF(px) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
            XLENGTH(py) != 2)
            Rf_error("px must be a double matrix when py gives two of its columns");
        const int rows = INTEGER(dim)[0], columns = INTEGER(dim)[1];
        const int cx = INTEGER(py)[0], cy = INTEGER(py)[1];
        if (cx < 0 || cx >= columns || cy < 0 || cy >= columns)
            Rf_error("py must give two columns of px");
        n = rows;
        point_x = REAL(px) + static_cast<R_xlen_t>(rows) * cx;
        point_y = REAL(px) + static_cast<R_xlen_t>(rows) * cy;
    } else {
        if (TYPEOF(px) != REALSXP || TYPEOF(py) != REALSXP ||
            XLENGTH(px) != XLENGTH(py))
            Rf_error("px and py must be double vectors of one length");
        n = XLENGTH(px);
        // Before REAL(), which would expand a compact sequence.
        if (n > INT_MAX) Rf_error("too many points");
        point_x = REAL(px);
        point_y = REAL(py);
    }
    check_layers(static_cast<double>(n), k, "points");
    const R_xlen_t total = n * k;
    if (values != R_NilValue) {
        // With layers, an n by k matrix; with one, a vector will do.
        SEXP dim = Rf_getAttrib(values, R_DimSymbol);
        const bool fits =
            TYPEOF(values) == REALSXP && XLENGTH(values) == total &&
            (!layered || (dim == R_NilValue && k == 1) ||
             (TYPEOF(dim) == INTSXP && XLENGTH(dim) == 2 && INTEGER(dim)[0] == n &&
              INTEGER(dim)[1] == k));
        if (!fits) {
            if (layered)
                Rf_error("values must be a double matrix with one row per point and "
                         "one column per layer of weights");
            Rf_error("values must be a double vector with one value per point");
        }
    }
    SEXP result = PROTECT(layered ? Rf_allocMatrix(REALSXP, static_cast<int>(n), k)
                                  : Rf_allocVector(REALSXP, n));
    double *r = REAL(result);
    if (values == R_NilValue) {
        for (R_xlen_t i = 0; i < total; ++i) r[i] = 0.0;
    } else {
        const double *v = REAL(values);
        for (R_xlen_t i = 0; i < total; ++i) r[i] = v[i];
    }

    const int count = static_cast<int>(n);
    const double cut = dvk::cut_for(scalar_tol(tol));
    // The index's workspace comes from R, and only where it might pay.
    int *iwork = nullptr;
    double *dwork = nullptr;
    if (dvk::index_may_pay(m, dvk::index_chunk(count))) {
        iwork = reinterpret_cast<int *>(
            R_alloc(static_cast<std::size_t>(dvk::index_int_size(count)), sizeof(int)));
        dwork = reinterpret_cast<double *>(
            R_alloc(static_cast<std::size_t>(dvk::index_double_size(count)), sizeof(double)));
    }
    // Each layer's heights and zero terms, and its flag for the index.
    double *heights = nullptr;
    unsigned char *positive = nullptr;
    if (k > 1) {
        heights = reinterpret_cast<double *>(
            R_alloc(2 * static_cast<std::size_t>(k), sizeof(double)));
        positive = reinterpret_cast<unsigned char *>(R_alloc(static_cast<std::size_t>(k), 1));
    }
    dvk::PointJob job;
    point_job_over(&job, all, count, point_x, point_y, cut, iwork, dwork, heights,
                   positive, r);
    Progress p;
    progress_init(&p, progress);
    while (!dvk::point_job_step(&job, STEP_BUDGET)) {
        R_CheckUserInterrupt();
        progress_tick(&p, dvk::point_job_fraction(&job));
    }
    // Each layer's NaNs as a call with its weights alone settles them.
    int *spoiling = nullptr;
    for (int l = 0; l < k; ++l) {
        double *const column = r + static_cast<R_xlen_t>(l) * n;
        if (!dvk::any_nan(column, n)) continue;
        if (!spoiling) spoiling = reinterpret_cast<int *>(R_alloc(m > 0 ? m : 1, sizeof(int)));
        dvk::settle_nan_points(layer_list(all, l), count, point_x, point_y, cut,
                               spoiling, column);
    }
    UNPROTECT(1);
    return result;
}

namespace {

// The spots of a grid call split between the lattice and the direct path.
// Spots of one width pair go through the lattice together where it is
// predicted to pay; which groups do is decided on the whole grid, so that
// every block of columns takes the same path and sums each node alike.
// The direct path gets the other spots, in index order; each chosen group
// adds onto its result afterwards, in increasing order of the pair.
struct GridSplit {
    dvk::SpotList direct;
    int n_lattice;   // spots in the chosen groups
    int *order;      // their indices, group by group, each in index order
    int n_groups;
    int *group_end;  // end of each group in order
};

// Whether every spot is a candidate (finite centres and weights in every
// layer, positive, finite widths: the lattice's preconditions, and what
// the R side checks before it warns of degenerate spots, through
// DVK_spots_sound), and if same_widths, all of the first spot's widths.
// One pass per column, without a branch per spot, so that it runs in
// vector lanes.  The rest keep the direct path, where the arithmetic
// decides what they give.
bool all_candidates(const dvk::SpotList &s, bool same_widths)
{
    const int m = s.n;
    const double fx0 = m > 0 ? s.fwhm_x[0] : 1.0, fy0 = m > 0 ? s.fwhm_y[0] : 1.0;
    int bad = !dvk::all_finite(s.x, m) | !dvk::all_finite(s.y, m);
    if (same_widths) {
        bad |= !(fx0 > 0.0 && fx0 <= DBL_MAX && fy0 > 0.0 && fy0 <= DBL_MAX);
        for (int j = 0; j < m; ++j) bad |= (s.fwhm_x[j] != fx0) | (s.fwhm_y[j] != fy0);
    } else {
        for (int j = 0; j < m; ++j)
            bad |= !(s.fwhm_x[j] > 0.0) | !(s.fwhm_x[j] <= DBL_MAX) | !(s.fwhm_y[j] > 0.0) |
                   !(s.fwhm_y[j] <= DBL_MAX);
    }
    for (int l = 0; l < s.layers; ++l) bad |= !dvk::all_finite(s.weight + l * s.weight_ld, m);
    return !bad;
}

// Whether spot j is a candidate: the same test on it alone.
inline bool lattice_candidate(const dvk::SpotList &s, int j)
{
    dvk::SpotList one = s;
    one.n = 1;
    one.x += j, one.y += j, one.fwhm_x += j, one.fwhm_y += j, one.weight += j;
    return all_candidates(one, false);
}

// The lattice candidates whose width pair has `least` spots or more and
// spots enough that the lattice may pay (may_pay(count, first spot of the
// pair)), into order in index order; returns how many.  The pairs are
// counted in a hash table of R's memory, by open addressing, in one pass
// over the spots.
template <typename MayPay>
int pairs_that_may_pay(const dvk::SpotList &all, MayPay may_pay, int least, int *order)
{
    const int m = all.n;
    const double *fx = all.fwhm_x, *fy = all.fwhm_y;
    // Candidates of one width pair, as on density maps, need no table.
    if (m > 0 && all_candidates(all, true)) {
        if (m < least || !may_pay(m, 0)) return 0;
        for (int j = 0; j < m; ++j) order[j] = j;
        return m;
    }
    std::size_t slots = 1;
    while (slots < 2 * static_cast<std::size_t>(m)) slots <<= 1;
    int *first = reinterpret_cast<int *>(R_alloc(slots, sizeof(int)));
    int *count = reinterpret_cast<int *>(R_alloc(slots, sizeof(int)));
    int *slot_of = reinterpret_cast<int *>(R_alloc(m, sizeof(int)));
    for (std::size_t k = 0; k < slots; ++k) first[k] = -1;
    auto hash = [](double a, double b) {
        std::uint64_t u, v;
        std::memcpy(&u, &a, sizeof u);
        std::memcpy(&v, &b, sizeof v);
        std::uint64_t h = u * 0x9E3779B97F4A7C15ULL ^ (v + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
        return h ^ (h >> 29);
    };
    for (int j = 0; j < m; ++j) {
        if ((j & 0xFFFFF) == 0xFFFFF) R_CheckUserInterrupt();
        slot_of[j] = -1;
        if (!lattice_candidate(all, j)) continue;
        std::size_t k = hash(fx[j], fy[j]) & (slots - 1);
        while (first[k] >= 0 && !(fx[first[k]] == fx[j] && fy[first[k]] == fy[j]))
            k = (k + 1) & (slots - 1);
        if (first[k] < 0) first[k] = j, count[k] = 0;
        ++count[k];
        slot_of[j] = static_cast<int>(k);
    }
    // A pair that may pay is marked by a negative count.
    for (std::size_t k = 0; k < slots; ++k)
        if (first[k] >= 0 && count[k] >= least && may_pay(count[k], first[k])) count[k] = -1;
    int n = 0;
    for (int j = 0; j < m; ++j)
        if (slot_of[j] >= 0 && count[slot_of[j]] < 0) order[n++] = j;
    return n;
}

// With `every`, each width pair of the candidates takes the lattice
// whatever it would cost (DVK_lattice_call's spots are all candidates),
// and a pair it cannot take is an error; predicted, where not null, then
// sums the predicted costs of the groups, lattice and direct.
void split_for_lattice(const dvk::SpotList &all, int kind, double tol, int nx,
                       const double *x, int full_ny, const double *y, GridSplit *split,
                       bool every = false, double *predicted = nullptr)
{
    const int m = all.n;
    split->direct = all;
    split->n_lattice = 0;
    split->n_groups = 0;
    if (kind == dvk::GRID_EXACT || m == 0 || (!every && !(tol >= dvk::LATTICE_TOL_MIN)))
        return;
    const bool cells = kind == dvk::GRID_INTEGRATE;
    const double cut = dvk::cut_for(tol);
    const double reach = cells ? dvk::mass_reach(tol, cut) : std::sqrt(cut);
    const double step_x = nx > 1 ? (x[nx - 1] - x[0]) / (nx - 1) : 1.0;
    const double step_y = full_ny > 1 ? (y[full_ny - 1] - y[0]) / (full_ny - 1) : 1.0;
    const double *fx = all.fwhm_x, *fy = all.fwhm_y;
    // A lattice costs at least its kernel values along both axes, so
    // groups whose direct cost is below that are not even planned.
    const double least_ns = dvk::LATTICE_GAIN * dvk::LATTICE_NS_KERNEL * (nx + full_ny);
    // The whole test, once per width pair as its spots are counted, so
    // that spots of several widths none of which pays cost no sort.
    auto may_pay = [&](int size, int j) {
        if (every) return true;
        const double sigma_x = fx[j] / dvk::FWHM_PER_SIGMA, sigma_y = fy[j] / dvk::FWHM_PER_SIGMA;
        const double direct_ns =
            dvk::direct_cost(size, sigma_x, sigma_y, nx, full_ny, step_x, step_y, reach);
        dvk::LatticePlan plan;
        return direct_ns >= least_ns &&
               dvk::lattice_plan(&plan, sigma_x, sigma_y, size, nx, x, full_ny, y, 0, full_ny,
                                 cells, tol) &&
               dvk::lattice_pays(&plan, size, tol, direct_ns);
    };
    // The candidates of width pairs with spots enough for that, found by
    // counting the spots of each pair in one pass, so that spots whose
    // widths vary from one to the next cost no sort.
    int *order = reinterpret_cast<int *>(R_alloc(m, sizeof(int)));
    int n = pairs_that_may_pay(all, may_pay, every ? 1 : 2, order);
    if (n == 0) return;
    // One width pair, as on density maps, needs no sort: order is in index
    // order already.
    bool one_pair = true;
    for (int k = 1; k < n && one_pair; ++k)
        one_pair = fx[order[k]] == fx[order[0]] && fy[order[k]] == fy[order[0]];
    if (!one_pair) std::sort(order, order + n, [fx, fy](int a, int b) {
        if (fx[a] != fx[b]) return fx[a] < fx[b];
        if (fy[a] != fy[b]) return fy[a] < fy[b];
        return a < b;
    });
    int *group_end = reinterpret_cast<int *>(R_alloc(n, sizeof(int)));
    char *chosen = reinterpret_cast<char *>(R_alloc(m, 1));
    for (int j = 0; j < m; ++j) chosen[j] = 0;
    // Chosen groups move to the front of order, in their order.
    int kept = 0, groups = 0;
    for (int g0 = 0; g0 < n;) {
        int g1 = g0 + 1;
        while (g1 < n && fx[order[g1]] == fx[order[g0]] && fy[order[g1]] == fy[order[g0]]) ++g1;
        const int size = g1 - g0;
        const double sigma_x = fx[order[g0]] / dvk::FWHM_PER_SIGMA;
        const double sigma_y = fy[order[g0]] / dvk::FWHM_PER_SIGMA;
        const double direct_ns =
            dvk::direct_cost(size, sigma_x, sigma_y, nx, full_ny, step_x, step_y, reach);
        dvk::LatticePlan plan;
        const bool planned = (every || direct_ns >= least_ns) &&
                             dvk::lattice_plan(&plan, sigma_x, sigma_y, size, nx, x, full_ny, y,
                                               0, full_ny, cells, tol);
        if (every && !planned)
            Rf_error("the lattice cannot take spots of widths %g, %g on this grid",
                     fx[order[g0]], fy[order[g0]]);
        if (planned && (every || dvk::lattice_pays(&plan, size, tol, direct_ns))) {
            if (predicted) {
                predicted[0] += dvk::lattice_cost(&plan, size);
                predicted[1] += direct_ns;
            }
            for (int k = g0; k < g1; ++k) {
                chosen[order[k]] = 1;
                order[kept++] = order[k];
            }
            group_end[groups++] = kept;
        }
        g0 = g1;
    }
    if (kept == 0) return;
    split->order = order;
    split->n_lattice = kept;
    split->group_end = group_end;
    split->n_groups = groups;
    // The direct path's spots, copied in index order.
    const int rest = m - kept, layers = all.layers;
    const std::ptrdiff_t r_n = rest;
    double *cols = reinterpret_cast<double *>(
        R_alloc(static_cast<std::size_t>(rest > 0 ? rest : 1) * (4 + layers), sizeof(double)));
    double *dx = cols, *dy = cols + r_n, *dfx = cols + 2 * r_n, *dfy = cols + 3 * r_n,
           *dw = cols + 4 * r_n;
    int r = 0;
    for (int j = 0; j < m; ++j) {
        if (chosen[j]) continue;
        dx[r] = all.x[j], dy[r] = all.y[j], dfx[r] = fx[j], dfy[r] = fy[j];
        for (int l = 0; l < layers; ++l) dw[r + l * r_n] = all.weight[j + l * all.weight_ld];
        ++r;
    }
    dvk::SpotList d = all;
    d.n = rest;
    d.x = dx, d.y = dy, d.fwhm_x = dfx, d.fwhm_y = dfy, d.weight = dw;
    d.weight_ld = r_n;
    split->direct = d;
}

// The direct spots of the fast mode in the order of their centres: by
// cells of CACHE_CELL by CACHE_CELL nodes, rows of cells along y and cells
// along x within a row, and in index order within a cell.  Consecutive
// spots then write to nearby columns of z, which keeps them in cache:
// localisations of FWHM 1.5 to 4 took 0.046, 0.29 and 1.80 s in spot
// order and take 0.032, 0.15 and 0.84 s in this one, 50,000 on 1024 x
// 1024, 200,000 on 2048 x 2048 and 1e6 on 4096 x 4096.  The cells come from the whole axes, so the order is a function
// of the spots and the grid alone: any block of columns, given the spots
// that reach it in index order, sums each node in the same order.  Spots
// beyond the grid take its outer cells, and spots with a NaN centre come
// last.  A counting sort: one pass to count, one to place, each looking
// for interrupts.
constexpr int CACHE_CELL = 32;

int cache_cell(double v, double lo, double width, int n)
{
    const double c = std::floor((v - lo) / width);
    return c < 0.0 ? 0 : c >= n - 1 ? n - 1 : static_cast<int>(c);
}

void order_for_cache(dvk::SpotList *s, int nx, const double *x, int full_ny, const double *y)
{
    const int m = s->n, layers = s->layers;
    if (m < 2) return;
    const int ncx = nx / CACHE_CELL + 1, ncy = full_ny / CACHE_CELL + 1;
    const double wx = nx > 1 ? CACHE_CELL * (x[nx - 1] - x[0]) / (nx - 1) : 1.0;
    const double wy = full_ny > 1 ? CACHE_CELL * (y[full_ny - 1] - y[0]) / (full_ny - 1) : 1.0;
    const std::size_t cells = static_cast<std::size_t>(ncx) * ncy + 1;  // the last: NaN
    int *key = reinterpret_cast<int *>(R_alloc(m, sizeof(int)));
    int *start = reinterpret_cast<int *>(R_alloc(cells + 1, sizeof(int)));
    for (std::size_t c = 0; c <= cells; ++c) start[c] = 0;
    for (int j = 0; j < m; ++j) {
        if ((j & 0xFFFFF) == 0xFFFFF) R_CheckUserInterrupt();
        const double px = s->x[j], py = s->y[j];
        key[j] = px != px || py != py
                     ? static_cast<int>(cells - 1)
                     : cache_cell(py, y[0], wy, ncy) * ncx + cache_cell(px, x[0], wx, ncx);
        ++start[key[j] + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
    const std::ptrdiff_t n = m;
    double *cols = reinterpret_cast<double *>(
        R_alloc(static_cast<std::size_t>(m) * (4 + layers), sizeof(double)));
    double *ox = cols, *oy = cols + n, *ofx = cols + 2 * n, *ofy = cols + 3 * n,
           *ow = cols + 4 * n;
    for (int j = 0; j < m; ++j) {
        if ((j & 0xFFFFF) == 0xFFFFF) R_CheckUserInterrupt();
        const int k = start[key[j]]++;
        ox[k] = s->x[j], oy[k] = s->y[j], ofx[k] = s->fwhm_x[j], ofy[k] = s->fwhm_y[j];
        for (int l = 0; l < layers; ++l) ow[k + l * n] = s->weight[j + l * s->weight_ld];
    }
    s->x = ox, s->y = oy, s->fwhm_x = ofx, s->fwhm_y = ofy, s->weight = ow;
    s->weight_ld = n;
}

// The chosen groups onto columns [from, from + ny) of each layer's plane,
// each group's spots in lattice_order()'s order, which depends on the
// spots and the whole grid alone.
void render_lattice(const dvk::SpotList &all, const GridSplit &split, int kind, double tol,
                    int nx, const double *x, int full_ny, const double *y, int from, int ny,
                    double *z)
{
    if (split.n_groups == 0) return;
    const bool cells = kind == dvk::GRID_INTEGRATE;
    const std::ptrdiff_t plane = static_cast<std::ptrdiff_t>(nx) * ny;
    const int layers = all.layers;
    double *gather = reinterpret_cast<double *>(
        R_alloc((2 + layers) * static_cast<std::size_t>(split.n_lattice), sizeof(double)));
    int *key = reinterpret_cast<int *>(R_alloc(split.n_lattice, sizeof(int)));
    int g0 = 0;
    for (int g = 0; g < split.n_groups; ++g) {
        const int g1 = split.group_end[g], n = g1 - g0;
        const int first = split.order[g0];
        dvk::LatticePlan plan;
        if (!dvk::lattice_plan(&plan, all.fwhm_x[first] / dvk::FWHM_PER_SIGMA,
                               all.fwhm_y[first] / dvk::FWHM_PER_SIGMA, n, nx, x, full_ny, y,
                               from, ny, cells, tol))
            Rf_error("a lattice planned on the whole grid refused a block of it");
        double *const px = gather, *const py = gather + n, *const pw = gather + 2 * n;
        void *vmax = vmaxget();
        int *start = reinterpret_cast<int *>(R_alloc(
            static_cast<std::size_t>(dvk::lattice_order_keys(&plan)) + 1, sizeof(int)));
        dvk::lattice_order(&plan, n, split.order + g0, all.x, all.y, all.weight, all.weight_ld,
                           layers, key, start, px, py, pw);
        // Up to LATTICE_LAYERS layers in one pass over the spots, on a
        // lattice of as many values an entry.
        const int most = layers < dvk::LATTICE_LAYERS ? layers : dvk::LATTICE_LAYERS;
        double *work = reinterpret_cast<double *>(R_alloc(
            static_cast<std::size_t>(dvk::lattice_work_size(&plan, most)), sizeof(double)));
        int *iwork = reinterpret_cast<int *>(R_alloc(
            static_cast<std::size_t>(dvk::lattice_int_size(&plan)), sizeof(int)));
        for (int l = 0; l < layers; l += most) {
            const int k = layers - l < most ? layers - l : most;
            dvk::lattice_render_layers(&plan, n, px, py, pw + static_cast<std::ptrdiff_t>(l) * n,
                                       n, k, x, y, work, iwork, z + plane * l, plane);
            R_CheckUserInterrupt();
        }
        vmaxset(vmax);
        g0 = g1;
    }
}

}  // namespace

// The spots on the grid of columns [from, to) of the axes gx and gy, as an
// nx by (to - from) matrix, or with a matrix of weights an nx by
// (to - from) by K array, one slice per layer.  mode: 0 exact, 1 fast, 2
// integrated over the cells of the whole axes.  Summed from +0, or added
// onto a copy of values (as many as the result holds) when values is not
// NULL, so that a grid can take its spots in chunks.
extern "C" SEXP DVK_grid_call(SEXP spots, SEXP gx, SEXP gy, SEXP cols,
                              SEXP mode, SEXP tol, SEXP progress, SEXP values)
{
    bool layered;
    const dvk::SpotList all = spot_list(spots, &layered);
    const int m = all.n, k = all.layers;
    if (TYPEOF(gx) != REALSXP || TYPEOF(gy) != REALSXP || XLENGTH(gx) < 1 ||
        XLENGTH(gy) < 1 || XLENGTH(gx) > INT_MAX || XLENGTH(gy) > INT_MAX)
        Rf_error("gx and gy must be non-empty double vectors");
    const int nx = static_cast<int>(XLENGTH(gx)), full_ny = static_cast<int>(XLENGTH(gy));
    // As spot_grid() has it, before anything is allocated.
    const double nodes = static_cast<double>(nx) * full_ny;
    if (nodes > INT_MAX)
        Rf_error("`x` and `y` span %.0f by %.0f = %.0f grid nodes; at most %d fit in one grid.",
                 static_cast<double>(nx), static_cast<double>(full_ny), nodes, INT_MAX);
    if (TYPEOF(cols) != INTSXP || XLENGTH(cols) != 2 || INTEGER(cols)[0] < 0 ||
        INTEGER(cols)[1] > full_ny || INTEGER(cols)[0] >= INTEGER(cols)[1])
        Rf_error("cols must be a non-empty range of columns of the grid");
    if (TYPEOF(mode) != INTSXP || XLENGTH(mode) != 1 || INTEGER(mode)[0] < 0 ||
        INTEGER(mode)[0] > 2)
        Rf_error("mode must be 0, 1 or 2");
    const int kind = INTEGER(mode)[0];
    if (kind == dvk::GRID_INTEGRATE && (nx < 2 || full_ny < 2))
        Rf_error("the integrated grid needs two nodes on each axis");
    const int from = INTEGER(cols)[0], ny = INTEGER(cols)[1] - from;
    const double t = scalar_tol(tol);
    const R_xlen_t block_values = static_cast<R_xlen_t>(nx) * ny * k;
    if (values != R_NilValue && (TYPEOF(values) != REALSXP || XLENGTH(values) != block_values))
        Rf_error("values must be NULL or a double vector with one value per node of the columns and layer");

    check_layers(static_cast<double>(nx) * ny, k, "grid nodes");
    const std::ptrdiff_t nodes_k = static_cast<std::ptrdiff_t>(nx) * ny;
    SEXP result;
    if (layered) {
        result = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(nodes_k) * k));
        SEXP dim = PROTECT(Rf_allocVector(INTSXP, 3));
        INTEGER(dim)[0] = nx, INTEGER(dim)[1] = ny, INTEGER(dim)[2] = k;
        Rf_setAttrib(result, R_DimSymbol, dim);
        UNPROTECT(2);
        PROTECT(result);
    } else {
        result = PROTECT(Rf_allocMatrix(REALSXP, nx, ny));
    }
    prefer_huge_pages(REAL(result), nodes_k * k);
    GridSplit split;
    split_for_lattice(all, kind, t, nx, REAL(gx), full_ny, REAL(gy), &split);
    if (kind == dvk::GRID_FAST) order_for_cache(&split.direct, nx, REAL(gx), full_ny, REAL(gy));
    const dvk::SpotList direct = split.direct;
    const std::ptrdiff_t tile_n = kind != dvk::GRID_EXACT && direct.n > 0
                                      ? dvk::grid_tile_size(nx, ny, direct.n) : 0;
    double *work = reinterpret_cast<double *>(R_alloc(
        static_cast<std::size_t>(dvk::grid_space_layout(nx, ny, kind, tile_n, nullptr, nullptr)),
        sizeof(double)));
    Progress p;
    progress_init(&p, progress);
    int *spoiling = nullptr;
    // A job per layer over the one workspace, each as a call with its
    // weights alone.
    dvk::GridJob *jobs = reinterpret_cast<dvk::GridJob *>(R_alloc(k, sizeof(dvk::GridJob)));
    for (int l = 0; l < k; ++l) {
        const dvk::SpotList list = layer_list(direct, l);
        double *const z = REAL(result) + nodes_k * l;
        dvk::grid_job_make(&jobs[l], list, nx, REAL(gx), full_ny, REAL(gy), from, ny, kind, t,
                           work, tile_n, z);
        if (values != R_NilValue) {
            // The job's first steps set every node to +0; the copy of the
            // layer's values takes their place.
            const double *v = REAL(values) + nodes_k * l;
            for (std::ptrdiff_t i = 0; i < nodes_k; ++i) z[i] = v[i];
            jobs[l].zeroed = nodes_k;
        }
    }
    if (k == 1) {
        while (!dvk::grid_job_step(&jobs[0], STEP_BUDGET)) {
            R_CheckUserInterrupt();
            progress_tick(&p, dvk::grid_job_fraction(&jobs[0]));
        }
    } else {
        // The spots off the tiles once for all layers.
        double *layer_work = reinterpret_cast<double *>(R_alloc(
            static_cast<std::size_t>(dvk::grid_layers_size(nx, ny, k)), sizeof(double)));
        dvk::GridLayers layers;
        dvk::grid_layers_make(&layers, jobs, k, direct, values == R_NilValue, layer_work);
        while (!dvk::grid_layers_step(&layers, STEP_BUDGET)) {
            R_CheckUserInterrupt();
            progress_tick(&p, dvk::grid_layers_fraction(&layers));
        }
    }
    render_lattice(all, split, kind, t, nx, REAL(gx), full_ny, REAL(gy), from, ny,
                   REAL(result));
    for (int l = 0; l < k; ++l) {
        const dvk::SpotList list = layer_list(all, l);
        double *const z = REAL(result) + nodes_k * l;
        // The nodes are finite, so only spoiling spots give NaN terms; where
        // there are none, no NaN needs settling and the grid is not scanned.
        if (m > 0 && dvk::any_spoiling(list) && dvk::any_nan(z, nodes_k)) {
            if (!spoiling) spoiling = reinterpret_cast<int *>(R_alloc(m, sizeof(int)));
            dvk::settle_nan_grid(list, nx, REAL(gx), ny, REAL(gy) + from, dvk::cut_for(t),
                                 spoiling, z);
        }
    }
    UNPROTECT(1);
    return result;
}

// Whether every spot is sound: finite centres and weights (every layer's),
// finite positive widths.  One pass over each column; R's range() and
// is.finite() take several passes and a copy, some 5 ms on 1e5 spots, a
// fifth of a density map's render.
extern "C" SEXP DVK_spots_sound(SEXP spots)
{
    bool layered;
    return Rf_ScalarLogical(all_candidates(spot_list(spots, &layered), false));
}

// Per layer of a field of n_x by n_y values (x fastest) and layers of
// them: the smallest and largest finite values, how many are finite, and
// the integral over the pixels, sum_i wx[i] sum_k wy[k] z[i, k], for
// print().  R would need a copy of each layer, or of blocks of it, to
// find the same; this reads the field where it lies and keeps n_x doubles.
// A K by 4 matrix; the integral is NA without wx and wy.
extern "C" SEXP DVK_field_summary(SEXP z, SEXP nx_, SEXP ny_, SEXP wx, SEXP wy)
{
    if (TYPEOF(z) != REALSXP || TYPEOF(nx_) != INTSXP || XLENGTH(nx_) != 1 ||
        TYPEOF(ny_) != INTSXP || XLENGTH(ny_) != 1)
        Rf_error("z must be a double array, nx and ny one integer each");
    const int nx = INTEGER(nx_)[0], ny = INTEGER(ny_)[0];
    const R_xlen_t plane = static_cast<R_xlen_t>(nx) * ny;
    if (nx < 1 || ny < 1 || XLENGTH(z) % plane != 0)
        Rf_error("z must hold whole layers of nx by ny values");
    const bool weighted = wx != R_NilValue;
    if (weighted && (TYPEOF(wx) != REALSXP || XLENGTH(wx) != nx ||
                     TYPEOF(wy) != REALSXP || XLENGTH(wy) != ny))
        Rf_error("wx and wy must be double vectors along the axes");
    const R_xlen_t layers = XLENGTH(z) / plane;
    if (layers > INT_MAX) Rf_error("too many layers");
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(layers), 4));
    double *o = REAL(out);
    double *row = weighted ? reinterpret_cast<double *>(R_alloc(nx, sizeof(double))) : nullptr;
    for (R_xlen_t l = 0; l < layers; ++l) {
        const double *v = REAL(z) + l * plane;
        double lo = R_PosInf, hi = R_NegInf, finite = 0.0;
        if (weighted)
            for (int i = 0; i < nx; ++i) row[i] = 0.0;
        for (int k = 0; k < ny; ++k) {
            const double *col = v + static_cast<R_xlen_t>(nx) * k;
            const double h = weighted ? REAL(wy)[k] : 0.0;
            for (int i = 0; i < nx; ++i) {
                const double c = col[i];
                if (std::isfinite(c)) {
                    finite += 1.0;
                    if (c < lo) lo = c;
                    if (c > hi) hi = c;
                }
                if (weighted) row[i] += c * h;
            }
        }
        double integral = NA_REAL;
        if (weighted) {
            integral = 0.0;
            for (int i = 0; i < nx; ++i) integral += REAL(wx)[i] * row[i];
        }
        const R_xlen_t K = layers;
        o[l] = finite > 0 ? lo : NA_REAL;
        o[l + K] = finite > 0 ? hi : NA_REAL;
        o[l + 2 * K] = finite;
        o[l + 3 * K] = integral;
    }
    UNPROTECT(1);
    return out;
}

// The lattice path alone on columns [from, to) of the grid on gx and gy,
// whatever the selector would choose: for the tests of its bound and for
// the benchmarks that set the selector's constants.  Spots are
// grouped by their exact (fwhm_x, fwhm_y) as spot_grid() groups them; the
// groups add onto the result in increasing order of the pair, each in the
// order spot_grid() spreads it.  The attribute predicted_ns: the groups'
// predicted costs on the whole grid, lattice and direct.
extern "C" SEXP DVK_lattice_call(SEXP spots, SEXP gx, SEXP gy, SEXP cols,
                                 SEXP integrate, SEXP tol)
{
    bool layered;
    const dvk::SpotList all = spot_list(spots, &layered);
    if (layered) Rf_error("the lattice takes one weight per spot");
    if (TYPEOF(gx) != REALSXP || TYPEOF(gy) != REALSXP || XLENGTH(gx) < 1 ||
        XLENGTH(gy) < 1 || XLENGTH(gx) > INT_MAX || XLENGTH(gy) > INT_MAX)
        Rf_error("gx and gy must be non-empty double vectors");
    const int nx = static_cast<int>(XLENGTH(gx)), full_ny = static_cast<int>(XLENGTH(gy));
    if (TYPEOF(cols) != INTSXP || XLENGTH(cols) != 2 || INTEGER(cols)[0] < 0 ||
        INTEGER(cols)[1] > full_ny || INTEGER(cols)[0] >= INTEGER(cols)[1])
        Rf_error("cols must be a non-empty range of columns of the grid");
    if (TYPEOF(integrate) != LGLSXP || XLENGTH(integrate) != 1 ||
        LOGICAL(integrate)[0] == NA_LOGICAL)
        Rf_error("integrate must be TRUE or FALSE");
    const bool cells = LOGICAL(integrate)[0] != 0;
    if (cells && (nx < 2 || full_ny < 2))
        Rf_error("the integrated grid needs two nodes on each axis");
    const double t = scalar_tol(tol);
    if (!all_candidates(all, false))
        Rf_error("the lattice takes finite spots of positive, finite widths only");
    const int from = INTEGER(cols)[0], ny = INTEGER(cols)[1] - from;
    const double *const x = REAL(gx), *const y = REAL(gy);

    SEXP result = PROTECT(Rf_allocMatrix(REALSXP, nx, ny));
    double *const z = REAL(result);
    for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(nx) * ny; ++k) z[k] = 0.0;
    const int kind = cells ? dvk::GRID_INTEGRATE : dvk::GRID_FAST;
    GridSplit split;
    double predicted[2] = {0.0, 0.0};
    split_for_lattice(all, kind, t, nx, x, full_ny, y, &split, true, predicted);
    render_lattice(all, split, kind, t, nx, x, full_ny, y, from, ny, z);
    SEXP cost = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(cost)[0] = predicted[0];
    REAL(cost)[1] = predicted[1];
    Rf_setAttrib(result, Rf_install("predicted_ns"), cost);
    UNPROTECT(2);
    return result;
}
