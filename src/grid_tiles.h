// The fast grid for wide spots: the field on a block of nodes is a sum of
// outer products of the spots' axis factors, z[i, k] += a_j(x_i) b_j(y_k),
// which is a small matrix product.  Tiles of TILE_X by TILE_Y nodes gather
// the spots whose windows reach them, and a register-blocked kernel
// accumulates each tile while it stays in cache.  Included once, by
// grid_job.h.
//
// Every node gets c = fma(a_j, b_j, c) for its wide spots j in index
// order, starting from +0, whatever the tiles, batches or column blocks:
// the kernel keeps a node's sum in one register lane through a whole run
// of spots, and a spot whose window misses a node leaves no term there (a
// zero factor makes the fused step exact).  So the result depends on the
// spots and the grid alone; it differs between machines only in whether
// the step is fused (x86-64 with AVX2 and FMA) or a rounded product and a
// rounded sum (everything else).
#ifndef DORVIK_GRID_TILES_H
#define DORVIK_GRID_TILES_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "tuning.h"

#if defined(__x86_64__) && !defined(_WIN32) && !defined(DORVIK_PORTABLE_KERNEL) && \
    (defined(__GNUC__) || defined(__clang__))
#define DORVIK_X86_KERNEL 1
#include <immintrin.h>
#endif

