// The volume instance tree's ray queries: the per-thread storage, the walk with the listener's
// calls, the list query in one pass and in growing intervals, and the any-hit test.
#include "QNDTree.h"

#include <sol_alloc.h>

#include <climits>

#include <Log.h>
#include <lumo/Shadeable.h>

#include "QNDTreeListener.h"
#include "VolumeShaderWrappingBox.h"
#include "volume/GridRay.h"

namespace {

using LumoUtils::Vector;

// {reference, entry distance}
struct QNDStackEntry {
  uint64_t ref;
  float t;
  uint32_t unused;
};
static_assert(sizeof(QNDStackEntry) == 16, "16-byte stack entries");
// threadStorage() sizes the stack with this and traverse() bounds it with the same value, so both
// have to change together.
constexpr int kStackEntriesPerLevel = 17;

// One per thread, so that large queries running side by side do not mix their counts.
thread_local QNDIntervalCounts lastIntervals;

// Querying threads share the records, so flags are read and set atomically. Relaxed order is
// enough, as the bit guards no other data.
uint32_t loadFlags(const QNDPrimitiveRecord& r) { return __atomic_load_n(&r.flags, __ATOMIC_RELAXED); }
void setFlags(QNDPrimitiveRecord& r, uint32_t bits) { __atomic_fetch_or(&r.flags, bits, __ATOMIC_RELAXED); }

// Clears only the bits of the listed entries, so the cost follows the list and not the size of the
// tree. It reads the entries, so it must run before they are dropped or cut.
void clearVisited(const QNDEntryList& list, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    const VolumeShaderWrappingBox* w = list.entries[i].wrappingBox;
    if (!w) continue;
    // Primitive index 130 is bit 2 of word 2.
    const uint32_t bit = uint32_t(w->primitiveIndex);
    if (bit / 64 < list.bitmapWords) list.bitmap[bit / 64] &= ~(uint64_t(1) << (bit % 64));
  }
}

// Nearest first, so that cutting the list afterwards drops the farthest entries.
void sortByEntry(VolumeShaderBBoxIntersectEntry* e, int64_t n) {
  qndSort(e, n, [](const VolumeShaderBBoxIntersectEntry& a, const VolumeShaderBBoxIntersectEntry& b) {
    return a.ray.t < b.ray.t;
  });
}

}  // namespace

// Leaves list and threadIndex alone; the callers set them afterwards. The starting tHit of 1e18
// lies beyond ordinary scenes and is lowered to tMax before a walk.
void QNDRay::setUp(const Vector& o, const Vector& d, float tmin, float tmax, uint32_t withFlags) {
  origin = o;
  direction = d;
  invDirection = Vector(clampedInverse(d.x), clampedInverse(d.y), clampedInverse(d.z));
  dirSigns = qndSigns(invDirection);
  tMin = tmin;
  tMax = tmax;
  tHit = 1e18f;
  hitPrimitive = nullptr;
  hitRecord = nullptr;
  announced = nullptr;
  visitedLeaves = 0;
  flags = withFlags;
}

// Negative indices share slot 0 with thread 0. An index past the render threads gives -1, which
// makes the query return nothing.
int QNDTree::threadSlot(int threadIndex) {
  const int slot = threadIndex < 0 ? 0 : threadIndex;
  if (uint32_t(slot) < threadCount) return slot;
  // The exchange lets only the first bad index write to the log, however many threads arrive at
  // once.
  if (!loggedThreadIndex.exchange(1))
    logMessage("[ERROR] QNDTree: thread index %d is not below the %u render threads\n", threadIndex,
               threadCount);
  return -1;
}

