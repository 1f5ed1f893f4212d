// The half grid of the liquid step (cells twice the size of the frame's cells) and its cell
// record, the head of a chain of particle indices. Shared by the binning and every pass that
// reads the chains, so it stands alone.
#pragma once
#include <cstdint>

namespace ParticlesToGrid {

// One half cell. Particles of the cell form a chain through the next-index array in
// descending index order, -1 ending it. lock stays 0: chains are linked in one ordered scan.
struct VoxelFLIP {
  int32_t first = -1;
  int32_t count = 0;
  int32_t lock = 0;
};

// Full and half resolution of one grid; half cell h covers full cells 2h and 2h + 1.
struct HalfGrid {
  int32_t full[3] = {0, 0, 0};
  int32_t half[3] = {0, 0, 0};

  HalfGrid() = default;
  explicit HalfGrid(const int32_t resolution[3]) {
    for (int a = 0; a < 3; ++a) {
      full[a] = resolution[a] > 0 ? resolution[a] : 0;
      half[a] = int32_t((int64_t(full[a]) + 1) / 2);
    }
  }
  // Cell counts; -1 when the count does not fit in 64 bits.
  int64_t halfCells() const { return product(half); }
  int64_t fullCells() const { return product(full); }
  int64_t halfIndex(int64_t x, int64_t y, int64_t z) const { return x + half[0] * (y + half[1] * z); }
  int64_t fullIndex(int64_t x, int64_t y, int64_t z) const { return x + full[0] * (y + full[1] * z); }

 private:
  static int64_t product(const int32_t n[3]) {
    int64_t p = 0;
    if (__builtin_mul_overflow(int64_t(n[0]), int64_t(n[1]), &p) ||
        __builtin_mul_overflow(p, int64_t(n[2]), &p))
      return -1;
    return p;
  }
};

}  // namespace ParticlesToGrid
