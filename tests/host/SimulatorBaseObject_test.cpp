// The simulator's base object as the operator plug-in and the render bridge reach it: the two
// interfaces by id, the cache time through the node's playback settings, the path pattern and
// the playback switch.
#include <gtest/gtest.h>
#include <climits>
#include <cmath>
#include <limits>

#include <max/inode.h>
#include "SimulatorBaseObject.h"

namespace {

TEST(SimulatorBaseObject, AnswersTheSimulatorsInterfacesThroughTheNode) {
  host::SimulatorNode sim;
  host::SimulatorBaseObject base(sim);
  maxstub::DerivedObject stack(&base);
  maxstub::Node node(u"Fire01", 11);
  node.setObjectRef(&stack);
  ::Object* found = node.GetObjectRef()->FindBaseObject();
  ASSERT_EQ(found, &base);
  EXPECT_NE(found->GetInterface(kSimulatorObjectInterfaceId), nullptr);
  EXPECT_EQ(found->GetInterface(kSimulatorCacheInterfaceId), static_cast<ISimulatorCache*>(&base));
  EXPECT_EQ(found->GetInterface(0x4E3430AD), static_cast<void*>(sim.params()));
}

TEST(SimulatorBaseObject, CacheTimePathAndPlayback) {
  maxstub::setTicksPerFrame(160);
  host::SimulatorNode sim;
  sim.cachePattern = "/caches/fire_####.kel";
  sim.settings.setFloat("play_speed", 2.0f);
  sim.settings.setInt("playat", 10);
  sim.settings.setInt("inpoffset", 5);
  host::SimulatorBaseObject base(sim);
  ISimulatorCache& cache = base;

  // Frame 20: (20 - play at 10) x speed 2 + offset 5 = frame 25.
  float weight = 0;
  int32_t loopFrame = -1;
  EXPECT_EQ(cache.getCacheFrameTime(20 * 160, 1, &weight, &loopFrame), 25 * 160);
  EXPECT_EQ(weight, -1.0f) << "no loop joint";
  EXPECT_EQ(loopFrame, 0);
  EXPECT_EQ(cache.getCacheFrameTime(20 * 160, 1, nullptr, nullptr), 25 * 160);
  EXPECT_EQ(cache.usesPlayback(100), 1);

  sim.usesPlayback = false;
  EXPECT_EQ(cache.getCacheFrameTime(20 * 160, 1, nullptr, nullptr), 20 * 160) << "scene time as it is";
  EXPECT_EQ(cache.usesPlayback(100), 0);
  EXPECT_EQ(cache.getCacheFrameTime(std::numeric_limits<double>::quiet_NaN(), 1, nullptr, nullptr), INT_MIN);
  EXPECT_EQ(cache.getCacheFrameTime(1e12, 1, nullptr, nullptr), INT_MIN);

  EXPECT_EQ(std::string(cache.getCachePath(1).text()), "/caches/fire_####.kel");
}

}  // namespace
