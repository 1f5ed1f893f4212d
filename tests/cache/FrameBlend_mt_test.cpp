// Frame blending on real pool threads: every pass gives the same cells for 1, 3 and 8 threads,
// and a whole blend of each method matches across repeated runs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "FrameBlendFixtures.h"
#include "RegisteredThreadManager.h"
#include "SolvaneFrameDataFixtures.h"
#include "Watchdog.h"
#include "cache/MTCalcBlendSource.h"
#include "cache/MTInterpPreciseTracing.h"
#include "cache/MTInterpUsingVelocity.h"
#include "cache/MTLinInterpCache.h"

using blendtest::fill;
using blendtest::setGrid;

namespace {

// A whole blend through blendFrames gives the reference cells; the single passes then run again
// over the same inputs with 1, 3 and 8 threads and must give exactly equal floats, not just close
// ones. swirl builds the two input frames, cells copies a channel out of a frame, and zero
// overwrites the channel, so a rerun is judged by what it writes itself. The velocity method needs
// two passes in order: MTCalcBlendSource puts source positions into the shared buffers, and
// MTInterpUsingVelocity makes C's cells from them.
float wave(int x, int y, int z, int c) {
  return std::sin(0.37f * float(x + c) + 0.21f * float(y)) * std::cos(0.29f * float(z - c)) + 1.2f;
}

// Smoke, temperature, colour and a swirling velocity; A lies 3 cells along X and 1 along Y
// inside B's grid, so C has cells of A only, of B only and of both.
void swirl(SolvaneFrameData& A, SolvaneFrameData& B) {
  setGrid(A, 21, 17, 13);
  setGrid(B, 19, 18, 12);
  blendtest::setOrigin(A, -3.0f, -1.0f, 0.0f);
  for (int c : {1, 2, 7, 8, 9}) {
    fill(A, c, [c](int x, int y, int z) { return wave(x, y, z, c); });
    // B's wave is shifted so that the frames disagree where they overlap: A's cell x lies on B's
    // cell x + 3, which holds the wave at x + 5. With equal fields, swapped inputs or weights
    // would go unnoticed.
    fill(B, c, [c](int x, int y, int z) { return wave(x + 2, y, z, c); });
  }
  fill(A, 4, [](int, int y, int) { return 3.0f * std::sin(0.3f * float(y)); });
  fill(A, 5, [](int x, int, int) { return 2.5f * std::cos(0.2f * float(x)); });
  fill(A, 6, [](int, int, int z) { return 0.1f * float(z); });
  fill(B, 4, [](int, int y, int) { return 2.0f * std::sin(0.3f * float(y)); });
  fill(B, 5, [](int x, int, int) { return 3.0f * std::cos(0.2f * float(x)); });
  fill(B, 6, [](int, int, int z) { return -0.1f * float(z); });
}

std::vector<float> cells(const SolvaneFrameData& f, int c) {
  const FloatGridHolder* h = f.channels[c].holder;
  return std::vector<float>(h->values.items, h->values.items + h->values.count);
}

void zero(SolvaneFrameData& f, int c) {
  FloatGridHolder* h = f.channels[c].holder;
  // The filler is far outside the inputs, whose values stay between -3 and 3, so a cell that no
  // job writes keeps -99 and breaks the comparison.
  for (int64_t i = 0; i < h->values.count; ++i) h->values.items[i] = -99.0f;
}

TEST(FrameBlendMT, EveryPassGivesTheSameCellsForAnyThreadCount) {
  soltest::withWatchdog([] {
    frametest::LogCapture log;
    soltest::RegisteredThreadManager manager;
    SolvaneFrameData A, B;
    swirl(A, B);
    const int32_t offA[3] = {-3, -1, 0}, offB[3] = {0, 0, 0};
    const int channels[] = {1, 2, 4, 5, 6, 7, 8, 9};
    const uint32_t set = 0x3F6;
    const float w = 0.4f;

    // Linear and precise tracing into C, per thread count.
    for (int method : {0, 2}) {
      blendtest::Target targetC;
      SolvaneFrameData& C = *targetC.f;
      FrameLoadResult r;
      blendFrames(&r, &A, &B, &C, w, method, true, nullptr);
      ASSERT_EQ(r.code, 6) << r.message.text();
      ASSERT_EQ(C.resolution[0], 24);
      ASSERT_EQ(C.resolution[1], 18);
      ASSERT_EQ(C.resolution[2], 13);
      std::vector<std::vector<float>> reference;
      // These are copies, because the loop below overwrites the arrays in C that they come from.
      for (int c : channels) reference.push_back(cells(C, c));
      for (int threads : {1, 3, 8}) {
        for (int c : channels) zero(C, c);
        if (method == 0) {
          for (int c : channels) {
            // The linear pass gets one channel bit per run, while the precise tracing pass below
            // takes all eight channels at once as the set 0x3F6.
            MTLinInterpCache pass(1u << c, offA, offB, w, 1.0f - w, &A, &B, &C);
            ASSERT_TRUE(pass.run(threads));
            EXPECT_EQ(pass.threadCount, threads);
          }
        } else {
          MTInterpPreciseTracing pass(&A, &B, &C, offA, offB, w, set);
          ASSERT_TRUE(pass.run(threads));
          EXPECT_EQ(pass.threadCount, threads);
        }
        for (size_t k = 0; k < sizeof channels / sizeof channels[0]; ++k)
          EXPECT_EQ(cells(C, channels[k]), reference[k]) << method << " " << threads << " " << channels[k];
      }
    }

    // Velocity: source positions and the interpolation, per thread count.
    blendtest::Target targetC;
    SolvaneFrameData& C = *targetC.f;
    blendtest::Buffers buffers;
    FrameLoadResult r;
    blendFrames(&r, &A, &B, &C, w, 1, true, buffers.b);
    ASSERT_EQ(r.code, 6);
    const int64_t cellsC = int64_t(C.resolution[0]) * C.resolution[1] * C.resolution[2];
    // Three floats per cell of C, copied before the reruns write into the same buffer.
    const std::vector<float> sources(buffers.b[2], buffers.b[2] + 3 * cellsC);
    const std::vector<float> smoke = cells(C, 2);
    // The forward differences of A's smoke, 0 at the last cell of an axis.
    const int nx = A.resolution[0], ny = A.resolution[1], nz = A.resolution[2];
    std::vector<float> gradient(size_t(3) * nx * ny * nz);
    const float* s = A.channels[2].holder->values.items;
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
          const size_t i = size_t(x + nx * (y + ny * z));
          gradient[3 * i] = x + 1 < nx ? s[i + 1] - s[i] : 0.0f;
          gradient[3 * i + 1] = y + 1 < ny ? s[i + nx] - s[i] : 0.0f;
          // The step to the next cell is 1 along X, nx = 21 along Y and nx * ny = 357 along Z. The
          // bounds test keeps the last layer, z = 12, from reading past the array.
          gradient[3 * i + 2] = z + 1 < nz ? s[i + size_t(nx) * ny] - s[i] : 0.0f;
        }
    for (int threads : {1, 3, 8}) {
      for (int64_t i = 0; i < 3 * cellsC; ++i) buffers.b[2][i] = -1.0f;
      MTCalcBlendSource source(2, offA, offB, &A, &B, gradient.data(), buffers.b, C.resolution);
      ASSERT_TRUE(source.run(threads));
      EXPECT_EQ(std::vector<float>(buffers.b[2], buffers.b[2] + 3 * cellsC), sources) << threads;
      zero(C, 2);
      // This has to follow source.run: it reads the positions from buffers.b, which were set to -1
      // at the top of the loop.
      MTInterpUsingVelocity interp(offA, &A, buffers.b, &C, 1u << 2, w);
      ASSERT_TRUE(interp.run(threads));
      EXPECT_EQ(cells(C, 2), smoke) << threads;
    }
    EXPECT_EQ(log.count("[ERROR]"), 0) << log.text();
  });
}

}  // namespace
