// Trilinear samples of one dense float grid, for the blending passes that sample a grid many
// times per cell: the arithmetic of the frame's general sampler (clamped at the borders, the
// same corner weights summed in the same order), so results match it bit for bit, without its
// per-call channel and storage checks.
#pragma once
#include <cstdint>

#include "volume/GridHandle.h"

namespace blendcells {

// A dense holder's cells with the holder's own size; usable() when every cell of that size is
// there (a sparse, missing or short holder goes the general way).
struct DenseGrid {
  const float* cells = nullptr;
  int32_t n[3] = {0, 0, 0};

  DenseGrid() = default;
  explicit DenseGrid(const FloatGridHolder* h) {
    if (!h || h->isSparse()) return;
    for (int a = 0; a < 3; ++a) n[a] = h->size[a];
    if (n[0] <= 0 || n[1] <= 0 || n[2] <= 0) return;
    if (h->values.count < int64_t(n[0]) * n[1] * n[2]) return;
    cells = h->values.items;
  }
  bool usable() const { return cells != nullptr; }

  struct Axis {
    int lo, hi;
    float f;
  };

  static Axis clamped(float p, int n) {
    if (!(p > 0.0f)) return {0, n > 1 ? 1 : 0, 0.0f};
    if (double(p) >= double(n - 1)) return {n - 1, n - 1, 0.0f};
    const int c = int(p);
    return {c, c + 1, p - float(c)};
  }

  // Corner k = (x bit 0, y bit 1, z bit 2) weighs wx * wy * wz; the sum runs k = 0..7 from 0.
  __attribute__((always_inline)) float sample(const float p[3]) const {
    Axis a[3];
    if (p[0] >= 0.0f && p[0] < float(n[0] - 1) && p[1] >= 0.0f && p[1] < float(n[1] - 1) &&
        p[2] >= 0.0f && p[2] < float(n[2] - 1)) {
      const int cx = int(p[0]), cy = int(p[1]), cz = int(p[2]);
      a[0] = {cx, cx + 1, p[0] - float(cx)};
      a[1] = {cy, cy + 1, p[1] - float(cy)};
      a[2] = {cz, cz + 1, p[2] - float(cz)};
    } else {
      a[0] = clamped(p[0], n[0]);
      a[1] = clamped(p[1], n[1]);
      a[2] = clamped(p[2], n[2]);
    }
    const int64_t sx = n[0], sxy = int64_t(n[0]) * n[1];
    const float* r00 = cells + a[1].lo * sx + a[2].lo * sxy;
    const float* r10 = cells + a[1].hi * sx + a[2].lo * sxy;
    const float* r01 = cells + a[1].lo * sx + a[2].hi * sxy;
    const float* r11 = cells + a[1].hi * sx + a[2].hi * sxy;
    const int x0 = a[0].lo, x1 = a[0].hi;
    const float wx0 = 1.0f - a[0].f, wx1 = a[0].f;
    const float wy0 = 1.0f - a[1].f, wy1 = a[1].f;
    const float wz0 = 1.0f - a[2].f, wz1 = a[2].f;
    float acc = 0.0f;
    acc += wx0 * wy0 * wz0 * r00[x0];
    acc += wx1 * wy0 * wz0 * r00[x1];
    acc += wx0 * wy1 * wz0 * r10[x0];
    acc += wx1 * wy1 * wz0 * r10[x1];
    acc += wx0 * wy0 * wz1 * r01[x0];
    acc += wx1 * wy0 * wz1 * r01[x1];
    acc += wx0 * wy1 * wz1 * r11[x0];
    acc += wx1 * wy1 * wz1 * r11[x1];
    return acc;
  }
};

}  // namespace blendcells
