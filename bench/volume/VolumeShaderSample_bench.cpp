// VolumeShader::sample with request 0x77 on a dense 256^3 grid, one thread, at random and at
// coherent (ray-marching) positions, beside the bare interpolationHandler call with the same
// masks and positions (the limit); and fastExp and fastLog beside std::exp and std::log over the
// same inputs. Ends with nanoseconds per call, the ratio to the partner and the largest
// relative errors of the fast functions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "volume/FastMath.h"
#include "volume/GridSamplers.h"
#include "volume/VolumeShader.h"

using LumoUtils::Vector;

namespace {

const int kN = 256;
// A power of two, so that "& (kPositions - 1)" wraps an index without a division. It is also a
// multiple of 4, which BM_Log needs to read its lanes in groups.
const size_t kPositions = 1 << 16;

// Inputs shared by the benchmarks and by the error pass in main. The generator has a fixed seed
// and the members are filled from it in sequence, so adding or moving a draw changes all the
// values drawn after it.
struct Setup {
  VolumeShader shader;
  std::vector<Vector> random, coherent;
  std::vector<float> expArgs, logArgs;

  Setup() {
    const int size[3] = {kN, kN, kN};
    shader.setGridSize(size);
    // One 64 MB grid in the seven channel slots (the sampler still reads each slot's cells).
    FloatGridHandle grid;
    grid.allocate(size);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> v(0.0f, 1.0f), p(0.0f, float(kN - 1));
    float* cells = grid.holder->values.items;
    for (int64_t i = 0; i < grid.holder->values.count; ++i) cells[i] = v(rng);
    for (int c = 0; c <= 6; ++c) shader.setChannel(nullptr, c, grid);
    for (size_t i = 0; i < kPositions; ++i) random.emplace_back(p(rng), p(rng), p(rng));
    // Each pass makes one ray of up to 300 points from a random start in a random direction. 65536
    // points take 218 full rays (65400 points) and the first 136 points of another.
    while (coherent.size() < kPositions) {
      float o[3] = {p(rng), p(rng), p(rng)}, d[3];
      float len = 0;
      for (float& c : d) {
        c = v(rng) - 0.5f;
        len += c * c;
      }
      // Dividing by 0.8 here makes d / len a step of length 0.8 cells. For d = (0.3, 0, 0.4) the
      // root is 0.5 and len 0.625, which gives the step (0.48, 0, 0.64).
      len = std::sqrt(len) / 0.8f;
      for (int s = 0; s < 300 && coherent.size() < kPositions; ++s) {
        // Wraps the ray at the grid's far side instead of ending it. fmod keeps the sign of its
        // argument, so 255 is added first: 0.2 with a step of -0.5 becomes 254.7, not -0.3.
        for (int a = 0; a < 3; ++a)
          o[a] = std::fmod(o[a] + d[a] / len + float(kN - 1), float(kN - 1));
        coherent.emplace_back(o[0], o[1], o[2]);
      }
    }
    // The opacity path's arguments (extinction x step) and a wide spread of logarithms.
    std::uniform_real_distribution<float> e(-20.0f, 0.0f), l(-30.0f, 30.0f);
    // The logarithm's arguments are exponentials of a uniform draw, so they spread evenly over
    // magnitudes from about 1e-13 to 1e13 instead of crowding at the large end.
    for (size_t i = 0; i < kPositions; ++i) {
      expArgs.push_back(e(rng));
      logArgs.push_back(std::exp(l(rng)));
    }
  }
};

// Built on the first call. main makes that call before it runs any benchmark, so filling the grid
// is not part of a measured time.
Setup& setup() {
  static Setup s;
  return s;
}

const std::vector<Vector>& positions(int coherent) {
  return coherent ? setup().coherent : setup().random;
}

void BM_Sample(benchmark::State& state, int row, int coherent) {
  const std::vector<Vector>& ps = positions(coherent);
  VolumeShader& sh = setup().shader;
  size_t i = 0;
  for (auto _ : state) {
    VolumeSample s;
    sh.sample(ps[i], s, 0x77, nullptr, 0.0f, row);
    benchmark::DoNotOptimize(s);
    i = (i + 1) & (kPositions - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Handler(benchmark::State& state, int row, int coherent) {
  const std::vector<Vector>& ps = positions(coherent);
  const FloatGridHandle* h = setup().shader.renderChannels;
  // Fetched once outside the loop, so that the timing covers the handler's call and not its
  // selection.
  const InterpolationHandler fn = interpolationHandler(row, 0);
  size_t i = 0;
  for (auto _ : state) {
    float out[15];
    fn(h, ps[i], out, 15, 0x07, 0x70, 2);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kPositions - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

template <class F>
void BM_Exp(benchmark::State& state, F f) {
  const std::vector<float>& xs = setup().expArgs;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(xs[i]));
    i = (i + 1) & (kPositions - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

// Four lanes per call.
template <class F>
void BM_Log(benchmark::State& state, F f) {
  const std::vector<float>& xs = setup().logArgs;
  size_t i = 0;
  for (auto _ : state) {
    // i moves in steps of 4 from 0, so the last group starts at 65532 and i + 3 ends at 65535, the
    // last element.
    const LumoUtils::AColor r = f(LumoUtils::AColor(xs[i], xs[i + 1], xs[i + 2], xs[i + 3]));
    benchmark::DoNotOptimize(r);
    i = (i + 4) & (kPositions - 1);
  }
  // One item is a call of four lanes, not one logarithm. Both sides of the pair count this way, so
  // their ratio holds, but the printed nanoseconds are for four values.
  state.SetItemsProcessed(state.iterations());
}

LumoUtils::AColor libraryLog(const LumoUtils::AColor& c) {
  return LumoUtils::AColor(std::log(c.r), std::log(c.g), std::log(c.b), std::log(c.a));
}

// Prints as the console reporter does and also keeps each run's items_per_second under its
// benchmark name, from which main builds its table. A benchmark without that counter gets no
// entry, and a later run of the same name replaces the earlier one.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setup();
  // (ours, partner) name pairs for the table at the end.
  std::vector<std::pair<std::string, std::string>> pairs;
  // Indexed by the row number passed to the sampler. The loop starts at 1, so the first name only
  // keeps the others at their index.
  const char* rows[] = {"nearest", "trilinear", "quadratic"};
  for (int row = 1; row <= 2; ++row)
    for (int coherent = 0; coherent <= 1; ++coherent) {
      const std::string tail = std::string(rows[row]) + (coherent ? "/coherent" : "/random");
      // These strings are both the registered names and the keys looked up in reporter.rates, so
      // the two uses must stay identical or the pair drops out of the table.
      const std::string ours = "sample/" + tail, limit = "interpolationHandler/" + tail;
      benchmark::RegisterBenchmark(ours.c_str(), BM_Sample, row, coherent);
      benchmark::RegisterBenchmark(limit.c_str(), BM_Handler, row, coherent);
      pairs.emplace_back(ours, limit);
    }
  // Lambdas, so that each side inlines as it would on the shading path.
  benchmark::RegisterBenchmark("fastExp", [](benchmark::State& st) {
    BM_Exp(st, [](float x) { return fastExp(x); });
  });
  benchmark::RegisterBenchmark("std::exp", [](benchmark::State& st) {
    BM_Exp(st, [](float x) { return std::exp(x); });
  });
  pairs.emplace_back("fastExp", "std::exp");
  benchmark::RegisterBenchmark("fastLog", [](benchmark::State& st) {
    BM_Log(st, [](const LumoUtils::AColor& c) { return fastLog(c); });
  });
  benchmark::RegisterBenchmark("std::log x4", [](benchmark::State& st) {
    BM_Log(st, [](const LumoUtils::AColor& c) { return libraryLog(c); });
  });
  pairs.emplace_back("fastLog", "std::log x4");

  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-36s %9s %-28s %9s %8s\n", "ours", "ns", "beside", "ns", "ratio");
  for (const auto& [ours, partner] : pairs) {
    const auto a = reporter.rates.find(ours), b = reporter.rates.find(partner);
    // A pair is left out when either side has no rate, for instance when a benchmark filter on the
    // command line ran only one of them.
    if (a == reporter.rates.end() || b == reporter.rates.end()) continue;
    // Items per second to nanoseconds per item: 2e7 per second is 50 ns. Beside a partner at 40 ns
    // the ratio is 1.25, so above 1 means ours is the slower.
    const double na = 1e9 / a->second, nb = 1e9 / b->second;
    std::printf("%-36s %9.2f %-28s %9.2f %8.2f\n", ours.c_str(), na, partner.c_str(), nb,
                na / nb);
  }
  double expErr = 0.0, logErr = 0.0;
  for (float x : setup().expArgs)
    expErr = std::fmax(expErr, std::fabs(fastExp(x) - std::exp(double(x))) / std::exp(double(x)));
  for (size_t i = 0; i + 4 <= kPositions; i += 4) {
    const std::vector<float>& xs = setup().logArgs;
    const LumoUtils::AColor r = fastLog(LumoUtils::AColor(xs[i], xs[i + 1], xs[i + 2], xs[i + 3]));
    const float got[4] = {r.r, r.g, r.b, r.a};
    for (int k = 0; k < 4; ++k) {
      const double e = std::log(double(xs[i + k]));
      // Near an argument of 1 the logarithm goes to 0 and a plain relative error would blow up, so
      // the divisor is at least 1. For e = 0.01 and a result of 0.0101 this counts 0.0001, not
      // 0.01; for e = 20 it is the relative error.
      logErr = std::fmax(logErr, std::fabs(got[k] - e) / std::fmax(1.0, std::fabs(e)));
    }
  }
  std::printf("largest relative error: fastExp %.3g (over [-20, 0]), fastLog %.3g\n", expErr,
              logErr);
  benchmark::Shutdown();
  return 0;
}
