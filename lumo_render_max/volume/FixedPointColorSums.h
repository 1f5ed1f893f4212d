// Colour sums that come out the same whatever order, and from however many threads, their parts
// are added in: each component is a 64-bit fixed-point count that integer additions keep exactly.
// Thread contract: reset, release and addInto run while nobody adds; add is safe from any thread.
#pragma once
#include <cstdint>

#include <lumo/Color.h>

class FixedPointColorSums {
 public:
  FixedPointColorSums() = default;
  ~FixedPointColorSums() { release(); }
  FixedPointColorSums(const FixedPointColorSums&) = delete;
  FixedPointColorSums& operator=(const FixedPointColorSums&) = delete;

  // Zeroed sums for cells cells, each the sum of at most parts parts of components no larger
  // than largest in size. False, with no storage, when no such bound is finite and positive or
  // the memory cannot be had.
  bool reset(int64_t cells, double largest, double parts);
  void release();
  bool active() const { return counts != nullptr; }

  // A part out of the bound is held at it; a component that is not a number adds nothing.
  void add(int64_t cell, const LumoUtils::Color& c) const;
  // Adds the sums of cells [begin, end) into out.
  void addInto(LumoUtils::Color* out, int64_t begin, int64_t end) const;

 private:
  uint64_t* counts = nullptr;  // three per cell, two's complement
  int64_t cellCount = 0;
  double scale = 0;     // counts per unit
  double partLimit = 0; // largest count of one part
};
