// The sparse grid object that volgate hands to the render side: float channels of one frame in
// OpenVDB trees, addressed by slot and by linear cell index over the frame's resolution.
// Thread contract: reads from any threads at once; writes to voxels whose leaf exists may run
// concurrently with each other (setValueOnly, no topology change); any other write is serialised
// on the grid's lock and must not run while other threads read that slot.
#pragma once
#include <openvdb/openvdb.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace volgate {

class VdbSparseGrid {
 public:
  static constexpr int kSlots = 32;

  // origin: the index-space coordinate of cell (0, 0, 0); size: the cell counts.
  VdbSparseGrid(const openvdb::Coord& origin, const int size[3]);

  // Takes a channel tree for a slot (replacing what the slot held). Active tiles are voxelised
  // so that voxel iteration and in-place writes see every active cell.
  void setSlot(int slot, openvdb::FloatGrid::Ptr grid);
  // Frees a slot; returns true when no slot is left (the caller then deletes the object).
  bool deleteSlot(int slot);
  bool hasSlot(int slot) const;
  openvdb::FloatGrid::Ptr slotGrid(int slot) const;

  const openvdb::Coord& origin() const { return origin_; }
  const int* size() const { return size_; }

  // Index-space coordinate of a linear cell index; false when the index is outside the grid.
  bool coordOf(int64_t index, openvdb::Coord& ijk) const;
  openvdb::Coord coordOfCell(const int32_t cell[3]) const {
    return origin_ + openvdb::Coord(cell[0], cell[1], cell[2]);
  }

  float read(int slot, int64_t index) const;
  void write(int slot, int64_t index, float value);
  float sum2x2(int slot, const int32_t base[3], const float w[8]) const;
  float sum3x3(int slot, const int32_t centre[3], const float w[27]) const;
  void minMax2x2(int slot, const int32_t base[3], float* mn, float* mx) const;
  void minMax3x3(int slot, const int32_t centre[3], float* mn, float* mx) const;
  // Over every cell of the box: active voxels, and the background where a cell has none.
  void valueRange(int slot, float* mn, float* mx) const;

 private:
  openvdb::Coord origin_;
  int size_[3];
  std::array<openvdb::FloatGrid::Ptr, kSlots> slots_;
  mutable std::mutex writeLock_;
};

// Walks the active voxels of one slot, restricted to the leaves i with i % partCount == part.
class VdbVoxelIterator {
 public:
  VdbVoxelIterator(VdbSparseGrid& grid, int slot, int part, int partCount);
  // Current voxel: its cell (relative to the grid's origin) and value; false at the end.
  bool current(int32_t cell[3], float* value);
  // Stores value into the current voxel and moves to the next.
  void storeAndNext(float value);

 private:
  void settle();
  VdbSparseGrid& grid_;
  std::vector<openvdb::FloatTree::LeafNodeType*> leaves_;
  size_t leaf_ = 0;
  openvdb::FloatTree::LeafNodeType::ValueOnIter it_;
  bool atEnd_ = true;
};

}  // namespace volgate
