// Transmittance rays per second of marchRay through a 256^3 grid (trilinear, no lighting), one
// thread, beside OpenVDB's VolumeRayIntersector with BoxSampler marching the same grid as an
// openvdb::FloatGrid: the same rays, the same step along the same ray parameter and the same
// product T *= exp(smoketransp v w). A dense smoke grid first; then a mostly empty grid (one
// small ball of smoke) with the skip map built and freed, and OpenVDB skipping empty leaves.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/tools/Interpolation.h>
#include <openvdb/tools/RayIntersector.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "GlobalThreadManager.h"
#include "WinThreadManager.h"
#include "volume/Illuminator.h"
#include "volume/RayMarchContext.h"
#include "volume/VolumeShader.h"

namespace {

using LumoUtils::Vector;

const int kN = 256;
const int kRays = 1024;
const float kStep = 0.5f;  // rendshadstep, cells

// Counts the samples it is asked for when told to.
class BenchShader : public VolumeShader {
 public:
  int64_t* samples = nullptr;
  void sample(const Vector& p, VolumeSample& out, int request, DisplacementSample* d,
              float time, int interpolation) override {
    if (samples) ++*samples;
    VolumeShader::sample(p, out, request, d, time, interpolation);
  }
};

class NoLight : public VolumeShader::Illuminator {
 public:
  LumoUtils::Color& illuminate(LumoUtils::Color& out, const Vector&, const LumoUtils::Color&,
                               VolumeShader::LightSampleArray*,
                               LumoUtils::LightingResult*) override {
    out = LumoUtils::Color(0.0f);
    return out;
  }
};

struct Ray {
  Vector origin, direction;
  float t0, t1;  // clipped to the grid box [0, 255]^3
};

// Rays from below the grid, slanted up to 0.3 off the z axis, their origins spread over the
// middle `spread` cells of the x-y face; each clipped to the grid box.
std::vector<Ray> makeRays(float spread) {
  std::vector<Ray> rays;
  uint32_t r = 2024;
  auto next = [&] {
    r = r * 1664525u + 1013904223u;
    return float(r >> 8) / float(1 << 24);
  };
  const float c = 0.5f * (kN - 1), hi = float(kN - 1);
  while (int(rays.size()) < kRays) {
    const Vector d0(0.6f * next() - 0.3f, 0.6f * next() - 0.3f, 1.0f);
    const float len = std::sqrt(d0.x * d0.x + d0.y * d0.y + d0.z * d0.z);
    const Vector d(d0.x / len, d0.y / len, d0.z / len);
    // Through (x, y) at the middle of the grid's depth.
    const float x = c + spread * (next() - 0.5f), y = c + spread * (next() - 0.5f);
    const float back = (c + 10.0f) / d.z;
    const Vector o(x - back * d.x, y - back * d.y, c - back * d.z);
    float t0 = 0.0f, t1 = 1e30f;
    const float os[3] = {o.x, o.y, o.z}, ds[3] = {d.x, d.y, d.z};
    for (int a = 0; a < 3; ++a) {
      if (ds[a] == 0.0f) continue;
      float n = (0.0f - os[a]) / ds[a], f = (hi - os[a]) / ds[a];
      if (n > f) std::swap(n, f);
      t0 = std::max(t0, n);
      t1 = std::min(t1, f);
    }
    if (t1 > t0 + 8.0f) rays.push_back({o, d, t0, t1});
  }
  return rays;
}

struct Scene {
  BenchShader shader;
  openvdb::FloatGrid::Ptr vdb;
  std::vector<Ray> rays;

  template <class F>
  Scene(F density, float spread) : rays(makeRays(spread)) {
    openvdb::initialize();
    const int size[3] = {kN, kN, kN};
    shader.setGridSize(size);
    shader.flags |= VolumeFlag::kDiffuse;  // reads the smoke
    shader.renderParams.sampler = 1;
    shader.renderParams.rendshadstep = kStep;
    FloatGridHandle h;
    h.allocate(size);
    float* v = h.holder->values.items;
    openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(
        openvdb::CoordBBox(openvdb::Coord(0), openvdb::Coord(kN - 1)), 0.0f);
    for (int z = 0; z < kN; ++z)
      for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
          const float d = density(x, y, z);
          v[x + int64_t(kN) * (y + int64_t(kN) * z)] = d;
          dense.setValue(x, y, z, d);
        }
    shader.setChannel(nullptr, VolumeShader::kSlotOpacity, h);
    vdb = openvdb::FloatGrid::create(0.0f);
    openvdb::tools::copyFromDense(dense, vdb->tree(), 0.0f);
  }
};

