// The renderer illuminator's illuminate per call over 1, 8 and 64 point lights beside the
// stand-in renderer's own lighting call over the same lights through a plain white BRDF; the
// last lines give our processor time over the plain call's (the cost the binding adds).
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <map>
#include <memory>

#include <lumo/BRDFSampler.h>
#include <lumo/LumoContext.h>
#include <lumostub/Renderer.h>

#include "BindingHelpers.h"
#include "lumo/IlluminatorLumo.h"

namespace {

using LumoUtils::Vector;
using LumoUtils::simd::Color3f;

// A white BRDF that answers each light as it arrives, whatever its direction.
class PlainWhite : public LumoUtils::BRDFSampler {
 public:
  Color3f getDiffuseColor(Color3f& w) override {
    const Color3f c = w;
    w = Color3f(0.0f);
    return c;
  }
  Color3f getLightMult(Color3f& w) override { return getDiffuseColor(w); }
  Color3f eval(const LumoUtils::LumoContext&, const Vector&, Color3f& shadowed, Color3f& unshadowed, float,
               int) override {
    const Color3f out = shadowed * 0.25f;
    shadowed = unshadowed = Color3f(0.0f);
    return out;
  }
};

struct Bench {
  lumostub::Renderer renderer;
  bindtest::TestLumoShader shader;
  std::unique_ptr<lumostub::ShadingSession> session;

  explicit Bench(int lights) {
    for (int i = 0; i < lights; ++i) {
      lumostub::PointLight l;
      l.position = Vector(float(i % 8) - 4, -3.0f - float(i / 8), 2);
      l.intensity = 10;
      renderer.addLight(l);
    }
    shader.setSize(4, 4, 4);
    bindtest::setGrid(shader, VolumeShader::identityTransform(), VolumeShader::identityTransform(), false);
    shader.rendererContext = &renderer.core();
    shader.objectFlags = 0;
    renderer.prepare();
    session.reset(new lumostub::ShadingSession(renderer, 0));
  }
};

std::map<std::pair<int, int>, double> seconds;  // (0 ours / 1 plain, lights) -> seconds per call

// This thread's processor time: other work on the machine does not count.
double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void BM_Illuminate(benchmark::State& state) {
  const int n = int(state.range(0));
  Bench b(n);
  LumoUtils::LumoContext* ctx = b.session->cameraRay(Vector(0, -10, 0), Vector(0, 1, 0));
  VolumeShaderLumo::IlluminatorLumo il(ctx, false);
  il.setShader(&b.shader);
  LumoUtils::Color out;
  const double t0 = threadSeconds();
  for (auto _ : state) {
    il.illuminate(out, Vector(0.1f, 0.2f, 0.3f), LumoUtils::Color(0.5f, 0.8f, 1.0f), nullptr, nullptr);
    benchmark::DoNotOptimize(out);
  }
  seconds[{0, n}] = (threadSeconds() - t0) / double(state.iterations());
  ctx->release();
}

void BM_PlainLighting(benchmark::State& state) {
  const int n = int(state.range(0));
  Bench b(n);
  LumoUtils::LumoContext* ctx = b.session->cameraRay(Vector(0, -10, 0), Vector(0, 1, 0));
  ctx->hitPoint = Vector(0.1f, 0.2f, 0.3f);
  PlainWhite brdf;
  const double t0 = threadSeconds();
  for (auto _ : state) {
    ctx->clearResult();
    ctx->computeLighting(brdf, 1);
    benchmark::DoNotOptimize(ctx->resultColor);
  }
  seconds[{1, n}] = (threadSeconds() - t0) / double(state.iterations());
  ctx->release();
}

BENCHMARK(BM_PlainLighting)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_Illuminate)->Arg(1)->Arg(8)->Arg(64);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nlights  illuminate ns  plain lighting ns  ratio\n");
  for (int n : {1, 8, 64}) {
    if (!seconds.count({0, n}) || !seconds.count({1, n})) continue;
    const double ours = seconds[{0, n}], plain = seconds[{1, n}];
    std::printf("%-7d %-14.0f %-18.0f %.2f\n", n, ours * 1e9, plain * 1e9, plain > 0 ? ours / plain : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
