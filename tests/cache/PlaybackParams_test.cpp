// Scene time to cache time: linear playback with and without nearest loading, the fixed
// frame, loops with the loop joint, and the inputs that must give no frame instead of an
// endless loop or an out-of-range conversion. Expected ticks are worked out by hand.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "cache/PlaybackParams.h"

namespace {

const int kTpf = 160;  // ticks per frame at 30 frames per second

PlaybackParams params(int mode, int length, float speed, int playat, int offset, int nearest, int joint,
                      float t2f = 0.0f) {
  PlaybackParams p;
  p.animmode = mode;
  p.inplength = length;
  p.play_speed = speed;
  p.playat = playat;
  p.inpoffset = offset;
  p.loadnearest = nearest;
  p.loopjnt = joint;
  p.t2f = t2f;
  return p;
}

struct Case {
  const char* what;
  PlaybackParams p;
  int time, tpf;
  int expected;
  float weight;  // expected loop weight
  int loopFrame;
};

}  // namespace

TEST(MapTimeToCacheFrame, Table) {
  const float nan = std::nanf("");
  const Case cases[] = {
      {"linear inside", params(0, 10, 1, 0, 0, 0, 0), 5 * kTpf, kTpf, 5 * kTpf, -1, 0},
      {"linear between frames", params(0, 10, 1, 0, 0, 0, 0), 80, kTpf, 80, -1, 0},
      {"linear at the end", params(0, 10, 1, 0, 0, 0, 0), 10 * kTpf, kTpf, 10 * kTpf, -1, 0},
      {"linear before, exact", params(0, 10, 1, 0, 0, 0, 0), -kTpf, kTpf, INT_MIN, -1, 0},
      {"linear after, exact", params(0, 10, 1, 0, 0, 0, 0), 11 * kTpf, kTpf, INT_MIN, -1, 0},
      {"linear before, nearest", params(0, 10, 1, 0, 0, 1, 0), -kTpf, kTpf, 0, -1, 0},
      {"linear after, nearest", params(0, 10, 1, 0, 0, 1, 0), 11 * kTpf, kTpf, 10 * kTpf, -1, 0},
      // (5 - 3) x 2 = 4 inside the span 20, plus the offset 100.
      {"linear with playat, speed, offset", params(0, 10, 2, 3, 100, 0, 0), 5 * kTpf, kTpf, 104 * kTpf, -1, 0},
      // A span of 0 or below skips the range test.
      {"linear speed 0", params(0, 10, 0, 3, 7, 0, 0), 5 * kTpf, kTpf, 7 * kTpf, -1, 0},
      {"linear speed -1", params(0, 10, -1, 0, 0, 0, 0), 5 * kTpf, kTpf, -5 * kTpf, -1, 0},
      {"linear length 0", params(0, 0, 1, 0, 0, 0, 0), 50 * kTpf, kTpf, 50 * kTpf, -1, 0},
      {"linear NaN speed", params(0, 10, nan, 0, 0, 1, 0), 5 * kTpf, kTpf, INT_MIN, -1, 0},
      {"no ticks per frame", params(0, 10, 1, 0, 0, 1, 0), 5 * kTpf, 0, INT_MIN, -1, 0},
      {"beyond int32", params(0, 0, 1, 0, 2000000000, 0, 0), 0, kTpf, INT_MIN, -1, 0},
      {"fixed frame", params(1, 10, 1, 0, 100, 0, 0, 7.5f), 99 * kTpf, kTpf, 1200, -1, 0},
      {"fixed NaN frame", params(1, 10, 1, 0, 0, 0, 0, nan), 0, kTpf, INT_MIN, -1, 0},
      {"other mode", params(7, 10, 3, 4, 5, 0, 0), 12 * kTpf, kTpf, 12 * kTpf, -1, 0},
      // Loop: 12 folds to 2 inside the joint of 2 frames: weight 1 - 2/3, loop frame 2 + 10.
      {"loop in the joint", params(2, 10, 1, 0, 0, 0, 2), 12 * kTpf, kTpf, 2 * kTpf, 1.0f - 2.0f / 3.0f, 12},
      {"loop outside the joint", params(2, 10, 1, 0, 0, 0, 2), 5 * kTpf, kTpf, 5 * kTpf, -1, 15},
      {"loop at the span", params(2, 10, 1, 0, 0, 0, 2), 10 * kTpf, kTpf, 0, 1, 10},
      {"loop before the start", params(2, 10, 1, 0, 0, 0, 0), -3 * kTpf, kTpf, 7 * kTpf, -1, 17},
      {"loop with offset", params(2, 10, 1, 0, 20, 0, 0), 23 * kTpf, kTpf, 23 * kTpf, -1, 33},
      {"loop far on", params(2, 10, 1, 0, 0, 0, 0), 10000000 * 160, kTpf, 0, -1, 10},
      // The span is far below the spacing of floats near t: fmod still folds it.
      {"loop span below the ulp", params(2, 10, 1, 0, 0, 0, 0), INT_MAX, 1, 8, -1, 18},
      {"loop speed 0", params(2, 10, 0, 0, 4, 0, 2), 12 * kTpf, kTpf, 4 * kTpf, -1, 0},
      {"loop NaN speed", params(2, 10, nan, 0, 0, 0, 2), 12 * kTpf, kTpf, INT_MIN, -1, 0},
  };
  for (const Case& c : cases) {
    float weight = 99.0f;
    int loopFrame = 99;
    EXPECT_EQ(mapTimeToCacheFrame(c.time, c.tpf, true, &c.p, &weight, &loopFrame), c.expected) << c.what;
    EXPECT_FLOAT_EQ(weight, c.weight) << c.what;
    EXPECT_EQ(loopFrame, c.loopFrame) << c.what;
  }
}

TEST(MapTimeToCacheFrame, PlaybackOffOrNoOutputs) {
  const PlaybackParams p = params(0, 10, 1, 0, 0, 0, 0);
  float weight = 5;
  int loopFrame = 5;
  EXPECT_EQ(mapTimeToCacheFrame(-40 * kTpf, kTpf, false, &p, &weight, &loopFrame), -40 * kTpf);
  EXPECT_EQ(weight, -1.0f);
  EXPECT_EQ(loopFrame, 0);
  EXPECT_EQ(mapTimeToCacheFrame(81, kTpf, false, nullptr, nullptr, nullptr), 81);
  const PlaybackParams loop = params(2, 10, 1, 0, 0, 0, 2);
  EXPECT_EQ(mapTimeToCacheFrame(12 * kTpf, kTpf, true, &loop, nullptr, nullptr), 2 * kTpf);
}
