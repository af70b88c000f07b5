// Drives every entry point with arrays of exactly the stated lengths, for
// the sanitizer and valgrind builds: counts from negative to large, and
// special values in every argument.  Each result is checked bit for bit
// against the reference.  Exits non-zero on the first mismatch.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Dorvik.h"
#include "reference.h"

namespace {

// Builds spot, point and grid inputs, runs them through the library and through plain reference
// sums, and counts the values that differ. main makes the inputs and hands them to check_points,
// check_grid or check_indexed, which copy the input arrays to blocks of the stated length before
// calling the library. Results that must be exact are compared by same_bits, while the fast and
// toleranced grid sums are also held to error bounds. A mismatch found by a check goes through
// fail, which raises this shared counter and lets the run go on; main turns the total into the
// exit code.
int failures = 0;

// Counts every mismatch but prints only the first 20, so that one wrong result over a million
// points does not flood the log. Seventeen significant digits are enough to tell any two different
// finite doubles apart.
void fail(const char *what, int i, double got, double want)
{
    if (++failures <= 20)
        std::fprintf(stderr, "mismatch in %s at [%d]: %.17g vs %.17g\n", what,
                     i, got, want);
}

// A heap copy of exactly n doubles, so that any access past the end is an
// error the sanitizers and valgrind report.
std::unique_ptr<double[]> exact_copy(const std::vector<double> &v, int n)
{
    // For n of zero or less this is a zero-length block: the pointer is valid, but reading even
    // one element is an error. v must hold at least n values; when it holds more, only the first n
    // are copied.
    std::unique_ptr<double[]> p(new double[n > 0 ? n : 0]);
    for (int i = 0; i < n; ++i) p[i] = v[i];
    return p;
}

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
// The edges of double arithmetic: both zeros, the smallest subnormals, the smallest normal, values
// whose squares underflow (1e-300) or overflow (1e300), and 1e154, whose square of 1e308 is still
// finite. 2.3548200450309493 is the divisor the reference applies to a width, so that width is
// scaled to exactly 1.
const double special[] = {0.0, -0.0, 1.0, -1.0, 0.5, 4.9e-324, -4.9e-324,
                          DBL_MIN, 1e-300, 1e300, DBL_MAX, -DBL_MAX,
                          inf, -inf, nan, 2.3548200450309493, 1e154};
// This comes to 17, a prime, so the strides of 3 and 7 taken modulo it below can reach every
// value. A count divisible by 3 or 7 would leave some values out.
const int n_special = sizeof special / sizeof special[0];

// Compares three entry points on the first n points of x and y, which may be longer than n. The
// reference reads the original vectors while the library gets the exact copies, so an overrun
// cannot hide in spare elements.
void check_points(const Spots &s, const std::vector<double> &x,
                  const std::vector<double> &y, int n)
{
    const int m = s.size();
    auto px = exact_copy(x, n), py = exact_copy(y, n);
    auto sx = exact_copy(s.x, m), sy = exact_copy(s.y, m);
    auto fx = exact_copy(s.fwhm_x, m), fy = exact_copy(s.fwhm_y, m);
    auto w = exact_copy(s.weight, m);
    const std::vector<double> want = ref_sum(s, n, x.data(), y.data());

    std::unique_ptr<double[]> r(new double[n > 0 ? n : 0]);
    for (int i = 0; i < n; ++i) r[i] = nan;  // DVK_PBR must not read these
    DVK_PBR(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &n,
            px.get(), py.get(), r.get());
    for (int i = 0; i < n; ++i)
        if (!same_bits(r[i], want[i])) fail("DVK_PBR", i, r[i], want[i]);

    // DVK_add_spots, and DVK_add_spot spot by spot, onto values held.
    std::vector<double> held(n > 0 ? n : 0), want_add(n > 0 ? n : 0);
    // Held values include -0.0, at i = 1 for instance. Adding a contribution that has underflowed
    // to +0.0 turns it into +0.0, so leaving out such a contribution shows up in same_bits
    // although the numbers compare equal.
    for (int i = 0; i < n; ++i) held[i] = want_add[i] = special[i % n_special];
    // Spots are added in ascending order because rounding depends on the order of additions. The
    // loop over DVK_add_spot below keeps the same order, or its bits could differ from want_add.
    for (int j = 0; j < m; ++j) ref_add(s, j, n, x.data(), y.data(), want_add.data());
    auto a = exact_copy(held, n), b = exact_copy(held, n);
    DVK_add_spots(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &n,
                  px.get(), py.get(), a.get());
    for (int j = 0; j < m; ++j)
        DVK_add_spot(&n, px.get(), py.get(), sx.get() + j, sy.get() + j,
                     fx.get() + j, fy.get() + j, w.get() + j, b.get());
    for (int i = 0; i < n; ++i) {
        if (!same_bits(a[i], want_add[i])) fail("DVK_add_spots", i, a[i], want_add[i]);
        if (!same_bits(b[i], want_add[i])) fail("DVK_add_spot", i, b[i], want_add[i]);
    }
}

// Compares the grid entry points with the point sum over the expanded grid, first without a
// tolerance and then with three of them. nx * ny must fit in an int, since it is the point count
// of the reference.
void check_grid(const Spots &s, const std::vector<double> &gx,
                const std::vector<double> &gy)
{
    const int m = s.size(), nx = static_cast<int>(gx.size()),
              ny = static_cast<int>(gy.size());
    std::vector<double> ex, ey;
    expand_grid(gx, gy, ex, ey);
    // Results are indexed with x fastest, as expand_grid lays the nodes out: with nx = 3 and ny =
    // 2, the node at x index 1 and y index 1 is k = 1 * 3 + 1 = 4.
    const int n = nx * ny;
    const std::vector<double> want = ref_sum(s, n, ex.data(), ey.data());
    auto sx = exact_copy(s.x, m), sy = exact_copy(s.y, m);
    auto fx = exact_copy(s.fwhm_x, m), fy = exact_copy(s.fwhm_y, m);
    auto w = exact_copy(s.weight, m);
    auto px = exact_copy(gx, nx), py = exact_copy(gy, ny);
    for (int exact = 0; exact <= 1; ++exact) {
        // Both blocks are fresh and uninitialised in each pass, so a node the call does not write
        // reaches the comparisons below as an undefined value, which valgrind reports.
        std::unique_ptr<double[]> work(new double[nx + ny]);
        std::unique_ptr<double[]> r(new double[n]);
        const double n_work = nx + ny;
        // Starts non-zero, so a call that never sets the status is caught as well as one that
        // reports a failure.
        int status = 1;
        DVK_sum_grid(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &nx,
                     px.get(), &ny, py.get(), &exact, work.get(), r.get(), &n_work,
                     &status);
        if (status != 0) fail("DVK_sum_grid, status", 0, status, 0);
        if (exact) {
            for (int k = 0; k < n; ++k)
                if (!same_bits(r[k], want[k])) fail("DVK_sum_grid", k, r[k], want[k]);
        } else {
            // Touched everywhere, and NaN exactly where the exact sum is.
            for (int k = 0; k < n; ++k)
                if (std::isnan(r[k]) != std::isnan(want[k]))
                    fail("DVK_sum_grid, fast", k, r[k], want[k]);
            // Where every spot is moderate, within 1e-12 of the sum of the
            // absolute contributions; DVK_render_grid, whose workspace
            // leaves room to tile the wide spots, gives the same bits.
            bool moderate = true;
            // One spot outside these ranges switches the bound off for the whole grid. A NaN fails
            // every comparison here, and a zero weight gives a height of 0, which is not above
            // 1e-100, so both count as not moderate.
            for (int j = 0; j < m; ++j) {
                const double h = ref_height(s.fwhm_x[j], s.fwhm_y[j], s.weight[j]);
                moderate = moderate && std::isfinite(s.x[j]) && std::isfinite(s.y[j]) &&
                           std::fabs(h) < 1e100 && std::fabs(h) > 1e-100 &&
                           std::fabs(s.fwhm_x[j]) > 1e-100 && std::fabs(s.fwhm_y[j]) > 1e-100 &&
                           std::fabs(s.fwhm_x[j]) < 1e100 && std::fabs(s.fwhm_y[j]) < 1e100;
            }
            for (int k = 0; moderate && k < n; ++k) {
                // The bound uses absolute contributions because weights can be negative and the
                // sum can cancel: 1 and -0.999 leave 0.001, but the rounding error scales with
                // 1.999. The extra 1e-300 covers nodes where the contributions have all but
                // vanished.
                double abs_sum = 0;
                for (int j = 0; j < m; ++j)
                    abs_sum += std::fabs(ref_term(ex[k], ey[k], s.x[j], s.y[j], s.fwhm_x[j],
                                                  s.fwhm_y[j], s.weight[j]));
                // Written as a negated <= so that a NaN on either side counts as a failure; a
                // plain > would let it pass.
                if (!(std::fabs(r[k] - want[k]) <= 1e-12 * abs_sum + 1e-300))
                    fail("DVK_sum_grid, fast bound", k, r[k], want[k]);
            }
            // Filled with NaN so that a workspace value read before it is written tends to spoil
            // the result. For nx = 90 and ny = 70 the length is 4 * 160 + 2 = 642.
            auto tiled_work = exact_copy(std::vector<double>(4 * (nx + ny) + 2, nan),
                                         4 * (nx + ny) + 2);
            std::unique_ptr<double[]> t(new double[n]);
            const int mode = 1;
            const double zero = 0.0;
            const double n_tiled = 4 * (nx + ny) + 2;
            DVK_render_grid(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &nx,
                            px.get(), &ny, py.get(), &mode, &zero, tiled_work.get(), t.get(),
                            &n_tiled, &status);
            if (status != 0) fail("DVK_render_grid, status", 0, status, 0);
            for (int k = 0; k < n; ++k)
                if (!same_bits(t[k], r[k])) fail("DVK_render_grid, fast", k, t[k], r[k]);
        }
    }

    // With a tolerance: the exact grid is the point sum with that
    // tolerance, which is within tol times the summed heights of the full
    // sum; every mode, the integrated one included, stays in its arrays.
    auto work = exact_copy(std::vector<double>(4 * (nx + ny) + 2, nan), 4 * (nx + ny) + 2);
    // This one workspace serves all the tolerances and the mode loop, so after the first call each
    // one starts from what the calls before it left there, and the results must not depend on
    // that.
    const double n_work = 4 * (nx + ny) + 2;
    int status = 0;
    // At 1e-300 the tolerance is far below rounding, so the 1e-15 term decides the bound; at 0.25,
    // summed heights of 2 allow an error of about 0.5.
    for (double tol : {1e-300, 1e-9, 0.25}) {
        std::unique_ptr<double[]> r(new double[n]);
        // The flag runs the other way from DVK_sum_grid: there 1 asks for the exact sum, while in
        // DVK_render_grid mode 0 is the one that must match the point sum bit for bit and mode 1
        // is the fast one.
        const int exact = 0;
        DVK_render_grid(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &nx,
                        px.get(), &ny, py.get(), &exact, &tol, work.get(), r.get(), &n_work,
                        &status);
        // DVK_add_spots_tol adds onto what it is given, so p has to start at +0.0 to hold the bare
        // sum.
        std::vector<double> p(n, 0.0);
        auto ex_x = exact_copy(ex, n), ex_y = exact_copy(ey, n);
        DVK_add_spots_tol(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &n,
                          ex_x.get(), ex_y.get(), &tol, p.data());
        // A spot's height is its contribution at its own centre, where the exponential is 1, so
        // this total is the scale the tolerance is relative to.
        double heights = 0;
        for (int j = 0; j < m; ++j)
            heights += std::fabs(ref_height(s.fwhm_x[j], s.fwhm_y[j], s.weight[j]));
        for (int k = 0; k < n; ++k) {
            if (!same_bits(r[k], p[k])) fail("DVK_render_grid, tol", k, r[k], p[k]);
            // The bound is checked only where the reference value and the total height are both
            // finite; a degenerate spot can make either infinite or NaN. The bit comparison above
            // still applies to those nodes.
            if (std::isfinite(want[k]) && std::isfinite(heights) &&
                !(std::fabs(r[k] - want[k]) <= tol * heights + 1e-15 * heights))
                fail("DVK_render_grid, tol bound", k, r[k], want[k]);
        }
        // The results of these two modes are not compared with anything here; the calls are made
        // for the memory checkers, and r is overwritten by the loop that follows.
        for (int mode = 1; mode <= 2; ++mode)
            DVK_render_grid(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &nx,
                            px.get(), &ny, py.get(), &mode, &tol, work.get(), r.get(),
                            &n_work, &status);
        // Each mode on the workspace DVK_grid_work gives for it, and a
        // double short of it refused with nothing written.
        for (int mode = 0; mode <= 2; ++mode) {
            double need = -1;
            DVK_grid_work(&nx, &ny, &mode, &need);
            auto tight = exact_copy(std::vector<double>(static_cast<std::size_t>(need) + 1, nan),
                                    static_cast<int>(need) + 1);
            DVK_render_grid(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &nx,
                            px.get(), &ny, py.get(), &mode, &tol, tight.get(), r.get(),
                            &need, &status);
            if (status != 0) fail("DVK_render_grid, tight workspace", mode, status, 0);
            const double short_by_one = need - 1;
            std::vector<double> kept(r.get(), r.get() + n);
            // Reset so that the -1 expected below has to come from this call. A mode that needs no
            // workspace cannot be given too little, which is why the test below applies only to
            // need > 0.
            status = 0;
            DVK_render_grid(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &nx,
                            px.get(), &ny, py.get(), &mode, &tol, tight.get(), r.get(),
                            &short_by_one, &status);
            if (need > 0 && status != -1) fail("DVK_render_grid, short workspace", mode, status, -1);
            for (int k = 0; k < n; ++k)
                if (!same_bits(r[k], kept[k])) fail("DVK_render_grid, refused", k, r[k], kept[k]);
        }
    }
}

// DVK_add_spots_indexed on workspace of exactly the stated size, from +0
// and onto values held: every value as DVK_add_spots_tol gives it, and
// the same without workspace, when nothing may be indexed.
void check_indexed(const Spots &s, const std::vector<double> &x,
                   const std::vector<double> &y, double tol, int want_chunks)
{
    const int m = s.size(), n = static_cast<int>(x.size());
    auto px = exact_copy(x, n), py = exact_copy(y, n);
    auto sx = exact_copy(s.x, m), sy = exact_copy(s.y, m);
    auto fx = exact_copy(s.fwhm_x, m), fy = exact_copy(s.fwhm_y, m);
    auto w = exact_copy(s.weight, m);
    int n_int, n_double;
    // Both sizes depend on the point count alone, so the same workspace serves the two passes
    // below. The second pass finds the leftovers of the first in it instead of the garbage.
    DVK_points_work(&n, &n_int, &n_double);
    std::unique_ptr<int[]> iwork(new int[n_int]);
    std::unique_ptr<double[]> dwork(new double[n_double]);
    for (int k = 0; k < n_int; ++k) iwork[k] = -12345;  // garbage to start from
    for (int k = 0; k < n_double; ++k) dwork[k] = nan;
    for (int onto = 0; onto <= 1; ++onto) {
        std::vector<double> start(n, 0.0);
        // The stride of 7 mixes the order of the special values: the first four points start from
        // 0.0, DBL_MIN, NaN and 0.5.
        if (onto)
            for (int i = 0; i < n; ++i) start[i] = special[(i * 7) % n_special];
        auto want = exact_copy(start, n), got = exact_copy(start, n),
             bare = exact_copy(start, n);
        DVK_add_spots_tol(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &n,
                          px.get(), py.get(), &tol, want.get());
        // Both counts start at -1, a value that neither check below accepts, so a call that fails
        // to store its count is noticed.
        int chunks = -1, none = -1, zero = 0;
        DVK_add_spots_indexed(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &n,
                              px.get(), py.get(), &tol, iwork.get(), dwork.get(),
                              got.get(), &chunks, &n_int, &n_double);
        DVK_add_spots_indexed(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &n,
                              px.get(), py.get(), &tol, nullptr, nullptr, bare.get(),
                              &none, &zero, &zero);
        // Said to be one int or one double short, the workspace is refused.
        if (n_int > 0) {
            auto kept = exact_copy(start, n);
            // Only the stated sizes shrink, one at a time; the blocks keep their full length. Both
            // refused calls work on kept, which must still equal start after the second.
            const int short_int = n_int - 1, short_double = n_double - 1;
            int refused = 0;
            DVK_add_spots_indexed(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &n,
                                  px.get(), py.get(), &tol, iwork.get(), dwork.get(),
                                  kept.get(), &refused, &short_int, &n_double);
            if (refused != -1) fail("DVK_add_spots_indexed, short ints", refused, refused, -1);
            DVK_add_spots_indexed(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &n,
                                  px.get(), py.get(), &tol, iwork.get(), dwork.get(),
                                  kept.get(), &refused, &n_int, &short_double);
            if (refused != -1) fail("DVK_add_spots_indexed, short doubles", refused, refused, -1);
            for (int i = 0; i < n; ++i)
                if (!same_bits(kept[i], start[i]))
                    fail("DVK_add_spots_indexed, refused", i, kept[i], start[i]);
        }
        // The plain path gives the same values as the indexed one, so equal results alone would
        // not show that the index was used. The chunk count is what shows it.
        if (chunks != want_chunks) fail("DVK_add_spots_indexed, chunks", chunks, chunks, want_chunks);
        if (none != 0) fail("DVK_add_spots_indexed, no workspace", none, none, 0);
        for (int i = 0; i < n; ++i) {
            if (!same_bits(got[i], want[i])) fail("DVK_add_spots_indexed", i, got[i], want[i]);
            if (!same_bits(bare[i], want[i]))
                fail("DVK_add_spots_indexed, plain", i, bare[i], want[i]);
        }
    }
}

// Centres fall in a square from 0 to extent, and weights in -1 to 3, so about a quarter of the
// spots are negative and sums can cancel. The generator is shared with the caller: changing the
// number or order of draws here changes all later inputs.
Spots random_spots(std::mt19937_64 &g, int m, double extent, double wmin,
                   double wmax)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Spots s;
    for (int j = 0; j < m; ++j) {
        s.x.push_back(u(g) * extent);
        s.y.push_back(u(g) * extent);
        s.fwhm_x.push_back(wmin + u(g) * (wmax - wmin));
        s.fwhm_y.push_back(wmin + u(g) * (wmax - wmin));
        s.weight.push_back(u(g) * 4 - 1);
    }
    return s;
}

}  // namespace

