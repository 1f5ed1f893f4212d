// Render threads read their thread index and motion-blur time from their own shading contexts
// at the same time, next to contexts of another class that nothing writes through.
#include <gtest/gtest.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoShadeContext.h>
#include <thread>
#include <vector>
#include "max/SolLumoExports.h"
#include "Watchdog.h"
#include "RaylessContext.h"

namespace {

using ThreadContext = soltest::RaylessContext;

// A context of another renderer with the same members.
class OtherShadeContext final : public LumoUtils::LumoShadeContext {
 public:
  Class_ID ClassID() override { return Class_ID(0x777f469e, 0x4b0675f3); }
};

TEST(LumoShadeContextMT, EveryThreadReadsItsOwnContext) {
  soltest::withWatchdog([] {
    constexpr int kThreads = 8, kRounds = 2000;
    LumoUtils::ThreadRenderData sharedData;
    sharedData.index = 99;
    ThreadContext sharedRay;
    sharedRay.threadData = &sharedData;
    OtherShadeContext shared;  // another class: read by every thread, never written through
    shared.lumoContext = &sharedRay;
    shared.motionBlurTime = 7;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        LumoUtils::ThreadRenderData data;
        data.index = i;
        ThreadContext ray;
        ray.threadData = &data;
        LumoUtils::LumoShadeContext sc;
        sc.lumoContext = &ray;
        for (int r = 0; r < kRounds; ++r) {
          sc.motionBlurTime = i + r * 0.25;
          int index = -1;
          float time = -1;
          getLumoThreadIndex(&sc, &index);
          getLumoMotionBlurTime(&sc, &time);
          getLumoThreadIndex(&shared, &index);
          getLumoMotionBlurTime(&shared, &time);
          if (index != i || time != float(i + r * 0.25)) ++failures[size_t(i)];
        }
      });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[size_t(i)], 0) << "thread " << i;
  });
}

}  // namespace
