// The motion-blur passes and the spectrum transforms on the pool threads.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "MotionShader.h"
#include "RegisteredThreadManager.h"
#include "Watchdog.h"
#include "volume/CosineTransform.h"
#include "volume/MTGaussBlurVelAxis.h"

using LumoUtils::Color;
using LumoUtils::Vector;

// Many paths add into the same cell, so the order of the float additions, and with it the last
// bits of a sum, can change with the thread count. The splat half therefore compares within a
// tolerance, the blur half exactly.
TEST(MotionBlurGridMT, PathSplatsAgreeAcrossThreadCountsAndBlursMatchBitForBit) {
  soltest::withWatchdog([] {
    soltest::RegisteredThreadManager pool;
    std::vector<Color> first;
    for (int threads : {1, 2, -1}) {
      vstest::MotionShader shader(24, 20, 18);
      shader.renderParams.mbsmooth = 3;
      shader.setVelocity(Vector(20, 15, 10), Vector(0, 0, 0.5f), Vector(1, 0, 0), Vector(0, -1, 0));
      EXPECT_FALSE(shader.calcMotionBlurGrid(threads));
      const Color* c = shader.velocityGrid.holder->values.items;
      // The one-thread run comes first in the list and becomes the reference. Its cells are copied
      // because the shader and its grid end with this turn of the loop.
      if (first.empty()) {
        first.assign(c, c + 24 * 20 * 18);
        continue;
      }
      for (size_t i = 0; i < first.size(); ++i) {
        // The tolerance grows with the reference: a value of 3 may differ by 4e-4, one near zero
        // by 1e-4.
        EXPECT_NEAR(c[i].r, first[i].r, 1e-4f * (1 + std::fabs(first[i].r)));
        EXPECT_NEAR(c[i].g, first[i].g, 1e-4f * (1 + std::fabs(first[i].g)));
      }
    }

    // The blur alone: lines have one owner, so any thread count gives the same bits.
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-2, 2);
    std::vector<Color> start(30 * 17 * 11);
    for (Color& c : start) c = Color(u(rng), u(rng), u(rng));
    float* kernel = makeMotionBlurKernel(4);
    std::vector<Color> byOne;
    for (int threads : {1, -1}) {
      vstest::MotionShader shader(30, 17, 11);
      // The blur writes its result back into this array, so each thread count needs a fresh copy
      // of the same start.
      std::vector<Color> cells = start;
      MTGaussBlurVelAxis blur;
      blur.shader = &shader;
      blur.radius = 4;
      blur.kernel = kernel;
      blur.offsets = cells.data();
      const int size[3] = {30, 17, 11};
      // p = 2, 3, 4 blurs along axes 0, 1, 2 and splits the work along axes 2, 0, 1, over ranges
      // of 11, 30 and 17. The split axis differs from the blurred one, so no line is cut between
      // two threads.
      for (int p = 2; p <= 4; ++p) {
        blur.axis = p - 2;
        blur.lineAxis = (p - 1) % 3;
        blur.splitAxis = p % 3;
        blur.initThreads(threads);
        blur.splitRange(size[blur.splitAxis]);
        blur.runJobs(0, nullptr);
      }
      if (byOne.empty()) {
        byOne = cells;
      } else {
        for (size_t i = 0; i < cells.size(); ++i) {
          EXPECT_EQ(cells[i].r, byOne[i].r);
          EXPECT_EQ(cells[i].b, byOne[i].b);
        }
      }
    }
    lufree(kernel);
  }, 120);
}

TEST(CosSpectrumMT, TransformsOnAllThreadsEqualOneThread) {
  soltest::withWatchdog([] {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1, 1);
    const int32_t dims[3] = {37, 20, 9};
    std::vector<float> field(37 * 20 * 9);
    for (float& v : field) v = u(rng);
    std::vector<float> alone(field.size()), shared(field.size());
    {
      SOLUtils::CosSpectrum<3> s;  // no manager: the calling thread
      s.forward(field.data(), dims, 1);
      s.lowPassTable();
      s.inverse(alone.data(), dims, 1);
    }
    // The pool may exist only after the run above has finished; registered earlier, it would leave
    // no single-thread result to compare with.
    soltest::RegisteredThreadManager pool;
    SOLUtils::CosSpectrum<3> s;
    s.forward(field.data(), dims, 1);
    s.lowPassTable();
    s.inverse(shared.data(), dims, 1);
    for (size_t i = 0; i < field.size(); ++i) EXPECT_EQ(shared[i], alone[i]) << i;
  });
}
