// ParticleShaderLumo on many render threads at once: each thread saves its deferred records in
// its own slot and gets exactly those back in shadePoint, while the step counters count them
// all.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ParticleShaderHelpers.h"
#include "TestIlluminator.h"
#include "Watchdog.h"

using LumoUtils::Vector;

TEST(ParticleShaderLumoThreads, EachThreadGetsItsOwnRecordBack) {
  soltest::withWatchdog([] {
    ptbind::Shader s;
    s.mode = 3;
    s.buildParticleTree(&s);
    constexpr int kThreads = 8, kRounds = 2000;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        vstest::TestIlluminator illum;
        illum.threadIndex = 100 + t;
        for (int k = 0; k < kRounds; ++k) {
          const float x = float(t * kRounds + k);
          RayMarchContext r = ptbind::makeRecord(s, Vector(x, 1, 2), Vector(0, 0, 1), 0, 3,
                                                 RayMarchContext::kShading |
                                                     RayMarchContext::kNoLighting);
          // The march finds no point and leaves the colours, which shadePoint then divides.
          r.emission = r.opacity = LumoUtils::AColor(0.0f);
          s.marchRay(r, illum, 0.0f, (k & 1) != 0, nullptr);
          r.origin.x = -1.0f;
          s.shadePoint(r, illum, 0.0f, false);
          if (r.origin.x != x || (r.flags & RayMarchContext::kReMarch)) ++wrong[t];
        }
      });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << t;
    // A march and a re-march per round.
    EXPECT_EQ(s.marchSteps[1].load(), uint32_t(2 * kThreads * kRounds));
  });
}
