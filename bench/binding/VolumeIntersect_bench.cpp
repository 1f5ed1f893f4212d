// The volume primitive's intersection per visible sample: one ray through a 64-cell slab of
// smoke, intersected call after call as the renderer continues it behind each hit (the march
// resumed from the ray's record), beside the core's march alone over the same ray and samples;
// the last lines give our time over the march's (the cost of the record and the ray set-up).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

#include <lumo/LumoContext.h>
#include <lumo/Ray.h>

#include "BindingHelpers.h"
#include "VolumeRenderBegin.h"
#include "lumo/IlluminatorLumo.h"
#include "lumo/RayData.h"

namespace {

using LumoUtils::Vector;

double seconds[2] = {0, 0};  // ours, the march alone: per sample
double samplesPerRay[2] = {0, 0};

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Bench {
  bindtest::TestLumoShader shader;
  Bench() {
    shader.setSize(64, 64, 64);
    shader.bindChannel(VolumeShader::kSlotOpacity, [](int, int, int) { return 0.02f; });
    shader.flags = VolumeFlag::kGridBound | VolumeFlag::kEmission;
    shader.objectFlags = 0;
    shader.renderParams.sampler = 1;
    shader.renderParams.rendstep = 0.5f;
    bindtest::setGrid(shader, bindtest::scaling(16, Vector(32, 32, 32)),
                      bindtest::scaling(16, Vector(32, 32, 32)), false);
    shader.computeMotionBBox(false);
    host::beginVolumeRender(shader, nullptr, 1);
  }
  ~Bench() { host::endVolumeRender(shader); }
};

void BM_Intersect(benchmark::State& state) {
  Bench b;
  bindtest::StubContext ctx(0, 0, 7);
  ctx.rayFlags = LumoUtils::kRayCamera;
  int64_t samples = 0, rays = 0;
  const double t0 = threadSeconds();
  for (auto _ : state) {
    LumoUtils::Ray ray;
    ray.origin = Vector(0.01f, -5, 0.02f);
    ray.direction = Vector(0, 1, 0);
    ray.context = &ctx;
    // A new ray path each time, so the first call marches from the box.
    ctx.rayKey = uint32_t(++rays);
    while (b.shader.intersect(ray, nullptr, nullptr)) {
      ++samples;
      ray.tMin = ray.tHit;
      ray.tHit = ray.tMax;
    }
  }
  seconds[0] = (threadSeconds() - t0) / double(samples);
  samplesPerRay[0] = double(samples) / double(rays);
}

void BM_MarchAlone(benchmark::State& state) {
  Bench b;
  int64_t samples = 0, rays = 0;
  VolumeShaderLumo::IlluminatorLumo il;
  il.setShader(&b.shader);
  const double t0 = threadSeconds();
  for (auto _ : state) {
    GridRay g;
    g.setRay(Vector(32.16f, -48, 32.32f), Vector(0, 16, 0));
    g.t = 3;  // the box from y = -2 to 2 in world units
    g.tEnd = 7;
    g.step = 0.5f / 16;
    RayMarchContext m;
    m.init(g, &b.shader, true);
    m.flags = RayMarchContext::kShading;
    for (bool start = true; b.shader.marchRay(m, il, 0.0f, start, nullptr); start = false) ++samples;
    ++rays;
  }
  seconds[1] = (threadSeconds() - t0) / double(samples);
  samplesPerRay[1] = double(samples) / double(rays);
}

BENCHMARK(BM_MarchAlone);
BENCHMARK(BM_Intersect);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n                 ns per sample  samples per ray\n");
  std::printf("march alone      %-14.1f %.0f\n", seconds[1] * 1e9, samplesPerRay[1]);
  std::printf("intersect        %-14.1f %.0f\n", seconds[0] * 1e9, samplesPerRay[0]);
  if (seconds[1] > 0) std::printf("ratio            %.2f\n", seconds[0] / seconds[1]);
  benchmark::Shutdown();
  return 0;
}
