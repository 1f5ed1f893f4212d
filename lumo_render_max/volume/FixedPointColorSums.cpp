// Fixed-point colour sums: the scale leaves room for the largest total the bound allows.
#include "volume/FixedPointColorSums.h"

#include <cmath>

#include "sol_alloc.h"

namespace {
// Totals stay below 2^62, half the range of a signed count.
constexpr double kTotalLimit = 4611686018427387904.0;
}  // namespace

// largest bounds one added component and parts the number of adds per cell: with 2 and 4 the scale
// is 2^59 and partLimit 2^60, so four full adds reach 2^62.
bool FixedPointColorSums::reset(int64_t cells, double largest, double parts) {
  release();
  const double total = largest * parts;
  // The negated tests also turn away NaN.
  if (cells <= 0 || !(largest > 0) || !(parts >= 1) || !std::isfinite(total)) return false;
  scale = kTotalLimit / total;
  partLimit = kTotalLimit / parts;
  if (!(scale > 0) || !std::isfinite(scale)) return false;
  counts = static_cast<uint64_t*>(lucalloc(size_t(cells) * 3, sizeof(uint64_t)));
  if (!counts) return false;
  cellCount = cells;
  return true;
}

void FixedPointColorSums::release() {
  lufree(counts);
  counts = nullptr;
  cellCount = 0;
}

void FixedPointColorSums::add(int64_t cell, const LumoUtils::Color& c) const {
  const float parts[3] = {c.r, c.g, c.b};
  uint64_t* at = counts + cell * 3;
  for (int k = 0; k < 3; ++k) {
    double v = double(parts[k]) * scale;
    // Oversized and infinite parts are clamped; NaN fails both comparisons and adds 0.
    if (!(std::fabs(v) <= partLimit)) v = v > 0 ? partLimit : v < 0 ? -partLimit : 0.0;
    const int64_t q = std::llrint(v);
    // Negative counts wrap as unsigned and read back through int64_t; integer sums do not depend
    // on the order of the adds.
    if (q) __atomic_fetch_add(at + k, uint64_t(q), __ATOMIC_RELAXED);
  }
}

// Adds to what out holds and keeps the counts, so a second call over the same cells adds them
// again.
void FixedPointColorSums::addInto(LumoUtils::Color* out, int64_t begin, int64_t end) const {
  if (!counts) return;
  if (begin < 0) begin = 0;
  if (end > cellCount) end = cellCount;
  for (int64_t i = begin; i < end; ++i) {
    const uint64_t* at = counts + i * 3;
    LumoUtils::Color& o = out[i];
    o.r += float(double(int64_t(at[0])) / scale);
    o.g += float(double(int64_t(at[1])) / scale);
    o.b += float(double(int64_t(at[2])) / scale);
  }
}
