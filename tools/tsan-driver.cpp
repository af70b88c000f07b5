// Several threads call the entry points at once on shared read-only inputs,
// each writing its own results; every answer must equal the serial one.
#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "Dorvik.h"
#include "reference.h"

// Computes serial answers for the point sum, the spot-by-spot sum, the indexed sum and both grid
// modes, then has 8 threads repeat the same calls and compare bit for bit. The inputs, the counts
// and the serial answers are finished before the first thread starts and are only read afterwards.
// Results and workspaces belong to one thread each, so a data race reported in this run points to
// state inside the library. Mismatches are summed after the join and decide the exit code.
int main()
{
    const int n_threads = 8, rounds = 20;
    std::mt19937_64 g(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);

    Spots s;
    for (int j = 0; j < 40; ++j) {
        s.x.push_back(u(g) * 200);
        s.y.push_back(u(g) * 200);
        s.fwhm_x.push_back(1 + u(g) * 6);
        s.fwhm_y.push_back(1 + u(g) * 6);
        s.weight.push_back(u(g) * 3 - 1);
    }
    const int m = s.size(), n = 20000, nx = 200, ny = 150;
    std::vector<double> px(n), py(n), gx(nx), gy(ny);
    for (int i = 0; i < n; ++i) {
        px[i] = u(g) * 200;
        py[i] = u(g) * 200;
    }
    for (int i = 0; i < nx; ++i) gx[i] = i;
    for (int j = 0; j < ny; ++j) gy[j] = j * 1.25;

    auto sum = [&](std::vector<double> &r) {
        DVK_PBR(&m, s.x.data(), s.y.data(), s.fwhm_x.data(), s.fwhm_y.data(),
                s.weight.data(), &n, px.data(), py.data(), r.data());
    };
    // Adds onto r, so the caller has to clear it first; otherwise a second round would pile up on
    // the first.
    auto add = [&](std::vector<double> &r) {
        for (int j = 0; j < m; ++j)
            DVK_add_spot(&n, px.data(), py.data(), &s.x[j], &s.y[j],
                         &s.fwhm_x[j], &s.fwhm_y[j], &s.weight[j], r.data());
    };
    // The workspace comes from the caller because the library writes to it: two threads sharing
    // one would race.
    auto grid = [&](std::vector<double> &r, std::vector<double> &work, int exact) {
        const double n_work = static_cast<double>(work.size());
        int status = 0;
        DVK_sum_grid(&m, s.x.data(), s.y.data(), s.fwhm_x.data(),
                     s.fwhm_y.data(), s.weight.data(), &nx, gx.data(), &ny,
                     gy.data(), &exact, work.data(), r.data(), &n_work, &status);
    };

    // Small spots, enough of them for the points to be indexed; each call
    // has its own workspace.
    Spots small;
    for (int j = 0; j < 400; ++j) {
        small.x.push_back(u(g) * 200);
        small.y.push_back(u(g) * 200);
        small.fwhm_x.push_back(0.5 + u(g));
        small.fwhm_y.push_back(0.5 + u(g));
        small.weight.push_back(u(g) * 3 - 1);
    }
    const int ms = small.size();
    int n_int, n_double;
    DVK_points_work(&n, &n_int, &n_double);
    auto indexed = [&](std::vector<double> &r, std::vector<int> &iw,
                       std::vector<double> &dw) {
        const double tol = 1e-9;
        int chunks;
        // Cleared here, unlike in add, so callers can reuse r from round to round.
        std::fill(r.begin(), r.end(), 0.0);
        DVK_add_spots_indexed(&ms, small.x.data(), small.y.data(), small.fwhm_x.data(),
                              small.fwhm_y.data(), small.weight.data(), &n, px.data(),
                              py.data(), &tol, iw.data(), dw.data(), r.data(), &chunks,
                              &n_int, &n_double);
        return chunks;
    };

    std::vector<double> want_sum(n), want_add(n, 0.0), want_grid(nx * ny),
        want_fast(nx * ny), work(nx + ny), want_indexed(n);
    std::vector<int> iwork(n_int);
    std::vector<double> dwork(n_double);
    sum(want_sum);
    add(want_add);
    grid(want_grid, work, 1);
    grid(want_fast, work, 0);
    // Without this check the threads might exercise only the plain path, whose values are the
    // same, and the indexed code would go untested under concurrency.
    if (indexed(want_indexed, iwork, dwork) != 1) {
        std::fprintf(stderr, "the points were not indexed\n");
        return 1;
    }

    // One counter per thread. Distinct elements of a vector of int may be written concurrently
    // without a race, which would not hold for a vector of bool.
    std::vector<int> bad(n_threads, 0);
    std::vector<std::thread> pool;
    for (int k = 0; k < n_threads; ++k)
        pool.emplace_back([&, k] {
            // k is captured by value because the loop goes on changing it while the threads run.
            // These buffers live on inside the thread, so later rounds reuse workspaces with old
            // contents.
            std::vector<double> r(n), a(n), z(nx * ny), w(nx + ny), ri(n);
            std::vector<int> iw(n_int);
            std::vector<double> dw(n_double);
            for (int round = 0; round < rounds; ++round) {
                sum(r);
                indexed(ri, iw, dw);
                for (int i = 0; i < n; ++i) bad[k] += !same_bits(ri[i], want_indexed[i]);
                std::fill(a.begin(), a.end(), 0.0);
                add(a);
                // Odd and even threads take opposite grid modes and swap every round, so the exact
                // and fast paths can overlap in time. zw picks the serial answer by the same
                // parity.
                grid(z, w, (round + k) % 2);
                const std::vector<double> &zw = (round + k) % 2 ? want_grid : want_fast;
                for (int i = 0; i < n; ++i)
                    bad[k] += !same_bits(r[i], want_sum[i]) + !same_bits(a[i], want_add[i]);
                for (int i = 0; i < nx * ny; ++i)
                    bad[k] += !same_bits(z[i], zw[i]);
            }
        });
    // Joining makes the threads' writes to bad visible here, so the counters may be read only
    // after this loop.
    for (std::thread &t : pool) t.join();

    int total = 0;
    for (int b : bad) total += b;
    if (total) {
        std::fprintf(stderr, "%d values differ from the serial answer\n", total);
        return 1;
    }
    std::printf("tsan driver: %d threads x %d rounds match the serial answer\n",
                n_threads, rounds);
    return 0;
}
