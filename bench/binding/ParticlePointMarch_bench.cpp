// The point-mode march over 10^5 and 10^6 points: rays per second of marchRay (the point
// tree's cone walk steered by the point traverse control) beside a brute-force loop that puts
// every point in the ray's cone through the same traverse control. The last lines print the
// speed-up, the points each walk visits per ray and whether both accept the same points.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ParticleShaderHelpers.h"
#include "TestIlluminator.h"
#include "particles/PointTC.h"

namespace {
using LumoUtils::Vector;
using ptbind::Shader;
using PointTC = ParticleShaderCommon::PointTC;

constexpr int kRays = 256;
// The camera gets this as its pixel size offset and walk() as its footprint, so the march and the
// brute-force loop test cones of the same width.
constexpr float kFootprint = 0.5f;

// A traverse control that counts the points put to it.
class CountingTC : public PointTC {
 public:
  using PointTC::PointTC;
  // The count goes up before the base class decides, so rejected points are counted too, and the
  // verdict is passed on unchanged.
  bool reject(int index, float t, float value) override {
    ++visited;
    return PointTC::reject(index, t, value);
  }
  long visited = 0;
};

// The points are appended before the tree is built over them. The ray origins come from the same
// generator afterwards, so they differ between sizes but repeat from run to run.
struct Scene {
  Shader s;
  std::vector<Vector> origins;
  explicit Scene(int n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    for (int i = 0; i < n; ++i) s.points.appendItem(PointPRT{Vector(u(rng), u(rng), u(rng)), 0.4f});
    s.mode = 3;
    // The qualified name picks the member of the VolumeShader base.
    s.VolumeShader::flags = 0;
    s.pointTree.build(s.points.count, false, false, true);
    // The rays start at z = -150 and run along +z, while the points lie between -100 and 100, so
    // each ray enters the cloud from outside.
    for (int i = 0; i < kRays; ++i) origins.push_back(Vector(u(rng), u(rng), -150.0f));
  }
  static void camera(VolumeShader::Illuminator& il) {
    il.camera.axes[2] = Vector(0, 0, 1);
    il.camera.position = Vector(0, 0, -200);
    il.camera.pixelSizeFactor = 0.0f;
    il.camera.pixelSizeOffset = kFootprint;
  }
  RayMarchContext record(int ray) {
    // The range of 0 to 400 takes a ray from z = -150 to z = 250, past the far side of the cloud.
    return ptbind::makeRecord(s, origins[size_t(ray)], Vector(0, 0, 1), 0.0f, 400.0f,
                              RayMarchContext::kShading);
  }
  // One ray through the traverse control, by the tree or over every point.
  CountingTC walk(int ray, bool tree, vstest::TestIlluminator& il) {
    // The record and the ray below live for this call alone. Callers read the counts and results
    // of the returned control and do not walk with it again.
    RayMarchContext r = record(ray);
    CountingTC tc(&s, &r, &il, true, false, false, false);
    tc.footprint = kFootprint;
    // The result is cleared before the walk, which then accumulates into it.
    tc.resetPointMarchResult();
    SOLUtils::SolKDTree::Ray kd;
    // The cone is set from the control's footprint and growth, and both branches below use this
    // one ray, so they differ just in which points they visit.
    kd.set(r.origin.xyz(), r.direction.xyz(), r.t, r.tEnd, tc.footprint, tc.growth);
    tc.setRay(&kd);
    if (tree) {
      s.pointTree.root.findFirstInCone(&s.pointTree, kd, &tc);
    } else {
      for (int i = 0; i < s.points.count; ++i) {
        const Vector p = s.points.items[i].position;
        const Vector rel(p.x - kd.origin.x, p.y - kd.origin.y, p.z - kd.origin.z);
        // t is the point's position along the ray, and perp is what remains across it. For rel
        // (0.3, 0, 100), direction (0, 0, 1) and tScale 1, t is 100 and d2 is 0.09.
        const float t = (rel.x * kd.dir.x + rel.y * kd.dir.y + rel.z * kd.dir.z) * kd.tScale;
        const Vector perp(rel.x - kd.dir.x * t, rel.y - kd.dir.y * t, rel.z - kd.dir.z * t);
        const float d2 = perp.x * perp.x + perp.y * perp.y + perp.z * perp.z;
        // The cone's radius at t. Squares are compared to save a root: with a radius of 0.5, a d2
        // of 0.09 is within 0.25 and the point is put to the control. The control's answer is
        // dropped, so nothing ends this loop early.
        const float rc = t * kd.coneSlope + kd.coneBase;
        if (d2 <= rc * rc) tc.reject(i, t, d2);
      }
    }
    return tc;
  }
};

// Each size is built once and kept, since a million-point tree is costly to build. main() reuses
// the same scenes for its check.
Scene& scene(int n) {
  static std::map<int, std::unique_ptr<Scene>> scenes;
  auto& p = scenes[n];
  if (!p) p.reset(new Scene(n));
  return *p;
}

void BM_MarchPoints(benchmark::State& state) {
  Scene& sc = scene(int(state.range(0)));
  vstest::TestIlluminator il;
  // marchRay receives its camera through the illuminator. walk() sets the footprint itself, which
  // is why BM_BruteForce does not call this.
  Scene::camera(il);
  int ray = 0;
  for (auto _ : state) {
    // Each iteration marches one ray with a new record, and the rays are taken in turn.
    RayMarchContext r = sc.record(ray);
    benchmark::DoNotOptimize(sc.s.marchRay(r, il, 0.0f, true, nullptr));
    ray = (ray + 1) % kRays;
  }
  // One item is one ray, so the reported item rate is rays per second.
  state.SetItemsProcessed(state.iterations());
}

void BM_BruteForce(benchmark::State& state) {
  Scene& sc = scene(int(state.range(0)));
  vstest::TestIlluminator il;
  int ray = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sc.walk(ray, false, il).points);
    ray = (ray + 1) % kRays;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MarchPoints)->Arg(100000)->Arg(1000000)->UseRealTime();
