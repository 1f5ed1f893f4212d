// The whole self-illumination map pass on the pool threads: 1, 2 and all threads agree bit for
// bit, run after run.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "FireScene.h"
#include "RegisteredThreadManager.h"
#include "Watchdog.h"

using LumoUtils::Color;

// Runs the whole pass on a fire scene with a thread pool registered, and compares each later map
// exactly with the first one made on a single thread. Any difference in the order of
// floating-point additions between thread counts would show here. The watchdog encloses the whole
// run.
TEST(SelfIlluminationMT, OneTwoAndAllThreadsGiveTheSameMap) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager pool;
    for (int noscatter : {0, 2}) {
      std::vector<Color> one;
      // The count 1 has to come first, since its map becomes the reference; 2 and -1 appear twice
      // to catch results that change between runs.
      for (int threads : {1, 2, 3, -1, 2, -1}) {
        vstest::FireShader sh(24, 20, 18);
        sh.renderParams.noscatter = noscatter;
        sh.renderParams.al_decay = 2;
        sh.renderParams.stoptransp = 0.001f;
        sh.renderParams.transfown = 2;
        sh.emit([](int x, int y, int z) { return (x * 5 + y * 3 + z) % 9 == 0 ? 0.8f : 0.0f; });
        sh.smoke([](int x, int y, int) { return x < 12 || y > 14 ? 0.3f + 0.01f * float(x % 4) : 0.0f; });
        EXPECT_FALSE(sh.calcSelfIllumination(8, 2, threads));
        ASSERT_TRUE(sh.selfIllumMap.isPresent());
        const ColorGridHolder* h = sh.selfIllumMap.holder;
        std::vector<Color> map(h->values.items, h->values.items + h->values.count);
        if (one.empty()) {
          one = map;
          float sum = 0;
          for (const Color& c : one) sum += c.r;
          // An all-dark reference would let every comparison pass without testing the sweep.
          ASSERT_GT(sum, 0);
          continue;
        }
        ASSERT_EQ(map.size(), one.size());
        for (size_t i = 0; i < one.size(); ++i) {
          EXPECT_EQ(map[i].r, one[i].r) << i << " threads " << threads;
          EXPECT_EQ(map[i].g, one[i].g) << i << " threads " << threads;
          EXPECT_EQ(map[i].b, one[i].b) << i << " threads " << threads;
        }
      }
    }
  }, 120);
}