// Goes from empty counts through special values, random fields and a large count to indexed points
// and grids. A mismatch does not stop the run, so later sections still report after an earlier one
// has failed.
int main()
{
    // A fixed seed makes a failure repeatable with the same standard library. Another library may
    // turn the same generator output into different doubles, because the distribution's algorithm
    // is not fixed by the standard.
    std::mt19937_64 g(20261220);
    std::uniform_real_distribution<double> u(0.0, 1.0);

    // Counts of zero or less write nothing and read nothing.
    for (int n : {0, -1, -7, std::numeric_limits<int>::min()}) {
        double sink = 42.0, one = 1.0;
        DVK_PBR(&n, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr,
                nullptr, nullptr);
        DVK_add_spots(&n, nullptr, nullptr, nullptr, nullptr, nullptr, &n,
                      nullptr, nullptr, nullptr);
        DVK_add_spot(&n, nullptr, nullptr, &one, &one, &one, &one, &one, nullptr);
        // The calls below claim 3 spots but pass pointers to a single double, with one axis empty
        // at a time. An empty axis therefore has to be noticed before the spot arrays are read to
        // their stated length.
        int k = 3, zero = 0;
        const double none = 0.0;
        int status = 1;
        DVK_sum_grid(&k, &one, &one, &one, &one, &one, &n, nullptr, &k,
                     nullptr, &zero, nullptr, nullptr, &none, &status);
        DVK_sum_grid(&k, &one, &one, &one, &one, &one, &k, nullptr, &n,
                     nullptr, &zero, nullptr, nullptr, &none, &status);
        if (status != 0) ++failures;
        if (sink != 42.0) ++failures;
    }

    // Every special value in every spot argument, at points of every kind;
    // the point counts cover every remainder of the four-point blocks.
    std::vector<double> x, y;
    for (int a = 0; a < n_special; ++a)
        for (int b = 0; b < n_special; ++b) {
            x.push_back(special[a]);
            y.push_back(special[b]);
        }
    // 1, 2 and 3 points are a remainder with no full block, 5, 6 and 7 add one full block before
    // it, and all 17 * 17 = 289 points make 72 blocks and one over.
    for (int n : {1, 2, 3, 5, 6, 7, static_cast<int>(x.size())})
        for (int k = 0; k < 5 * n_special; ++k) {
            Spots s = random_spots(g, 2, 4, 0.5, 3);
            // k runs over every pair of field and value: k = 72 gives field 72 % 5 = 2, fwhm_x,
            // and value 72 / 5 = 14, NaN. Only spot 0 is changed; spot 1 stays ordinary.
            std::vector<double> *field[] = {&s.x, &s.y, &s.fwhm_x, &s.fwhm_y, &s.weight};
            (*field[k % 5])[0] = special[k / 5];
            check_points(s, x, y, n);
        }

    // Sparse and dense fields, near the underflow edge and far beyond it.
    for (int rep = 0; rep < 20; ++rep) {
        const int n = 1 + static_cast<int>(u(g) * 5000);
        // The exponential reaches zero about 38.6 standard deviations out, some 131 units for the
        // widest spot of 8. In a field of 2000 most pairs lie beyond that, while in one of 20 most
        // do not.
        const double extent = rep % 2 ? 20 : 2000;
        Spots s = random_spots(g, 1 + rep, extent, 0.5, 8);
        std::vector<double> px(n), py(n);
        for (int i = 0; i < n; ++i) {
            px[i] = u(g) * extent;
            py[i] = u(g) * extent;
        }
        check_points(s, px, py, n);
    }

    // A large count.
    {
        const int n = 1 << 20;
        Spots s = random_spots(g, 3, 1000, 1, 5);
        std::vector<double> px(n), py(n);
        for (int i = 0; i < n; ++i) {
            // The points form a lattice 1024 wide, row after row: i = 1025 lands at (1, 1).
            px[i] = (i % 1024) * 1.0;
            py[i] = (i / 1024) * 1.0;
        }
        check_points(s, px, py, n);
    }

    // Indexed points: random, clustered and repeated, with special values
    // in every spot argument and in the coordinates; and two chunks.
    for (int rep = 0; rep < 6; ++rep) {
        const int n = 3000 + rep * 500;
        Spots s = random_spots(g, 300, 400, 1, 3);
        // The highest spot index is 7 * 39 + 5 = 278, inside the 300 spots. Adding rep to the
        // value index pairs the fields with other special values in each repetition.
        for (int k = 0; k < 40; ++k) {
            std::vector<double> *field[] = {&s.x, &s.y, &s.fwhm_x, &s.fwhm_y, &s.weight};
            (*field[k % 5])[7 * k + rep] = special[(k + rep) % n_special];
        }
        std::vector<double> px(n), py(n);
        for (int i = 0; i < n; ++i) {
            // rep % 3 picks the layout: 0 spreads the points over 0 to 800, twice the extent of
            // the spots, 1 gathers them around 25 centres with a jitter below 3, and 2 repeats 40
            // points.
            const int c = rep % 3 == 1 ? i % 25 : i;  // clustered
            const double jitter = rep % 3 == 1 ? 3 : 400;
            px[i] = rep % 3 == 2 ? px[i % 40] : std::fmod(c * 37.77, 400.0) + u(g) * jitter;
            py[i] = rep % 3 == 2 ? py[i % 40] : std::fmod(c * 91.13, 400.0) + u(g) * jitter;
            // In the repeated layout the first 40 points are drawn here, after the lines above
            // have merely copied them onto themselves. From i = 40 on, those lines copy the drawn
            // points.
            if (i < 40 && rep % 3 == 2) px[i] = u(g) * 400, py[i] = u(g) * 400;
        }
        for (int k = 0; k < 30; ++k) (k % 2 ? px : py)[97 * k + rep] = special[k % n_special];
        // Repetitions 0 to 2 run without a tolerance and 3 to 5 with one, so each of the three
        // layouts is tried both ways.
        check_indexed(s, px, py, rep < 3 ? 0.0 : 1e-9, 1);
    }
    {
        // Wide enough spots over enough points for bands of rows.
        const int n = 150000;
        Spots s = random_spots(g, 100, 300, 2, 4);
        const double not_a_number = std::numeric_limits<double>::quiet_NaN();
        s.fwhm_x[7] = inf, s.weight[30] = not_a_number;
        std::vector<double> px(n), py(n);
        for (int i = 0; i < n; ++i) {
            px[i] = u(g) * 300;
            py[i] = u(g) * 300;
        }
        px[10] = not_a_number, py[50000] = -inf;
        check_indexed(s, px, py, 0.0, 1);
    }
    {
        // 4096 points more than 1 << 20, for which two chunks are expected; the 150000 points
        // above are expected to take one.
        const int n = (1 << 20) + 4096;
        Spots s = random_spots(g, 64, 2000, 0.5, 1);
        std::vector<double> px(n), py(n);
        for (int i = 0; i < n; ++i) {
            px[i] = u(g) * 2000;
            py[i] = u(g) * 2000;
        }
        check_indexed(s, px, py, 1e-6, 2);
    }

    // Grids: windows inside, across and beyond the edges; one-node axes;
    // degenerate spots that must fall back to the whole grid.
    for (int rep = 0; rep < 30; ++rep) {
        const int nx = 1 + static_cast<int>(u(g) * 90);
        const int ny = 1 + static_cast<int>(u(g) * 70);
        std::vector<double> gx(nx), gy(ny);
        // Each step is at least 0.05, so the nodes rise strictly and are unevenly spaced. t is set
        // back before the y axis so that both axes start just above -5.
        double t = -5;
        for (double &v : gx) v = (t += 0.05 + u(g));
        t = -5;
        for (double &v : gy) v = (t += 0.05 + u(g));
        Spots s = random_spots(g, 1 + rep % 7, 60, 0.3, rep % 3 ? 4 : 40);
        // The special value goes into spot 0 alone, in a width, a centre or a weight by turns.
        // Repetitions with rep % 5 of 3 or 4 keep ordinary spots.
        if (rep % 5 == 0) s.fwhm_x[0] = special[rep % n_special];
        if (rep % 5 == 1) s.x[0] = special[(rep * 7) % n_special];
        if (rep % 5 == 2) s.weight[0] = special[(rep * 3) % n_special];
        check_grid(s, gx, gy);
    }

    if (failures) {
        std::fprintf(stderr, "%d mismatches\n", failures);
        return 1;
    }
    std::printf("native driver: every entry point matches the reference\n");
    return 0;
}
