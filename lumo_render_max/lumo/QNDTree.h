// QNDTree: the bounding-volume hierarchy over the wrapping boxes of the rendered volume
// instances, with its primitive records, 64-byte nodes and the block pools they live in.
// The host owns the object and implements the add (slot 1); this library adds, builds and
// releases. Thread contract: addVolumeInstance and the build run under the tree lock; a built
// tree is read by every render thread at once.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include <lumo/Box.h>
#include <lumo/Primitive.h>
#include <lumo/ProgressCallback.h>
#include <windows.h>

#include <GrowableTable.h>
#include <SolArray.h>

#include "QNDRay.h"
#include "volume/VolumeShaderBBoxIntersectEntry.h"

class QNDTreeListener;
class VolumeShader;

// What one collectRayPrimitivesLarge walked: its intervals, and of them the ones undone
// because the list filled.
struct QNDIntervalCounts {
  int32_t intervals = 0;
  int32_t retried = 0;
};

// One primitive as the tree keeps it (48 bytes).
struct QNDPrimitiveRecord {
  enum : uint32_t { kNoMoreCalls = 2 };  // the listener asked not to be called again
  uint32_t flags;
  LumoUtils::GenericPrimitive* primitive;  // owned by the tree; null when it could not be made
  int64_t key;                             // 0: no key
  LumoUtils::Box box;
};
static_assert(sizeof(QNDPrimitiveRecord) == 48, "48-byte records");

// Child references: 0 none, a node's address (bit 0 clear), or a leaf code (bit 0 set: bits
// 1-31 the first primitive, bits 32-63 the count).
struct alignas(64) QNDNode {
  uint64_t child[2];
  LumoUtils::Box box[2];
};
static_assert(sizeof(QNDNode) == 64, "a node fills one cache line");

inline uint64_t qndLeafCode(uint32_t first, uint32_t count) {
  return 1u | (uint64_t(first & 0x7fffffffu) << 1) | (uint64_t(count) << 32);
}
inline bool qndIsLeaf(uint64_t ref) { return (ref & 1u) != 0; }
inline bool qndIsEmpty(uint64_t ref) { return ref <= 1; }
inline uint32_t qndLeafFirst(uint64_t ref) { return uint32_t(ref >> 1) & 0x7fffffffu; }
inline uint32_t qndLeafCount(uint64_t ref) { return uint32_t(ref >> 32); }
inline QNDNode* qndNode(uint64_t ref) {
  return qndIsLeaf(ref) || ref == 0 ? nullptr : reinterpret_cast<QNDNode*>(uintptr_t(ref));
}

// The header of a pool block; the items follow it.
struct QNDBlockHeader {
  QNDBlockHeader* next;
  QNDBlockHeader* previous;
  int64_t used;
  void* first;
};
static_assert(sizeof(QNDBlockHeader) == 32, "32-byte block header");

// A chain of fixed-size blocks handing out items of one size; blocks are never shrunk.
struct QNDBlockPool {
  static constexpr size_t kBlockBytes = 1048672;

  QNDBlockHeader* firstBlock = nullptr;
  QNDBlockHeader* currentBlock = nullptr;
  int64_t handedOut = 0;
  int64_t bytesAllocated = 0;
  // The allocator of the blocks (the renderer's by default; tests put others in).
  void* (*allocate)(size_t) = nullptr;
  void (*deallocate)(void*) = nullptr;

  // The next free item of itemBytes (a power of two up to 64 gives that alignment, else 8),
  // itemsPerBlock to a block; null when no block can be had.
  void* take(size_t itemBytes, int64_t itemsPerBlock);
  void freeAll();
  // Items in a block, from its first item.
  static char* items(const QNDBlockHeader* b) { return static_cast<char*>(b->first); }
};

// Nodes per block: every node fits after the header whatever the block's alignment.
constexpr int64_t kQNDNodesPerBlock = 16384;
// Records per block of the record pool.
constexpr int64_t kQNDRecordsPerBlock =
    int64_t((QNDBlockPool::kBlockBytes - sizeof(QNDBlockHeader)) / sizeof(QNDPrimitiveRecord));

class QNDTree {
 public:
  QNDTree();
  virtual ~QNDTree();
  QNDTree(const QNDTree&) = delete;
  QNDTree& operator=(const QNDTree&) = delete;

  // The host's add: one record for primitive (may be null) under key, numbered index.
  virtual void add(int key, LumoUtils::GenericPrimitive* primitive, void* addContext,
                   int index) = 0;

  // One wrapping box for a rendered volume instance.
  static void addVolumeInstance(QNDTree* tree, VolumeShader* shader, const LumoUtils::Box& box);
  // Builds on first use; false once the tree has failed.
  bool ensureBuilt();
  // Collects the records into the primitive array and builds; false on a failed allocation
  // (the caller releases).
  bool gatherAndBuild(LumoUtils::ProgressCallback* sink, bool build);

  bool buildBinned(int n);
  bool buildMidpoint(int n);
  bool buildMorton(int n);
  // The binned (false) or midpoint (true) top-down build.
  bool buildTopDown(int n, bool midpoint);
  bool buildMortonRange(int first, int end, int d, LumoUtils::Box& box, uint64_t& ref);
  bool shouldMakeLeaf(int first, int n, const LumoUtils::Box& box) const;
  QNDNode* allocNode();
  void dumpLevelsObj(const char* prefix);

