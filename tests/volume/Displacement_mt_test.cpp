// Displacement on several threads: two shaders prepared at once share the process-wide spectrum
// one after the other, and many rendering threads look displacements up at once.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "DisplacementScene.h"
#include "RegisteredThreadManager.h"
#include "Watchdog.h"

using LumoUtils::Vector;
using vstest::DisplacementShader;
using vstest::TestVolumeShader;

namespace {

// Copies of both arrays, so results can be compared after the shader that made them is gone.
struct Fields {
  std::vector<Vector> offsets, directions;
};

// Runs on worker threads as well as on the test's own. It uses EXPECT because ASSERT needs a
// function returning void, and this one returns the fields.
Fields prepare(DisplacementShader& sh) {
  EXPECT_FALSE(sh.calcDisplacementChannels(false));
  Fields f;
  f.offsets.assign(sh.displacementOffsets.items,
                   sh.displacementOffsets.items + sh.displacementOffsets.count);
  f.directions.assign(sh.displacementDirections.items,
                      sh.displacementDirections.items + sh.displacementDirections.count);
  return f;
}

// Levels 0 and 2 both have textures, so each shader goes through the spectral passes twice, with a
// bake in between, giving two threads more chances to meet.
void setUp(DisplacementShader& sh) {
  sh.setTexture(TextureId::kDisplacement0, TestVolumeShader::constant(0.2f, 0.2f, 0.2f));
  sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
}

// Compares bits, so even a last-place rounding difference counts. Sizes come first, which keeps
// memcmp within both vectors.
bool same(const std::vector<Vector>& a, const std::vector<Vector>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vector)) == 0;
}

}  // namespace

// Serial runs supply the reference, then three rounds repeat the work on two threads, since one
// round might never overlap.
TEST(DisplacementMT, TwoShadersPreparedAtOnceGetTheirSerialResults) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager pool;
    // Different sizes, so a spectrum shared without its lock would mix them up.
    DisplacementShader serialA(20, 6.0f), serialB(27, 9.0f);
    setUp(serialA);
    setUp(serialB);
    const Fields a = prepare(serialA), b = prepare(serialB);
    // Two empty results would compare equal, so the reference must first be shown to hold its 8000
    // vectors.
    ASSERT_EQ(a.offsets.size(), 20u * 20 * 20);
    for (int round = 0; round < 3; ++round) {
      // New shaders in each round: level 0 bakes into the render channels, so a second run on the
      // same shader would start from displaced values and differ from the reference.
      DisplacementShader shA(20, 6.0f), shB(27, 9.0f);
      setUp(shA);
      setUp(shB);
      Fields gotA, gotB;
      std::thread ta([&] { gotA = prepare(shA); });
      std::thread tb([&] { gotB = prepare(shB); });
      ta.join();
      tb.join();
      EXPECT_TRUE(same(gotA.offsets, a.offsets));
      EXPECT_TRUE(same(gotA.directions, a.directions));
      EXPECT_TRUE(same(gotB.offsets, b.offsets));
      EXPECT_TRUE(same(gotB.directions, b.directions));
    }
  });
}

// Looks up once with the smoothed fields and once in mode 0, which has none. Both start from
// results computed on one thread.
TEST(DisplacementMT, ManyThreadsLookUpAtOnce) {
  soltest::withWatchdog([] {
    for (bool fields : {true, false}) {
      DisplacementShader sh(16, 5.0f);
      sh.setTexture(TextureId::kDisplacement, TestVolumeShader::constant(0.5f, 0.5f, 0.5f));
      if (fields) {
        ASSERT_FALSE(sh.calcDisplacementChannels(false));
      } else {
        sh.renderParams.displ2d = 0;
        ASSERT_FALSE(sh.calcDisplacementChannels(false));
      }
      ASSERT_NE(sh.flags & VolumeFlag::kDisplaced, 0u);
      std::vector<Vector> points;
      // The points run diagonally from (0, 15, 2) to about (14.8, 2.6, 13.6), staying within the
      // 16-cell grid and falling mostly between cells.
      for (int i = 0; i < 400; ++i)
        points.emplace_back(0.037f * i, 15.0f - 0.031f * i, 2.0f + 0.029f * i);
      std::vector<DisplacementSample> want(points.size());
      for (size_t i = 0; i < points.size(); ++i) sh.lookupDisplacement(points[i], want[i], 0.0f);

      const int threads = 8;
      // One counter per thread, so no lock is needed; they are read only after the joins.
      std::vector<int> mismatches(threads, 0);
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
          for (int rep = 0; rep < 5; ++rep)
            for (size_t i = 0; i < points.size(); ++i) {
              DisplacementSample d;
              sh.lookupDisplacement(points[i], d, 0.0f);
              VolumeSample s;
              // The sample itself is not checked. It mixes ordinary sampling with the lookups, so
              // state shared between the two would show up as a mismatch.
              sh.sample(points[i], s, 0xF, nullptr, 0.0f, -1);
              if (std::memcmp(&d, &want[i], sizeof d) != 0) ++mismatches[t];
            }
        });
      for (std::thread& th : pool) th.join();
      for (int t = 0; t < threads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
  });
}