BENCHMARK(BM_BruteForce)->Arg(100000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);

class RateReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      ns[r.benchmark_name()] = r.GetAdjustedRealTime() *
                               (r.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
    ConsoleReporter::ReportRuns(runs);
  }
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int n : {100000, 1000000}) {
    // This must match the library's name for the run, such as BM_MarchPoints/100000/real_time,
    // whose last part comes from UseRealTime().
    const std::string arg = "/" + std::to_string(n) + "/real_time";
    const double march = reporter.ns["BM_MarchPoints" + arg];
    const double brute = reporter.ns["BM_BruteForce" + arg];
    // The lookup gives 0 for a run that was filtered out, and the untimed comparison below is then
    // skipped.
    if (march <= 0 || brute <= 0) continue;
    Scene& sc = scene(n);
    vstest::TestIlluminator il;
    long visitedTree = 0, visitedAll = 0, same = 0;
    // Every ray is walked both ways. A ray counts as the same when points, minT and maxT are
    // exactly equal, with no tolerance, because both walks put points to the same control code.
    for (int r = 0; r < kRays; ++r) {
      const CountingTC a = sc.walk(r, true, il), b = sc.walk(r, false, il);
      visitedTree += a.visited;
      visitedAll += b.visited;
      if (a.points == b.points && a.minT == b.minT && a.maxT == b.maxT) ++same;
    }
    // The times are per ray, so 1e9 over them gives rays per second and their quotient the
    // speed-up.
    std::printf("%d points: march %.0f rays/s, brute force %.0f rays/s, speed-up %.1f; points "
                "visited per ray %.1f (tree) / %d (brute force, %.1f in the cone); same set on "
                "%ld of %d rays\n",
                n, 1e9 / march, 1e9 / brute, brute / march, double(visitedTree) / kRays, n,
                double(visitedAll) / kRays, same, kRays);
  }
  benchmark::Shutdown();
  return 0;
}
