// Frame blending of two 256^3 frames with 4 blended channels: the linear method, the velocity
// method with its source search (a new pair of frames) and with its buffers reused (another
// weight of the same pair), in cells per second beside a memcpy of the blended bytes.
// SOL_BENCH_BLEND_SIZE sets another edge length for a quick run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "GlobalThreadManager.h"
#include "WinThreadManager.h"
#include "cache/FrameBlend.h"
#include "cache/FrameDataArray.h"
#include "cache/SolvaneFrameData.h"

namespace {

const int kBlended[4] = {1, 2, 7, 10};

int edge() {
  const char* s = std::getenv("SOL_BENCH_BLEND_SIZE");
  const int n = s ? std::atoi(s) : 0;
  return n > 1 ? n : 256;
}

int64_t cellsOf(int n) { return int64_t(n) * n * n; }

void fill(SolvaneFrameData& f, int c, float shift, float scale) {
  const int n = f.resolution[0];
  if (!f.channels[c].allocate(f.resolution)) std::abort();
  float* v = f.channels[c].holder->values.items;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        v[x + int64_t(n) * (y + int64_t(n) * z)] =
            scale * (1.2f + std::sin(0.05f * (float(x) - shift)) * std::cos(0.04f * float(y + z)));
  f.channelMask |= 1 << c;
}

// A and B share a grid; B's content is A's moved 2 cells along X; A carries the velocity.
struct Frames {
  SolvaneFrameData A, B;
  LumoUtils::ThreadManager* manager = LumoUtils::createWinThreadManager();
  Frames() {
    SOLUtils::setGlobalThreadManager(manager);
    const int n = edge();
    for (SolvaneFrameData* f : {&A, &B}) {
      f->resolution[0] = f->resolution[1] = f->resolution[2] = n;
      f->timeScale = 1.0f;
    }
    for (int c : kBlended) {
      fill(A, c, 0.0f, float(c));
      fill(B, c, 2.0f, float(c));
    }
    fill(A, 4, 0.0f, 1.0f);
    fill(A, 5, 0.0f, 0.1f);
    fill(A, 6, 0.0f, 0.1f);
  }
};

// The blended frame as the loader makes it; the registry frees it when it was registered.
struct Target {
  SolvaneFrameData* f = new SolvaneFrameData;
  ~Target() {
    if (f->refCount > 0)
      releaseFrame(f);
    else
      delete f;
  }
};

Frames& frames() {
  static Frames f;
  return f;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * cellsOf(edge()) * 4);
  state.SetBytesProcessed(state.iterations() * cellsOf(edge()) * 4 * int64_t(sizeof(float)));
}

void BM_BlendLinear(benchmark::State& state) {
  Frames& f = frames();
  for (auto _ : state) {
    Target C;
    FrameLoadResult r;
    blendFrames(&r, &f.A, &f.B, C.f, 0.3f, 0, true, nullptr);
    if (r.code != 6) state.SkipWithError(r.message.text());
    benchmark::DoNotOptimize(C.f->channels[1].holder);
  }
  report(state);
}

void BM_BlendVelocityNewPair(benchmark::State& state) {
  Frames& f = frames();
  for (auto _ : state) {
    float* buffers[kBlendBufferCount] = {};
    Target C;
    FrameLoadResult r;
    blendFrames(&r, &f.A, &f.B, C.f, 0.3f, 1, true, buffers);
    if (r.code != 6) state.SkipWithError(r.message.text());
    for (float* b : buffers) delete[] b;
  }
  report(state);
}

void BM_BlendVelocityReusedBuffers(benchmark::State& state) {
  Frames& f = frames();
  float* buffers[kBlendBufferCount] = {};
  {
    Target C;
    FrameLoadResult r;
    blendFrames(&r, &f.A, &f.B, C.f, 0.3f, 1, true, buffers);
  }
  float w = 0.1f;
  for (auto _ : state) {
    Target C;
    FrameLoadResult r;
    blendFrames(&r, &f.A, &f.B, C.f, w, 1, false, buffers);
    if (r.code != 6) state.SkipWithError(r.message.text());
    w = w > 0.8f ? 0.1f : w + 0.1f;
  }
  for (float* b : buffers) delete[] b;
  report(state);
}

// The floor: copying the bytes of the 4 blended channels once.
void BM_MemcpyBlendedBytes(benchmark::State& state) {
  const size_t bytes = size_t(cellsOf(edge())) * 4 * sizeof(float);
  std::vector<char> src(bytes, 1), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  report(state);
}

}  // namespace

BENCHMARK(BM_MemcpyBlendedBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendLinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendVelocityReusedBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendVelocityNewPair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
