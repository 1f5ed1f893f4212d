// DgmFile: the contents of a .dgm curve file (the diagram control's points, view, mode word,
// extra values and, in spline mode, its two splines) and their little-endian stdio form.
// Thread contract: none; a file object belongs to one thread at a time.
#pragma once
#include <cstdint>
#include <cstdio>
#include "Bezier.h"
#include "SolArray.h"
#include "SolSpline.h"

namespace SOLUtils {

class DgmFile {
 public:
  static constexpr uint32_t kMagic = 0xDC00;
  // Block tags after the extra values.
  enum : uint32_t { kTagEnd = 0, kTagSplines = 1 };
  // Mode word bit of a file written in spline mode.
  static constexpr uint16_t kSplineMode = 0x200;
  // A point count above this is refused by read.
  static constexpr uint32_t kMaxPoints = 1u << 20;
  // The header before the point records: magic and count.
  static constexpr long kHeaderBytes = 8;
  static constexpr long kPointBytes = 12;

  SolArray<Bezier::Point> points;  // unit-square coordinates
  float extent[2] = {1.0f, 1.0f};  // x, y
  float origin[2] = {0.0f, 0.0f};
  uint16_t mode = 0;
  float extras[4] = {1.0f, 1.0f, 0.0625f, 0.25f};
  // Block 1: spline 0 gives x, spline 1 gives y.
  bool hasSplines = false;
  SolSpline splines[2];

  // Reads a whole file and checks it: the magic; a point count that the file can hold; finite,
  // non-zero extents and a finite origin; without block 1 a Bezier mode word and a count that
  // is a non-zero multiple of 3; block 1's size equal to its two records, both of one count.
  // The end of the file where a tag would start ends the blocks; unknown tags are bare. False
  // on any fault or short read, the contents then undefined.
  bool read(FILE* f);
  // Writes the file, block 1 when hasSplines; false when any write or seek fails.
  bool write(FILE* f) const;
};

}  // namespace SOLUtils
