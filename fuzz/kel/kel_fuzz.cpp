// Fuzz target: ImportKel on arbitrary file bytes, full and header-only, then every channel and
// particle system of the frame it filled. Any result code is fine; crashes, hangs, bad reads
// and leaks are not. The renderer allocator gets a budget of live bytes, so that counts which
// decode to more data than a run may hold end as refused allocations instead of exhausting it.
#include <lumo/lumalloc.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "Log.h"
#include "cache/ImportKel.h"
#include "cache/SolvaneFrameData.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/kel_fuzz_XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  g_path = std::string(dir) + "/frame.kel";
  setLogFilePath("/dev/null", 0);
  lumostub::setLiveBytesCap(size_t(256) << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (uint8_t headerOnly : {0, 1}) {
    SolvaneFrameData frame;
    const int32_t rc = ImportKel(g_path.c_str(), &frame, 1, headerOnly, size & 1 ? "1,Smoke_sol;2,Temperature_sol;" : nullptr);
    if (rc != 0 && rc != 3 && rc != 4 && rc != 5 && rc != 13) __builtin_trap();
    if (rc != 0 || headerOnly) continue;
    for (int c = 0; c < GridRenderChannels; ++c) frame.getChannelData(c);
    for (int i = 0; i < frame.particleSystems.count; ++i) {
      SolvaneFramePartSys& s = frame.particleSystems[i];
      for (int c = 0; c < ParticleChannels::Count; ++c) s.channelData(c, true);
      s.findById(1);
    }
  }
  return 0;
}
