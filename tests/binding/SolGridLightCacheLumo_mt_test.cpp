// The renderer-side grid light cache under many render threads: lookups over one region give
// what one thread gives (light, render elements, light select), never a half-published node,
// and the light-select records of a z slice are filled by one thread at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "LightCacheScene.h"
#include "Watchdog.h"

using namespace cachetest;

namespace {

constexpr int kThreads = 8;

struct Result {
  Color light;
  LumoUtils::AColor elements[4];
  uint64_t selectMask;
  Color3f select[2];  // channels 2 and 7
};

// What one thread needs for its lookups. The context points at the allocator and the illuminator
// at the context, so the members must keep this order and the object must stay where it was built.
struct Lit {
  illumtest::CountingAllocator alloc;
  illumtest::TestContext context{&alloc};
  ScriptedIlluminator illum{&context};
  Lit() {
    illum.record = false;
    illum.elementFlags = 0x10 | 0x80;
  }
};

void setUp(CacheScene& s) {
  s.shader.renderParams.subred = 0.25f;
  s.addElement(105);
  s.addElement(110);
  s.addElement(163);
}

Result lookUp(CacheScene& s, Lit& lit, const Vector& p) {
  Result r{};
  s.cache->lookup(r.light, &s.shader, p, lit.illum);
  for (int e = 0; e < 4; ++e) r.elements[e] = lit.illum.elements[4 + e];
  r.selectMask = lit.illum.cacheSelect.mask;
  // The array pointer may be null, so it is tested before channels 2 and 7 are read.
  if (lit.illum.cacheSelect.colors) {
    r.select[0] = lit.illum.cacheSelect.colors[2];
    r.select[1] = lit.illum.cacheSelect.colors[7];
  }
  return r;
}

// Compares bytes, with no tolerance: a result may not depend on which thread computed a node or in
// what order.
bool same(const Result& a, const Result& b) {
  return std::memcmp(&a.light, &b.light, sizeof a.light) == 0 &&
         std::memcmp(a.elements, b.elements, sizeof a.elements) == 0 &&
         a.selectMask == b.selectMask && std::memcmp(a.select, b.select, sizeof a.select) == 0;
}

// Points in one region of the grid, many sharing their corners.
std::vector<Vector> points(int n) {
  std::vector<Vector> ps;
  // A fixed start value gives the same points in every run of a build. Each draw keeps 16 bits of
  // the state and lies in [0, 1), so x covers [1, 4), y [0.5, 3.5) and z [0, 3).
  uint32_t h = 12345;
  for (int i = 0; i < n; ++i) {
    auto next = [&] {
      h = h * 1103515245u + 12345u;
      return float((h >> 8) & 0xffff) / 65536.0f;
    };
    ps.emplace_back(1.0f + 3.0f * next(), 0.5f + 3.0f * next(), 3.0f * next());
  }
  return ps;
}

}  // namespace

TEST(SolGridLightCacheLumoMT, ManyThreadsOverOneRegionGiveWhatOneThreadGives) {
  soltest::withWatchdog([] {
    const std::vector<Vector> ps = points(600);
    std::vector<Result> want(ps.size());
    {
      // The reference run has its own scene with the same size and settings, so the threaded cache
      // starts without any of its nodes.
      Lit one;
      CacheScene s(6, 5, 4);
      setUp(s);
      ASSERT_TRUE(s.allocate());
      for (size_t i = 0; i < ps.size(); ++i) want[i] = lookUp(s, one, ps[i]);
    }

    std::vector<Lit> lits(kThreads);
    // One counter for each of the grid's four z slices, shared by all illuminators so that they
    // can notice two threads inside one slice.
    std::atomic<int> inside[4] = {{0}, {0}, {0}, {0}};
    std::atomic<int> overlaps{0};
    for (Lit& l : lits) {
      l.illum.sliceInside = inside;
      l.illum.overlaps = &overlaps;
    }
    CacheScene s(6, 5, 4);
    setUp(s);
    ASSERT_TRUE(s.allocate());
    for (int round = 0; round < 3; ++round) {
      // Empties the cache so that every round fills the nodes again; otherwise later rounds would
      // only read finished ones.
      s.cache->clear();
      std::atomic<int> ready{0};
      std::atomic<int> mismatches{0}, negatives{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          // A thread reports in and spins until all eight have, so that the lookups start together
          // on an empty cache.
          ready.fetch_add(1);
          while (ready.load() < kThreads) std::this_thread::yield();
          for (size_t j = 0; j < ps.size(); ++j) {
            // Every thread visits all 600 points but starts 37 further on than the one before,
            // thread 7 at 259, so threads both fill new nodes and read those of others.
            const size_t i = (j + size_t(t) * 37) % ps.size();
            const Result r = lookUp(s, lits[size_t(t)], ps[i]);
            if (!same(r, want[i])) mismatches.fetch_add(1);
            if (r.light.r < 0 || r.light.g < 0 || r.light.b < 0) negatives.fetch_add(1);
          }
        });
      // The threads use the round's counters and the cache by reference, so they must finish
      // before the counters are read and the cache is cleared.
      for (auto& th : threads) th.join();
      EXPECT_EQ(mismatches.load(), 0) << "round " << round;
      EXPECT_EQ(negatives.load(), 0) << "round " << round;
    }
    EXPECT_EQ(overlaps.load(), 0) << "two threads filled records of one slice at once";
    for (int64_t n = 0; n < s.cache->cells.count; ++n) {
      // Nodes that no lookup touched hold no light to compare. The others are checked against the
      // scene's own value, with a tolerance relative to it.
      if (!s.cache->isComputed(n)) continue;
      const Color want = s.node(n);
      EXPECT_NEAR(s.cache->cells[n].r, want.r, 1e-5f * want.r) << n;
      EXPECT_NEAR(s.cache->cells[n].g, want.g, 1e-5f * want.g) << n;
      EXPECT_NEAR(s.cache->cells[n].b, want.b, 1e-5f * want.b) << n;
    }
  });
}
