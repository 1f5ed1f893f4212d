// The frame-blending grid methods cell by cell through the general reads and the frame's own
// sampler, as a reference for the blending passes, and a table of frame pairs whose offsets,
// one-sided cells, flat and steep regions, colour, velocity and sparse channels reach every
// branch of them.
#pragma once
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FrameBlendFixtures.h"
#include "MemoryVolgate.h"
#include "cache/BlendCells.h"
#include "cache/SolvaneFrameData.h"

namespace blendref {

using blendcells::holderOf;
using blendcells::inside;
using blendcells::readAt;

inline int64_t cellsOf(const int32_t r[3]) { return int64_t(r[0]) * r[1] * r[2]; }

// C's expected cells of channel c for the linear method.
inline std::vector<float> linear(const SolvaneFrameData& A, const SolvaneFrameData& B, const SolvaneFrameData& C,
                                 int c, const int32_t offA[3], const int32_t offB[3], float w) {
  std::vector<float> out(size_t(cellsOf(C.resolution)));
  const bool bySmoke = c >= 7 && c <= 9 && C.channels[2].isPresent();
  size_t i = 0;
  for (int64_t z = 0; z < C.resolution[2]; ++z)
    for (int64_t y = 0; y < C.resolution[1]; ++y)
      for (int64_t x = 0; x < C.resolution[0]; ++x, ++i) {
        const int64_t ax = x + offA[0], ay = y + offA[1], az = z + offA[2];
        const int64_t bx = x + offB[0], by = y + offB[1], bz = z + offB[2];
        const float a = readAt(holderOf(A.channels[c]), A.resolution, ax, ay, az);
        const float b = readAt(holderOf(B.channels[c]), B.resolution, bx, by, bz);
        float wA = 1.0f - w, wB = w;
        if (bySmoke) {
          const float sA = (1.0f - w) * readAt(holderOf(A.channels[2]), A.resolution, ax, ay, az);
          const float sB = w * readAt(holderOf(B.channels[2]), B.resolution, bx, by, bz);
          if (sA + sB > 0.0001f) {
            wB = sB / (sA + sB);
            wA = 1.0f - wB;
          } else {
            wA = wB = 0.0f;
          }
        }
        out[i] = wA * a + wB * b;
      }
  return out;
}

// Forward differences of A's channel c, 0 at the last cell of an axis.
inline std::vector<float> gradient(const SolvaneFrameData& A, int c) {
  const int32_t* r = A.resolution;
  std::vector<float> g(size_t(cellsOf(r)) * 3);
  const FloatGridHolder* h = holderOf(A.channels[c]);
  for (int64_t z = 0; z < r[2]; ++z)
    for (int64_t y = 0; y < r[1]; ++y)
      for (int64_t x = 0; x < r[0]; ++x) {
        const int64_t i = blendcells::index(r, x, y, z);
        const float v = readAt(h, r, x, y, z);
        g[size_t(3 * i)] = x + 1 < r[0] ? readAt(h, r, x + 1, y, z) - v : 0.0f;
        g[size_t(3 * i + 1)] = y + 1 < r[1] ? readAt(h, r, x, y + 1, z) - v : 0.0f;
        g[size_t(3 * i + 2)] = z + 1 < r[2] ? readAt(h, r, x, y, z + 1) - v : 0.0f;
      }
  return g;
}

// The source position of every cell of C for channel c (3 floats per cell): the search from
// half the back-step along A's velocity, 20 gradient steps at most.
inline std::vector<float> sources(SolvaneFrameData& A, const SolvaneFrameData& B, const SolvaneFrameData& C,
                                  int c, const int32_t offA[3], const int32_t offB[3]) {
  const std::vector<float> grad = gradient(A, c);
  std::vector<float> out(size_t(cellsOf(C.resolution)) * 3);
  size_t i = 0;
  for (int64_t z = 0; z < C.resolution[2]; ++z)
    for (int64_t y = 0; y < C.resolution[1]; ++y)
      for (int64_t x = 0; x < C.resolution[0]; ++x, ++i) {
        const float p[3] = {float(x + offA[0]), float(y + offA[1]), float(z + offA[2])};
        float d[3];
        for (int k = 0; k < 3; ++k)
          d[k] = inside(A.resolution, x + offA[0], y + offA[1], z + offA[2])
                     ? -readAt(holderOf(A.channels[4 + k]), A.resolution, x + offA[0], y + offA[1], z + offA[2]) *
                           A.timeScale
                     : 0.0f;
        const float E = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const float K = readAt(holderOf(B.channels[c]), B.resolution, x + offB[0], y + offB[1], z + offB[2]);
        float s[3] = {p[0] + d[0] * 0.5f, p[1] + d[1] * 0.5f, p[2] + d[2] * 0.5f};
        float best[3] = {s[0], s[1], s[2]};
        float L = FLT_MAX;
        bool atCell = false;
        for (int it = 0; it < 20; ++it) {
          float sample = 0.0f;
          if (!A.sampleChannels(s, c, 1, &sample)) break;
          const float diff = sample - K;
          const float M = std::fabs(diff);
          if (M < L) std::memcpy(best, s, sizeof s);
          bool in = true;
          for (int k = 0; k < 3; ++k) in = in && s[k] > -1.0f && s[k] < float(A.resolution[k]);
          if (!in) break;
          const float* g = grad.data() + 3 * blendcells::index(A.resolution, int64_t(s[0]), int64_t(s[1]), int64_t(s[2]));
          const float U = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
          if (U >= 0.0001f) {
            float step[3], len2 = 0.0f;
            for (int k = 0; k < 3; ++k) {
              step[k] = (0.7f * diff / U) * g[k];
              len2 += step[k] * step[k];
            }
            if (len2 > 1.0f)
              for (float& v : step) v /= std::sqrt(len2);
            for (int k = 0; k < 3; ++k) s[k] -= step[k];
          } else {
            const float q[3] = {s[0] - p[0], s[1] - p[1], s[2] - p[2]};
            if (E <= q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) {
              atCell = true;
              break;
            }
            for (int k = 0; k < 3; ++k) s[k] += d[k] / std::sqrt(E);
          }
          if (M < L) L = M;
        }
        const float* r = atCell ? p : best;
        if (!std::isfinite(r[0]) || !std::isfinite(r[1]) || !std::isfinite(r[2])) r = p;
        std::memcpy(&out[3 * i], r, 3 * sizeof(float));
      }
  return out;
}

// C's expected cells of channel c for the velocity method, from the source positions.
inline std::vector<float> velocity(SolvaneFrameData& A, const SolvaneFrameData& C, int c, const int32_t offA[3],
                                   const std::vector<float>& src, float w) {
  std::vector<float> out(size_t(cellsOf(C.resolution)));
  size_t i = 0;
  for (int64_t z = 0; z < C.resolution[2]; ++z)
    for (int64_t y = 0; y < C.resolution[1]; ++y)
      for (int64_t x = 0; x < C.resolution[0]; ++x, ++i) {
        const float p[3] = {float(x + offA[0]), float(y + offA[1]), float(z + offA[2])};
        const float* s = &src[3 * i];
        const float q[3] = {w * s[0] + (1.0f - w) * p[0], w * s[1] + (1.0f - w) * p[1], w * s[2] + (1.0f - w) * p[2]};
        float v = 0.0f;
        A.sampleChannels(q, c, 1, &v);
        out[i] = v;
      }
  return out;
}

// C's cells of a channel, read the general way (dense or sparse).
inline std::vector<float> cellsOfChannel(const SolvaneFrameData& C, int c) {
  std::vector<float> v(size_t(cellsOf(C.resolution)));
  for (size_t i = 0; i < v.size(); ++i) v[i] = blendcells::read(holderOf(C.channels[c]), int64_t(i));
  return v;
}

// Equal bit for bit (so that -0 and 0, and NaNs, count as they are stored).
inline ::testing::AssertionResult sameBits(const std::vector<float>& got, const std::vector<float>& want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (std::memcmp(&got[i], &want[i], 4) != 0)
      return ::testing::AssertionFailure() << "cell " << i << ": " << got[i] << " instead of " << want[i];
  return ::testing::AssertionSuccess();
}

// Makes channel c of f sparse (in the memory stand-in of volgate) with the values it holds.
inline void makeSparse(SolvaneFrameData& f, int c) {
  const FloatGridHolder* h = f.channels[c].holder;
  std::vector<float> v(h->values.items, h->values.items + h->values.count);
  void* grid = memvolgate::createGrid(f.resolution[0], f.resolution[1], f.resolution[2], 1);
  memvolgate::fillSlot(grid, 0, v.data());
  FloatGridHandle& s = f.channels[c];
  ASSERT_TRUE(s.create());
  s.holder->refCount = 1;
  s.holder->kind = 1;
  s.holder->sparseGrid = grid;
  s.holder->sparseSlot = 0;
  for (int i = 0; i < 3; ++i) s.holder->size[i] = f.resolution[i];
  s.present = 1;
}

// A pair of frames to blend.
struct Pair {
  std::string name;
  std::function<void(SolvaneFrameData&, SolvaneFrameData&)> make;
};

inline float wave(int x, int y, int z, int c) {
  return std::sin(0.37f * float(x + c) + 0.21f * float(y)) * std::cos(0.29f * float(z - c)) + 1.2f;
}

// Channels 1 and 2 (steep, with a flat block and empty smoke cells), colour 7 to 9 and A's
// velocity 4 to 6, on grids of the given sizes with A's origin moved by (ox, oy, oz) cells.
inline void fillPair(SolvaneFrameData& A, SolvaneFrameData& B, const int a[3], const int b[3], float ox, float oy,
                     float oz) {
  blendtest::setGrid(A, a[0], a[1], a[2]);
  blendtest::setGrid(B, b[0], b[1], b[2]);
  blendtest::setOrigin(A, ox, oy, oz);
  for (int side = 0; side < 2; ++side) {
    SolvaneFrameData& f = side ? B : A;
    const int shift = side ? 2 : 0;
    blendtest::fill(f, 1, [=](int x, int y, int z) { return x < 3 && y < 3 ? 5.0f : 9.0f * wave(x + shift, y, z, 1); });
    blendtest::fill(f, 2, [=](int x, int y, int z) { return (x + y + z) % 4 == 0 ? 0.0f : wave(x + shift, y, z, 2); });
    for (int c : {7, 8, 9}) blendtest::fill(f, c, [=](int x, int y, int z) { return wave(x + shift, y, z, c); });
  }
  blendtest::fill(A, 4, [](int, int y, int) { return 3.0f * std::sin(0.3f * float(y)); });
  blendtest::fill(A, 5, [](int x, int, int) { return 2.5f * std::cos(0.2f * float(x)); });
  blendtest::fill(A, 6, [](int, int, int z) { return 0.4f * float(z) - 1.0f; });
}

inline std::vector<Pair> pairs() {
  const int same[3] = {9, 7, 5}, wideA[3] = {11, 7, 6}, smallB[3] = {9, 8, 5}, thin[3] = {8, 6, 1};
  return {
      {"same grid", [=](SolvaneFrameData& A, SolvaneFrameData& B) { fillPair(A, B, same, same, 0, 0, 0); }},
      {"A moved back", [=](SolvaneFrameData& A, SolvaneFrameData& B) { fillPair(A, B, wideA, smallB, -3, -1, 0); }},
      {"A moved on", [=](SolvaneFrameData& A, SolvaneFrameData& B) { fillPair(A, B, smallB, wideA, 2, 0, 1); }},
      {"one cell thick", [=](SolvaneFrameData& A, SolvaneFrameData& B) { fillPair(A, B, thin, thin, 1, 0, 0); }},
      // An infinite cell on an upper face weighs 0 x inf into a sample there; a NaN spreads.
      {"non-finite cells", [=](SolvaneFrameData& A, SolvaneFrameData& B) {
         fillPair(A, B, wideA, smallB, -3, -1, 0);
         float* a1 = A.channels[1].holder->values.items;
         float* a2 = A.channels[2].holder->values.items;
         const int nx = wideA[0], ny = wideA[1];
         for (int z = 0; z < wideA[2]; ++z) a1[(nx - 1) + nx * (2 + ny * z)] = INFINITY;
         a1[(nx - 1) + nx * (5 + ny * 1)] = -INFINITY;
         a2[4 + nx * ((ny - 1) + ny * 2)] = INFINITY;
         a2[6 + nx * (3 + ny * 4)] = NAN;
       }},
      {"sparse channels", [=](SolvaneFrameData& A, SolvaneFrameData& B) {
         fillPair(A, B, wideA, smallB, -3, -1, 0);
         makeSparse(A, 1);
         makeSparse(B, 2);
       }},
  };
}

// The offsets C's cells have in A and B: A's origin moved by -o lies at o in B.
inline void offsetsOf(const SolvaneFrameData& A, const SolvaneFrameData& C, int32_t offA[3], int32_t offB[3]) {
  for (int k = 0; k < 3; ++k) {
    offA[k] = int32_t(std::lround(A.transform[9 + k] - C.transform[9 + k]));
    offB[k] = int32_t(std::lround(-C.transform[9 + k]));
  }
}

// Blends every pair with the linear and the velocity method and checks each channel (and the
// velocity method's source positions) against the reference above.
inline void checkEveryPair(float w) {
  memvolgate::install();
  const int channels[] = {1, 2, 4, 5, 6, 7, 8, 9};
  for (const Pair& pair : pairs()) {
    for (int method : {0, 1}) {
      SolvaneFrameData A, B;
      pair.make(A, B);
      blendtest::Target target;
      SolvaneFrameData& C = *target.f;
      blendtest::Buffers buffers;
      FrameLoadResult r;
      blendFrames(&r, &A, &B, &C, w, method, true, buffers.b);
      ASSERT_EQ(r.code, 6) << pair.name << ": " << r.message.text();
      int32_t offA[3], offB[3];
      offsetsOf(A, C, offA, offB);
      for (int c : channels) {
        if (!C.channels[c].isPresent()) {
          EXPECT_TRUE(c >= 4 && c <= 6) << pair.name << " channel " << c;  // B has no velocity
          continue;
        }
        if (method == 0) {
          EXPECT_TRUE(sameBits(cellsOfChannel(C, c), linear(A, B, C, c, offA, offB, w)))
              << pair.name << " linear, channel " << c;
          continue;
        }
        const std::vector<float> src = sources(A, B, C, c, offA, offB);
        ASSERT_NE(buffers.b[c], nullptr) << pair.name << " channel " << c;
        const std::vector<float> got(buffers.b[c], buffers.b[c] + src.size());
        EXPECT_TRUE(sameBits(got, src)) << pair.name << " sources, channel " << c;
        EXPECT_TRUE(sameBits(cellsOfChannel(C, c), velocity(A, C, c, offA, src, w)))
            << pair.name << " velocity, channel " << c;
      }
    }
  }
  memvolgate::uninstall();
}

}  // namespace blendref
