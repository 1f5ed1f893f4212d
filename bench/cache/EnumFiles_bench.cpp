// EnumFiles in nearest mode over a folder of 10^4 cache files, beside the listing it builds on
// and a plain readdir of the same folder (the floor).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "cache/EnumFiles.h"

namespace {

const int kFiles = 10000;

// A folder of cache_0000.kel ... cache_9999.kel, removed at exit.
struct CacheFolder {
  std::string dir;
  CacheFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/solbench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    char name[64];
    for (int i = 0; i < kFiles; ++i) {
      std::snprintf(name, sizeof(name), "/cache_%04d.kel", i);
      if (FILE* f = std::fopen((dir + name).c_str(), "w")) std::fclose(f);
    }
  }
  ~CacheFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const CacheFolder& folder() {
  static CacheFolder f;
  return f;
}

void BM_EnumFilesNearest(benchmark::State& state) {
  const std::string pattern = folder().dir + "/cache_%04d.kel";
  for (auto _ : state) {
    SolvaneEnum::EnumFiles e(kFiles / 2 + 7, 0);
    bool ok = e.enumerate(pattern.c_str(), SolvaneEnum::EnumFiles::kNearest);
    benchmark::DoNotOptimize(ok);
    if (e.foundFrame() != kFiles / 2 + 7) state.SkipWithError("wrong frame found");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

// The listing alone (wildcard match, one path block per file), without the frame choice.
void BM_ListMatchingFiles(benchmark::State& state) {
  const std::string pattern = folder().dir + "/cache_*.kel";
  for (auto _ : state) {
    DirListing listing;
    bool ok = SolvaneEnum::listMatchingFiles(listing, pattern.c_str());
    benchmark::DoNotOptimize(ok);
    if (listing.count() != kFiles) state.SkipWithError("wrong file count");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_PlainReaddir(benchmark::State& state) {
  const std::string dir = folder().dir;
  for (auto _ : state) {
    DIR* d = ::opendir(dir.c_str());
    int n = 0;
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_EnumFilesNearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListMatchingFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReaddir)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
