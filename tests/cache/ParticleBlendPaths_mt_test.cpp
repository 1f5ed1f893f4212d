// Particle blending by ID against the particle-by-particle reference with systems large enough
// that their entries are blended on every pool thread.
#include <gtest/gtest.h>

#include "ParticleBlendReference.h"
#include "RegisteredThreadManager.h"
#include "SolvaneFrameDataFixtures.h"
#include "Watchdog.h"

namespace {

TEST(ParticleBlendPathsMT, BlendByIdMatchesTheReferenceOnAllThreads) {
  soltest::withWatchdog([] {
    frametest::LogCapture log;
    soltest::RegisteredThreadManager manager;
    partref::checkEveryCase(60000);
  });
}

}  // namespace
