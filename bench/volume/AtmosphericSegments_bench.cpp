// Nanoseconds per atmospheric camera ray: through one smoke instance beside the plain loop that
// composites marchRay's steps of the same ray (the segment machinery's overhead), and through
// rows of 10, 11, 100 and 1000 small instances (above 10 through an instance tree that clips
// the row directly), per ray and per instance met.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "volume/AtmosphericShading.h"
#include "volume/IAtmosphericContext.h"
#include "volume/Illuminator.h"
#include "volume/RayMarchContext.h"
#include "volume/VolumeFlags.h"
#include "volume/VolumeShader.h"

namespace {

using LumoUtils::Color;
using LumoUtils::Vector;

// Returns black for every request, so the timings hold the march and the compositing but no real
// lighting work.
class NoLight : public VolumeShader::Illuminator {
 public:
  LumoUtils::Color& illuminate(LumoUtils::Color& out, const Vector&, const LumoUtils::Color&,
                               VolumeShader::LightSampleArray*,
                               LumoUtils::LightingResult*) override {
    out = LumoUtils::Color(0.0f);
    return out;
  }
};

// CPU time of the calling thread only: time spent waiting while other work runs is not counted,
// but neither is work handed to other threads.
double threadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Best of five runs of body over `rays` rays, in ns per ray of thread CPU time.
template <class F>
double nsPerRay(int rays, F body) {
  double best = 1e30;
  for (int k = 0; k < 5; ++k) {
    const double t0 = threadSeconds();
    body();
    // The minimum is kept because disturbances can only add time to a run.
    best = std::min(best, threadSeconds() - t0);
  }
  return best * 1e9 / rays;
}

// A smoke grid of n^3 cells at z = at with a mild emission in fire mode 0.
std::unique_ptr<VolumeShader> makeInstance(int n, float at, float step) {
  std::unique_ptr<VolumeShader> s(new VolumeShader);
  const int size[3] = {n, n, n};
  s->setGridSize(size);
  LumoUtils::Transform m = VolumeShader::identityTransform();
  // The offset is minus at, so that world z = at falls on grid z = 0; with at = 8, a world point
  // at z = 9 lands on grid z = 1.
  m.offs = Vector(0, 0, -at);
  s->setTransforms(m, m, VolumeShader::identityTransform());
  for (int slot : {VolumeShader::kSlotOpacity, VolumeShader::kSlotRed, VolumeShader::kSlotGreen,
                   VolumeShader::kSlotBlue}) {
    FloatGridHandle h;
    h.allocate(size);
    float* v = h.holder->values.items;
    for (int64_t i = 0; i < int64_t(n) * n * n; ++i) v[i] = slot == VolumeShader::kSlotOpacity ? 0.05f : 0.3f;
    s->setChannel(nullptr, slot, h);
  }
  s->flags = VolumeFlag::kGridBound | VolumeFlag::kEmission;
  s->renderParams.sampler = 1;
  s->renderParams.rendstep = step;
  s->renderParams.shadingRequest = 0x71;
  s->renderParams.stoptransp = 0.0f;
  return s;
}

// The instance tree, clipping every listed instance directly.
class RowTree : public IAtmosphericContext {
 public:
  std::vector<VolumeShader*> shaders;
  std::vector<VolumeShaderBBoxIntersectEntry> entries;
  bool enabled() const override { return true; }
  bool preallocate() const override { return true; }
  bool failed() const override { return false; }
  // Takes the ray into each shader's grid space, clips it to the grid box and lists the shaders
  // that it crosses, in the order of shaders. The result points into entries, which the next call
  // clears, so one tree serves one ray at a time.
  VolumeShaderBBoxIntersectEntry* collectRayPrimitives(int* count, const Vector* o,
                                                       const Vector* d, float tmin, float tmax,
                                                       int) override {
    entries.clear();
    for (VolumeShader* s : shaders) {
      LumoUtils::Transform m;
      s->getWorldToGrid(0.0f, m);
      const Vector* c = m.m.f;
      // The direction takes the matrix without the offset and is not normalised here, so a
      // parameter t means the same point in world and grid space, and tmin and tmax carry over
      // unchanged.
      const Vector dir(c[0].x * d->x + c[1].x * d->y + c[2].x * d->z,
                       c[0].y * d->x + c[1].y * d->y + c[2].y * d->z,
                       c[0].z * d->x + c[1].z * d->y + c[2].z * d->z);
      // The origin takes the offset too: from world z = -1, an instance at z = 8 sees the ray
      // start at grid z = -9.
      const Vector org(c[0].x * o->x + c[1].x * o->y + c[2].x * o->z + m.offs.x,
                       c[0].y * o->x + c[1].y * o->y + c[2].y * o->z + m.offs.y,
                       c[0].z * o->x + c[1].z * o->y + c[2].z * o->z + m.offs.z);
      GridRay r;
      // Has to come before the clipping below, which reads r.origin and r.invDirection.
      r.setRay(org, dir);
      r.t = tmin;
      r.tEnd = tmax;
      r.step = 0.0f;
      const float lo[3] = {s->gridBox.pmin.x, s->gridBox.pmin.y, s->gridBox.pmin.z};
      const float hi[3] = {s->gridBox.pmax.x, s->gridBox.pmax.y, s->gridBox.pmax.z};
      const float oo[3] = {r.origin.x, r.origin.y, r.origin.z};
      const float iv[3] = {r.invDirection.x, r.invDirection.y, r.invDirection.z};
      for (int a = 0; a < 3; ++a) {
        const float t0 = (lo[a] - oo[a]) * iv[a], t1 = (hi[a] - oo[a]) * iv[a];
        // The smaller of the two plane distances is the entry whatever the sign of the direction,
        // so no swap is needed.
        r.t = std::max(r.t, std::min(t0, t1));
        r.tEnd = std::min(r.tEnd, std::max(t0, t1));
      }
      // Drops misses, where tEnd ends up below t, together with rays that only graze the box over
      // less than 1e-6.
      if (r.tEnd - r.t >= 1e-6f) entries.push_back({s, nullptr, r});
    }
    *count = int(entries.size());
    return entries.data();
  }
  VolumeShaderBBoxIntersectEntry* collectRayPrimitivesLarge(int* count, const Vector* o,
                                                            const Vector* d, float tmin,
                                                            float tmax, int thread) override {
    return collectRayPrimitives(count, o, d, tmin, tmax, thread);
  }
};

// 16 x 16 rays, so that rayOrigin's lattice is covered exactly once.
const int kRays = 256;

// A 16 x 16 lattice over the x-y face, one unit below the grid. For n = 4 the spacing is 3 / 16 =
// 0.1875 and x runs from 0.5 to 3.3125; for n = 64 it runs from 0.5 to 59.5625.
Vector rayOrigin(int i, int n) {
  return Vector(0.5f + float(i % 16) * (n - 1.0f) / 16.0f, 0.5f + float(i / 16) * (n - 1.0f) / 16.0f,
                -1.0f);
}

void BM_OneInstance(benchmark::State& state) {
  const int n = 64;
  std::unique_ptr<VolumeShader> s = makeInstance(n, 0.0f, 0.5f);
  VolumeShader* list[1] = {s.get()};
  float sink = 0.0f;
  auto ours = [&] {
    for (int i = 0; i < kRays; ++i) {
      NoLight illum;
      Color c(0.0f), a(0.0f);
      const Vector o = rayOrigin(i, n);
      // The end point lies one unit past the far face, so the segment runs from z = -1 to z = 65
      // and spans the whole grid.
      shadeAtmosphericSegments(nullptr, o, Vector(o.x, o.y, n + 1.0f), &c, a, illum, 0.0f, list,
                               1, false, 1.0f, 0);
      // Both results flow into sink, which DoNotOptimize consumes later, so the compiler can't
      // drop the work.
      sink += c.r + a.g;
    }
  };
  // The plain loop: the same grid ray, C += T e and T *= 1 - o over marchRay's steps.
  auto plain = [&] {
    for (int i = 0; i < kRays; ++i) {
      NoLight illum;
      const Vector o = rayOrigin(i, n);
      GridRay r;
      r.setRay(o, Vector(0, 0, 1));
      // The ray starts at z = -1 with unit direction, so t = 1 is z = 0 and t = n + 1 = 65 is z =
      // 64.
      r.t = 1.0f;
      r.tEnd = n + 1.0f;
      r.step = 0.0f;
      RayMarchContext ctx;
      ctx.init(r, s.get(), true);
      ctx.flags = RayMarchContext::kShading;
      float T = 1.0f, C = 0.0f;
      // start is true for the first step alone; marchRay returning false ends the ray.
      for (bool start = true; s->marchRay(ctx, illum, 0.0f, start, nullptr); start = false) {
        // Emission is added before T is lowered, so a step is dimmed only by the steps in front of
        // it. With e = 0.3 and o = 0.05 at each step, C goes 0.3, then 0.3 + 0.95 x 0.3 = 0.585.
        C += T * ctx.emission.r;
        T *= 1.0f - ctx.opacity.g;
      }
      sink += C + (1 - T);
    }
  };
  for (auto _ : state) ours();
  benchmark::DoNotOptimize(sink);
  // Measured again outside the timed loop, with the same rays and the same clock for both bodies,
  // so that the ratio compares like with like.
  const double a = nsPerRay(kRays, ours), b = nsPerRay(kRays, plain);
  state.counters["ns/ray"] = a;
  state.counters["plain loop ns/ray"] = b;
  state.counters["ours/plain"] = a / b;
}
BENCHMARK(BM_OneInstance)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InstanceRow(benchmark::State& state) {
  const int count = int(state.range(0));
  const int n = 4;
  std::vector<std::unique_ptr<VolumeShader>> shaders;
  RowTree tree;
  std::vector<VolumeShader*> list;
  for (int i = 0; i < count; ++i) {
    // Instances stand end to end along z, four cells each: instance 3 begins at z = 12.
    shaders.push_back(makeInstance(n, float(n * i), 0.5f));
    // shaders owns the instances; list and the tree hold plain pointers to them, valid while
    // shaders lives.
    list.push_back(shaders.back().get());
  }
  tree.shaders = list;
  float sink = 0.0f;
  auto ours = [&] {
    for (int i = 0; i < kRays; ++i) {
      NoLight illum;
      Color c(0.0f), a(0.0f);
      const Vector o = rayOrigin(i, n);
      // The segment ends one unit behind the last instance, at z = 41 for ten of them, so each ray
      // runs the length of the row.
      shadeAtmosphericSegments(&tree, o, Vector(o.x, o.y, float(n * count) + 1.0f), &c, a, illum,
                               0.0f, list.data(), count, false, 1.0f, 0);
      sink += c.r + a.g;
    }
  };
  for (auto _ : state) ours();
  benchmark::DoNotOptimize(sink);
  const double a = nsPerRay(kRays, ours);
  state.counters["ns/ray"] = a;
  // Divides by the full count because the lattice of origins lies within the 4 x 4 face that all
  // instances share.
  state.counters["ns/instance"] = a / count;
}
BENCHMARK(BM_InstanceRow)->Arg(10)->Arg(11)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
