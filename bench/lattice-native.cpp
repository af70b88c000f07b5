// The lattice alone, without R: a density map of 100,000 clustered
// weighted points on the 512 x 512 unit grid (clusters as in
// bench/density-data.R, from C++'s own generator), ordered and rendered
// `reps` times; prints the median and fastest render and a hash of the
// result's bits, so that two builds of src/lattice.h can be timed side by
// side and shown to agree.  From the repository root:
//
//   g++ -std=gnu++14 -O2 -Isrc -o /tmp/lattice-native bench/lattice-native.cpp
//   /tmp/lattice-native SIGMA [K [REPS [INTEGRATE [by]]]]
//
// K layers of weights (default 1); with a fifth argument, each point has
// its weight in one layer and 0 in the others, as by = gives.  Pin it to
// a core (taskset -c N) on a shared machine.

// As in Dorvik.cpp: every product and sum rounded on its own.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "lattice.h"

using namespace dvk;

static double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int main(int argc, char **argv)
{
    const double sigma = argc > 1 ? std::atof(argv[1]) : 8.0;
    const int K = argc > 2 ? std::atoi(argv[2]) : 1;
    const int reps = argc > 3 ? std::atoi(argv[3]) : 21;
    const bool integrate = argc > 4 && std::atoi(argv[4]) != 0;
    const bool by = argc > 5;
    if (!(sigma > 0.0) || K < 1 || reps < 1) {
        std::fprintf(stderr, "usage: lattice-native SIGMA [K [REPS [INTEGRATE [by]]]]\n");
        return 2;
    }
    const int n = 100000, side = 512;
    std::mt19937_64 rng(7);
    std::normal_distribution<double> spread(0.0, 30.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double cx[40], cy[40];
    for (int c = 0; c < 40; ++c) cx[c] = 60.0 + 392.0 * unit(rng), cy[c] = 60.0 + 392.0 * unit(rng);
    std::vector<double> x(n), y(n), w(static_cast<std::size_t>(n) * K), g(side);
    for (int i = 0; i < n; ++i) {
        const int c = static_cast<int>(rng() % 40);
        x[i] = std::min(std::max(cx[c] + spread(rng), 1.0), 512.0);
        y[i] = std::min(std::max(cy[c] + spread(rng), 1.0), 512.0);
        const int hot = static_cast<int>(rng() % K);
        for (int l = 0; l < K; ++l)
            w[i + static_cast<std::size_t>(l) * n] = by && l != hot ? 0.0 : 0.5 + 1.5 * unit(rng);
    }
    for (int i = 0; i < side; ++i) g[i] = i + 1;

    LatticePlan p;
    if (!lattice_plan(&p, sigma, sigma, n, side, g.data(), side, g.data(), 0, side, integrate,
                      1e-12)) {
        std::fprintf(stderr, "the lattice refuses sigma %g\n", sigma);
        return 1;
    }
    const int most = K < LATTICE_LAYERS ? K : LATTICE_LAYERS;
    std::vector<int> idx(n), key(n), start(lattice_order_keys(&p) + 1);
    for (int i = 0; i < n; ++i) idx[i] = i;
    std::vector<double> px(n), py(n), pw(static_cast<std::size_t>(n) * K);
    std::vector<double> work(lattice_work_size(&p, most));
    std::vector<int> iwork(lattice_int_size(&p));
    const std::ptrdiff_t plane = static_cast<std::ptrdiff_t>(side) * side;
    std::vector<double> z(static_cast<std::size_t>(plane) * K);
    std::vector<double> times;
    for (int r = 0; r < reps; ++r) {
        const double t0 = now();
        lattice_order(&p, n, idx.data(), x.data(), y.data(), w.data(), n, K, key.data(),
                      start.data(), px.data(), py.data(), pw.data());
        std::fill(z.begin(), z.end(), 0.0);
        for (int l = 0; l < K; l += most) {
            const int k = K - l < most ? K - l : most;
            lattice_render_layers(&p, n, px.data(), py.data(),
                                  pw.data() + static_cast<std::size_t>(l) * n, n, k, g.data(),
                                  g.data(), work.data(), iwork.data(), z.data() + plane * l,
                                  plane);
        }
        times.push_back(now() - t0);
    }
    std::sort(times.begin(), times.end());
    unsigned long long hash = 1469598103934665603ULL;  // FNV-1a over the bits
    for (const double v : z) {
        unsigned long long b;
        std::memcpy(&b, &v, sizeof b);
        hash = (hash ^ b) * 1099511628211ULL;
    }
    std::printf("sigma %g, K %d%s%s: median %.2f ms, fastest %.2f ms of %d; bits %016llx\n",
                sigma, K, integrate ? ", cell means" : "", by ? ", one layer a point" : "",
                1e3 * times[times.size() / 2], 1e3 * times[0], reps, hash);
    return 0;
}