float denseSmoke(int x, int y, int z) {
  // 0.03 to 0.07: every step's opacity is above the negligible share.
  return 0.05f + 0.02f * std::sin(0.11f * x) * std::cos(0.07f * y + 0.05f * z);
}

float smallBall(int x, int y, int z) {
  const float dx = x - 127.5f, dy = y - 127.5f, dz = z - 127.5f;
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  return d < 16.0f ? 0.8f * (1.0f - d / 16.0f) : 0.0f;
}

Scene& dense() {
  static Scene s(denseSmoke, 160.0f);
  return s;
}

Scene& sparse() {
  static Scene s(smallBall, 96.0f);
  // The skip map pass runs its jobs on a registered manager.
  static LumoUtils::ThreadManager* manager = [] {
    LumoUtils::ThreadManager* m = LumoUtils::createWinThreadManager();
    SOLUtils::setGlobalThreadManager(m);
    return m;
  }();
  (void)manager;
  return s;
}

// The march's parameter step and world step of a ray (identity grid units).
void steps(const Ray& r, float& dt, float& w) {
  const float m = std::max({std::fabs(r.direction.x), std::fabs(r.direction.y),
                            std::fabs(r.direction.z)});
  dt = kStep / m;
  w = dt;  // |direction| 1, one world unit per cell
}

float marchOurs(BenchShader& s, const Ray& ray) {
  GridRay g;
  g.setRay(ray.origin, ray.direction);
  g.t = ray.t0;
  g.tEnd = ray.t1;
  g.step = 0.0f;
  RayMarchContext ctx;
  ctx.init(g, &s, true);
  NoLight illum;
  float T = 1.0f;
  for (bool start = true; s.marchRay(ctx, illum, 0.0f, start, nullptr); start = false)
    T *= 1.0f - ctx.opacity.r;
  return T;
}

// OpenVDB: the active spans of the ray, sampled where the march samples (t0 + k dt, k >= 1).
template <class Intersector>
float marchVdb(Intersector& inter, const openvdb::FloatGrid::ConstAccessor& acc, const Ray& ray,
               float sigma, int64_t* samples) {
  float dt, w;
  steps(ray, dt, w);
  using VRay = openvdb::math::Ray<double>;
  const VRay vray(openvdb::Vec3d(ray.origin.x, ray.origin.y, ray.origin.z),
                  openvdb::Vec3d(ray.direction.x, ray.direction.y, ray.direction.z), ray.t0,
                  ray.t1);
  float T = 1.0f;
  if (!inter.setIndexRay(vray)) return T;
  double s0, s1;
  while (inter.march(s0, s1)) {
    const int64_t k0 = std::max<int64_t>(1, int64_t(std::ceil((s0 - ray.t0) / dt)));
    const int64_t k1 = int64_t(std::floor((std::min<double>(s1, ray.t1) - ray.t0) / dt));
    for (int64_t k = k0; k <= k1; ++k) {
      const float t = ray.t0 + float(k) * dt;
      const openvdb::Vec3R p(ray.origin.x + t * ray.direction.x, ray.origin.y + t * ray.direction.y,
                             ray.origin.z + t * ray.direction.z);
      const float v = openvdb::tools::BoxSampler::sample(acc, p);
      T *= std::exp(sigma * v * w);
    }
    if (samples && k1 >= k0) *samples += k1 - k0 + 1;
  }
  return T;
}

int64_t totalSteps(const std::vector<Ray>& rays) {
  int64_t n = 0;
  for (const Ray& r : rays) {
    float dt, w;
    steps(r, dt, w);
    n += int64_t(std::floor((r.t1 - r.t0) / dt));
  }
  return n;
}

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Rays per second of this thread's CPU time, the best of a few passes, so that other work on
// the machine counts as little as it can.
template <class F>
double raysPerSecond(int passes, F&& body) {
  double best = 1e30;
  for (int i = 0; i < passes; ++i) {
    const double t0 = threadSeconds();
    body();
    best = std::min(best, threadSeconds() - t0);
  }
  return double(kRays) / best;
}