// Allocates a slot's list, bitmap and stack at the first query that needs them; later queries
// reuse them. One failure sets failed, and from then on queries on every thread stop at the first
// test.
bool QNDTree::threadStorage(int slot, bool withList) {
  if (failed.load(std::memory_order_relaxed)) return false;
  bool ok = true;
  if (withList) {
    SOLUtils::SolArray<VolumeShaderBBoxIntersectEntry>& list = lists.items[slot];
    if (list.count == 0) {
      VolumeShaderBBoxIntersectEntry zero{};
      ok = list.setSize(listCapacity > 0 ? int(listCapacity) : 1, &zero, true);
    }
    SOLUtils::SolArray<uint64_t>& bits = bitmaps.items[slot];
    if (ok && bits.count == 0) {
      const uint64_t zero = 0;
      ok = bitmapWords <= INT_MAX && bits.setSize(int(bitmapWords), &zero, true);
    }
  }
  if (ok && !qndIsEmpty(root) && slot < threadStackCount && !threadStacks[slot]) {
    const size_t levels = size_t(depth < 1 ? 1 : depth);
    threadStacks[slot] = lumalloc(levels * kStackEntriesPerLevel * sizeof(QNDStackEntry));
    ok = threadStacks[slot] != nullptr;
  }
  if (!ok) {
    // Other threads may be walking: the tree stays as it is until the host resets it.
    logMessage("[ERROR] QNDTree: no memory for the query storage of thread %d\n", slot);
    failed.store(1);
  }
  return ok;
}

// A view of the slot's arrays for one query. The bitmap is taken as it stands, so each query has
// to clear the bits of its entries before it returns.
QNDEntryList QNDTree::threadList(int slot, float tmin, float tmax) {
  QNDEntryList l;
  l.maxReturned = maxReturned;
  l.capacity = listCapacity;
  l.entries = lists.items[slot].items;
  l.count = 0;
  l.bitmap = bitmaps.items[slot].items;
  l.bitmapWords = uint32_t(bitmaps.items[slot].count);
  l.tNear = tmin;
  l.tFar = tmax;
  return l;
}

int QNDTree::traverseRoot(QNDRay& ray) {
  if (qndIsEmpty(root)) return 0;
  // Leaves tMax and tHit equal at the nearer of the two, so that boxes are pruned against the same
  // limit from the start.
  if (ray.tHit < ray.tMax) ray.tMax = ray.tHit;
  ray.tHit = ray.tMax;
  ray.hitRecord = nullptr;
  const int result = traverse(ray, ray.threadIndex);
  // The record from the ray's earlier walk is left only after the new walk, but before the new
  // record is entered, so the listener never has both entered for one ray.
  if (ray.announced) {
    if (listener) listener->leaveRecord(ray.threadIndex, ray.announced);
    ray.announced = nullptr;
  }
  if (result && ray.hitRecord && ray.hitRecord->key != 0 && listener) {
    ray.announced = ray.hitRecord;
    listener->enterRecord(ray.threadIndex, ray.hitRecord);
  }
  return result;
}

