// The one cached frame: keyed by time, loaded through the host's loader from the simulator
// cache of the node that asks first, released before the next load and by releaseCachedFrames.
#include <gtest/gtest.h>

#include "FrameAccess.h"
#include "TPDoubles.h"
#include "TPExports.h"

namespace {

using tptest::RecordingLoader;
using tptest::SimulatorScene;

// GoogleTest builds a new fixture for each test, but the loader pointer and the held frame live in
// the code under test and outlast it. Both ends of a test therefore reset them, so no test sees
// another's frame.
class FrameAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    maxstub::setTicksPerFrame(160);
    // The loader has to be in place before the release, because releaseCachedFrames does nothing
    // without one and a leftover frame would stay held.
    setFrameLoader(&loader);
    releaseCachedFrames();  // whatever an earlier test left
    // The release above may have been recorded, and the tests count calls from zero.
    loader.calls.clear();
  }
  void TearDown() override {
    // A test may have left a null loader or its own local one. The frame goes back through the
    // fixture's loader, and the pointer is cleared before that member is destroyed.
    setFrameLoader(&loader);
    releaseCachedFrames();
    setFrameLoader(nullptr);
    maxstub::setTicksPerFrame(160);
  }
  RecordingLoader loader;
  SimulatorScene sim{1};
};

TEST_F(FrameAccessTest, OneTimeLoadsOnce) {
  sim.cache.cacheTime = 3 * 160;
  SolvaneFrameData* f = getCachedFrame(480, &sim.node);
  EXPECT_EQ(f, loader.token(0));
  EXPECT_EQ(getCachedFrame(480, &sim.node), f);
  EXPECT_EQ(loader.loads(), 1);
  EXPECT_EQ(loader.releases(), 0);
  // The second call is answered before the node's cache is asked for a time again.
  EXPECT_EQ(sim.cache.timesAsked.size(), 1u);
}

TEST_F(FrameAccessTest, ExactArguments) {
  // 1125 ticks at 160 per frame is 7 with 5 left over, and the remainder is dropped.
  sim.cache.cacheTime = 7 * 160 + 5;
  ASSERT_NE(getCachedFrame(1234, &sim.node), nullptr);
  ASSERT_EQ(sim.cache.timesAsked.size(), 1u);
  EXPECT_EQ(sim.cache.timesAsked[0], 1234.0);
  EXPECT_EQ(sim.cache.timeKinds[0], 1);
  EXPECT_TRUE(sim.cache.outPointersGiven);
  ASSERT_EQ(sim.cache.pathKinds.size(), 1u);
  EXPECT_EQ(sim.cache.pathKinds[0], 1);

  ASSERT_EQ(loader.calls.size(), 1u);
  const tptest::LoaderCall& c = loader.calls[0];
  EXPECT_EQ(c.what, "load");
  EXPECT_NE(c.out, nullptr);
  EXPECT_EQ(c.frame, 7);
  EXPECT_EQ(c.path, sim.cache.pattern);
  EXPECT_EQ(c.mapping, nullptr);
  const bool want[5] = {true, true, false, false, false};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.flags[i], want[i]) << "switch " << i;
}

TEST_F(FrameAccessTest, FrameNumbersTruncateTowardZero) {
  struct Case {
    int32_t cacheTime;
    int32_t frame;
  };
  // Flooring would turn -1 into frame -1 and -161 into -2; rounding to nearest would turn 159 into
  // 1.
  const Case cases[] = {{-1, 0}, {-160, -1}, {-161, -1}, {159, 0}, {320, 2}};
  TimeValue t = 0;
  for (const Case& c : cases) {
    sim.cache.cacheTime = c.cacheTime;
    loader.calls.clear();
    // Each case needs a new time, since a repeated one would be answered from the held frame
    // without a load.
    getCachedFrame(++t, &sim.node);
    ASSERT_EQ(loader.loads(), 1);
    // From the second case on, the release of the previous frame is recorded first, so the load is
    // the last call.
    EXPECT_EQ(loader.calls.back().frame, c.frame) << "cache time " << c.cacheTime;
  }
}

TEST_F(FrameAccessTest, ANewTimeReleasesTheHeldFrameBeforeLoading) {
  // Time 0 must load like any other, so an empty cache may not look like one that holds time 0.
  SolvaneFrameData* first = getCachedFrame(0, &sim.node);
  loader.calls.clear();
  SolvaneFrameData* second = getCachedFrame(160, &sim.node);
  ASSERT_EQ(loader.calls.size(), 2u);
  EXPECT_EQ(loader.calls[0].what, "release");
  EXPECT_EQ(loader.calls[0].frameArg, first);
  EXPECT_EQ(loader.calls[1].what, "load");
  EXPECT_NE(second, first);
  EXPECT_EQ(getCachedFrame(160, &sim.node), second);
}

