// Drives the grid's layers against one job per layer, for the sanitizer
// build: random grids, blocks of columns, modes, tolerances, spots of
// every kind (wide, long, degenerate, non-finite weights), fresh planes
// or values, long and short steps.  Each layer must hold the bits of its
// own job.  Exits non-zero on a mismatch.

// As in Dorvik.cpp: every product and sum rounded on its own.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "grid_job.h"

using namespace dvk;

// Each round draws one random case, runs it through the layered path with k jobs stepped together,
// then replays each layer as a job of its own and compares the two planes byte for byte. The seed
// is fixed and all cases come from one generator, so adding, removing or reordering a draw changes
// every case after it.
int main()
{
    std::mt19937_64 rng(20261221);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int failures = 0;
    const int rounds = 150;
    for (int r = 0; r < rounds; ++r) {
        const int mode = static_cast<int>(rng() % 3);
        const int n_x = 2 + static_cast<int>(rng() % 300), full_n_y = 2 + static_cast<int>(rng() % 200);
        const int from = static_cast<int>(rng() % full_n_y);
        // The block of n_y columns starts at from and cannot run past the axis: with full_n_y 50
        // and from 48, n_y is 1 or 2.
        const int n_y = 1 + static_cast<int>(rng() % (full_n_y - from));
        const int k = (rng() % 2) ? 3 : 8;
        const double tol = r % 3 == 0 ? 0.0 : r % 3 == 1 ? 1e-9 : 1e-12;
        const bool fresh = rng() % 2;
        // Mostly unit steps, some shorter or longer.
        std::vector<double> gx(n_x), gy(full_n_y);
        double a = 0.0;
        // Every step is at least 0.3, so the axis is strictly increasing.
        for (double &g : gx) g = a += rng() % 4 ? 1.0 : 0.3 + u(rng);
        a = 0.0;
        for (double &g : gy) g = a += rng() % 4 ? 1.0 : 0.3 + u(rng);
        const int m = static_cast<int>(rng() % 600);
        std::vector<double> x(m), y(m), fx(m), fy(m), w(static_cast<std::size_t>(m) * k);
        for (int j = 0; j < m; ++j) {
            // Centres reach 10 units beyond either end of the axis, so some windows are cut by the
            // edge or miss the grid.
            x[j] = u(rng) * (gx[n_x - 1] + 20.0) - 10.0;
            y[j] = u(rng) * (gy[full_n_y - 1] + 20.0) - 10.0;
            const double kind = u(rng);
            fx[j] = kind < 0.8 ? 1.0 + 3.0 * u(rng) : kind < 0.95 ? 5.0 + 40.0 * u(rng)
                                                                  : (rng() % 2 ? 500.0 : -2.5);
            fy[j] = rng() % 10 ? 1.0 + 3.0 * u(rng) : 30.0 * u(rng);
            if (rng() % 50 == 0) x[j] = NAN;
            if (rng() % 80 == 0) fy[j] = 0.0;
            for (int l = 0; l < k; ++l) {
                double v = 2.0 * u(rng) - 1.0;
                if (rng() % 200 == 0) v = rng() % 2 ? INFINITY : NAN;
                if (rng() % 20 == 0) v = -0.0;
                // Weights lie layer after layer, m apart: with m = 10, spot 3 of layer 2 is at
                // index 23.
                w[j + static_cast<std::size_t>(l) * m] = v;
            }
        }
        SpotList all = {m, x.data(), y.data(), fx.data(), fy.data(), w.data()};
        all.layers = k;
        all.weight_ld = m;
        const std::ptrdiff_t nodes = static_cast<std::ptrdiff_t>(n_x) * n_y;
        const std::ptrdiff_t tile_n = mode != GRID_EXACT && m > 0 ? grid_tile_size(n_x, n_y, m) : 0;
        // Called with null outputs, for the length of the workspace alone.
        std::vector<double> work(grid_space_layout(n_x, n_y, mode, tile_n, nullptr, nullptr));
        std::vector<double> values(static_cast<std::size_t>(nodes) * k);
        for (double &v : values) {
            const double p = u(rng);
            // Negative zeros and NaNs among the starting values show up a path that changes a
            // value's sign or payload, since the comparison is of bytes.
            v = p < 0.3 ? -0.0 : p < 0.35 ? NAN : u(rng);
        }
        // Fresh planes start as garbage, which the jobs must overwrite.
        std::vector<double> z(static_cast<std::size_t>(nodes) * k, 12345.0);
        if (!fresh) z = values;
        std::vector<GridJob> jobs(k);
        std::vector<SpotList> lists(k, all);
        for (int l = 0; l < k; ++l) {
            lists[l].weight = all.weight + static_cast<std::size_t>(l) * m;
            lists[l].layers = 1;
            lists[l].weight_ld = 0;
            // All k jobs are given the same workspace, but each writes its own plane of z, nodes
            // values after the last.
            grid_job_make(&jobs[l], lists[l], n_x, gx.data(), full_n_y, gy.data(), from, n_y,
                          mode, tol, work.data(), tile_n, z.data() + nodes * l);
            // Counting every node as already zeroed makes the job add to the values in place
            // instead of clearing them.
            if (!fresh) jobs[l].zeroed = nodes;
        }
        std::vector<double> layer_work(grid_layers_size(n_x, n_y, k));
        GridLayers layers;
        grid_layers_make(&layers, jobs.data(), k, all, fresh, layer_work.data());
        // The small budget stops the work at many more places; the result must not depend on where
        // a step ends.
        const long budget = rng() % 2 ? 1000 : STEP_BUDGET;
        while (!grid_layers_step(&layers, budget)) {
        }
        for (int l = 0; l < k; ++l) {
            std::vector<double> one(static_cast<std::size_t>(nodes));
            if (!fresh) std::memcpy(one.data(), values.data() + nodes * l, nodes * sizeof(double));
            GridJob job;
            // This job reuses the workspace the layers ran in, so it may start only once their
            // loop has finished.
            grid_job_make(&job, lists[l], n_x, gx.data(), full_n_y, gy.data(), from, n_y, mode,
                          tol, work.data(), tile_n, one.data());
            if (!fresh) job.zeroed = nodes;
            while (!grid_job_step(&job, STEP_BUDGET)) {
            }
            if (std::memcmp(one.data(), z.data() + nodes * l, nodes * sizeof(double)) != 0) {
                std::printf("layer %d of %d differs: round %d, mode %d, %d x %d from %d of %d, "
                            "%d spots, tol %g, %s\n", l, k, r, mode, n_x, n_y, from, full_n_y, m,
                            tol, fresh ? "fresh" : "values");
                ++failures;
            }
        }
    }
    std::printf("layers driver: %d rounds, %d layers differ\n", rounds, failures);
    // Returns 0 or 1, not the count, which a system keeping eight bits of exit status would show
    // as success at 256.
    return failures != 0;
}
