// The demo's operator run through the library loaded with LoadLibraryA: three frames of births
// owed by the per-second rate, and an empty registry after the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "DemoOperators.h"
#include "DemoSequences.h"
#include "TempDir.h"
#include <win/library.h>

namespace {

std::string runCaptured(const std::string& dir, int frames, int& rc) {
  testing::internal::CaptureStdout();
  rc = demo::runOperators(dir, frames);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(DemoOperators, BirthsFollowThePerSecondRate) {
  // Held for the whole program, so what the library makes once is not left behind by an unload.
  static HMODULE held = LoadLibraryA((std::string(SOL_TP_DIR) + "/libthinking_particles_sol.so").c_str());
  ASSERT_NE(held, nullptr);
  const std::string dir = soltest::makeTempDir("tpdemo");
  ASSERT_TRUE(demo::writeFireSequence(dir, 3));
  int rc = -1;
  const std::string first = runCaptured(dir, 3, rc);
  EXPECT_EQ(rc, 0) << first;
  std::istringstream lines(first);
  std::string line;
  int frame = 0, total = 0;
  while (std::getline(lines, line)) {
    int f = -1, born = -1, t = -1;
    if (std::sscanf(line.c_str(), "tp frame %d: born %d (total %d", &f, &born, &t) != 3) continue;
    // 300 per second at 160 ticks per frame, elapsed (frame + 1) frames: floor(300 x ticks / 4800).
    const int owed = int(std::floor(300.0 * (frame + 1) * 160 / 4800)) - total;
    EXPECT_EQ(f, frame);
    EXPECT_EQ(born, owed) << line;
    EXPECT_EQ(t, total + born) << line;
    total = t;
    ++frame;
  }
  EXPECT_EQ(frame, 3) << first;
  EXPECT_NE(first.find("operators: frames left in the registry: 0"), std::string::npos) << first;
}

}  // namespace
