// libFuzzer target: decodes its input into counts, spots, points and grid
// axes, calls every entry point on arrays of exactly those lengths and
// checks each result against the reference.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Dorvik.h"
#include "reference.h"

namespace {

struct Reader {
    const std::uint8_t *p;
    std::size_t left;

    std::uint8_t byte()
    {
        if (!left) return 0;
        --left;
        return *p++;
    }
    // A double: either raw bits from the input or, when the tag says so, a
    // small value on a coarse scale that keeps points near spots.
    double real()
    {
        const std::uint8_t tag = byte();
        if (tag < 64) {
            std::uint64_t u = 0;
            for (int k = 0; k < 8; ++k) u = u << 8 | byte();
            double d;
            std::memcpy(&d, &u, sizeof d);
            return d;
        }
        const std::int16_t v = static_cast<std::int16_t>(byte() << 8 | byte());
        return v / 64.0;
    }
};

void check(bool ok, const char *what, double got, double want)
{
    if (ok) return;
    std::fprintf(stderr, "%s: %.17g, expected %.17g\n", what, got, want);
    std::abort();
}

std::unique_ptr<double[]> copy(const std::vector<double> &v)
{
    std::unique_ptr<double[]> p(new double[v.size()]);
    std::copy(v.begin(), v.end(), p.get());
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in{data, size};
    // Counts may be negative; the arrays hold max(count, 0) values.
    const int m = static_cast<int>(in.byte() % 12) - 2;
    const int n = static_cast<int>(in.byte() % 70) - 3;
    const int nx = static_cast<int>(in.byte() % 20) - 1;
    const int ny = static_cast<int>(in.byte() % 20) - 1;
    const int mm = std::max(m, 0), nn = std::max(n, 0);

    Spots s;
    for (int j = 0; j < mm; ++j) {
        s.x.push_back(in.real());
        s.y.push_back(in.real());
        s.fwhm_x.push_back(in.real());
        s.fwhm_y.push_back(in.real());
        s.weight.push_back(in.real());
    }
    std::vector<double> px(nn), py(nn), held(nn);
    for (int i = 0; i < nn; ++i) {
        px[i] = in.real();
        py[i] = in.real();
        held[i] = in.real();
    }

    auto sx = copy(s.x), sy = copy(s.y), fx = copy(s.fwhm_x),
         fy = copy(s.fwhm_y), w = copy(s.weight), ppx = copy(px),
         ppy = copy(py);

    const std::vector<double> want = ref_sum(s, n, px.data(), py.data());
    auto r = copy(held);
    DVK_PBR(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &n,
            ppx.get(), ppy.get(), r.get());
    for (int i = 0; i < nn; ++i)
        check(same_bits(r[i], want[i]), "DVK_PBR", r[i], want[i]);

    std::vector<double> want_add = held;
    for (int j = 0; j < mm; ++j) ref_add(s, j, n, px.data(), py.data(), want_add.data());
    auto a = copy(held);
    for (int j = 0; j < mm; ++j)
        DVK_add_spot(&n, ppx.get(), ppy.get(), sx.get() + j, sy.get() + j,
                     fx.get() + j, fy.get() + j, w.get() + j, a.get());
    auto b = copy(held);
    DVK_add_spots(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &n,
                  ppx.get(), ppy.get(), b.get());
    for (int i = 0; i < nn; ++i) {
        check(same_bits(a[i], want_add[i]), "DVK_add_spot", a[i], want_add[i]);
        check(same_bits(b[i], want_add[i]), "DVK_add_spots", b[i], want_add[i]);
    }

    // The indexed entry point pays only for many spots and points, so the
    // input is laid out four by four times, each copy of the spots and
    // points shifted together by 1e5 in x and y (where shifting changes
    // nothing, that is; odd values simply land elsewhere).
    {
        const int tiles = 4;
        Spots big;
        std::vector<double> bx, by, bheld;
        for (int a = 0; a < tiles; ++a)
            for (int b = 0; b < tiles; ++b) {
                for (int j = 0; j < mm; ++j) {
                    big.x.push_back(s.x[j] + 1e5 * a);
                    big.y.push_back(s.y[j] + 1e5 * b);
                    big.fwhm_x.push_back(s.fwhm_x[j]);
                    big.fwhm_y.push_back(s.fwhm_y[j]);
                    big.weight.push_back(s.weight[j]);
                }
                for (int i = 0; i < nn; ++i) {
                    bx.push_back(px[i] + 1e5 * a);
                    by.push_back(py[i] + 1e5 * b);
                    bheld.push_back(held[i]);
                }
            }
        const int bm = big.size(), bn = static_cast<int>(bx.size());
        int n_int, n_double;
        DVK_points_work(&bn, &n_int, &n_double);
        std::unique_ptr<int[]> iwork(new int[n_int]);
        std::unique_ptr<double[]> dwork(new double[n_double]);
        auto bsx = copy(big.x), bsy = copy(big.y), bfx = copy(big.fwhm_x),
             bfy = copy(big.fwhm_y), bw = copy(big.weight), bpx = copy(bx),
             bpy = copy(by);
        // A tolerance of 0 only: add_spot_points settles points just past a
        // positive tolerance's cut by the four it takes at a time.
        const double tol = 0;
        for (int onto = 0; onto <= 1; ++onto) {
            std::vector<double> start = onto ? bheld : std::vector<double>(bn, 0.0);
            auto want = copy(start), got = copy(start);
            DVK_add_spots_tol(&bm, bsx.get(), bsy.get(), bfx.get(), bfy.get(), bw.get(),
                              &bn, bpx.get(), bpy.get(), &tol, want.get());
            int chunks;
            DVK_add_spots_indexed(&bm, bsx.get(), bsy.get(), bfx.get(), bfy.get(),
                                  bw.get(), &bn, bpx.get(), bpy.get(), &tol,
                                  iwork.get(), dwork.get(), got.get(), &chunks, &n_int,
                                  &n_double);
            for (int i = 0; i < bn; ++i)
                check(same_bits(got[i], want[i]), "DVK_add_spots_indexed", got[i], want[i]);
        }
    }

    // Grid axes: increasing and finite, as the entry point requires.
    const int gnx = std::max(nx, 0), gny = std::max(ny, 0);
    auto axis = [&in](int len) {
        std::vector<double> g(len);
        double t = in.real();
        if (!std::isfinite(t) || std::fabs(t) > 1e300) t = 0;
        for (double &v : g) {
            const double step = std::fabs(in.real());
            t += std::isfinite(step) && step > 1e-3 && step < 1e300 ? step : 1.0;
            v = t;
        }
        return g;
    };
    const std::vector<double> gx = axis(gnx), gy = axis(gny);
    if ((gnx && !std::isfinite(gx.back())) || (gny && !std::isfinite(gy.back())))
        return 0;
    std::vector<double> ex, ey;
    expand_grid(gx, gy, ex, ey);
    const int nodes = gnx * gny;
    const std::vector<double> want_grid = ref_sum(s, nodes, ex.data(), ey.data());
    auto pgx = copy(gx), pgy = copy(gy);
    for (int exact = 0; exact <= 1; ++exact) {
        std::unique_ptr<double[]> z(new double[nodes]), work(new double[gnx + gny]);
        const double n_work = gnx + gny, n_tiled = 4 * (gnx + gny) + 2;
        int status = 1;
        DVK_sum_grid(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &nx,
                     pgx.get(), &ny, pgy.get(), &exact, work.get(), z.get(), &n_work,
                     &status);
        check(status == 0, "DVK_sum_grid, status", status, 0);
        if (!exact) {
            // With room to tile the wide spots, the same bits.
            const int mode = 1;
            const double zero = 0.0;
            std::unique_ptr<double[]> t(new double[nodes]),
                tiled_work(new double[4 * (gnx + gny) + 2]);
            DVK_render_grid(&m, sx.get(), sy.get(), fx.get(), fy.get(), w.get(), &nx,
                            pgx.get(), &ny, pgy.get(), &mode, &zero, tiled_work.get(),
                            t.get(), &n_tiled, &status);
            check(status == 0, "DVK_render_grid, status", status, 0);
            for (int k = 0; k < nodes; ++k)
                check(same_bits(t[k], z[k]), "DVK_render_grid, fast", t[k], z[k]);
        }
        for (int k = 0; k < nodes; ++k) {
            if (exact) {
                check(same_bits(z[k], want_grid[k]), "DVK_sum_grid", z[k], want_grid[k]);
                continue;
            }
            // The fast mode: a relative 1e-12 of the sum of absolute
            // contributions, plus, for the roundings of subnormal factors,
            // products and exponentials, a few smallest subnormals times
            // each spot's height, where every spot value is finite and
            // moderate.
            double abs_sum = 0, slack = 0;
            bool moderate = true;
            for (int j = 0; j < mm; ++j) {
                const double h = ref_height(s.fwhm_x[j], s.fwhm_y[j], s.weight[j]);
                moderate = moderate && std::isfinite(s.x[j]) && std::isfinite(s.y[j]) &&
                           std::fabs(s.x[j]) < 1e100 && std::fabs(s.y[j]) < 1e100 &&
                           std::fabs(h) < 1e100 && std::fabs(h) > 1e-100 &&
                           std::fabs(s.fwhm_x[j]) > 1e-100 && std::fabs(s.fwhm_y[j]) > 1e-100 &&
                           std::fabs(s.fwhm_x[j]) < 1e100 && std::fabs(s.fwhm_y[j]) < 1e100;
                abs_sum += std::fabs(ref_term(ex[k], ey[k], s.x[j], s.y[j], s.fwhm_x[j],
                                              s.fwhm_y[j], s.weight[j]));
                slack += 1e-322 * (std::fabs(h) + 4.0);
            }
            if (moderate)
                check(std::fabs(z[k] - want_grid[k]) <= 1e-12 * abs_sum + slack,
                      "DVK_sum_grid, fast", z[k], want_grid[k]);
            else
                check(std::isnan(z[k]) == std::isnan(want_grid[k]) || !std::isfinite(want_grid[k]),
                      "DVK_sum_grid, fast NaN", z[k], want_grid[k]);
        }
    }
    return 0;
}