namespace dvk {

// Room for the largest kernel block.
constexpr int KERNEL_BUF = 16 * 12;

// Vectors of W doubles and of W 64-bit integers.
template <int W> struct Lanes {
    typedef double real __attribute__((vector_size(8 * W)));
    typedef long long mask __attribute__((vector_size(8 * W)));
    typedef unsigned long long bits __attribute__((vector_size(8 * W)));
};

// scale exp(h (grid[k] - c)^2) into out[k] for k < W, h < 0, in plain
// products and sums, so that every machine computes the same values:
// x = n log 2 + r with |r| <= 0.35, exp(r) by its Taylor series to
// r^13 / 13! (truncation below 2e-17 relative), and 2^n applied in two
// halves so that results down to the smallest subnormals round once.
// Within a few units in the last place of exp; below -746 it gives +0, as
// exp does from -745.2.  Lanes round like scalars, so W does not change a
// value.  Vectors go in and out through memory only, which keeps them out
// of the calling convention.
template <int W>
__attribute__((always_inline)) inline void gauss_lanes(const double *grid, double c,
                                                       double h, double scale,
                                                       double *out)
{
    typedef typename Lanes<W>::real V;
    typedef typename Lanes<W>::mask M;
    typedef typename Lanes<W>::bits B;
    V x;
    std::memcpy(&x, grid, sizeof x);
    x = x - c;
    x = x * x * h;
    const V zero = {};
    const V floor_x = zero - 746.0;
    const M low = (M)(x < floor_x);
    x = (V)(((M)floor_x & low) | ((M)x & ~low));
    const V shift = zero + 6755399441055744.0;  // 1.5 2^52
    const V t = x * 1.4426950408889634 + shift;
    const V n = t - shift;
    // log 2 in two parts; the first has 32 significant bits, so n times it
    // is exact for |n| < 2^21.
    V r = x - n * 0.693147180369123816490;
    r = r - n * 1.90821492927058770002e-10;
    // Estrin's scheme: four levels of products and sums instead of
    // thirteen, so that the lanes do not wait on one long chain.
    const V r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const V q0 = r + 1.0, q1 = r * (1.0 / 6.0) + 0.5;
    const V q2 = r * (1.0 / 120.0) + 1.0 / 24.0;
    const V q3 = r * (1.0 / 5040.0) + 1.0 / 720.0;
    const V q4 = r * (1.0 / 362880.0) + 1.0 / 40320.0;
    const V q5 = r * (1.0 / 39916800.0) + 1.0 / 3628800.0;
    const V q6 = r * (1.0 / 6227020800.0) + 1.0 / 479001600.0;
    const V e0 = q1 * r2 + q0, e1 = q3 * r2 + q2, e2 = q5 * r2 + q4;
    const V p = (q6 * r4 + e2) * r8 + (e1 * r4 + e0);
    // n + 2048 = t - shift + 2048 exactly, from the low bits of t; it lies
    // in [971, 2048], so halving it needs no sign.
    const B m = (B)t - ((B)shift - 2048);
    const B m1 = m >> 1, m2 = m - m1;
    const V s1 = (V)((m1 - 1) << 52), s2 = (V)((m2 - 1) << 52);
    const V e = ((p * s1) * s2) * scale;
    std::memcpy(out, &e, sizeof e);
}

// out[i] = scale exp(h (grid[i] - c)^2) for i < n, W lanes at a time.  The
// ragged end goes through the same lanes, so a value does not depend on
// where it falls, nor on which of the versions below runs.
template <int W>
__attribute__((always_inline)) inline void
gauss_axis_body(int n, const double *grid, double c, double h, double scale,
                double *out)
{
    int i = 0;
    for (; n - i >= W; i += W) gauss_lanes<W>(grid + i, c, h, scale, out + i);
    if (i < n) {
        double in[W], res[W];
        for (int k = 0; k < W; ++k) in[k] = k < n - i ? grid[i + k] : c;
        gauss_lanes<W>(in, c, h, scale, res);
        for (int k = 0; k < n - i; ++k) out[i + k] = res[k];
    }
}

// Two lanes: what SSE2 and NEON hold in one register.
inline void gauss_axis_plain(int n, const double *grid, double c, double h,
                             double scale, double *out)
{
    gauss_axis_body<2>(n, grid, c, h, scale, out);
}

#ifdef DORVIK_X86_KERNEL
// The same products and sums in wider lanes; nothing is fused here.
__attribute__((target("avx2"))) inline void
gauss_axis_avx2(int n, const double *grid, double c, double h, double scale,
                double *out)
{
    gauss_axis_body<4>(n, grid, c, h, scale, out);
}

__attribute__((target("avx512f"))) inline void
gauss_axis_avx512(int n, const double *grid, double c, double h, double scale,
                  double *out)
{
    gauss_axis_body<8>(n, grid, c, h, scale, out);
}
#endif

// The factors of a spot along one axis: scale exp(-(grid[i] - c)^2 / (2 var)).
inline void gauss_axis(int n, const double *grid, double c, double var,
                       double scale, double *out)
{
    const double h = -0.5 / var;
#ifdef DORVIK_X86_KERNEL
    if (__builtin_cpu_supports("avx512f")) {
        gauss_axis_avx512(n, grid, c, h, scale, out);
        return;
    }
    if (__builtin_cpu_supports("avx2")) {
        gauss_axis_avx2(n, grid, c, h, scale, out);
        return;
    }
#endif
    gauss_axis_plain(n, grid, c, h, scale, out);
}

// A kernel: c[r + ldc * s] for r and s within its block gets
// a_k[r] b_k[s] for k = 0 .. n - 1 in turn, with a_k = pa[k] + oa and
// b_k = pb[k] + ob.  Every lane carries one node's sum through all n
// spots.
typedef void tile_kernel_fn(int n, const double *const *pa, int oa,
                            const double *const *pb, int ob, double *c,
                            std::ptrdiff_t ldc);

// The one kernel body: a block of 2 W rows by COLS columns in 2 COLS
// accumulators of W lanes, two loads of a and COLS broadcasts of b per
// spot.  Step gives the lanes and the step c = a b + c, fused or a
// rounded product and sum; the body adds nothing else, so the kernels
// round exactly as the step does.  Each kernel flattens it with its own
// target, so that the steps inline where their instructions are allowed.
template <class Step, int COLS>
inline void tile_kernel_body(int n, const double *const *pa, int oa, const double *const *pb,
                 int ob, double *c, std::ptrdiff_t ldc)
{
    typedef typename Step::V V;
    constexpr int W = Step::W;
    V z0[COLS], z1[COLS];
#pragma GCC unroll 12
    for (int s = 0; s < COLS; ++s) {
        Step::load(&z0[s], c + ldc * s);
        Step::load(&z1[s], c + ldc * s + W);
    }
    for (int k = 0; k < n; ++k) {
        const double *const a = pa[k] + oa, *const b = pb[k] + ob;
        V a0, a1;
        Step::load(&a0, a);
        Step::load(&a1, a + W);
#pragma GCC unroll 12
        for (int s = 0; s < COLS; ++s) {
            V g;
            Step::broadcast(&g, b[s]);
            Step::step(&z0[s], a0, g);
            Step::step(&z1[s], a1, g);
        }
    }
#pragma GCC unroll 12
    for (int s = 0; s < COLS; ++s) {
        Step::store(c + ldc * s, z0[s]);
        Step::store(c + ldc * s + W, z1[s]);
    }
}

// Product and sum each rounded, in two-lane registers (SSE2, NEON) that
// round like scalars.  Vectors pass by address, which keeps them out of
// the calling convention of a function compiled without their target.
struct PlainStep {
    typedef Lanes<2>::real V;
    static constexpr int W = 2;
    static void load(V *v, const double *p) { std::memcpy(v, p, sizeof *v); }
    static void store(double *p, const V &v) { std::memcpy(p, &v, sizeof v); }
    static void broadcast(V *v, double b) { *v = V{b, b}; }
    static void step(V *c, const V &a, const V &g) { *c = a * g + *c; }
};

// Portable: a 4 by 6 block in twelve two-lane accumulators.
__attribute__((flatten)) inline void tile_kernel_plain(int n, const double *const *pa, int oa,
                              const double *const *pb, int ob, double *c,
                              std::ptrdiff_t ldc)
{
    tile_kernel_body<PlainStep, 6>(n, pa, oa, pb, ob, c, ldc);
}

#ifdef DORVIK_X86_KERNEL
#define DORVIK_FUSED_STEP(name, isa, vec, lanes, loadu, storeu, set1, fmadd) \
    struct name {                                                               \
        typedef vec V;                                                          \
        static constexpr int W = lanes;                                         \
        __attribute__((target(isa))) static void load(V *v, const double *p) \
        {                                                                       \
            *v = loadu(p);                                                      \
        }                                                                       \
        __attribute__((target(isa))) static void store(double *p, const V &v) \
        {                                                                       \
            storeu(p, v);                                                       \
        }                                                                       \
        __attribute__((target(isa))) static void broadcast(V *v, double b)   \
        {                                                                       \
            *v = set1(b);                                                       \
        }                                                                       \
        __attribute__((target(isa))) static void step(V *c, const V &a,     \
                                                         const V &g)            \
        {                                                                       \
            *c = fmadd(a, g, *c);                                               \
        }                                                                       \
    }

// One fused step in four or eight lanes.
DORVIK_FUSED_STEP(FusedStep4, "avx2,fma", __m256d, 4, _mm256_loadu_pd, _mm256_storeu_pd,
                  _mm256_set1_pd, _mm256_fmadd_pd);
DORVIK_FUSED_STEP(FusedStep8, "avx512f", __m512d, 8, _mm512_loadu_pd, _mm512_storeu_pd,
                  _mm512_set1_pd, _mm512_fmadd_pd);
#undef DORVIK_FUSED_STEP

// Fused, 8 by 6 in twelve accumulators: the two FMA pipes of a current
// core take a spot's twelve steps in six cycles.
__attribute__((target("avx2,fma"), flatten)) inline void
tile_kernel_fma(int n, const double *const *pa, int oa, const double *const *pb,
                int ob, double *c, std::ptrdiff_t ldc)
{
    tile_kernel_body<FusedStep4, 6>(n, pa, oa, pb, ob, c, ldc);
}

// With 32 registers: 16 by 12 in 24 accumulators of eight lanes.
__attribute__((target("avx512f"), flatten)) inline void
tile_kernel_fma512(int n, const double *const *pa, int oa, const double *const *pb,
                   int ob, double *c, std::ptrdiff_t ldc)
{
    tile_kernel_body<FusedStep8, 12>(n, pa, oa, pb, ob, c, ldc);
}

// z[i] = fma(f[i], g, z[i]) for i in [lo, hi): one column of one spot.
__attribute__((target("avx2,fma"))) inline void
column_fma(double *z, int lo, int hi, const double *f, double g)
{
    const __m256d g4 = _mm256_set1_pd(g);
    int i = lo;
    for (; hi - i >= 4; i += 4)
        _mm256_storeu_pd(z + i, _mm256_fmadd_pd(_mm256_loadu_pd(f + i), g4,
                                                _mm256_loadu_pd(z + i)));
    if (i < hi) {
        // The same lanes for the ragged end, through a copy.
        double fb[4] = {0.0, 0.0, 0.0, 0.0}, zb[4] = {0.0, 0.0, 0.0, 0.0};
        for (int k = 0; k < hi - i; ++k) fb[k] = f[i + k], zb[k] = z[i + k];
        _mm256_storeu_pd(zb, _mm256_fmadd_pd(_mm256_loadu_pd(fb), g4,
                                             _mm256_loadu_pd(zb)));
        for (int k = 0; k < hi - i; ++k) z[i + k] = zb[k];
    }
}
#endif

// Whether this machine fuses the step.  Asked on every use, not cached:
// the answer is one load from the compiler's processor model, and a
// cached flag would be shared state.
inline bool fused_steps()
{
#ifdef DORVIK_X86_KERNEL
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// The kernel for this machine and the block it takes.
struct TileKernel {
    tile_kernel_fn *fn;
    int rows, cols;
};

inline TileKernel tile_kernel()
{
#ifdef DORVIK_X86_KERNEL
    if (fused_steps())
        return __builtin_cpu_supports("avx512f") ? TileKernel{tile_kernel_fma512, 16, 12}
                                                 : TileKernel{tile_kernel_fma, 8, 6};
#endif
    return TileKernel{tile_kernel_plain, 4, 6};
}

// One wide spot's columns [col_lo, col_hi) with the step the tiles use,
// for a spot that has to go on its own: c = fma(fx[i], fy[j], c), or a
// rounded product and sum where the tiles use those.
inline void add_outer_tiled_step(double *z, int n_x, int x_lo, int x_hi,
                                 int col_lo, int col_hi, const double *fx,
                                 const double *fy)
{
#ifdef DORVIK_X86_KERNEL
    if (fused_steps()) {
        for (int j = col_lo; j < col_hi; ++j)
            column_fma(z + static_cast<std::ptrdiff_t>(n_x) * j, x_lo, x_hi, fx, fy[j]);
        return;
    }
#endif
    for (int j = col_lo; j < col_hi; ++j) {
        double *const col = z + static_cast<std::ptrdiff_t>(n_x) * j;
        const double g = fy[j];
        for (int i = x_lo; i < x_hi; ++i) col[i] = fx[i] * g + col[i];
    }
}

// A spot in a batch: its tiles [xt0, xt1) by [yt0, yt1) in global tile
// coordinates, its window, and where its factors start in the batch's
// factor space.
// The x factors cover rows [xt0 TILE_X, xt1 TILE_X) and the y factors
// global columns [yt0 TILE_Y, yt1 TILE_Y), zero outside the window, so
// that the kernel reads whole blocks without bounds.
struct TileSpot {
    int xt0, xt1, yt0, yt1;
    int x_lo, x_hi, g_lo, g_hi;  // the window, rows and global columns
    std::ptrdiff_t fx, fy;
};

// One kernel block of rows [r0, r0 + kernel.rows) and global columns
// [g0, g0 + kernel.cols) of the tile whose spots' factors start at pa and
// pb (offset by oa and ob), over a grid of n_x rows holding global
// columns [y_from, y_to).  Blocks across an edge go through a copy, so
// that the same lanes do the same steps.
inline void tile_block(TileKernel kernel, int n, const double *const *pa,
                       int oa, const double *const *pb, int ob, double *z,
                       int n_x, int y_from, int y_to, int r0, int g0)
{
    const int rows = n_x - r0 < kernel.rows ? n_x - r0 : kernel.rows;
    const int s_lo = y_from > g0 ? y_from - g0 : 0;
    const int s_hi = y_to - g0 < kernel.cols ? y_to - g0 : kernel.cols;
    if (rows <= 0 || s_lo >= s_hi) return;
    double *const c = z + r0 + static_cast<std::ptrdiff_t>(n_x) * (g0 - y_from);
    if (rows == kernel.rows && s_lo == 0 && s_hi == kernel.cols) {
        kernel.fn(n, pa, oa, pb, ob, c, n_x);
        return;
    }
    double buf[KERNEL_BUF];
    const int ld = kernel.rows;
    for (int k = 0; k < KERNEL_BUF; ++k) buf[k] = 0.0;
    for (int s = s_lo; s < s_hi; ++s)
        for (int r = 0; r < rows; ++r)
            buf[r + ld * s] = c[r + static_cast<std::ptrdiff_t>(n_x) * s];
    kernel.fn(n, pa, oa, pb, ob, buf, ld);
    for (int s = s_lo; s < s_hi; ++s)
        for (int r = 0; r < rows; ++r)
            c[r + static_cast<std::ptrdiff_t>(n_x) * s] = buf[r + ld * s];
}

// Spots list[0 .. n) of a batch on tile (tx, g): rows [tx TILE_X, +TILE_X)
// and global columns [g TILE_Y, +TILE_Y), clipped to the grid.  With the
// 16 by 12 kernel each of the tile's four blocks takes only the spots
// whose windows reach it, which spares a fifth of the products at sigma
// 8; the others leave out only zero terms.  Smaller kernels sweep all the
// tile's spots over every block, where gathering per block would cost
// more than it saves.
inline void tile_run(const TileSpot *spot, const double *factors,
                     const int *list, int n, int tx, int g, double *z,
                     int n_x, int y_from, int y_to)
{
    const TileKernel kernel = tile_kernel();
    const int x0 = tx * TILE_X, y0 = g * TILE_Y;
    if (kernel.rows * 2 == TILE_X && kernel.cols * 2 == TILE_Y) {
        const double *pa[4][TILE_RUN], *pb[4][TILE_RUN];
        int count[4] = {0, 0, 0, 0};
        const int xm = x0 + kernel.rows, ym = y0 + kernel.cols;
        for (int k = 0; k < n; ++k) {
            const TileSpot &s = spot[list[k]];
            const double *const a =
                factors + s.fx + static_cast<std::ptrdiff_t>(tx - s.xt0) * TILE_X;
            const double *const b =
                factors + s.fy + static_cast<std::ptrdiff_t>(g - s.yt0) * TILE_Y;
            const int r0 = s.x_lo < xm, r1 = s.x_hi > xm;
            const int c0 = s.g_lo < ym, c1 = s.g_hi > ym;
            pa[0][count[0]] = a, pb[0][count[0]] = b;
            count[0] += r0 & c0;
            pa[1][count[1]] = a + kernel.rows, pb[1][count[1]] = b;
            count[1] += r1 & c0;
            pa[2][count[2]] = a, pb[2][count[2]] = b + kernel.cols;
            count[2] += r0 & c1;
            pa[3][count[3]] = a + kernel.rows, pb[3][count[3]] = b + kernel.cols;
            count[3] += r1 & c1;
        }
        for (int q = 0; q < 4; ++q)
            tile_block(kernel, count[q], pa[q], 0, pb[q], 0, z, n_x, y_from, y_to,
                       q & 1 ? xm : x0, q & 2 ? ym : y0);
        return;
    }
    const double *pa[TILE_RUN], *pb[TILE_RUN];
    for (int k = 0; k < n; ++k) {
        const TileSpot &s = spot[list[k]];
        pa[k] = factors + s.fx + static_cast<std::ptrdiff_t>(tx - s.xt0) * TILE_X;
        pb[k] = factors + s.fy + static_cast<std::ptrdiff_t>(g - s.yt0) * TILE_Y;
    }
    for (int ob = 0; ob < TILE_Y; ob += kernel.cols)
        for (int oa = 0; oa < TILE_X; oa += kernel.rows)
            tile_block(kernel, n, pa, oa, pb, ob, z, n_x, y_from, y_to,
                       x0 + oa, y0 + ob);
}

}  // namespace dvk

#endif
