// Blended frames with particle systems for the liquid step's tests, random liquid blobs, and a
// plain reference of the step written straight from its rules (lists per half cell, one cell
// at a time) that the tests compare the parallel passes with.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "cache/SolvaneFrameData.h"

namespace liquidtest {

using Floats = std::vector<float>;

// Adds a system to the frame; empty colour or viscosity leaves that channel absent.
inline SolvaneFramePartSys& addSystem(SolvaneFrameData& f, const char* name, const Floats& pos,
                                      const Floats& colour = {}, const Floats& visc = {}) {
  const int at = f.partSysCount();
  EXPECT_TRUE(f.setPartSysCount(at + 1));
  SolvaneFramePartSys& s = f.particleSystems.items[at];
  s.name = name;
  // pos holds x, y, z triples, so the count is a third of its length, and byte sizes are floats
  // times 4: two particles give 6 floats, 24 bytes. A system without positions gets count 0 and no
  // channel 0.
  s.count = int32_t(pos.size() / 3);
  if (s.count > 0) {
    EXPECT_TRUE(s.setRawChannel(0, pos.data(), int64_t(pos.size()) * 4));
  }
  if (!colour.empty()) {
    EXPECT_TRUE(s.setRawChannel(4, colour.data(), int64_t(colour.size()) * 4));
  }
  if (!visc.empty()) {
    EXPECT_TRUE(s.setRawChannel(17, visc.data(), int64_t(visc.size()) * 4));
  }
  return s;
}

inline void setResolution(SolvaneFrameData& f, int x, int y, int z) {
  f.resolution[0] = x;
  f.resolution[1] = y;
  f.resolution[2] = z;
}

// n particles in a ball (radius r, centre c) plus a few strays anywhere in the grid.
inline Floats blob(int n, const int res[3], float r, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Floats p;
  for (int i = 0; i < n; ++i) {
    float v[3];
    // Points of the cube from -1 to 1 are redrawn until one falls in the unit ball, which spreads
    // the particles evenly through it.
    do {
      for (float& x : v) x = u(rng);
    } while (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 1.0f);
    for (int a = 0; a < 3; ++a) {
      // Particles 0, 17, 34 and so on are strays: u is mapped from -1..1 to 0..1 and scaled to the
      // grid. The others can leave the grid when r exceeds half a side; Reference lists no
      // particle that lies beyond its half cells.
      const bool stray = i % 17 == 0;
      p.push_back(stray ? (u(rng) * 0.5f + 0.5f) * float(res[a]) : float(res[a]) * 0.5f + r * v[a]);
    }
  }
  return p;
}

inline Floats randomValues(size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Floats v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// Copies the values so that grids compare as vectors. An absent grid gives an empty vector, which
// stays distinct from a present grid full of zeros.
inline std::vector<float> cells(const FloatGridHandle& h) {
  if (!h.isPresent()) return {};
  return std::vector<float>(h.holder->values.items, h.holder->values.items + h.holder->values.count);
}

// ---- reference ---------------------------------------------------------------------------

struct Reference {
  int full[3], half[3];
  Floats pos;
  std::vector<std::vector<int>> lists;  // per half cell, descending particle index

  Reference(const int res[3], const Floats& p) : pos(p) {
    for (int a = 0; a < 3; ++a) {
      full[a] = res[a];
      // Rounded up so that an odd side is covered: 5 cells give 3 half cells, the last one
      // reaching a cell past the grid. Code that goes from half cells back to full cells has to
      // leave that extra cell out.
      half[a] = (res[a] + 1) / 2;
    }
    lists.resize(size_t(half[0]) * half[1] * half[2]);
    for (int i = int(pos.size() / 3) - 1; i >= 0; --i) {
      int h[3];
      bool in = true;
      for (int a = 0; a < 3; ++a) {
        // The range is tested on the float, because converting a value that int cannot hold is
        // undefined. NaN fails f >= 0, so it drops the particle just as an outside position does.
        const float f = std::floor(pos[3 * i + a] / 2);
        in = in && f >= 0 && f < float(half[a]);
        h[a] = in ? int(f) : 0;
      }
      if (in) lists[hidx(h[0], h[1], h[2])].push_back(i);
    }
  }
  size_t hidx(int x, int y, int z) const { return size_t(x + half[0] * (y + half[1] * z)); }
  size_t fidx(int x, int y, int z) const { return size_t(x + full[0] * (y + full[1] * z)); }

  // The plane-fit rule for relative positions d (at least two).
  static float fit(const std::vector<std::array<float, 3>>& d, bool inside) {
    // s is minus the sum of the positions, so the normal n points away from the side where the
    // particles lie.
    double s[3] = {0, 0, 0};
    for (auto& q : d)
      for (int a = 0; a < 3; ++a) s[a] -= q[a];
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    // len is never below the largest component, so this holds when the positions cancel out and s
    // is zero. Returning full here also avoids dividing by a zero len.
    if (std::max({std::fabs(s[0]), std::fabs(s[1]), std::fabs(s[2])}) >= 1e18 * len) return 1.0f;
    const double n[3] = {s[0] / len, s[1] / len, s[2] / len};
    // t is the plane's offset along n, and e is a particle's signed distance from it. The loop
    // shifts t until the weighted mean of e is -0.5. Two particles at x = -0.25 give e = -0.25 and
    // a step of 0.25; then e = -0.5, the step is 0 and the result is 0.25 + 0.5 = 0.75.
    double t = 0;
    for (int it = 0; it < 10; ++it) {
      double sw = 0, swe = 0;
      for (auto& q : d) {
        double e = 0;
        for (int a = 0; a < 3; ++a) e += (q[a] - t * n[a]) * n[a];
        // Particles far from the plane count less: the weight is 16 at e = 0 and 3.2 at e = 0.5.
        // The constant keeps it finite at e = 0.
        const double w = 1 / (e * e + 0.0625);
        sw += w;
        swe += w * (e + 0.5);
      }
      t += swe / sw;
      if (std::fabs(swe / sw) < 0.01) break;
    }
    float v = std::min(float(t + 0.5), 1.0f);
    // The value is capped at 1 but can go below 0; it is raised to 0 just when a particle lies in
    // the sub-cell itself.
    return inside && v <= 0 ? 0.0f : v;
  }

  // Value of one full cell, chosen by the bits of k (x, y, z from the lowest), inside half cell h.
  // Distances are in half-cell units from the sub-cell's lower corner, so the sub-cell is 0.5 wide
  // and the search radius of 1 spans two full cells.
  float subCell(const int h[3], int k) const {
    const float off[3] = {0.5f * (k & 1), 0.5f * ((k >> 1) & 1), 0.5f * ((k >> 2) & 1)};
    std::vector<std::array<float, 3>> d;
    bool inside = false;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int want[3] = {h[0] + dx, h[1] + dy, h[2] + dz};
          int src[3];
          float shift[3];
          for (int a = 0; a < 3; ++a) {
            src[a] = std::min(std::max(want[a], 0), half[a] - 1);
            // Past the border, the border half cell's particles are used again, moved one half
            // cell outward. For h = 0 and dx = -1, src is 0 and shift is -1, so a particle at
            // position 1.0 (0.5 in half cells) counts as lying at -0.5.
            shift[a] = float(want[a] - src[a]);
          }
          for (int i : lists[hidx(src[0], src[1], src[2])]) {
            std::array<float, 3> q;
            for (int a = 0; a < 3; ++a) q[a] = pos[3 * i + a] * 0.5f - (float(h[a]) + off[a] - shift[a]);
            if (q[0] * q[0] + q[1] * q[1] + q[2] * q[2] > 1.0f) continue;
            d.push_back(q);
            inside = inside || (q[0] >= 0 && q[0] < 0.5f && q[1] >= 0 && q[1] < 0.5f && q[2] >= 0 && q[2] < 0.5f);
          }
        }
    if (d.empty()) return 0.0f;
    if (d.size() == 1)
      return std::max(0.0f, 1.0f - std::sqrt(d[0][0] * d[0][0] + d[0][1] * d[0][1] + d[0][2] * d[0][2]));
    return fit(d, inside);
  }

  Floats fraction() const {
    // The fill value is one the rules do not aim for, so a cell that the loops missed would stand
    // out in a comparison.
    Floats out(size_t(full[0]) * full[1] * full[2], -99.0f);
    for (int z = 0; z < half[2]; ++z)
      for (int y = 0; y < half[1]; ++y)
        for (int x = 0; x < half[0]; ++x) {
          const int h[3] = {x, y, z};
          bool all = true;
          size_t total = 0;
          for (int c = std::max(z - 1, 0); c <= std::min(z + 1, half[2] - 1); ++c)
            for (int b = std::max(y - 1, 0); b <= std::min(y + 1, half[1] - 1); ++b)
              for (int a = std::max(x - 1, 0); a <= std::min(x + 1, half[0] - 1); ++a) {
                total += lists[hidx(a, b, c)].size();
                all = all && lists[hidx(a, b, c)].size() > 5;
              }
          for (int k = 0; k < 8; ++k) {
            const int f[3] = {2 * x + (k & 1), 2 * y + ((k >> 1) & 1), 2 * z + ((k >> 2) & 1)};
            if (f[0] >= full[0] || f[1] >= full[1] || f[2] >= full[2]) continue;
            // Neighbourhoods where all half cells hold at least six particles are full and those
            // without particles are empty; the fit runs just for the mixed ones.
            out[fidx(f[0], f[1], f[2])] = all ? 1.0f : total == 0 ? 0.0f : subCell(h, k);
          }
        }
    return out;
  }

  // Splat, smoothing and two fill passes of nc values per particle; empty cells stay 0.
  Floats channel(const Floats& vals, int nc) const {
    const size_t n = size_t(full[0]) * full[1] * full[2];
    std::vector<double> sum(n * nc, 0.0);
    std::vector<int> cnt(n, 0);
    for (size_t hc = 0; hc < lists.size(); ++hc)
      for (int i : lists[hc]) {
        int f[3];
        for (int a = 0; a < 3; ++a) {
          const int h = int(std::floor(pos[3 * i + a] / 2));
          // The upper cell is taken strictly above the middle of the half cell: position 3.0 goes
          // to cell 2, 3.5 to cell 3. On an odd side the last half cell has no upper cell, so its
          // particles stay in the lower one.
          f[a] = 2 * h + (pos[3 * i + a] - 2.0f * h > 1.0f && 2 * h + 1 < full[a] ? 1 : 0);
        }
        const size_t c = fidx(f[0], f[1], f[2]);
        for (int k = 0; k < nc; ++k) sum[c * nc + k] += vals[size_t(i) * nc + k];
        cnt[c] += 1;
      }
    Floats v(n * nc, 0.0f);
    std::vector<char> occ(n, 0);
    for (size_t c = 0; c < n; ++c)
      if (cnt[c]) {
        for (int k = 0; k < nc; ++k) v[c * nc + k] = float(sum[c * nc + k] / cnt[c]);
        occ[c] = 1;
      }
    // One averaging step over the cells that around returns, counting occupied ones only. It reads
    // v and occ and writes copies, so a cell filled in this pass cannot feed another in the same
    // pass. The sum has three slots, so nc must not exceed 3.
    auto pass = [&](auto&& around) {
      Floats nv = v;
      std::vector<char> no = occ;
      for (int z = 0; z < full[2]; ++z)
        for (int y = 0; y < full[1]; ++y)
          for (int x = 0; x < full[0]; ++x) {
            const size_t c = fidx(x, y, z);
            std::vector<size_t> from = around(x, y, z);
            double s[3] = {0, 0, 0};
            int m = 0;
            for (size_t q : from)
              if (occ[q]) {
                for (int k = 0; k < nc; ++k) s[k] += v[q * nc + k];
                ++m;
              }
            if (m) {
              for (int k = 0; k < nc; ++k) nv[c * nc + k] = float(s[k] / m);
              no[c] = 1;
            }
          }
      v = nv;
      occ = no;
    };
    // Averages the cell with its neighbours on the lower side. At a lower border the clamped index
    // repeats a cell, which then counts more than once; cell (0, 0, 0) averages eight copies of
    // itself.
    pass([&](int x, int y, int z) {
      std::vector<size_t> b;
      for (int c = 0; c < 2; ++c)
        for (int bb = 0; bb < 2; ++bb)
          for (int a = 0; a < 2; ++a) b.push_back(fidx(std::max(x - a, 0), std::max(y - bb, 0), std::max(z - c, 0)));
      return b;
    });
    for (int p = 0; p < 2; ++p)
      pass([&](int x, int y, int z) {
        std::vector<size_t> b;
        // An occupied cell averages just itself and keeps its value. Empty ones take the mean of
        // their occupied face neighbours, so two passes carry values at most two face steps
        // outward.
        if (occ[fidx(x, y, z)]) return std::vector<size_t>{fidx(x, y, z)};
        if (x > 0) b.push_back(fidx(x - 1, y, z));
        if (x + 1 < full[0]) b.push_back(fidx(x + 1, y, z));
        if (y > 0) b.push_back(fidx(x, y - 1, z));
        if (y + 1 < full[1]) b.push_back(fidx(x, y + 1, z));
        if (z > 0) b.push_back(fidx(x, y, z - 1));
        if (z + 1 < full[2]) b.push_back(fidx(x, y, z + 1));
        return b;
      });
    return v;
  }
};

}  // namespace liquidtest
