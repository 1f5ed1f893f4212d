// The previous build's shading pools and channel writes: 10^6 white BRDFs taken from a warm
// free list and 10^6 taken from block sequences (per take at 10^4, 10^5 and 10^6 takes, to show
// that a take does not slow down as blocks pile up), beside a plain new/delete pair; and
// setChannelById for id 170 by the scan beside id 100 by its list on a layout of 100 channels.
// The figures and ratios are printed after the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <lumo/ChannelLayout.h>
#include <lumo/LumoContext.h>

#include "ShadeResult.h"
#include "lumo/MyWhiteBRDF.h"
#include "lumo/ThreadBuffer.h"
#include "lumo/VolumeShaderLumo.h"
#include "sol_alloc.h"

namespace {

using LumoUtils::Vector;
using LumoUtils::simd::Color3f;

// The least context the shader calls need: spawning gives null and the lighting hooks do nothing.
// threadData points into the object itself, so a copy would still refer to the original's thread
// record.
struct Context : LumoUtils::LumoContext {
  LumoUtils::ThreadRenderData thread;
  Context() { threadData = &thread; }
  LumoContext* spawn(int, const Color3f&, uint64_t, const Vector&) override { return nullptr; }
  LumoContext* spawnAt(int, const Vector&, const Color3f&) override { return nullptr; }
  void release() override {}
  void setSurface(const LumoUtils::SurfaceRecord&, int) override {}
  void computeLighting(LumoUtils::BRDFSampler&, int) override {}
  float getSample(int) const override { return 0.5f; }
};

// A volume shader with one thread buffer.
struct Shader {
  VolumeShaderLumo sh;
  Context ctx;
  Shader() {
    // lumalloc gives raw storage, so the buffer is constructed in it by placement new.
    // threadBufferCount has to match the number of buffers constructed here, which is one.
    void* p = lumalloc(sizeof(VolumeShaderLumo::ThreadBuffer));
    sh.threadBuffers = new (p) VolumeShaderLumo::ThreadBuffer();
    sh.threadBufferCount = 1;
  }
};

constexpr int kTakes = 1000000;

void BM_PrevFreeListTakes(benchmark::State& state) {
  Shader s;
  // Done before timing so that the first timed take already finds a released element. One is
  // enough for the whole loop, as each take is released before the next.
  s.sh.deleteBSDF(s.ctx, s.sh.newBSDF(s.ctx));  // one element on the free list
  for (auto _ : state) {
    for (int i = 0; i < kTakes; ++i) {
      LumoUtils::BSDFSampler* b = s.sh.newBSDF(s.ctx);
      benchmark::DoNotOptimize(b);
      s.sh.deleteBSDF(s.ctx, b);
    }
  }
}
BENCHMARK(BM_PrevFreeListTakes)->Unit(benchmark::kMillisecond);

void BM_PrevBlockTakes(benchmark::State& state) {
  Shader s;
  const int n = int(state.range(0));
  for (auto _ : state) {
    // Nothing is released here, so no take can be served by an element given back earlier and the
    // sequence keeps growing to n.
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(s.sh.newBSDF(s.ctx));
    state.PauseTiming();
    // Without this reset the takes would pile up across iterations, and the 10^4 case would end up
    // measuring a far longer sequence. It is paused out of the timing, so the figure covers the
    // takes alone.
    s.sh.threadBuffers[0].reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PrevBlockTakes)->Arg(10000)->Arg(100000)->Arg(kTakes)->Unit(benchmark::kMillisecond);

void BM_Peer_NewDelete(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kTakes; ++i) {
      auto* b = new LumoUtils::PoolElement<VolumeShaderLumo::MyWhiteBRDF2>();
      // Letting the pointer escape matters here, because C++ allows a compiler to drop a
      // new/delete pair whose result is unused.
      benchmark::DoNotOptimize(b);
      delete b;
    }
  }
}
BENCHMARK(BM_Peer_NewDelete)->Unit(benchmark::kMillisecond);

// Handles a channel of three floats, 12 bytes. Setting is a bare copy, which leaves finding the
// channel as the main cost; combining and scaling are not exercised and do nothing.
struct Copy12 : LumoUtils::ChannelHandler {
  void resetValue(void* v, unsigned) override { std::memset(v, 0, 12); }
  void setValue(void* v, const void* src) override { std::memcpy(v, src, 12); }
  void combineValue(void*, const void*, const LumoUtils::Color&, bool, int) override {}
  void scaleValue(void*, const LumoUtils::Color&, int) override {}
};

