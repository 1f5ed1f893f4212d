// Fuzz target: a volume instance tree over decoded boxes, queried with decoded rays. The list
// query must equal a brute-force clip of every box, the interval query list only crossed boxes,
// the any-hit test agree with a non-empty list, and every query end.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <VolumeInstanceTree.h>
#include <lumo/QNDTree.h>
#include <lumo/VolumeShaderWrappingBox.h>

#include "QNDTreeInput.h"

using LumoUtils::Box;
using LumoUtils::Vector;

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Fixed point in steps of 1/64, so 96 decodes to 1.5. The result lies between -512 and just under
// 512 and can't be NaN or infinite.
float coord(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return float(v) / 64.0f;
}

// The boxes' add order of the crossed instances, by brute force.
std::vector<int> bruteForce(const std::vector<Box>& boxes, const Vector& o, const Vector& d,
                            float tmin, float tmax) {
  const Vector inv(clampedInverse(d.x), clampedInverse(d.y), clampedInverse(d.z));
  std::vector<int> out;
  for (size_t i = 0; i < boxes.size(); ++i) {
    // The interval starts afresh for each box because qndClip takes it by reference and narrows
    // it. Overlaps of 1e-6 or less don't count as crossings, so the tree must apply the same limit
    // to match.
    float n = tmin, f = tmax;
    if (qndClip(o, inv, qndSigns(inv), boxes[i], n, f) && f - n > 1e-6f) out.push_back(int(i));
  }
  return out;
}

// Sorts the indices because the tree may return them in another order, while bruteForce yields
// them ascending.
std::vector<int> listed(const VolumeShaderBBoxIntersectEntry* e, int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(e[i].wrappingBox->primitiveIndex);
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qndfuzz;
  if (size < kHeaderBytes) return 0;
  const int method = data[0] & 3;
  // The count byte gives 0 to 8 rays, capped by the bytes present: a byte of 12 asks for 3 rays,
  // but 40 payload bytes hold only 2.
  const int rays = std::min(int(data[1]) % (kMaxRays + 1), int((size - kHeaderBytes) / kRayBytes));
  const uint8_t* p = data + kHeaderBytes;
  const uint8_t* boxBytes = p + size_t(rays) * kRayBytes;
  // Can't underflow, since the rays were already limited to what the payload holds.
  const int boxCount = std::min(kMaxBoxes, int((size - kHeaderBytes - size_t(rays) * kRayBytes) / kBoxBytes));

  host::VolumeInstanceTreeSettings s;
  s.buildMethod = method;
  s.threadCount = 1;
  host::VolumeInstanceTree tree(s);
  // Far above kMaxBoxes, as the exact comparison below needs complete lists.
  tree.maxTranspLevels = 1 << 30;
  std::vector<Box> boxes;
  for (int i = 0; i < boxCount; ++i) {
    const uint8_t* b = boxBytes + size_t(i) * kBoxBytes;
    const Vector lo(coord(b), coord(b + 2), coord(b + 4));
    // Sizes are unsigned, so the maximum is never below the minimum, but a zero size gives a flat
    // box.
    boxes.emplace_back(lo, Vector(lo.x + b[6] / 64.0f, lo.y + b[7] / 64.0f, lo.z + b[8] / 64.0f));
    QNDTree::addVolumeInstance(&tree, nullptr, boxes.back());
  }
  for (int r = 0; r < rays; ++r) {
    const uint8_t* q = p + size_t(r) * kRayBytes;
    const Vector o(coord(q), coord(q + 2), coord(q + 4)), d(coord(q + 6), coord(q + 8), coord(q + 10));
    const float tmin = coord(q + 12), tmax = coord(q + 14);
    const std::vector<int> want = bruteForce(boxes, o, d, tmin, tmax);
    // Starts at -1 so that a query which leaves the count unset fails the check.
    int n = -1;
    const VolumeShaderBBoxIntersectEntry* e = tree.collectRayPrimitives(&n, &o, &d, tmin, tmax, 0);
    check(e != nullptr && n >= 0 && n <= tree.maxReturned);
    const std::vector<int> got = listed(e, n);
    check(got == want);
    const bool any = tree.anyRayHit(&o, &d, tmin, tmax, 0) != 0;
    // Checked one way only: a hit may be reported although the list is empty, but not the reverse.
    check(want.empty() || any);
    e = tree.collectRayPrimitivesLarge(&n, &o, &d, tmin, tmax, 0);
    check(e != nullptr && n >= 0 && n <= tree.maxReturned);
    const std::vector<int> large = listed(e, n);
    // This query may leave out crossed boxes but not add others. std::includes relies on both
    // lists being sorted, as does the search for duplicates after it.
    check(std::includes(want.begin(), want.end(), large.begin(), large.end()));
    check(std::adjacent_find(large.begin(), large.end()) == large.end());
  }
  // After the last query every bitmap word must be back to zero, so that no mark carries over into
  // a later query.
  for (int w = 0; w < tree.bitmaps.count; ++w)
    for (int k = 0; k < tree.bitmaps.items[w].count; ++k) check(tree.bitmaps.items[w].items[k] == 0);
  return 0;
}
