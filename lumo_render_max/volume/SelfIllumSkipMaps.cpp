// Empty-neighbourhood bits, run lengths and quadrant flags of the self-illumination skip maps.
#include "volume/SelfIllumSkipMaps.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "sol_alloc.h"

namespace {

// Prepares the tables that let the sweep jump over empty cells. finishExtinction zeroes the nearly
// clear cells and finds the box of the others; build then marks cells with empty neighbourhoods,
// turns the marks into run lengths and last adds the quadrant flags. allocate must come before
// build, since it sets the size that index uses and zeroes words that are only partly written
// later. The run step assigns whole words while the flag step changes only the high bits, so their
// order cannot be swapped.
bool boxEmpty(const int32_t lo[3], const int32_t hi[3]) {
  return lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2];
}

}  // namespace

bool SelfIllumSkipMaps::allocate(const int32_t size[3]) {
  release();
  int64_t n = 1;
  for (int a = 0; a < 3; ++a) {
    if (size[a] < 0) return false;
    n *= size[a];
  }
  for (int a = 0; a < 3; ++a) size_[a] = size[a];
  for (uint16_t*& w : words) {
    w = static_cast<uint16_t*>(lucalloc(size_t(n > 0 ? n : 1), sizeof(uint16_t)));
    if (!w) return release(), false;
  }
  if (!bits.init(n)) return release(), false;
  return true;
}

void SelfIllumSkipMaps::release() {
  for (uint16_t*& w : words) {
    if (w) lufree(w);
    w = nullptr;
  }
  bits.free();
  size_[0] = size_[1] = size_[2] = 0;
}

void SelfIllumSkipMaps::finishExtinction(float* values, const int32_t size[3], float cellSpan,
                                         float skiptransp, int32_t boxMin[3], int32_t boxMax[3]) {
  for (int a = 0; a < 3; ++a) {
    boxMin[a] = INT_MAX;
    boxMax[a] = INT_MIN;
  }
  int64_t i = 0;
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x, ++i) {
        const float v = values[i];
        // With skiptransp 0.1 and cellSpan 2, v = -0.5 has opacity 0.39 and becomes about -0.33,
        // while v = -0.05 (opacity 0.049) becomes 0. NaN fails the test and becomes 0 too.
        if (1 - std::exp(v) > skiptransp) {
          const int32_t c[3] = {x, y, z};
          for (int a = 0; a < 3; ++a) {
            boxMin[a] = std::min(boxMin[a], c[a]);
            boxMax[a] = std::max(boxMax[a], c[a]);
          }
          values[i] = v * cellSpan * 0.33333334f;
        } else {
          values[i] = 0;
        }
      }
}

void SelfIllumSkipMaps::build(const float* extinction, const int32_t boxMin[3], const int32_t boxMax[3]) {
  fillEmptyBits(extinction, boxMin, boxMax);
  fillRuns(boxMin, boxMax);
  fillQuadrantFlags(boxMin, boxMax);
  bits.free();
}

void SelfIllumSkipMaps::fillEmptyBits(const float* extinction, const int32_t boxMin[3],
                                      const int32_t boxMax[3]) {
  if (boxEmpty(boxMin, boxMax)) return;
  int32_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::max(boxMin[a] - 1, 0);
    hi[a] = std::min(boxMax[a] + 1, size_[a] - 1);
  }
  auto empty = [&](int x, int y, int z) {
    const float v = extinction[index(x, y, z)];
    return v == 0 || std::isnan(v);
  };
  for (int z = lo[2]; z <= hi[2]; ++z)
    for (int y = lo[1]; y <= hi[1]; ++y)
      for (int x = lo[0]; x <= hi[0]; ++x) {
        // At a grid face the clamped coordinates repeat the face cell, so space outside the grid
        // never blocks a bit.
        bool all = true;
        for (int dz = -1; dz <= 1 && all; ++dz)
          for (int dy = -1; dy <= 1 && all; ++dy)
            for (int dx = -1; dx <= 1 && all; ++dx)
              all = empty(std::clamp(x + dx, 0, size_[0] - 1), std::clamp(y + dy, 0, size_[1] - 1),
                          std::clamp(z + dz, 0, size_[2] - 1));
        if (all) bits.setBitUnlocked(index(x, y, z));
      }
}

