// The blending passes against the general per-cell path on every pool thread: each pass of a
// blend writes its cells from many jobs at once.
#include <gtest/gtest.h>

#include "BlendReference.h"
#include "RegisteredThreadManager.h"
#include "SolvaneFrameDataFixtures.h"
#include "Watchdog.h"

namespace {

TEST(FrameBlendPathsMT, LinearAndVelocityPassesMatchTheGeneralPathOnAllThreads) {
  soltest::withWatchdog([] {
    frametest::LogCapture log;
    soltest::RegisteredThreadManager manager;
    blendref::checkEveryPair(0.3f);
  });
}

}  // namespace