// Walks the tree nearest child first, keeping the farther one on the thread's stack. It narrows
// tMin and tMax on the caller's ray, so a ray used again needs them set anew.
int QNDTree::traverse(QNDRay& ray, int threadIndex) {
  float near = ray.tMin, far = ray.tMax;
  if (!qndClip(ray.origin, ray.invDirection, ray.dirSigns, totalBox, near, far)) return 0;
  ray.tMin = near;
  ray.tMax = far;
  const int slot = threadIndex < 0 ? 0 : threadIndex;
  if (slot >= threadStackCount || !threadStacks[slot]) return 0;
  auto* stack = static_cast<QNDStackEntry*>(threadStacks[slot]);
  const int capacity = (depth < 1 ? 1 : depth) * kStackEntriesPerLevel;
  int top = 0;
  int result = 0;
  uint64_t ref = root;
  for (;;) {
    bool popNow = true;
    if (!qndIsEmpty(ref) && !qndIsLeaf(ref)) {
      const QNDNode* node = qndNode(ref);
      float n0 = ray.tMin, f0 = ray.tMax, n1 = ray.tMin, f1 = ray.tMax;
      // References 0 and 1 name no child, so only larger values are tested against a box.
      const bool hit0 = node->child[0] > 1 &&
                        qndClip(ray.origin, ray.invDirection, ray.dirSigns, node->box[0], n0, f0);
      const bool hit1 = node->child[1] > 1 &&
                        qndClip(ray.origin, ray.invDirection, ray.dirSigns, node->box[1], n1, f1);
      if (hit0 && hit1) {
        // Near first; on a tie child 1 goes first.
        const bool firstIs0 = n0 < n1;
        // Only one child per level is put aside, so 17 entries per level leave ample room: a tree
        // of depth 10 has 170 places and needs at most 9.
        if (top < capacity) stack[top++] = {node->child[firstIs0 ? 1 : 0], firstIs0 ? n1 : n0, 0};
        ref = node->child[firstIs0 ? 0 : 1];
        popNow = false;
      } else if (hit0 || hit1) {
        ref = node->child[hit0 ? 0 : 1];
        popNow = false;
      }
    } else if (!qndIsEmpty(ref)) {
      ++ray.visitedLeaves;
      const uint32_t first = qndLeafFirst(ref), count = qndLeafCount(ref);
      for (uint32_t i = first; i < first + count && i < uint32_t(gatheredCount); ++i) {
        QNDPrimitiveRecord& rec = primitives[i];
        if (!rec.primitive) continue;
        // A lone primitive's box was already tested as the leaf's box in the parent node, or as
        // the total box at the root.
        if (count > 1) {
          float n = ray.tMin, f = ray.tMax;
          if (!qndClip(ray.origin, ray.invDirection, ray.dirSigns, rec.box, n, f)) continue;
        }
        bool announced = false;
        // The shared flag is read first, so a record already marked costs no call to the listener.
        if (listener && !(loadFlags(rec) & QNDPrimitiveRecord::kNoMoreCalls) && rec.key != 0 &&
            !listener->skip(rec.key)) {
          listener->announce(threadIndex, rec.key);
          announced = true;
          // The mark stays on the record for other rays and threads as well. The current
          // announcement is still withdrawn below, because that depends on the local variable.
          if (!listener->keepAnnouncing()) setFlags(rec, QNDPrimitiveRecord::kNoMoreCalls);
        }
        const int answer = rec.primitive->intersect(ray, &ray, nullptr);
        if (answer) {
          result = answer;
          ray.hitRecord = &rec;
          // Shortens the ray, so later box tests reject whatever begins behind this hit.
          ray.tMax = ray.tHit;
        }
        if (announced) listener->withdraw(threadIndex, rec.key, 0);
        // A first-hit walk stops only at a hit whose shadeable has flag bit 0 set; other hits just
        // shorten the ray. The withdrawal above comes first, so no return leaves a primitive
        // announced.
        if (answer && (ray.flags & QNDRay::kFirstHit) && ray.hitPrimitive) {
          LumoUtils::Shadeable* s = ray.hitPrimitive->getShadeable();
          if (s && (s->getShadeableFlags() & 1)) return result;
        }
      }
    }
    if (!popNow) continue;
    while (top > 0 && !(stack[top - 1].t < ray.tHit)) --top;
    // Entries that begin at or beyond the hit are already gone: with tHit at 5, those at 7 and 5
    // are dropped and one at 3 is walked next.
    if (top == 0) return result;
    ref = stack[--top].ref;
  }
}

VolumeShaderBBoxIntersectEntry* QNDTree::collectRayPrimitives(int* count, const Vector* origin,
                                                              const Vector* dir, float tmin,
                                                              float tmax, int threadIndex) {
  // Zeroed before the tests, so each early null return comes with a count of 0.
  if (count) *count = 0;
  if (!count || !origin || !dir || !ensureBuilt()) return nullptr;
  const int slot = threadSlot(threadIndex);
  if (slot < 0 || !threadStorage(slot, true)) return nullptr;
  QNDEntryList list = threadList(slot, tmin, tmax);
  QNDRay ray;
  ray.setUp(*origin, *dir, tmin, tmax, 0);
  ray.list = &list;
  ray.threadIndex = slot;
  traverseRoot(ray);
  clearVisited(list, 0, list.count);
  *count = int(list.count);
  // Only a list that is too long gets sorted; a shorter one stays in the order of the walk. The
  // entries belong to the thread's slot and are overwritten by its next list query.
  if (*count > maxReturned) {
    sortByEntry(list.entries, list.count);
    *count = maxReturned;
  }
  return list.entries;
}

