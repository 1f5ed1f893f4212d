// EnumFiles in nearest mode over a folder of 10^4 cache files, beside the listing it builds on
// and a plain readdir of the same folder (the floor); then the three in turn over many rounds,
// each timed in thread CPU time, with the median ratio to readdir.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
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

// One pass of each; false when the answer is wrong.
bool enumerateNearest() {
  static const std::string pattern = folder().dir + "/cache_%04d.kel";
  SolvaneEnum::EnumFiles e(kFiles / 2 + 7, 0);
  bool ok = e.enumerate(pattern.c_str(), SolvaneEnum::EnumFiles::kNearest);
  benchmark::DoNotOptimize(ok);
  return e.foundFrame() == kFiles / 2 + 7;
}

// The listing alone (wildcard match, one path block per file), without the frame choice.
bool listMatching() {
  static const std::string pattern = folder().dir + "/cache_*.kel";
  DirListing listing;
  bool ok = SolvaneEnum::listMatchingFiles(listing, pattern.c_str());
  benchmark::DoNotOptimize(ok);
  return listing.count() == kFiles;
}

bool plainReaddir() {
  DIR* d = ::opendir(folder().dir.c_str());
  if (!d) return false;
  int n = 0;
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  benchmark::DoNotOptimize(n);
  return n == kFiles;
}

void BM_EnumFilesNearest(benchmark::State& state) {
  for (auto _ : state)
    if (!enumerateNearest()) state.SkipWithError("wrong frame found");
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_ListMatchingFiles(benchmark::State& state) {
  for (auto _ : state)
    if (!listMatching()) state.SkipWithError("wrong file count");
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_PlainReaddir(benchmark::State& state) {
  for (auto _ : state)
    if (!plainReaddir()) state.SkipWithError("wrong file count");
  state.SetItemsProcessed(state.iterations() * kFiles);
}

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// The three passes in turn over the same warm folder, the order rotating each round, so that a
// change of the machine's load falls on all three alike; the ratios are taken per round.
void pairedRounds(int rounds) {
  bool (*const pass[3])() = {plainReaddir, enumerateNearest, listMatching};
  for (auto* p : pass) p();  // warm
  std::vector<double> secs[3], ratio[2];
  for (int r = 0; r < rounds; ++r) {
    double t[3];
    for (int k = 0; k < 3; ++k) {
      const int i = (r + k) % 3;
      const double t0 = threadSeconds();
      if (!pass[i]()) {
        std::printf("wrong answer in round %d\n", r);
        return;
      }
      t[i] = threadSeconds() - t0;
    }
    for (int i = 0; i < 3; ++i) secs[i].push_back(t[i]);
    ratio[0].push_back(t[0] / t[1]);
    ratio[1].push_back(t[0] / t[2]);
  }
  std::printf("\n%d rounds, CPU ms (median)  readdir  EnumFiles nearest  listing\n", rounds);
  std::printf("                             %-8.3f %-18.3f %.3f\n", 1e3 * median(secs[0]), 1e3 * median(secs[1]),
              1e3 * median(secs[2]));
  std::printf("median ratio to readdir               %-18.2f %.2f\n", median(ratio[0]), median(ratio[1]));
}

BENCHMARK(BM_EnumFilesNearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListMatchingFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReaddir)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  pairedRounds(101);
  benchmark::Shutdown();
  return 0;
}
