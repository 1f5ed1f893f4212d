// Fuzz target: ImportKel on arbitrary file bytes, full and header-only, then every channel and
// particle system of the frame it filled. Any result code is fine; crashes, hangs, bad reads
// and leaks are not. The renderer allocator gets a budget of 32 MB of live bytes (far above what
// any seed decodes to), so that counts which decode to more data than that end as refused
// allocations: a few bytes declaring a huge count cost a refusal, not a pass over the count.
// Decoding runs on a small registered thread manager. Seeds (kel_seeds): host-written files of
// every version with grids, both particle group kinds, IDs and every chunk, and damaged copies.
#include <lumo/lumalloc.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "FuzzThreadManager.h"
#include "Log.h"
#include "cache/ImportKel.h"
#include "cache/SolvaneFrameData.h"

namespace {
std::string g_dir, g_path;

void removeInputFile() {
  std::remove(g_path.c_str());
  rmdir(g_dir.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory file system when there is one: a file per input costs no disk writes there.
  std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm/kel_fuzz_XXXXXX" : "/tmp/kel_fuzz_XXXXXX";
  if (!mkdtemp(dir.data())) std::abort();
  g_dir = dir;
  g_path = dir + "/frame.kel";
  std::atexit(removeInputFile);
  setLogFilePath("/dev/null", 0);
  lumostub::setLiveBytesCap(size_t(32) << 20);
  fuzzthreads::registerSmallThreadManager();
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
