// The three builds of the volume instance tree: the binned surface-area split and the midpoint
// split (top-down over an explicit stack) and the Morton-code build, with their leaf and
// extent tests.
#include "QNDTree.h"

#include <sol_alloc.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include <Log.h>

using LumoUtils::Box;
using LumoUtils::Vector;

namespace {

// An absolute margin, not scaled to the box. Only the top-down builds pad their node boxes with
// it; the Morton build stores exact ones.
constexpr float kGrow = 0.0001f;

float axisOf(const Vector& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

// Bounds, bins and partition() all take the centroid from here, so a record compares the same way
// in each step.
float centroid(const QNDPrimitiveRecord& r, int a) {
  return (axisOf(r.box.pmin, a) + axisOf(r.box.pmax, a)) * 0.5f;
}

Box grown(const Box& b) {
  return Box(Vector(b.pmin.x - kGrow, b.pmin.y - kGrow, b.pmin.z - kGrow),
             Vector(b.pmax.x + kGrow, b.pmax.y + kGrow, b.pmax.z + kGrow));
}

void growPoint(Box& b, float x, float y, float z) {
  b.pmin.x = std::min(b.pmin.x, x);
  b.pmin.y = std::min(b.pmin.y, y);
  b.pmin.z = std::min(b.pmin.z, z);
  b.pmax.x = std::max(b.pmax.x, x);
  b.pmax.y = std::max(b.pmax.y, y);
  b.pmax.z = std::max(b.pmax.z, z);
}

// One pass yields both boxes: the full extents serve the node box and the leaf test, the centroid
// box places the split. With n of 0 both stay inverted.
void rangeBounds(const QNDPrimitiveRecord* p, int first, int n, Box& box, Box& centroids) {
  box = qndEmptyBox();
  centroids = qndEmptyBox();
  for (int i = first; i < first + n; ++i) {
    qndGrow(box, p[i].box);
    growPoint(centroids, centroid(p[i], 0), centroid(p[i], 1), centroid(p[i], 2));
  }
}

// Centroids below s on axis a to the left; the left count.
int partition(QNDPrimitiveRecord* p, int first, int n, int a, float s) {
  int i = first, j = first + n - 1;
  while (i <= j) {
    if (centroid(p[i], a) < s) {
      ++i;
    } else {
      // The record swapped in from the back is still untested, so i stays put and the next pass
      // looks at it. The order within each side is not kept.
      std::swap(p[i], p[j]);
      --j;
    }
  }
  return i - first;
}

// A float in [lo, hi] to an int; NaN gives lo.
int clampToInt(double v, int lo, int hi) {
  // The range tests come before the cast because converting an out-of-range double to int is
  // undefined.
  if (!(v >= double(lo))) return lo;
  if (v > double(hi)) return hi;
  return int(v);
}

// A range of primitives still to be built, with the node whose free child slot takes the result.
struct WorkItem {
  QNDNode* parent;  // null for the root
  int first;
  int count;
  int depth;
};

}  // namespace

// Inverted, so the first box grown into it replaces every bound, as long as coordinates stay
// within 1e20. Its half area overflows to infinity, so an area means something only after one
// growth.
Box qndEmptyBox() { return Box(Vector(1e20f, 1e20f, 1e20f), Vector(-1e20f, -1e20f, -1e20f)); }

void qndGrow(Box& b, const Box& by) {
  b.pmin.x = std::min(b.pmin.x, by.pmin.x);
  b.pmin.y = std::min(b.pmin.y, by.pmin.y);
  b.pmin.z = std::min(b.pmin.z, by.pmin.z);
  b.pmax.x = std::max(b.pmax.x, by.pmax.x);
  b.pmax.y = std::max(b.pmax.y, by.pmax.y);
  b.pmax.z = std::max(b.pmax.z, by.pmax.z);
}

// Half the surface is enough because areas are only compared or divided by each other. A box of 2
// by 3 by 4 gives 6 + 12 + 8 = 26.
float qndHalfArea(const Box& b) {
  const float dx = b.pmax.x - b.pmin.x, dy = b.pmax.y - b.pmin.y, dz = b.pmax.z - b.pmin.z;
  return dx * dy + dy * dz + dz * dx;
}

// Compares the binary exponent of the gap with that of the larger value, to refuse gaps with no
// float left in between to split at. From 1 to 1 + 2^-23 the exponents are 1 and -22 and m is
// exactly 0.5, so the answer is false; 1 + 2^-22 gives a difference of 22 and passes.
bool hasSignificantExtent(float a, float b) {
  if (a == b) return false;
  int e1 = 0, e2 = 0;
  std::frexp(std::max(std::fabs(a), std::fabs(b)), &e1);
  const float m = std::frexp(std::fabs(a - b), &e2);
  return e1 - e2 < 23 || m > 0.5f;
}

// Bit k of x, y and z lands at 3k, 3k + 1 and 3k + 2, so x = 2, y = 1, z = 0 gives 8 + 2 = 10.
// With 21 bits per axis the code ends at bit 62.
uint64_t qndMortonCode(uint32_t x, uint32_t y, uint32_t z) {
  uint64_t code = 0;
  for (int k = 0; k < 21; ++k) {
    code |= uint64_t((x >> k) & 1u) << (3 * k);
    code |= uint64_t((y >> k) & 1u) << (3 * k + 1);
    code |= uint64_t((z >> k) & 1u) << (3 * k + 2);
  }
  return code;
}

uint32_t qndMortonCell(float c, float lo, float hi) {
  const float range = hi - lo;
  // A flat axis would divide by zero; cell 0 for every record makes it add nothing to the order.
  if (range == 0.0f) return 0;
  // The upper bound itself scales to 2^21, one past the last cell, and the clamp brings it back to
  // 2097151.
  const double q = double((c - lo) / range) * double(1u << 21);
  return uint32_t(clampToInt(q, 0, (1 << 21) - 1));
}

// One primitive is a leaf, two or more than eight are not. In between, the summed areas over the
// box area measure overlap: the more overlap, the less a split separates. Four primitives with a
// ratio of 4 give 4 < 2 + 4, a leaf; with a ratio of 0.5, r is 0 and 4 < 2 fails. The r % 2 term
// rounds an odd r up to even.
bool QNDTree::shouldMakeLeaf(int first, int n, const Box& box) const {
  if (n == 1) return true;
  if (n < 3 || n > 8) return false;
  double sum = 0.0;
  for (int i = first; i < first + n; ++i) sum += double(qndHalfArea(primitives[i].box));
  const double area = double(qndHalfArea(box));
  // A box without area counts as no overlap instead of dividing by zero. The halved int limits
  // keep the sum in the return from overflowing.
  const int r = area == 0.0 ? 0 : clampToInt(std::trunc(sum / area), INT_MIN / 2, INT_MAX / 2);
  const int base = n <= 4 ? 2 : 4;
  return n < base + r + r % 2;
}

// Tries each plane between bins on each usable axis and keeps the cheapest. Bins lie 64 apart per
// axis however few of them are in use, and an axis of -1 in the result tells the caller to make a
// leaf.
void findBinnedSplit(const QNDBin* bins, int b, QNDBinnedSplit& result, const float scales[3]) {
  result.axis = -1;
  result.index = 0;
  result.leftCount = 0;
  float rightArea[3][64], leftArea[3][64];
  int rightCount[3][64], leftCount[3][64];
  for (int a = 0; a < 3; ++a) {
    // Skipped axes leave their area and count arrays unset, so the cost loop has to skip the same
    // ones.
    if (scales[a] == 0.0f) continue;
    const QNDBin* axis = bins + a * 64;
    Box acc = qndEmptyBox();
    int count = 0;
    // Entry j covers bins j to b - 1 on the right, and the next loop covers bins 0 to j - 1 on the
    // left, so the two halves of split j hold each bin once.
    for (int j = b - 1; j >= 1; --j) {
      qndGrow(acc, axis[j].box);
      count += axis[j].count;
      rightArea[a][j] = qndHalfArea(acc);
      rightCount[a][j] = count;
    }
    acc = qndEmptyBox();
    count = 0;
    for (int j = 1; j < b; ++j) {
      qndGrow(acc, axis[j - 1].box);
      count += axis[j - 1].count;
      leftArea[a][j] = qndHalfArea(acc);
      leftCount[a][j] = count;
    }
  }
  float best = FLT_MAX;
  for (int j = 1; j < b; ++j) {
    for (int a = 0; a < 3; ++a) {
      if (scales[a] == 0.0f) continue;
      // A side without primitives has no box: such a split divides nothing.
      if (leftCount[a][j] == 0 || rightCount[a][j] == 0) continue;
      // The square root softens the weight of the counts: 4 primitives in area 10 and 9 in area 20
      // cost 2 * 10 + 3 * 20 = 80.
      const float cost = std::sqrt(float(leftCount[a][j])) * leftArea[a][j] +
                         std::sqrt(float(rightCount[a][j])) * rightArea[a][j];
      // On equal cost a later candidate wins up to index 32, and the earlier one stays after that.
      // An infinite cost never beats the starting value.
      if (cost < best || (cost == best && j <= 32)) {
        best = cost;
        result.axis = a;
        result.index = j;
        result.leftCount = leftCount[a][j];
      }
    }
  }
}

bool QNDTree::buildBinned(int n) { return buildTopDown(n, false); }

bool QNDTree::buildMidpoint(int n) { return buildTopDown(n, true); }

// Works through ranges depth first without recursion. It reorders primitives in place, so that
// each leaf is one contiguous run, and links each range to its parent when the range is taken up.
bool QNDTree::buildTopDown(int n, bool midpoint) {
  const int limit = effectiveMaxDepth();
  // The left half is followed at once and only the right half waits, so at most one range per
  // level is pending.
  const int64_t stackSize = int64_t(limit) + 5;
  auto* stack = static_cast<WorkItem*>(lumalloc(size_t(stackSize) * sizeof(WorkItem)));
  if (!stack) return false;
  QNDBin* bins = nullptr;
  if (!midpoint) {
    bins = static_cast<QNDBin*>(lumalloc(3 * 64 * sizeof(QNDBin)));
    if (!bins) {
      lufree(stack);
      return false;
    }
  }
  const int64_t nodesBefore = nodePool.handedOut;
  QNDNode* firstNode = nullptr;
  depth = 1;
  int64_t top = 0;
  WorkItem cur{nullptr, 0, n, 1};
  bool ok = true;
  for (;;) {
    Box box, cbox;
    rangeBounds(primitives, cur.first, cur.count, box, cbox);
    int axis = -1;
    float split = 0.0f;
    if (midpoint) {
      // No area test here: this build splits down to single primitives unless the depth limit or
      // coinciding centroids stop it.
      if (cur.count > 1 && cur.depth < limit) {
        const float ex = std::fabs(cbox.pmax.x - cbox.pmin.x);
        const float ey = std::fabs(cbox.pmax.y - cbox.pmin.y);
        const float ez = std::fabs(cbox.pmax.z - cbox.pmin.z);
        // Ties fall to the earlier axis: z must be longer than both others, and y longer than x.
        const int a = ez > std::max(ex, ey) ? 2 : ey > ex ? 1 : 0;
        const float lo = axisOf(cbox.pmin, a), hi = axisOf(cbox.pmax, a);
        if (hi - lo != 0.0f && hasSignificantExtent(hi, lo)) {
          axis = a;
          split = (lo + hi) * 0.5f;
        }
      }
    } else if (!shouldMakeLeaf(cur.first, cur.count, box) && cur.depth < limit) {
      // Four bins plus one for every 20 primitives, at most 64: 2 primitives get 4 bins, 100 get
      // 9, and from 1200 on it is 64.
      const int b = std::min(64, int(float(cur.count) * 0.05f + 4.0f));
      float scales[3];
      for (int a = 0; a < 3; ++a) {
        const float lo = axisOf(cbox.pmin, a), hi = axisOf(cbox.pmax, a);
        // Zero marks an axis whose centroids lie too close to split; the binning below and
        // findBinnedSplit() both pass over it.
        scales[a] = hasSignificantExtent(hi, lo) ? float(b) / (hi - lo) : 0.0f;
      }
      for (int i = 0; i < 3 * 64; ++i) bins[i] = QNDBin{qndEmptyBox(), 0};
      for (int i = cur.first; i < cur.first + cur.count; ++i) {
        for (int a = 0; a < 3; ++a) {
          if (scales[a] == 0.0f) continue;
          // With 4 bins from 0 to 2 the scale is 2, so a centroid at 1.2 falls in bin 2. One at 2
          // computes bin 4 and is clamped to 3.
          const double at =
              std::floor(double((centroid(primitives[i], a) - axisOf(cbox.pmin, a)) * scales[a]));
          QNDBin& bin = bins[a * 64 + clampToInt(at, 0, b - 1)];
          qndGrow(bin.box, primitives[i].box);
          ++bin.count;
        }
      }
      QNDBinnedSplit s;
      findBinnedSplit(bins, b, s, scales);
      if (s.axis >= 0) {
        axis = s.axis;
        const float lo = axisOf(cbox.pmin, axis), hi = axisOf(cbox.pmax, axis);
        // The plane is the lower edge of bin s.index: index 2 of 4 bins from 0 to 2 gives 1.
        // partition() then counts the left side itself, since rounding near the plane may differ
        // from the binning.
        split = lo + float(s.index) * (hi - lo) / float(b);
      }
    }
    uint64_t ref;
    int left = 0;
    QNDNode* node = nullptr;
    if (axis >= 0) {
      left = partition(primitives, cur.first, cur.count, axis, split);
      node = allocNode();
      if (!node) {
        ok = false;
        break;
      }
      if (!firstNode) firstNode = node;
      ref = uint64_t(reinterpret_cast<uintptr_t>(node));
    } else {
      ref = qndLeafCode(uint32_t(cur.first), uint32_t(cur.count));
      depth = std::max(depth, cur.depth);
    }
    if (cur.parent) {
      // The range on the stack is the right half of its parent.
      const int slot = cur.parent->child[0] == 0 ? 0 : 1;
      // The left half is taken up first and so fills slot 0 before the right half is popped. This
      // needs a new node's children to start at 0.
      cur.parent->child[slot] = ref;
      cur.parent->box[slot] = grown(box);
    }
    if (node) {
      if (top >= stackSize) {
        ok = false;  // cannot happen: the stack outgrows the depth limit
        break;
      }
      stack[top++] = WorkItem{node, cur.first + left, cur.count - left, cur.depth + 1};
      cur = WorkItem{node, cur.first, left, cur.depth + 1};
      continue;
    }
    if (top == 0) break;
    cur = stack[--top];
  }
  lufree(stack);
  lufree(bins);
  if (!ok) return false;
  // The whole range is handled first, so the first node made is the root. If none was made,
  // everything fitted one leaf. A failed build has returned above with root untouched.
  if (nodePool.handedOut > nodesBefore)
    root = uint64_t(reinterpret_cast<uintptr_t>(firstNode));
  else
    root = qndLeafCode(0, uint32_t(n));
  return true;
}

// Orders the records along a Morton curve and then splits the sorted codes recursively. It
// replaces the primitives array, so pointers into the old one do not survive.
bool QNDTree::buildMorton(int n) {
  Box cbox = qndEmptyBox();
  for (int i = 0; i < n; ++i)
    growPoint(cbox, centroid(primitives[i], 0), centroid(primitives[i], 1), centroid(primitives[i], 2));
  struct Pair {
    uint64_t code;
    int32_t index;
  };
  auto* pairs = static_cast<Pair*>(lumalloc(size_t(n) * sizeof(Pair)));
  lufree(mortonCodes);
  mortonCodes = static_cast<uint64_t*>(lumalloc(size_t(n) * sizeof(uint64_t)));
  auto* sorted = static_cast<QNDPrimitiveRecord*>(lumalloc(size_t(n) * sizeof(QNDPrimitiveRecord)));
  if (!pairs || !mortonCodes || !sorted) {
    lufree(pairs);
    lufree(sorted);
    return false;  // the codes go with the release
  }
  for (int i = 0; i < n; ++i) {
    const QNDPrimitiveRecord& r = primitives[i];
    pairs[i].code = qndMortonCode(qndMortonCell(centroid(r, 0), cbox.pmin.x, cbox.pmax.x),
                                  qndMortonCell(centroid(r, 1), cbox.pmin.y, cbox.pmax.y),
                                  qndMortonCell(centroid(r, 2), cbox.pmin.z, cbox.pmax.z));
    pairs[i].index = i;
  }
  // Sorting small pairs moves less memory than sorting records; each record is then copied once,
  // to its final place.
  qndSort(pairs, n, [](const Pair& a, const Pair& b) { return a.code < b.code; });
  for (int i = 0; i < n; ++i) {
    sorted[i] = primitives[pairs[i].index];
    mortonCodes[i] = pairs[i].code;
  }
  lufree(pairs);
  lufree(primitives);
  primitives = sorted;
  depth = 1;
  Box box;
  uint64_t ref = 0;
  const bool ok = buildMortonRange(0, n, 1, box, ref);
  lufree(mortonCodes);
  // The codes serve only the recursion; clearing the pointer keeps the next build from freeing
  // them again.
  mortonCodes = nullptr;
  if (!ok) return false;
  root = ref;
  return true;
}

// Builds the half-open range [first, end) and hands its box and reference back to the caller,
// which stores them in its own node.
bool QNDTree::buildMortonRange(int first, int end, int d, Box& box, uint64_t& ref) {
  const int n = end - first;
  box = qndEmptyBox();
  for (int i = first; i < end; ++i) qndGrow(box, primitives[i].box);
  // The codes are sorted, so equal first and last codes mean the whole range is equal and no bit
  // can split it. Such a leaf may hold more than 8 primitives.
  const bool leaf = d >= effectiveMaxDepth() || (n <= 8 && shouldMakeLeaf(first, n, box)) ||
                    n < 2 || mortonCodes[first] == mortonCodes[end - 1];
  if (leaf) {
    ref = qndLeafCode(uint32_t(first), uint32_t(n));
    depth = std::max(depth, d);
    return true;
  }
  const uint64_t diff = mortonCodes[first] ^ mortonCodes[end - 1];
  // diff is not zero here, which __builtin_clzll needs. Codes 4 to 7 differ first in bit value 2,
  // since 4 ^ 7 = 3.
  const uint64_t bit = uint64_t(1) << (63 - __builtin_clzll(diff));
  int lo = first, hi = end - 1;  // the first code with the bit set lies in (first, end - 1]
  // lo keeps a code with the bit clear and hi one with it set, so neither half can be empty. For
  // codes 4, 5, 6, 7 the search ends with hi at 6, giving two and two.
  while (lo + 1 < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (mortonCodes[mid] & bit)
      hi = mid;
    else
      lo = mid;
  }
  QNDNode* node = allocNode();
  if (!node) return false;
  Box b0, b1;
  uint64_t r0 = 0, r1 = 0;
  if (!buildMortonRange(first, hi, d + 1, b0, r0) || !buildMortonRange(hi, end, d + 1, b1, r1))
    return false;
  node->child[0] = r0;
  node->child[1] = r1;
  node->box[0] = b0;
  node->box[1] = b1;
  box = b0;
  qndGrow(box, b1);
  ref = uint64_t(reinterpret_cast<uintptr_t>(node));
  return true;
}
