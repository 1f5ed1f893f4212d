// Direct light of the fire lights per shade point over 1e3 to 1e5 lights in a fire-shaped
// cloud: gathering the candidates (pack culling) and 16 samples beside the loop over every
// light; the last lines give the loop's time over ours and the share of packs left out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include <lumo/AdaptiveLightSampler.h>
#include <lumo/BRDFSampler.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/SequenceData.h>
#include <lumo/VectorMath.h>
#include <lumo/FireLightsShadowSampler.h>

namespace {

using LumoUtils::simd::Color3f;
using LumoUtils::Vector;

// Owner hooks without a plugin, enough to hold lights, packs and probabilities for the sampler.
class BenchFireLights : public FireLightsLumo {
 public:
  PluginBase* getOwner() override { return nullptr; }
  void* getOwnerObject() override { return this; }
};

// A context that starts no rays and shades nothing, so the timings hold the light sampler's own
// work. getSample answers a constant 0.5, which keeps runs repeatable.
struct NoSpawnContext : LumoUtils::LumoContext {
  LumoContext* spawn(int, const Color3f&, uint64_t, const Vector&, int) override { return nullptr; }
  LumoContext* spawnAt(int, const Vector&, const Color3f&) override { return nullptr; }
  void release() override {}
  void setSurface(const LumoUtils::SurfaceRecord&, int) override {}
  void computeLighting(LumoUtils::BRDFSampler&, int) override {}
  float getSample(int) const override { return 0.5f; }
};

// eval scales the incoming light by the cosine to the normal, with 0 for lights behind the
// surface. The other two hooks answer black.
struct Lambert : LumoUtils::BRDFSampler {
  Color3f getDiffuseColor(Color3f&) override { return Color3f(0.0f); }
  Color3f getLightMult(Color3f&) override { return Color3f(0.0f); }
  Color3f eval(const LumoUtils::LumoContext& c, const Vector& d, Color3f& s, Color3f&, float, int) override {
    return s * std::fmax(0.0f, LumoUtils::dot(c.normal, d));
  }
};

// A flame: a column narrowing upward, bright at the bottom, above the ground z = 0.
void fireCloud(FireLightsLumo& fl, int n) {
  // Seeding with n gives both benchmarks the same cloud at each size.
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < n; ++i) {
    const float h = u(rng);
    // The square root spreads points evenly over the disc's area instead of crowding them at the
    // axis. The disc shrinks with height: at h = 0.5 the radius reaches at most 1.
    const float r = 2.0f * (1.0f - h) * std::sqrt(u(rng));
    const float a = 6.2831855f * u(rng);
    // Brightness falls with the square of the remaining height: h = 0.5 gives heat 0.25 and so the
    // colour (0.25, 0.125, 0.025).
    const float heat = (1.0f - h) * (1.0f - h);
    fl.lights.appendItem(FireLightProps{{heat, 0.5f * heat, 0.1f * heat},
                                        {r * std::cos(a), r * std::sin(a), 0.5f + 8.0f * h}, 0.5f});
  }
  // Both steps run after the last light is appended, packs first and then probabilities.
  fl.buildLightPacks();
  fl.buildLightProbabilities();
}

// The members point at one another (contexts at core, sequence at values, sampler at lights and
// BRDF), so a Scene must stay where it was built and must not be copied or moved.
struct Scene {
  BenchFireLights fl;
  NoSpawnContext c, shadow;
  LumoUtils::LumoCore core;
  LumoUtils::SequenceData seq;
  LumoUtils::AdaptiveLightSampler values;
  Lambert brdf;
  FireLightsLumo::PointShadowSampler s;
  std::vector<Vector> points;
  explicit Scene(int n) {
    fireCloud(fl, n);
    fl.cutoff = 0.01f;
    // With shadows off, the comparison is between ways of picking and summing lights, without the
    // price of shadow rays.
    core.settings.shadows = false;
    c.core = shadow.core = &core;
    seq.lightSampler = &values;
    c.sequence = &seq;
    // The shade points lie on the ground plane, so the normal points straight up towards the fire.
    c.normal = c.geometricNormal = Vector(0, 0, 1);
    s.owner = &fl;
    s.brdf = &brdf;
    // Decay is copied from the lights at this moment. A later change to fl.decay would not reach
    // the sampler through this line.
    s.decay = fl.decay;
    // The seed does not depend on n, so every light count is measured at the same 64 points.
    std::mt19937 rng(5);
    // On the ground around the fire, 2.5 to 12 units from its axis.
    std::uniform_real_distribution<float> d(2.5f, 12.0f), a(0.0f, 6.2831855f);
    for (int i = 0; i < 64; ++i) {
      const float r = d(rng), t = a(rng);
      points.emplace_back(r * std::cos(t), r * std::sin(t), 0.0f);
    }
  }
};