using Intersector = openvdb::tools::VolumeRayIntersector<openvdb::FloatGrid, 0>;

// Runs OpenVDB over the scene's rays: rays per second, the mean transmittance, steps sampled.
void runVdb(Scene& s, double& rate, double& meanT, int64_t& sampled) {
  Intersector inter(*s.vdb, 1);  // one dilation for the trilinear footprint
  const openvdb::FloatGrid::ConstAccessor acc = s.vdb->getConstAccessor();
  const float sigma = s.shader.renderParams.smoketransp;
  double sum = 0.0;
  sampled = 0;
  for (const Ray& r : s.rays) sum += marchVdb(inter, acc, r, sigma, &sampled);
  meanT = sum / kRays;
  float sink = 0.0f;
  rate = raysPerSecond(5, [&] {
    for (const Ray& r : s.rays) sink += marchVdb(inter, acc, r, sigma, nullptr);
  });
  benchmark::DoNotOptimize(sink);
}

double meanOurs(Scene& s, int64_t* sampled) {
  s.shader.samples = sampled;
  double sum = 0.0;
  for (const Ray& r : s.rays) sum += marchOurs(s.shader, r);
  s.shader.samples = nullptr;
  return sum / kRays;
}

void BM_MarchRayDenseSmoke(benchmark::State& state) {
  Scene& s = dense();
  float sink = 0.0f;
  for (auto _ : state)
    for (const Ray& r : s.rays) sink += marchOurs(s.shader, r);
  benchmark::DoNotOptimize(sink);
  state.counters["rays/s"] =
      benchmark::Counter(double(kRays) * state.iterations(), benchmark::Counter::kIsRate);

  const double ours = raysPerSecond(5, [&] {
    for (const Ray& r : s.rays) sink += marchOurs(s.shader, r);
  });
  double vdbRate, vdbT;
  int64_t vdbSampled;
  runVdb(s, vdbRate, vdbT, vdbSampled);
  state.counters["vdb rays/s"] = vdbRate;
  state.counters["ours/vdb"] = ours / vdbRate;
  state.counters["mean T"] = meanOurs(s, nullptr);
  state.counters["vdb mean T"] = vdbT;
}
BENCHMARK(BM_MarchRayDenseSmoke)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MarchRaySmallBall(benchmark::State& state) {
  Scene& s = sparse();
  const int built = s.shader.buildTransparencyMap(-1);
  if (built != 1) {
    state.SkipWithError("the skip map was not built");
    return;
  }
  float sink = 0.0f;
  for (auto _ : state)
    for (const Ray& r : s.rays) sink += marchOurs(s.shader, r);
  benchmark::DoNotOptimize(sink);
  state.counters["rays/s"] =
      benchmark::Counter(double(kRays) * state.iterations(), benchmark::Counter::kIsRate);

  const double total = double(totalSteps(s.rays));
  const double mapped = raysPerSecond(5, [&] {
    for (const Ray& r : s.rays) sink += marchOurs(s.shader, r);
  });
  int64_t sampledMapped = 0;
  const double meanMapped = meanOurs(s, &sampledMapped);
  s.shader.TransparencyBitMap.free();
  const double unmapped = raysPerSecond(5, [&] {
    for (const Ray& r : s.rays) sink += marchOurs(s.shader, r);
  });
  double vdbRate, vdbT;
  int64_t vdbSampled;
  runVdb(s, vdbRate, vdbT, vdbSampled);

  state.counters["no map rays/s"] = unmapped;
  state.counters["vdb rays/s"] = vdbRate;
  state.counters["skipped"] = 1.0 - double(sampledMapped) / total;
  state.counters["vdb skipped"] = 1.0 - double(vdbSampled) / total;
  state.counters["map/vdb"] = mapped / vdbRate;
  state.counters["no map/vdb"] = unmapped / vdbRate;
  state.counters["mean T"] = meanMapped;
  state.counters["vdb mean T"] = vdbT;
}
BENCHMARK(BM_MarchRaySmallBall)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