// 100 channels: ids 100 and 170 and 98 more from 161 upwards (none of them 170).
struct Layout {
  // The channels keep the address of handler, and result keeps those of layout and of block's
  // storage, so a Layout must stay where it was constructed.
  Copy12 handler;
  LumoUtils::ChannelLayout layout;
  std::vector<float> block;
  ShadeResult result;
  Layout() {
    std::vector<int> ids = {100, 170};
    // Runs from 161 to 259: 99 ids less the skipped 170 make 98, which with the first two gives
    // 100. Skipping 170 keeps it from being added twice.
    for (int id = 161; ids.size() < 100; ++id)
      if (id != 170) ids.push_back(id);
    // The size is read before the channel is added, so it serves as the new channel's index: id
    // 100 gets offset 0, id 170 gets 12, id 161 gets 24 and the last one 1188.
    for (int id : ids)
      layout.addChannel(LumoUtils::ChannelDesc{id, &handler, layout.channels.size() * 12, 0});
    // Called only once all 100 channels are in place.
    layout.bindIds();
    layout.blockSize = layout.channels.size() * 12;
    // Three floats per channel make 300 floats, the same 1200 bytes as blockSize. The data pointer
    // is taken after this assignment because it may reallocate; block must not be resized
    // afterwards.
    block.assign(layout.channels.size() * 3, 0.0f);
    result.layout = &layout;
    result.channelData = reinterpret_cast<unsigned char*>(block.data());
  }
};

void BM_PrevSetChannelById(benchmark::State& state) {
  Layout l;
  const int id = int(state.range(0));
  const LumoUtils::Color v(1, 2, 3);
  for (auto _ : state) {
    l.result.setChannelById(id, &v);
    benchmark::DoNotOptimize(l.block.data());
  }
}
// Without UseRealTime the run names end at the argument, as in "BM_PrevSetChannelById/100", and
// main relies on that form.
BENCHMARK(BM_PrevSetChannelById)->Arg(100)->Arg(170);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    // The accumulated time is in seconds over all iterations, so the quotient is seconds per
    // iteration whatever display unit a benchmark chose. Runs with no iterations are left out to
    // avoid dividing by zero.
    for (const Run& r : runs)
      if (r.iterations > 0) seconds[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  // Gives 0 for a benchmark that did not run; the ratios in main test their divisor and print 0.00
  // in that case.
  double at(const std::string& name) const {
    auto it = seconds.find(name);
    return it == seconds.end() ? 0.0 : it->second;
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // Turns seconds per iteration into nanoseconds per take: 1e9 / 10^6 = 1000, so an iteration of
  // 0.005 s means 5 ns.
  const double perTake = 1e9 / kTakes;
  const double freeList = rep.at("BM_PrevFreeListTakes") * perTake;
  const double peer = rep.at("BM_Peer_NewDelete") * perTake;
  std::printf("\nns per take (a take and its release for the free list and new/delete):\n");
  std::printf("  warm free list %.2f, new/delete %.2f, ratio %.2f\n", freeList, peer,
              peer > 0 ? freeList / peer : 0.0);
  for (int n : {10000, 100000, kTakes}) {
    // Here an iteration holds n takes, so 50 microseconds at n = 10000 give 5 ns. The ratio sets a
    // take without its release against a full new/delete pair.
    const double t = rep.at("BM_PrevBlockTakes/" + std::to_string(n)) * 1e9 / n;
    std::printf("  %7d takes from blocks: %.2f per take, ratio to new/delete %.2f\n", n, t,
                peer > 0 ? t / peer : 0.0);
  }
  // One iteration is a single call, so only the change from seconds to nanoseconds is needed.
  const double list = rep.at("BM_PrevSetChannelById/100") * 1e9;
  const double scan = rep.at("BM_PrevSetChannelById/170") * 1e9;
  std::printf("setChannelById on 100 channels: id 100 by its list %.2f ns, id 170 by the scan %.2f ns, "
              "ratio %.2f\n", list, scan, list > 0 ? scan / list : 0.0);
  benchmark::Shutdown();
  return 0;
}
