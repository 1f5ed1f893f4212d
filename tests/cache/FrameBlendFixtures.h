// Frames for the frame-blending tests: dense channels filled from a function of the cell,
// stored-channel bits set to match, and a blended frame that leaves the registry afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "cache/FrameBlend.h"
#include "cache/FrameDataArray.h"
#include "cache/SolvaneFrameData.h"

namespace blendtest {

inline void setGrid(SolvaneFrameData& f, int nx, int ny, int nz) {
  f.resolution[0] = nx;
  f.resolution[1] = ny;
  f.resolution[2] = nz;
  f.timeScale = 1.0f;
}

// Gives f a dense channel c with value(x, y, z) per cell and marks it stored.
inline void fill(SolvaneFrameData& f, int c, const std::function<float(int, int, int)>& value) {
  ASSERT_TRUE(f.channels[c].allocate(f.resolution));
  float* v = f.channels[c].holder->values.items;
  for (int z = 0; z < f.resolution[2]; ++z)
    for (int y = 0; y < f.resolution[1]; ++y)
      for (int x = 0; x < f.resolution[0]; ++x)
        v[x + f.resolution[0] * (y + f.resolution[1] * z)] = value(x, y, z);
  f.channelMask |= 1 << c;
}

inline void fillConst(SolvaneFrameData& f, int c, float v) {
  fill(f, c, [v](int, int, int) { return v; });
}

inline float at(const SolvaneFrameData& f, int c, int x, int y, int z) {
  const FloatGridHandle& h = f.channels[c];
  EXPECT_TRUE(h.isPresent()) << "channel " << c;
  if (!h.isPresent()) return NAN;
  return h.holder->values.items[x + f.resolution[0] * (y + f.resolution[1] * z)];
}

inline void setOrigin(SolvaneFrameData& f, float x, float y, float z) {
  f.transform[9] = x;
  f.transform[10] = y;
  f.transform[11] = z;
}

// The blended frame, on the heap as the loader makes it: released through the registry when
// the blend registered it, deleted otherwise.
struct Target {
  SolvaneFrameData* f = new SolvaneFrameData;
  Target() = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() {
    if (f->refCount > 0)
      releaseFrame(f);
    else
      delete f;
  }
};

struct Buffers {
  float* b[kBlendBufferCount] = {};
  ~Buffers() {
    for (float*& p : b) delete[] p;
  }
};

}  // namespace blendtest
