// The Birth operator's cell mode through Calculate in the stand-in host, in ns per cell, beside
// the limit: a plain loop over the same channel arrays with the same table lookup and draws.
// The gap is the loader's virtual sampleChannels per sample; the candidate memory at full
// acceptance is printed too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <max/iparamb2.h>
#include <tp/tpsdk.h>
#include "BirthStep.h"
#include "FrameAccess.h"
#include "TPDoubles.h"
#include "TPExports.h"
#include "TPFrameLoader.h"
#include "ThinkingParticleBirth.h"
#include "cache/SolvaneFrameData.h"

namespace {

using B = ThinkingParticleBirth;
const int kChannels[4] = {1, 2, 3, 10};

// The host's loader over one frame made in memory.
class MemoryLoader final : public ITPFrameLoader {
 public:
  SolvaneFrameData* frame = nullptr;
  host::TPFrameLoader host;
  int32_t loadFrame(SolvaneFrameData** out, int32_t, const char*, const char*, bool, bool, bool, bool, bool) override {
    *out = frame;
    return 0;
  }
  void releaseFrame(SolvaneFrameData*) override {}
  FloatGridHandle* getChannel(SolvaneFrameData* f, int32_t c) override { return host.getChannel(f, c); }
  int32_t sampleChannels(SolvaneFrameData* f, const Point3& p, int32_t first, int32_t count, float* out) override {
    return host.sampleChannels(f, p, first, count, out);
  }
  void getGridBox(float box[6], SolvaneFrameData* f, int32_t r) override { host.getGridBox(box, f, r); }
};

// n^3 cells, four channels with values spread over 0..1000.
std::unique_ptr<SolvaneFrameData> makeFrame(int n) {
  auto frame = std::make_unique<SolvaneFrameData>();
  for (int a = 0; a < 3; ++a) frame->resolution[a] = n;
  for (int k = 0; k < 4; ++k) {
    FloatGridHandle& h = frame->channels[kChannels[k]];
    h.allocate(frame->resolution, false);
    float* v = h.holder->values.items;
    for (int64_t i = 0; i < h.holder->values.count; ++i) v[i] = float((i * 37 + k * 11) % 1000);
  }
  return frame;
}

struct Setup {
  int n;
  int channels;
  float h;  // the flat curves' height: the acceptance
};

void flatCurve(IParamBlock2* pb, ParamID id, float h) {
  pb->SetCount(id, 9);
  for (int i = 0; i < 9; ++i) pb->SetValue(id, 0, Point3(float(i) * 125.0f, h, 0.0f), i);
}

// The plain loop: the same lookup over the same arrays and the same draws, candidates kept.
double plainLoop(const SolvaneFrameData& frame, int channels, float h, std::vector<Point3>& out) {
  std::vector<float> table(birth::kTableSize, h);
  const float* data[4];
  for (int k = 0; k < channels; ++k) data[k] = frame.channels[kChannels[k]].holder->values.items;
  TP_Random48 random;
  random.srand48(0);
  out.clear();
  const int n = frame.resolution[0];
  int64_t i = 0;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x, ++i) {
        float e = 0.0f;
        for (int k = 0; k < channels; ++k) {
          const float v = table[size_t(birth::lookupIndex(data[k][i], 0.0f, 1000.0f))];
          if (v > e) e = v;
        }
        if (random.drand48() > double(e)) continue;
        const double a = random.drand48(), b = random.drand48(), c = random.drand48();
        out.emplace_back(float(x + c - 0.5), float(y + b - 0.5), float(z + a - 0.5));
      }
  return double(out.size());
}

void BM_Birth(benchmark::State& state, Setup s) {
  auto frame = makeFrame(s.n);
  MemoryLoader loader;
  loader.frame = frame.get();
  setFrameLoader(&loader);
  releaseCachedFrames();
  tptest::SimulatorScene sim(1);
  B op;
  IParamBlock2* pb = op.GetParamBlock(0);
  maxstub::pickNode(pb, B::kNode, &sim.node);
  pb->SetValue(B::kCombine, 0, 2);
  pb->SetValue(B::kRateType, 0, 1);  // one particle owed: the cost is the candidates'
  pb->SetValue(B::kRatePerSec, 0, 1.0f);
  const ParamID use[4] = {B::kUseT, B::kUseS, B::kUseV, B::kUseF};
  const ParamID curve[4] = {B::kTD, B::kSD, B::kVD, B::kFD};
  for (int k = 0; k < 4; ++k) {
    pb->SetValue(use[k], 0, k < s.channels ? 1 : 0);
    flatCurve(pb, curve[k], s.h);
  }
  InOutNode node(&op);
  MasterSystem system;
  DYN dyn;
  dyn.system = &system;
  dyn.elapsedTicks = 4800;
  const double cells = double(s.n) * s.n * s.n;
  double oursNs = 0.0;
  for (auto _ : state) {
    op.animationCounter = 0;
    system.clear();
    const auto t0 = std::chrono::steady_clock::now();
    op.Calculate(-1, nullptr, &node, &dyn);
    oursNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(system.count());
  }
  const double oursPerCell = oursNs / double(state.iterations()) / cells;
  state.counters["ns_per_cell"] = oursPerCell;

  // The limit in the same run, timed by hand.
  std::vector<Point3> out;
  const auto t0 = std::chrono::steady_clock::now();
  const double accepted = plainLoop(*frame, s.channels, s.h, out);
  const double limitNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  state.counters["limit_ns_per_cell"] = limitNs / cells;
  state.counters["ratio"] = oursPerCell / (limitNs / cells);
  state.counters["accepted"] = accepted;
  state.counters["candidate_MB"] = accepted * sizeof(Point3) / 1e6;
  releaseCachedFrames();
  setFrameLoader(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const Setup setups[] = {{128, 1, 0.01f}, {128, 1, 1.0f}, {128, 4, 0.01f}, {128, 4, 1.0f},
                          {256, 1, 0.01f}, {256, 1, 1.0f}, {256, 4, 0.01f}, {256, 4, 1.0f}};
  for (const Setup& s : setups) {
    char name[64];
    std::snprintf(name, sizeof name, "Birth/cells:%d^3/channels:%d/accept:%g", s.n, s.channels, double(s.h));
    benchmark::RegisterBenchmark(name, BM_Birth, s)->Unit(benchmark::kMillisecond)->Iterations(s.n > 128 ? 1 : 3);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
