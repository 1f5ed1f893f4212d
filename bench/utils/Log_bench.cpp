// logMessage messages per second (open, append, close under the log mutex) beside fprintf to
// a file kept open, the limit of writing the same text.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "Log.h"

namespace {
// The folder is made once, on the first call; later calls return the same path, which both
// benchmarks and main share.
std::string tempFolder() {
  static std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so t holds the real name afterwards. An
    // empty TMPDIR counts as unset.
    std::string t = std::string(base && *base ? base : "/tmp") + "/solbench-XXXXXX";
    if (!::mkdtemp(t.data())) std::abort();
    return t;
  }();
  return dir;
}
}  // namespace

static void BM_LogMessage(benchmark::State& state) {
  const std::string path = tempFolder() + "/bench.log";
  setLogFilePath(path.c_str(), 1);
  int i = 0;
  for (auto _ : state) logMessage("[INFO] benchmark message %d of the log file\n", i++);
  state.SetItemsProcessed(state.iterations());
  setLogFilePath("", 0);
  std::remove(path.c_str());
}

static void BM_FprintfOpenFile(benchmark::State& state) {
  const std::string path = tempFolder() + "/peer.log";
  // Opened once outside the timed loop, so the loop measures formatting and buffered writing only.
  FILE* f = std::fopen(path.c_str(), "wt");
  if (!f) {
    state.SkipWithError("cannot open the file");
    return;
  }
  int i = 0;
  for (auto _ : state) std::fprintf(f, "[INFO] benchmark message %d of the log file\n", i++);
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
  // Each benchmark deletes its own file, because main's rmdir succeeds only on an empty folder.
  std::remove(path.c_str());
}

BENCHMARK(BM_LogMessage);
BENCHMARK(BM_FprintfOpenFile);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::rmdir(tempFolder().c_str());
  return 0;
}