TEST_F(FrameAccessTest, AFailedLoadIsCachedForItsTimeOnly) {
  loader.nextCode = 3;
  EXPECT_EQ(getCachedFrame(320, &sim.node), nullptr);
  EXPECT_EQ(getCachedFrame(320, &sim.node), nullptr);
  EXPECT_EQ(loader.loads(), 1) << "no second attempt at the same time";
  EXPECT_EQ(sim.cache.timesAsked.size(), 1u);

  // The loader would succeed from here on, so the null that follows can only come from the
  // remembered failure.
  loader.nextCode = 0;
  EXPECT_EQ(getCachedFrame(320, &sim.node), nullptr) << "still the failed time";
  EXPECT_NE(getCachedFrame(480, &sim.node), nullptr) << "another time retries";
  EXPECT_EQ(loader.loads(), 2);
  EXPECT_EQ(loader.releases(), 0) << "nothing was held";
}

TEST_F(FrameAccessTest, ReleaseTwiceReleasesOnce) {
  SolvaneFrameData* f = getCachedFrame(0, &sim.node);
  releaseCachedFrames();
  releaseCachedFrames();
  ASSERT_EQ(loader.releases(), 1);
  EXPECT_EQ(loader.calls.back().frameArg, f);
  // The time is forgotten too: the same time loads again.
  getCachedFrame(0, &sim.node);
  EXPECT_EQ(loader.loads(), 2);
}

TEST_F(FrameAccessTest, WithoutALoaderNothingIsCalledAndTheFrameStaysHeld) {
  SolvaneFrameData* held = getCachedFrame(0, &sim.node);
  loader.calls.clear();
  sim.cache.timesAsked.clear();
  setFrameLoader(nullptr);
  EXPECT_EQ(getCachedFrame(0, &sim.node), nullptr) << "not even the cached time's frame";
  // This refused request must not be remembered as a failed time, because the same time 160 has to
  // load below once a loader is back.
  EXPECT_EQ(getCachedFrame(160, &sim.node), nullptr);
  releaseCachedFrames();
  EXPECT_TRUE(loader.calls.empty());
  EXPECT_TRUE(sim.cache.timesAsked.empty());

  // The held frame goes back through the loader that is there now, before the next load.
  RecordingLoader next;
  setFrameLoader(&next);
  getCachedFrame(160, &sim.node);
  ASSERT_EQ(next.calls.size(), 2u);
  EXPECT_EQ(next.calls[0].what, "release");
  EXPECT_EQ(next.calls[0].frameArg, held);
  EXPECT_EQ(next.calls[1].what, "load");
  // The frame loaded through the local loader is returned while that loader still exists. With the
  // earlier release of the held frame that makes two, and TearDown finds nothing left.
  releaseCachedFrames();
  EXPECT_EQ(next.releases(), 2);
  EXPECT_TRUE(loader.calls.empty());
}

TEST_F(FrameAccessTest, NodesWithoutASimulatorCacheGiveNoFrame) {
  SimulatorScene plain(2, true, false);
  maxstub::Node bare(u"bare", 3);
  maxstub::DerivedObject emptyStack(nullptr);
  maxstub::Node broken(u"broken", 4);
  broken.setObjectRef(&emptyStack);
  TimeValue t = 0;
  // The time advances for each node so that no answer comes from the previous node's call. The
  // casts give the braced list the single element type that the loop needs.
  for (INode* n : {static_cast<INode*>(&plain.node), static_cast<INode*>(&bare), static_cast<INode*>(&broken),
                   static_cast<INode*>(nullptr)})
    EXPECT_EQ(getCachedFrame(t += 160, n), nullptr);
  EXPECT_EQ(loader.loads(), 0);
}

TEST_F(FrameAccessTest, TwoNodesAtOneTimeShareTheFirstNodesFrame) {
  // The second scene has a working cache of its own, so only the time key can explain why it is
  // never asked.
  SimulatorScene other(2);
  SolvaneFrameData* f = getCachedFrame(800, &sim.node);
  EXPECT_EQ(getCachedFrame(800, &other.node), f);
  EXPECT_EQ(loader.loads(), 1);
  EXPECT_TRUE(other.cache.timesAsked.empty());
  EXPECT_TRUE(other.cache.pathKinds.empty());
}

TEST_F(FrameAccessTest, NoTicksPerFrameGivesNoFrame) {
  // The frame number is the cache time divided by the ticks per frame, so zero has to be caught
  // before the division.
  maxstub::setTicksPerFrame(0);
  EXPECT_EQ(getCachedFrame(160, &sim.node), nullptr);
  EXPECT_EQ(loader.loads(), 0);
}

}  // namespace
