// Straightforward reference samplers (double precision, one cell list per axis) and grid
// builders for the sampler tests: a dense holder with NaN guard cells around its data, and the
// same values held sparsely in the in-memory volgate.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "MemoryVolgate.h"
#include "volume/GridHandle.h"

namespace samplerref {

struct Grid {
  int n[3];
  std::vector<float> v;  // x fastest
  double at(int x, int y, int z) const { return v[size_t(x + n[0] * (y + n[1] * int64_t(z)))]; }
};

inline Grid randomGrid(int nx, int ny, int nz, std::mt19937& rng) {
  Grid g{{nx, ny, nz}, std::vector<float>(size_t(nx) * ny * nz)};
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (float& x : g.v) x = d(rng);
  return g;
}

// Cells along one axis with their weights.
struct Taps {
  int cell[3];
  double w[3];
  int count;
};

// Reduces p modulo n into [0, n); non-finite positions count as 0.
inline double reduce(double p, int n) {
  if (!std::isfinite(p)) return 0.0;
  double r = std::fmod(p, double(n));
  if (r < 0) r += n;
  return r >= n ? 0.0 : r;
}

inline Taps nearestTaps(double p, int n) {
  double q = std::floor(float(p) + 0.5f);
  int c = !(q > 0) ? 0 : (q > n - 1 ? n - 1 : int(q));
  return {{c, 0, 0}, {1, 0, 0}, 1};
}

inline Taps linearTaps(double p, bool wrap, int n) {
  if (wrap) {
    double r = reduce(p, n);
    int c = int(std::floor(r));
    double f = r - c;
    return {{c, c == n - 1 ? 0 : c + 1, 0}, {1 - f, f, 0}, 2};
  }
  double q = !(p > 0) ? 0.0 : (p > n - 1 ? n - 1 : p);  // NaN takes the low face
  int c = int(std::floor(q));
  double f = q - c;
  return {{c, c < n - 1 ? c + 1 : c, 0}, {1 - f, f, 0}, 2};
}

inline Taps quadraticTaps(double p, bool wrap, int n) {
  auto spline = [](double f, int c, Taps& t) {
    t = {{c - 1, c, c + 1}, {0.5 * (1 - f) * (1 - f), f - f * f + 0.5, 0.5 * f * f}, 3};
  };
  Taps t;
  if (wrap) {
    double r = (p >= 0 && p <= n) ? p : reduce(p, n);
    int c = int(std::floor(r + 0.5));
    spline(r - c + 0.5, c, t);
    for (int& k : t.cell) k = ((k % n) + n) % n;
    return t;
  }
  if (n <= 2) return {{0, 0, 0}, {1, 0, 0}, 1};
  double q = std::floor(p + 0.5);
  if (!(q > 0)) {
    double f = p > 0 ? p : 0;
    return {{0, 1, 0}, {1 - f, f, 0}, 2};
  }
  if (q > n - 2) {
    double f = std::fmin(p - (n - 2), 1.0);
    return {{n - 2, n - 1, 0}, {1 - f, f, 0}, 2};
  }
  spline(p - q + 0.5, int(q), t);
  return t;
}

// row 0 nearest, 1 trilinear, 2 quadratic; wrap bits X 1, Y 2, Z 4 (ignored by nearest).
inline void taps(int row, int wrap, const Grid& g, const double* p, Taps* t) {
  for (int a = 0; a < 3; ++a) {
    const bool w = (wrap >> a) & 1;
    t[a] = row == 0   ? nearestTaps(p[a], g.n[a])
           : row == 1 ? linearTaps(p[a], w, g.n[a])
                      : quadraticTaps(p[a], w, g.n[a]);
  }
}

inline double sample(int row, int wrap, const Grid& g, const double* p) {
  Taps t[3];
  taps(row, wrap, g, p, t);
  double s = 0;
  for (int z = 0; z < t[2].count; ++z)
    for (int y = 0; y < t[1].count; ++y)
      for (int x = 0; x < t[0].count; ++x)
        s += t[0].w[x] * t[1].w[y] * t[2].w[z] * g.at(t[0].cell[x], t[1].cell[y], t[2].cell[z]);
  return s;
}

// Trilinear weighted by weight's cells; returns false when the weights sum to at most 1e-6.
inline bool sampleWeighted(int wrap, const Grid& g, const Grid& weight, const double* p,
                           double* value) {
  Taps t[3];
  taps(1, wrap, g, p, t);
  double s = 0, acc = 0;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        const int cx = t[0].cell[x], cy = t[1].cell[y], cz = t[2].cell[z];
        const double w = t[0].w[x] * t[1].w[y] * t[2].w[z] * weight.at(cx, cy, cz);
        s += w;
        acc += w * g.at(cx, cy, cz);
      }
  if (!(s > 0.000001)) return false;
  *value = acc / s;
  return true;
}

// A dense holder of g's values with `pad` NaN cells on either side of its data, so that a read
// outside the grid shows as NaN. The cells pointer is restored before the handle is released.
class GuardedDense {
 public:
  static constexpr int kPad = 64;
  FloatGridHandle handle;

  explicit GuardedDense(const Grid& g) {
    const int64_t cells = int64_t(g.v.size());
    const int32_t size[3] = {int32_t(cells + 2 * kPad), 1, 1};
    handle.allocate(size);
    float* items = handle.holder->values.items;
    for (int64_t i = 0; i < cells + 2 * kPad; ++i) items[i] = NAN;
    for (int64_t i = 0; i < cells; ++i) items[kPad + i] = g.v[size_t(i)];
    handle.holder->values.items = items + kPad;
    for (int a = 0; a < 3; ++a) handle.holder->size[a] = g.n[a];
  }
  ~GuardedDense() {
    if (handle.holder) handle.holder->values.items -= kPad;
  }
  GuardedDense(const GuardedDense&) = delete;
  GuardedDense& operator=(const GuardedDense&) = delete;
};

// The same values held by the in-memory volgate (slot 0 of a one-slot grid).
class SparseCopy {
 public:
  FloatGridHandle handle;
  void* grid;

  explicit SparseCopy(const Grid& g) {
    grid = memvolgate::createGrid(g.n[0], g.n[1], g.n[2], 1);
    memvolgate::fillSlot(grid, 0, g.v.data());
    handle.create();
    FloatGridHolder* h = handle.holder;
    h->refCount = 1;
    h->kind = 1;
    h->sparseGrid = grid;
    h->sparseSlot = 0;
    for (int a = 0; a < 3; ++a) h->size[a] = g.n[a];
    handle.present = 1;
  }
};

}  // namespace samplerref
