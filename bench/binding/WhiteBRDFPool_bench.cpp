// A newBSDF / deleteBSDF pair on a warm per-thread pool, beside a lumalloc / lufree pair and a
// malloc / free pair of the same size, on one thread and on eight (each on its own buffer).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <lumo/LumoCore.h>
#include <lumo/lumalloc.h>

#include "BindingHelpers.h"
#include "VolumeRenderBegin.h"
#include "lumo/MyWhiteBRDF.h"
#include "lumo/ThreadBuffer.h"

namespace {

const size_t kElement = sizeof(LumoUtils::PoolElement<VolumeShaderLumo::MyWhiteBRDF2>);

struct Pools {
  bindtest::TestLumoShader shader;
  LumoUtils::LumoCore core;
  Pools() { host::beginVolumeRender(shader, &core, 8); }
  ~Pools() {
    host::endVolumeRender(shader);
    shader.resetThreadBuffers();
  }
};

Pools& pools() {
  static Pools p;
  return p;
}

void BM_NewDeleteBSDF(benchmark::State& state) {
  Pools& p = pools();
  bindtest::StubContext ctx(state.thread_index());
  p.shader.deleteBSDF(ctx, p.shader.newBSDF(ctx));  // warm
  for (auto _ : state) {
    LumoUtils::BSDFSampler* b = p.shader.newBSDF(ctx);
    benchmark::DoNotOptimize(b);
    p.shader.deleteBSDF(ctx, b);
  }
}
BENCHMARK(BM_NewDeleteBSDF)->Threads(1)->Threads(8);

void BM_LumallocLufree(benchmark::State& state) {
  for (auto _ : state) {
    void* b = lumalloc(kElement);
    benchmark::DoNotOptimize(b);
    lufree(b);
  }
}
BENCHMARK(BM_LumallocLufree)->Threads(1)->Threads(8);

void BM_MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* b = std::malloc(kElement);
    benchmark::DoNotOptimize(b);
    std::free(b);
  }
}
BENCHMARK(BM_MallocFree)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
