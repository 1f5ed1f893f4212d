// ImportKel of a cache frame with a 256^3 grid of 4 codec channels and 10^6 particles (raw
// positions and velocities, delta-coded IDs), beside a plain fread of the same file into a kept
// and into a fresh buffer: the reader's cost over the bytes it must move.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "GlobalThreadManager.h"
#include "KelWriter.h"
#include "Log.h"
#include "PackedGridWriter.h"
#include "WinThreadManager.h"
#include "cache/ImportKel.h"
#include "cache/SolvaneFrameData.h"

namespace {
const int kRes = 256;
const int kParticles = 1000000;

const std::string& cachePath() {
  static std::string path = [] {
    setLogFilePath("/dev/null", 0);
    SOLUtils::setGlobalThreadManager(LumoUtils::createWinThreadManager());
    const int64_t cells = int64_t(kRes) * kRes * kRes;
    std::vector<float> v(static_cast<size_t>(cells));
    host::PackedGridWriter grid;
    host::EncodeOptions o = host::codecOptionsForVersion(6, kRes, kRes);
    for (int c = 1; c <= 4; ++c) {
      for (int64_t i = 0; i < cells; ++i) {
        const int x = int(i % kRes), y = int(i / kRes % kRes), z = int(i / kRes / kRes);
        v[size_t(i)] = float(c) * std::sin(0.05f * x) * std::cos(0.04f * y) + 0.01f * z;
      }
      grid.addCodecChannel(c, v.data(), cells, o);
    }
    host::KelWriter w(6);
    w.tagChannelMask(0x1E);
    const int32_t res[3] = {kRes, kRes, kRes};
    w.tagGrid(res, grid.words());
    host::KelGroup g;
    host::KelGroupSystem s;
    s.name = "liquid";
    s.count = kParticles;
    std::vector<uint32_t> pos(size_t(kParticles) * 3), vel(pos.size());
    for (size_t i = 0; i < pos.size(); ++i) {
      const float p = float(i % 3000) * 0.01f + float(i / 3000) * 0.001f, q = std::sin(0.001f * float(i));
      std::memcpy(&pos[i], &p, 4);
      std::memcpy(&vel[i], &q, 4);
    }
    s.channels[0] = pos;
    s.channels[1] = vel;
    s.writeIds = true;
    for (int i = 0; i < kParticles; ++i) s.ids.push_back(int64_t(i) * 3 + (i % 2));  // ascending, as simulators write them
    g.systems.push_back(s);
    w.tagParticles(g);
    const std::string file = "/tmp/solvane_import_kel_bench.kel";
    if (!w.write(file)) return std::string();
    return file;
  }();
  return path;
}

void BM_ImportKel(benchmark::State& state) {
  const std::string& path = cachePath();
  for (auto _ : state) {
    SolvaneFrameData* frame = new SolvaneFrameData;
    if (ImportKel(path.c_str(), frame, 1, 0, nullptr) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(frame->packedGridData);
    state.PauseTiming();
    delete frame;
    state.ResumeTiming();
  }
}

// The peers: the same bytes read whole with fread, into a buffer of the file's size kept from
// the last read (pages already mapped), and into a fresh one each time (as a reader's buffers
// are).
void BM_FreadWholeFile(benchmark::State& state) {
  const std::string& path = cachePath();
  std::vector<char> buffer;
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
      state.SkipWithError("open failed");
      break;
    }
    std::fseek(f, 0, SEEK_END);
    buffer.resize(size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(buffer.data(), 1, buffer.size(), f) != buffer.size()) state.SkipWithError("short read");
    std::fclose(f);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["file_MB"] = double(buffer.size()) / 1e6;
}

void BM_FreadWholeFileFreshBuffer(benchmark::State& state) {
  const std::string& path = cachePath();
  size_t size = 0;
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
      state.SkipWithError("open failed");
      break;
    }
    std::fseek(f, 0, SEEK_END);
    size = size_t(std::ftell(f));
    std::fseek(f, 0, SEEK_SET);
    char* buffer = new char[size];
    if (std::fread(buffer, 1, size, f) != size) state.SkipWithError("short read");
    std::fclose(f);
    benchmark::DoNotOptimize(buffer);
    state.PauseTiming();
    delete[] buffer;
    state.ResumeTiming();
  }
  state.counters["file_MB"] = double(size) / 1e6;
}
}  // namespace

BENCHMARK(BM_ImportKel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreadWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreadWholeFileFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