  // The queries: the instances the segment crosses, each in its grid's space and clipped,
  // count set to their number; null when the tree cannot answer or the thread's storage cannot
  // be had. The list stays valid until the same thread's next query.
  VolumeShaderBBoxIntersectEntry* collectRayPrimitives(int* count, const LumoUtils::Vector* origin,
                                                       const LumoUtils::Vector* dir, float tmin,
                                                       float tmax, int threadIndex);
  // The same in growing intervals along the segment, for many instances.
  VolumeShaderBBoxIntersectEntry* collectRayPrimitivesLarge(int* count,
                                                            const LumoUtils::Vector* origin,
                                                            const LumoUtils::Vector* dir,
                                                            float tmin, float tmax,
                                                            int threadIndex);
  // The calling thread's last interval query that returned a list (kept per thread, outside
  // the tree).
  static QNDIntervalCounts lastIntervalCounts();
  // Nonzero when the segment crosses any instance box.
  int anyRayHit(const LumoUtils::Vector* origin, const LumoUtils::Vector* dir, float tmin,
                float tmax, int threadIndex);
  // One walk with the listener's enter and leave around it.
  int traverseRoot(QNDRay& ray);
  int traverse(QNDRay& ray, int threadIndex);

  // Frees everything after a failure; failed stays as it is.
  void release();
  void clear();
  void freeThreadStacks();

  // The depth limit as the builds use it (at least 1).
  int effectiveMaxDepth() const { return maxDepth < 1 ? 1 : maxDepth; }

  LumoUtils::Box totalBox;
  uint64_t root = 0;
  void** threadStacks = nullptr;
  int32_t threadStackCount = 0;
  int32_t depth = 0;
  int32_t maxDepth = 0;
  QNDTreeListener* listener = nullptr;
  int64_t primitiveCount = 0;
  QNDBlockPool nodePool;
  QNDBlockPool recordPool;
  int32_t gatheredCount = 0;
  QNDPrimitiveRecord* primitives = nullptr;
  uint64_t* mortonCodes = nullptr;
  GrowableTable<QNDPrimitiveRecord*> keyList;
  int32_t buildMethod = 0;
  char* objDumpPath = nullptr;
  unsigned char addContext[40] = {};
  CRITICAL_SECTION lock;
  SOLUtils::SolArray<SOLUtils::SolArray<uint64_t>> bitmaps;
  uint32_t bitmapWords = 0;
  uint32_t threadCount = 0;
  int32_t maxTranspLevels = -1;
  int32_t maxStepsPerVolume = 0;
  int32_t maxReturned = 0;
  SOLUtils::SolArray<SOLUtils::SolArray<VolumeShaderBBoxIntersectEntry>> lists;
  uint32_t listCapacity = 0;
  std::atomic<uint8_t> built{0};
  std::atomic<uint8_t> enabled{0};
  LumoUtils::Box rootBoxSnapshot;
  uint8_t preallocate = 0;
  std::atomic<uint8_t> failed{0};
  // A thread index at or above threadCount was logged.
  std::atomic<uint8_t> loggedThreadIndex{0};

 private:
  // The calling thread's slot (negative as 0); -1 when it is out of range (logged once).
  int threadSlot(int threadIndex);
  // The thread's stack, and with a list its entries and bitmap, made on first use; false
  // (and failed set) when they cannot be had.
  bool threadStorage(int slot, bool withList);
  // The list header over the thread's storage for [tmin, tmax].
  QNDEntryList threadList(int slot, float tmin, float tmax);
};

// The empty box: minimum 1e20, maximum -1e20.
LumoUtils::Box qndEmptyBox();
void qndGrow(LumoUtils::Box& b, const LumoUtils::Box& by);
float qndHalfArea(const LumoUtils::Box& b);
// True when a and b differ by more than rounding near their magnitude.
bool hasSignificantExtent(float a, float b);

// The binned split search over b bins on three axes.
struct QNDBin {
  LumoUtils::Box box;
  int32_t count;
};
struct QNDBinnedSplit {
  int axis;  // -1: none
  int index;
  int leftCount;
};
// bins[axis * 64 + i], i below b; scales[axis] 0 skips the axis.
void findBinnedSplit(const QNDBin* bins, int b, QNDBinnedSplit& result, const float scales[3]);
// The 63-bit code of three 21-bit values.
uint64_t qndMortonCode(uint32_t x, uint32_t y, uint32_t z);
// The 21-bit cell of c in [lo, hi]; 0 for a zero extent or NaN.
uint32_t qndMortonCell(float c, float lo, float hi);

// The tree's one quicksort: middle element as pivot at the end, selection sort up to 10.
template <class T, class Less>
void qndSort(T* a, int64_t n, Less less) {
  int64_t lo = 0, hi = n - 1;
  while (hi - lo + 1 > 10) {
    const int64_t mid = lo + (hi - lo) / 2;
    T t = a[mid]; a[mid] = a[hi]; a[hi] = t;
    const T pivot = a[hi];
    int64_t i = lo, j = hi - 1;
    for (;;) {
      while (i <= j && less(a[i], pivot)) ++i;
      while (j >= i && less(pivot, a[j])) --j;
      if (i >= j) break;
      t = a[i]; a[i] = a[j]; a[j] = t;
      ++i;
      --j;
    }
    t = a[i]; a[i] = a[hi]; a[hi] = t;
    // a[lo..i-1] <= pivot <= a[i+1..hi]
    if (i - lo < hi - i) {
      qndSort(a + lo, i - lo, less);
      lo = i + 1;
    } else {
      qndSort(a + i + 1, hi - i, less);
      hi = i - 1;
    }
  }
  for (int64_t k = lo; k < hi; ++k) {
    int64_t m = k;
    for (int64_t q = k + 1; q <= hi; ++q)
      if (less(a[q], a[m])) m = q;
    if (m != k) { T t = a[k]; a[k] = a[m]; a[m] = t; }
  }
}
