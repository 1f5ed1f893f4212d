// buildParticleTree under injected allocation failures: each failure of the point or the
// sphere build sets the out-of-memory flag, logs its line and leaves the shader's steps, box
// and flags as they were.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <string>

#include "Log.h"
#include "TempDir.h"
#include "particles/ParticleShaderCommon.h"

using LumoUtils::Vector;

namespace {
// The three moduli are pairwise coprime and their product is 6409, so the 1200 positions are all
// different.
struct Scene {
  VolumeShader volume;
  ParticleShaderCommon common{&volume};
  explicit Scene(int mode) {
    common.mode = mode;
    for (int i = 0; i < 1200; ++i) {
      const Vector p(float(i % 17), float(i % 29) * 0.5f, float(i % 13) * 2.0f);
      common.points.appendItem(PointPRT{p, 0.1f});
      PRT s;
      s.position = p;
      s.radius = s.squaredRadius = 0.25f;
      common.spheres.appendItem(s);
    }
    volume.flags = 0;
    volume.renderParams.rendstep = 0.5f;
  }
};

// Builds a fresh scene for each nth and makes that allocation fail, until nth lies beyond the last
// allocation of the build. That round succeeds and ends the loop.
void failEachAllocation(int mode, const char* line) {
  const std::string log = soltest::makeTempDir("treealloc") + "/t.log";
  setLogFilePath(log.c_str(), 1);
  int failures = 0;
  for (int nth = 1; nth < 10000; ++nth) {
    Scene s(mode);
    setLogFilePath(nullptr, 1);
    // Armed only after the scene has been filled, so that nth counts from the start of the build
    // and not from the appends.
    lumostub::failNthAllocation(nth);
    s.common.buildParticleTree(&s.volume);
    lumostub::resetAllocationHooks();
    const std::string text = soltest::readFile(log);
    if (s.common.outOfMemory.load() == 0) {
      // A build that never met a failure would prove nothing, so at least one earlier round must
      // have failed.
      EXPECT_GT(failures, 0);
      EXPECT_NE(s.volume.flags & 0x2000u, 0u) << nth;
      break;
    }
    ++failures;
    EXPECT_NE(text.find(line), std::string::npos) << nth << ": " << text;
    EXPECT_EQ(s.volume.flags, 0u) << nth;
    EXPECT_EQ(s.volume.renderParams.rendstep, 0.5f) << nth;
    EXPECT_EQ(s.common.pointTree.root.count + s.common.sphereTree.root.count, 0) << nth;
  }
  setLogFilePath(nullptr, 1);
}
}  // namespace

TEST(ParticleTreeBuildAlloc, FailedPointBuildsSetTheFlagAndLogLineOne) {
  // Mode 3 leads to the point build, mode 0 in the next test to the sphere build.
  failEachAllocation(3, "ParticleShaderCommon::buildParticleTree 1 out of memory\n");
}

TEST(ParticleTreeBuildAlloc, FailedSphereBuildsSetTheFlagAndLogLineTwo) {
  failEachAllocation(0, "ParticleShaderCommon::buildParticleTree 2 out of memory\n");
}