// In a box from 0 to 5 with bits set at 1, 2 and 3, those cells get 1, 2, 3 in the minus words and
// 3, 2, 1 in the plus words: the cells left in the run for that march direction, the cell itself
// included.
void SelfIllumSkipMaps::fillRuns(const int32_t boxMin[3], const int32_t boxMax[3]) {
  if (boxEmpty(boxMin, boxMax)) return;
  static const int crossU[3] = {1, 0, 0}, crossV[3] = {2, 2, 1};
  for (int a = 0; a < 3; ++a) {
    const int u = crossU[a], v = crossV[a];
    uint16_t* minus = words[a];
    uint16_t* plus = words[a + 3];
    int q[3];
    for (q[v] = boxMin[v]; q[v] <= boxMax[v]; ++q[v])
      for (q[u] = boxMin[u]; q[u] <= boxMax[u]; ++q[u]) {
        auto at = [&](int c) {
          int p[3] = {q[0], q[1], q[2]};
          p[a] = c;
          return index(p[0], p[1], p[2]);
        };
        for (int c = boxMin[a]; c <= boxMax[a]; ++c) {
          if (!bits.testBit(at(c))) continue;
          const int start = c;
          int n = 0;
          // The cell at boxMax never joins a run, and the cap of kMaxRun keeps the count within
          // the low 12 bits.
          while (c < boxMax[a] && n < kMaxRun && bits.testBit(at(c))) {
            ++n;
            minus[at(c)] = uint16_t(n);
            ++c;
          }
          for (int k = 0; k < n; ++k) plus[at(start + n - 1 - k)] = uint16_t(k + 1);
          // c ended the run and starts none; the loop goes on after it.
        }
      }
  }
}

// A flag survives only if the cell's own bit is set and the cells of that quadrant in the next
// slice along the march, up to four, hold the same flag. It thus vouches for a region that widens
// by one cell per slice up to the box edge.
void SelfIllumSkipMaps::fillQuadrantFlags(const int32_t boxMin[3], const int32_t boxMax[3]) {
  if (boxEmpty(boxMin, boxMax)) return;
  static const int crossU[3] = {1, 0, 0}, crossV[3] = {2, 2, 1};
  for (int slot = 0; slot < 6; ++slot) {
    const int a = slot % 3, s = slot < 3 ? -1 : 1;
    const int u = crossU[a], v = crossV[a];
    uint16_t* w = words[slot];
    auto at = [&](int ca, int cu, int cv) {
      int p[3];
      p[a] = ca;
      p[u] = cu;
      p[v] = cv;
      return index(p[0], p[1], p[2]);
    };
    const int far = s < 0 ? boxMin[a] : boxMax[a];
    for (int cu = boxMin[u]; cu <= boxMax[u]; ++cu)
      for (int cv = boxMin[v]; cv <= boxMax[v]; ++cv)
        if (bits.testBit(at(far, cu, cv))) w[at(far, cu, cv)] |= kAllQuadrants;
    // Starts beside the far slice and moves against the march, because each slice reads the
    // finished words of prev.
    for (int ca = far - s; ca >= boxMin[a] && ca <= boxMax[a]; ca -= s) {
      const int prev = ca + s;
      for (int cu = boxMin[u]; cu <= boxMax[u]; ++cu)
        for (int cv = boxMin[v]; cv <= boxMax[v]; ++cv) {
          const int64_t i = at(ca, cu, cv);
          if (!bits.testBit(i)) continue;
          uint16_t word = uint16_t(w[i] | kAllQuadrants);
          // Neighbours outside the box are left out and clear nothing. The one at (cu - 1, cv)
          // lies in two quadrants and can clear 0x8000 and 0x2000; the one straight ahead can
          // clear all four.
          for (int nu = std::max(cu - 1, boxMin[u]); nu <= std::min(cu + 1, boxMax[u]); ++nu)
            for (int nv = std::max(cv - 1, boxMin[v]); nv <= std::min(cv + 1, boxMax[v]); ++nv) {
              const uint16_t o = w[at(prev, nu, nv)];
              if (nu <= cu && nv <= cv && !(o & 0x8000)) word &= uint16_t(~0x8000);
              if (nu >= cu && nv <= cv && !(o & 0x4000)) word &= uint16_t(~0x4000);
              if (nu <= cu && nv >= cv && !(o & 0x2000)) word &= uint16_t(~0x2000);
              if (nu >= cu && nv >= cv && !(o & 0x1000)) word &= uint16_t(~0x1000);
            }
          w[i] = word;
        }
    }
  }
}