// Walks the ray in growing intervals and stops once enough is found, so a long ray through many
// volumes need not fill the list. Visited bits stay set from one interval to the next and are
// cleared at the end.
VolumeShaderBBoxIntersectEntry* QNDTree::collectRayPrimitivesLarge(int* count, const Vector* origin,
                                                                   const Vector* dir, float tmin,
                                                                   float tmax, int threadIndex) {
  if (count) *count = 0;
  if (!count || !origin || !dir || !ensureBuilt()) return nullptr;
  const int slot = threadSlot(threadIndex);
  if (slot < 0 || !threadStorage(slot, true)) return nullptr;
  // Entries keep the whole query interval: an instance found in one interval is not cut at
  // that interval's end.
  QNDEntryList list = threadList(slot, tmin, tmax);
  QNDRay ray;
  ray.setUp(*origin, *dir, tmin, tmax, 0);
  ray.list = &list;
  ray.threadIndex = slot;
  float g = tmin, c = tmax;
  const bool crossed = qndClip(ray.origin, ray.invDirection, ray.dirSigns, rootBoxSnapshot, g, c);
  uint32_t lastStart = 0;
  QNDIntervalCounts counts;
  if (crossed && c - g > 0 && maxReturned >= 1) {
    // The first step is a sixteenth of the crossing. A crossing of 16 starts with 1, then 2.01,
    // 4.04 and so on, and is covered in five intervals if no step is retried.
    float h = (c - g) * 0.0625f;
    g -= 1e-6f;
    while (g < c) {
      ++counts.intervals;
      const uint32_t before = list.count;
      ray.tMin = g;
      // Set for each interval because the walk before has narrowed tMin and tMax and may have
      // lowered tHit.
      ray.tMax = ray.tHit = g + h;
      ray.hitRecord = nullptr;
      if (root >= 2) {
        if (ray.announced) {
          if (listener) listener->leaveRecord(slot, ray.announced);
          ray.announced = nullptr;
        }
        if (traverse(ray, slot) && ray.hitRecord && ray.hitRecord->key != 0 && listener) {
          ray.announced = ray.hitRecord;
          listener->enterRecord(slot, ray.hitRecord);
        }
      }
      lastStart = before;
      // A list below capacity lost nothing in this interval, so the query can move on; a full one
      // may have, and the interval is repeated shorter.
      if (list.count < list.capacity) {
        const float next = g + h;
        if (!(next > g)) break;  // too far from the origin to advance
        g = next;
        h *= 2.01f;
      } else if (h < 1e-6f) {
        break;
      } else {
        // Aims at half the entries still wanted, assuming they are spread evenly. With capacity
        // 100, 20 entries before, 60 wanted and a step of 1, it is 0.5 / 80 * 40 = 0.25.
        float retry = 0.5f / float(list.capacity - before) * float(maxReturned - int32_t(before)) * h;
        if (!(retry > 1e-6f)) retry = 1e-6f;
        if (!(retry < h)) break;  // the step cannot shrink further: keep what was found
        ++counts.retried;
        // The bits go before the count is reset, because the entries past the new count tell which
        // bits to clear.
        clearVisited(list, before, list.count);
        list.count = before;
        h = retry;
      }
      if (list.count >= uint32_t(maxReturned)) break;
    }
  }
  lastIntervals = counts;
  clearVisited(list, 0, list.count);
  *count = int(list.count);
  if (*count > maxReturned) {
    // Earlier intervals lie nearer and held fewer than maxReturned entries, so the cut falls in
    // the last interval and only that part needs sorting.
    sortByEntry(list.entries + lastStart, int64_t(list.count - lastStart));
    *count = maxReturned;
  }
  return list.entries;
}

// Gives the calling thread's counts. A large query that returns early leaves the previous ones in
// place.
QNDIntervalCounts QNDTree::lastIntervalCounts() { return lastIntervals; }

// Needs only the stack, so no list or bitmap is allocated for it. The result is the last nonzero
// answer of a primitive, or 0.
int QNDTree::anyRayHit(const Vector* origin, const Vector* dir, float tmin, float tmax,
                       int threadIndex) {
  if (!origin || !dir || !ensureBuilt()) return 0;
  const int slot = threadSlot(threadIndex);
  if (slot < 0 || !threadStorage(slot, false)) return 0;
  QNDRay ray;
  ray.setUp(*origin, *dir, tmin, tmax, QNDRay::kFirstHit);
  ray.threadIndex = slot;
  return traverseRoot(ray);
}