std::map<std::pair<int, int>, double> seconds;  // (0 gather + 16 samples / 1 every light, n)
std::map<int, double> packsLeftOut;

void BM_GatherAnd16Samples(benchmark::State& state) {
  const int n = int(state.range(0));
  Scene sc(n);
  double total = 0;
  int64_t points = 0;
  double leftOut = 0;
  for (auto _ : state) {
    // The points are taken in turn and wrap round: iteration 64 uses point 0 again.
    const Vector& p = sc.points[size_t(points % int64_t(sc.points.size()))];
    const auto t0 = std::chrono::steady_clock::now();
    // The sampler's position and the context's hit point must name the same point, and both are
    // set before the candidates are gathered for it.
    sc.s.position = p;
    sc.c.hitPoint = p;
    sc.s.gatherLights(sc.c);
    Color3f sum(0.0f);
    // The 16 sample values are the midpoints of equal strata, from 0.03125 to 0.96875, so the unit
    // interval is covered evenly and without random numbers.
    for (int k = 0; k < 16; ++k) sum += sc.s.sample((float(k) + 0.5f) / 16.0f, sc.c, sc.shadow);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(sum);
    // Packs of which no light became a candidate.
    int used = 0;
    // One merged walk over packs and candidates, outside the clock. It relies on the candidates
    // being in the order of the light array: j never goes back. With packs ending at lights 3 and
    // 7 and candidates 1, 2 and 6, the first pack takes two, the second one, and both count as
    // used.
    for (int k = 0, j = 0; k < sc.fl.packs.count; ++k) {
      bool any = false;
      const FireLightPack& pk = sc.fl.packs.items[k];
      while (j < sc.s.candidates.count && sc.s.candidates.items[j].light <= &sc.fl.lights.items[pk.last]) {
        any = true;
        ++j;
      }
      used += any;
    }
    // Each point adds its own share of unused packs, and the sum is averaged over the points after
    // the loop.
    leftOut += 1.0 - double(used) / double(sc.fl.packs.count);
    ++points;
  }
  seconds[{0, n}] = total / double(points);
  packsLeftOut[n] = leftOut / double(points);
}

// The reference: the same scene and points as the other benchmark, but evalLights runs without
// gatherLights before it.
void BM_EveryLight(benchmark::State& state) {
  const int n = int(state.range(0));
  Scene sc(n);
  double total = 0;
  int64_t points = 0;
  for (auto _ : state) {
    const Vector& p = sc.points[size_t(points % int64_t(sc.points.size()))];
    const auto t0 = std::chrono::steady_clock::now();
    sc.s.position = p;
    sc.c.hitPoint = p;
    // The sampler's colour sums are cleared for each point, so nothing carries over from the
    // previous one.
    sc.s.diffuse = sc.s.specular = sc.s.raw = Color3f(0.0f);
    const Color3f r = sc.s.evalLights(sc.c, sc.shadow);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(r);
    ++points;
  }
  seconds[{1, n}] = total / double(points);
}

BENCHMARK(BM_EveryLight)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatherAnd16Samples)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nlights    gather+16 us  every light us  every/ours  packs left out\n");
  for (int n : {1000, 10000, 100000}) {
    // A size whose partner run was filtered out has no ratio and is left out of the table.
    if (!seconds.count({0, n}) || !seconds.count({1, n})) continue;
    const double ours = seconds[{0, n}], every = seconds[{1, n}];
    std::printf("%-9d %-13.2f %-15.2f %-11.2f %.1f%%\n", n, ours * 1e6, every * 1e6, ours > 0 ? every / ours : 0.0,
                100.0 * packsLeftOut[n]);
  }
  benchmark::Shutdown();
  return 0;
}
