// Sparse channel storage over OpenVDB float trees. Cells outside the frame's resolution read as
// the tree's background and are never written.
#include "VdbSparseGrid.h"
#include <openvdb/tools/Count.h>
#include <cfloat>

namespace volgate {

// Keeps up to kSlots float trees, one per slot, and turns a linear cell index or a cell triple
// into tree coordinates by adding the origin. Single-cell access goes through hasSlot and coordOf,
// so a bad slot or index reads 0 and writes nothing; the stencil calls take their cells unchecked
// and let the tree answer for coordinates it does not store. The lock covers slot changes and
// inserts that may add leaves, while reads go without it. VdbVoxelIterator collects raw leaf
// pointers when constructed, so the slot's tree must keep its leaves until the walk ends.
VdbSparseGrid::VdbSparseGrid(const openvdb::Coord& origin, const int size[3]) : origin_(origin) {
  for (int a = 0; a < 3; ++a) size_[a] = size[a];
}

void VdbSparseGrid::setSlot(int slot, openvdb::FloatGrid::Ptr grid) {
  if (slot < 0 || slot >= kSlots) return;
  // Done before the lock is taken, so that the expansion does not hold up other writers. A null
  // grid passes through and empties the slot.
  if (grid) grid->tree().voxelizeActiveTiles();
  std::lock_guard<std::mutex> lock(writeLock_);
  slots_[size_t(slot)] = std::move(grid);
}

bool VdbSparseGrid::deleteSlot(int slot) {
  std::lock_guard<std::mutex> lock(writeLock_);
  if (slot >= 0 && slot < kSlots) slots_[size_t(slot)].reset();
  // The scan also runs for an out-of-range slot, so the result always tells whether the object is
  // empty. The guard unlocks on return, before the caller may delete the object and its mutex.
  for (const auto& s : slots_)
    if (s) return false;
  return true;
}

bool VdbSparseGrid::hasSlot(int slot) const { return slot >= 0 && slot < kSlots && slots_[size_t(slot)]; }

openvdb::FloatGrid::Ptr VdbSparseGrid::slotGrid(int slot) const {
  return hasSlot(slot) ? slots_[size_t(slot)] : nullptr;
}

bool VdbSparseGrid::coordOf(int64_t index, openvdb::Coord& ijk) const {
  // 64-bit counts keep the product from overflowing int. For size 4 x 3 x 2, index 17 gives x = 17
  // % 4 = 1, y = 4 % 3 = 1 and z = 17 / 12 = 1.
  const int64_t nx = size_[0], ny = size_[1], nz = size_[2];
  if (index < 0 || nx <= 0 || ny <= 0 || nz <= 0 || index >= nx * ny * nz) return false;
  ijk = origin_ + openvdb::Coord(int(index % nx), int((index / nx) % ny), int(index / (nx * ny)));
  return true;
}

float VdbSparseGrid::read(int slot, int64_t index) const {
  const openvdb::FloatGrid* g = hasSlot(slot) ? slots_[size_t(slot)].get() : nullptr;
  openvdb::Coord ijk;
  if (!g || !coordOf(index, ijk)) return 0.0f;
  return g->tree().getValue(ijk);
}

void VdbSparseGrid::write(int slot, int64_t index, float value) {
  openvdb::FloatGrid* g = hasSlot(slot) ? slots_[size_t(slot)].get() : nullptr;
  openvdb::Coord ijk;
  if (!g || !coordOf(index, ijk)) return;
  if (auto* leaf = g->tree().probeLeaf(ijk)) {
    leaf->setValueOnly(ijk, value);  // existing leaf: no topology change
    return;
  }
  // Without this test, a pass writing the background everywhere would allocate leaves for empty
  // space.
  if (value == g->background()) return;  // already reads as this value
  // The probe above ran unlocked, so another writer may have added the leaf by now; setValueOn
  // then uses that leaf.
  std::lock_guard<std::mutex> lock(writeLock_);
  g->tree().setValueOn(ijk, value);
}

float VdbSparseGrid::sum2x2(int slot, const int32_t base[3], const float w[8]) const {
  const openvdb::FloatGrid* g = hasSlot(slot) ? slots_[size_t(slot)].get() : nullptr;
  if (!g) return 0.0f;
  // The accessor remembers the nodes it last visited, which makes neighbouring reads cheap. It is
  // local to the call, so threads share none.
  auto acc = g->getConstAccessor();
  const openvdb::Coord b = coordOfCell(base);
  float s = 0.0f;
  // The bits of k are the x, y and z offsets: k = 5 reads (1, 0, 1).
  for (int k = 0; k < 8; ++k) s += w[k] * acc.getValue(b.offsetBy(k & 1, (k >> 1) & 1, (k >> 2) & 1));
  return s;
}

float VdbSparseGrid::sum3x3(int slot, const int32_t centre[3], const float w[27]) const {
  const openvdb::FloatGrid* g = hasSlot(slot) ? slots_[size_t(slot)].get() : nullptr;
  if (!g) return 0.0f;
  auto acc = g->getConstAccessor();
  const openvdb::Coord c = coordOfCell(centre);
  float s = 0.0f;
  // The base-3 digits of k, less one, are the offsets: k = 13 is the centre and k = 14 its +x
  // neighbour.
  for (int k = 0; k < 27; ++k) s += w[k] * acc.getValue(c.offsetBy(k % 3 - 1, (k / 3) % 3 - 1, k / 9 - 1));
  return s;
}

void VdbSparseGrid::minMax2x2(int slot, const int32_t base[3], float* mn, float* mx) const {
  // An empty slot returns this inverted range, which leaves other bounds unchanged when merged by
  // min and max.
  float lo = FLT_MAX, hi = -FLT_MAX;
  if (const openvdb::FloatGrid* g = hasSlot(slot) ? slots_[size_t(slot)].get() : nullptr) {
    auto acc = g->getConstAccessor();
    const openvdb::Coord b = coordOfCell(base);
    for (int k = 0; k < 8; ++k) {
      float v = acc.getValue(b.offsetBy(k & 1, (k >> 1) & 1, (k >> 2) & 1));
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (mn) *mn = lo;
  if (mx) *mx = hi;
}

void VdbSparseGrid::minMax3x3(int slot, const int32_t centre[3], float* mn, float* mx) const {
  float lo = FLT_MAX, hi = -FLT_MAX;
  if (const openvdb::FloatGrid* g = hasSlot(slot) ? slots_[size_t(slot)].get() : nullptr) {
    auto acc = g->getConstAccessor();
    const openvdb::Coord c = coordOfCell(centre);
    for (int k = 0; k < 27; ++k) {
      float v = acc.getValue(c.offsetBy(k % 3 - 1, (k / 3) % 3 - 1, k / 9 - 1));
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (mn) *mn = lo;
  if (mx) *mx = hi;
}

void VdbSparseGrid::valueRange(int slot, float* mn, float* mx) const {
  float lo = FLT_MAX, hi = -FLT_MAX;
  if (const openvdb::FloatGrid* g = hasSlot(slot) ? slots_[size_t(slot)].get() : nullptr) {
    const openvdb::Index64 active = g->tree().activeVoxelCount();
    // minMax reports zeros for a tree without active values, which would put a false 0 in the
    // range.
    if (active > 0) {
      auto r = openvdb::tools::minMax(g->tree());
      lo = r.min();
      hi = r.max();
    }
    // Cells of the box that no active voxel covers read as the background, as a dense copy
    // of the channel would hold them.
    const openvdb::Index64 cells = openvdb::Index64(size_[0]) * openvdb::Index64(size_[1]) * openvdb::Index64(size_[2]);
    if (active < cells) {
      lo = std::min(lo, g->background());
      hi = std::max(hi, g->background());
    }
  }
  if (mn) *mn = lo;
  if (mx) *mx = hi;
}

VdbVoxelIterator::VdbVoxelIterator(VdbSparseGrid& grid, int slot, int part, int partCount) : grid_(grid) {
  openvdb::FloatGrid::Ptr g = grid.slotGrid(slot);
  if (!g || partCount < 1 || part < 0 || part >= partCount) return;
  size_t i = 0;
  // Counting all leaves in tree order gives iterators with the same partCount disjoint shares:
  // part 1 of 3 takes leaves 1, 4, 7 and so on. A rejected slot or part returned earlier with
  // atEnd_ still true.
  for (auto it = g->tree().beginLeaf(); it; ++it, ++i)
    if (int(i % size_t(partCount)) == part) leaves_.push_back(it.getLeaf());
  leaf_ = 0;
  if (!leaves_.empty()) {
    it_ = leaves_[0]->beginValueOn();
    atEnd_ = false;
    settle();
  }
}

void VdbVoxelIterator::settle() {
  // A loop, because a leaf can have no active voxels and several such leaves may follow each
  // other.
  while (!atEnd_ && !it_) {
    if (++leaf_ >= leaves_.size()) {
      atEnd_ = true;
      return;
    }
    it_ = leaves_[leaf_]->beginValueOn();
  }
}

bool VdbVoxelIterator::current(int32_t cell[3], float* value) {
  if (atEnd_) return false;
  const openvdb::Coord ijk = it_.getCoord() - grid_.origin();
  cell[0] = ijk.x();
  cell[1] = ijk.y();
  cell[2] = ijk.z();
  if (value) *value = *it_;
  return true;
}

void VdbVoxelIterator::storeAndNext(float value) {
  if (atEnd_) return;
  // Moving on always stores, so a caller that wants to keep a voxel passes back the value it got
  // from current.
  it_.setValue(value);
  ++it_;
  settle();
}

}  // namespace volgate
