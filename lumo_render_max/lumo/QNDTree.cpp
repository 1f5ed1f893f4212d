// The volume instance tree's life: its pools, adding instances, the lazy build under the tree
// lock, gathering the records and releasing everything after a failure.
#include "QNDTree.h"

#include <sol_alloc.h>

#include <climits>
#include <cmath>
#include <cstring>

#include <Log.h>
#include <PerfTimer.h>

#include "VolumeShaderWrappingBox.h"
#include "volume/VolumeShader.h"

namespace {
// Keeps the instance boxes in a growing pool until the first query needs the tree, then builds
// once under the lock and publishes the result through an atomic flag. Adding fills the record
// pool; the build sizes the per-thread storage, copies the records into one array, frees their
// pool and runs the chosen builder. Instances therefore have to be added before the first
// successful build. A failure at any stage releases everything and is remembered, so later queries
// get a quick refusal.
void* defaultAllocate(size_t n) { return lumalloc(n); }
void defaultDeallocate(void* p) { lufree(p); }
}  // namespace

// Hands out raw memory without running a constructor. One pool must be used with one item size,
// since an item's address is the block's first item plus used times itemBytes. A failed allocation
// leaves the chain and the counters unchanged.
void* QNDBlockPool::take(size_t itemBytes, int64_t itemsPerBlock) {
  if (!currentBlock || currentBlock->used >= itemsPerBlock) {
    void* (*alloc)(size_t) = allocate ? allocate : defaultAllocate;
    auto* b = static_cast<QNDBlockHeader*>(alloc(kBlockBytes));
    if (!b) {
      logMessage("[ERROR] QNDTree: no memory for a block of %.0f bytes\n", double(kBlockBytes));
      return nullptr;
    }
    // 64-byte nodes get 64-byte alignment, 48-byte records get 8. The shift still fits: 16384
    // nodes take 1048576 bytes, and with the 32-byte header and at most 63 bytes of padding that
    // makes 1048671 of the block's 1048672.
    const size_t align = (itemBytes & (itemBytes - 1)) == 0 && itemBytes <= 64 ? itemBytes : 8;
    const uintptr_t after = reinterpret_cast<uintptr_t>(b) + sizeof(QNDBlockHeader);
    b->first = reinterpret_cast<void*>((after + align - 1) & ~uintptr_t(align - 1));
    b->next = nullptr;
    b->previous = currentBlock;
    b->used = 0;
    if (currentBlock)
      currentBlock->next = b;
    else
      firstBlock = b;
    currentBlock = b;
    bytesAllocated += int64_t(kBlockBytes);
  }
  void* item = items(currentBlock) + size_t(currentBlock->used) * itemBytes;
  ++currentBlock->used;
  ++handedOut;
  return item;
}

// Frees the blocks only. Whatever the items own must have been deleted or handed over before. The
// next link is read first because it lies inside the block being freed.
void QNDBlockPool::freeAll() {
  void (*dealloc)(void*) = deallocate ? deallocate : defaultDeallocate;
  for (QNDBlockHeader* b = firstBlock; b;) {
    QNDBlockHeader* next = b->next;
    dealloc(b);
    b = next;
  }
  firstBlock = currentBlock = nullptr;
  handedOut = 0;
  bytesAllocated = 0;
}

QNDTree::QNDTree() : totalBox(qndEmptyBox()), rootBoxSnapshot(qndEmptyBox()) {
  InitializeCriticalSection(&lock);
}

QNDTree::~QNDTree() {
  release();
  DeleteCriticalSection(&lock);
}

void QNDTree::addVolumeInstance(QNDTree* tree, VolumeShader* shader, const LumoUtils::Box& box) {
  if (!tree) return;
  EnterCriticalSection(&tree->lock);
  // The box is filled in before the host's add receives it. Without memory the add still runs,
  // with a null primitive.
  auto* wrap = new (std::nothrow) VolumeShaderWrappingBox();
  if (wrap) {
    wrap->shader = shader;
    wrap->box = box;
    if (shader) shader->getWorldToGrid(0.0f, wrap->worldToGrid);
  } else {
    logMessage("[ERROR] QNDTree: no memory for a volume instance box\n");
  }
  const int64_t count = tree->primitiveCount;
  tree->add(-1, wrap, tree->addContext, count > INT_MAX ? INT_MAX : int(count));
  if (shader) {
    const int* n = shader->gridSize;
    // The grid diagonal over the step size bounds the samples one ray takes in this volume. A grid
    // of 100 by 200 by 200 has diagonal 300, so a step of 0.5 gives 600. The largest value over
    // all instances is kept for sizing the query lists.
    const float diagonal =
        std::sqrt(float(n[0]) * float(n[0]) + float(n[1]) * float(n[1]) + float(n[2]) * float(n[2]));
    double steps = double(diagonal) / double(shader->renderParams.rendstep);
    if (!(steps >= 1.0)) steps = 1.0;  // a step <= 0 or NaN counts as one step
    if (steps > double(INT_MAX)) steps = double(INT_MAX);
    const int s = int(steps);
    if (s > tree->maxStepsPerVolume) tree->maxStepsPerVolume = s;
  }
  LeaveCriticalSection(&tree->lock);
}

// The first check takes no lock, so queries on a built tree don't wait for each other. The second
// is needed because another thread may have finished the build while this one waited for the lock.
bool QNDTree::ensureBuilt() {
  if (built.load(std::memory_order_acquire)) return true;
  EnterCriticalSection(&lock);
  if (built.load(std::memory_order_relaxed)) {
    LeaveCriticalSection(&lock);
    return true;
  }
  if (failed) {
    LeaveCriticalSection(&lock);
    return false;
  }
  // The size is capped to fit an int, and the count is then compared with the uncapped
  // threadCount, so a number of threads that was cut fails the build.
  bool ok = bitmaps.setSize(int(threadCount > INT_MAX ? INT_MAX : threadCount), nullptr, true) &&
            bitmaps.count == int64_t(threadCount);
  // One bit per primitive, with at least one word: 63 primitives take 1 word, 64 take 2, none
  // still takes 1.
  const int64_t words = primitiveCount / 64 + 1;
  bitmapWords = uint32_t(words > UINT32_MAX ? UINT32_MAX : words);
  if (ok && preallocate) {
    const uint64_t zero = 0;
    for (int i = 0; ok && i < bitmaps.count; ++i)
      ok = words <= INT_MAX && bitmaps.items[i].setSize(int(words), &zero, true);
  }
  if (ok) {
    const int steps = maxStepsPerVolume < 1 ? 1 : maxStepsPerVolume;
    // More steps per volume mean fewer volumes per query. A limit of 100000 levels at 600 steps
    // gives 166. The clamp to the primitive count comes last, so 50 instances give 50 despite the
    // minimum of 128.
    int64_t r = maxTranspLevels / steps;
    if (r < 128) r = 128;
    if (r > 8192) r = 8192;
    if (r > primitiveCount) r = primitiveCount;
    maxReturned = int32_t(r);
    // The list has room for 32 times the returned number, but no more than one above the primitive
    // count and 16384 at most: 166 returned out of 1000 instances gives 1001 entries.
    int64_t cap = int64_t(maxReturned) * 32;
    if (cap > primitiveCount + 1) cap = primitiveCount + 1;
    if (cap > 16384) cap = 16384;
    listCapacity = uint32_t(cap);
    ok = lists.setSize(int(threadCount > INT_MAX ? INT_MAX : threadCount), nullptr, true) &&
         lists.count == int64_t(threadCount);
    // An empty list still has an address: a query of no instances is not a failure.
    const int entries = listCapacity > 0 ? int(listCapacity) : 1;
    for (int i = 0; ok && preallocate && i < lists.count; ++i)
      ok = lists.items[i].setSize(entries, nullptr, true);
  }
  if (ok && threadCount > 0 && !threadStacks) {
    // Each thread fills its own slot on its first walk.
    threadStacks = static_cast<void**>(lucalloc(threadCount, sizeof(void*)));
    ok = threadStacks != nullptr;
    threadStackCount = ok ? int32_t(threadCount > INT32_MAX ? INT32_MAX : threadCount) : 0;
  }
  if (ok) ok = gatherAndBuild(nullptr, true);
  if (!ok) {
    logMessage("[ERROR] QNDTree: out of memory while building, the tree is released\n");
    // Set before the release, which leaves it alone, so the next call stops at the failed check
    // and does not try again.
    failed = 1;
    release();
    LeaveCriticalSection(&lock);
    return false;
  }
  rootBoxSnapshot = totalBox;
  // Must stay the last write. The release store pairs with the acquire load at the top, so a
  // thread that sees 1 also sees the finished tree and its sizes.
  built.store(1, std::memory_order_release);
  LeaveCriticalSection(&lock);
  return true;
}

bool QNDTree::gatherAndBuild(LumoUtils::ProgressCallback* sink, bool build) {
  const int64_t records = recordPool.handedOut;
  if (records > INT32_MAX) return false;
  gatheredCount = int32_t(records);
  // No records is a success: the tree stays without nodes.
  if (gatheredCount == 0) return true;
  lufree(primitives);
  // Leaves name their primitives by first index and count, so the records have to lie in one
  // array. If this allocation fails they are still in the pool, where clear finds them.
  primitives = static_cast<QNDPrimitiveRecord*>(lumalloc(size_t(gatheredCount) * sizeof(QNDPrimitiveRecord)));
  if (!primitives) return false;
  int64_t at = 0;
  for (QNDBlockHeader* b = recordPool.firstBlock; b && at < gatheredCount; b = b->next) {
    int64_t n = b->used;
    if (n > gatheredCount - at) n = gatheredCount - at;
    std::memcpy(static_cast<void*>(primitives + at), QNDBlockPool::items(b),
                size_t(n) * sizeof(QNDPrimitiveRecord));
    at += n;
  }
  // The copy moved ownership of the primitives to the array. Emptying the pool at once keeps clear
  // from deleting them twice.
  recordPool.freeAll();
  if (sink) sink->info("QND tree contains %u primitives.", unsigned(gatheredCount));
  int64_t micros = 0;
  if (build) {
    PerfTimer timer;
    bool ok = true;
    switch (buildMethod) {
      case 0:
      case 1: ok = buildBinned(gatheredCount); break;
      case 2: ok = buildMorton(gatheredCount); break;
      case 3: ok = buildMidpoint(gatheredCount); break;
      default: break;
    }
    micros = timer.elapsed(PerfTimer::kMicroseconds);
    if (!ok) return false;
  }
  // Makes room for the case that every record has a key and puts the old count back, as only the
  // capacity is wanted here.
  if (keyList.capacity < gatheredCount) {
    const int keep = keyList.count;
    if (!growableArrayResize(keyList, gatheredCount, true)) return false;
    keyList.count = keep;
  }
  int listed = 0;
  // The pointers are taken after the build, so they match the array in its final order. Records
  // with key 0 are left out.
  for (int i = 0; i < gatheredCount; ++i)
    if (primitives[i].key != 0) keyList.items[listed++] = &primitives[i];
  growableArrayResize(keyList, listed, false);
  // Ascending by key; records with equal keys end up in no particular order.
  qndSort(keyList.items, keyList.count,
          [](const QNDPrimitiveRecord* a, const QNDPrimitiveRecord* b) { return a->key < b->key; });
  if (sink) sink->info("QND tree built in %.2f ms, depth %u.", double(micros) * 0.001, unsigned(depth));
  if (objDumpPath && build) dumpLevelsObj(objDumpPath);
  return true;
}

QNDNode* QNDTree::allocNode() {
  auto* node = static_cast<QNDNode*>(nodePool.take(sizeof(QNDNode), kQNDNodesPerBlock));
  // Only the child references are cleared, so both slots read as none. The boxes hold no
  // meaningful value until the builder sets them.
  if (node) node->child[0] = node->child[1] = 0;
  return node;
}

void QNDTree::freeThreadStacks() {
  // Uses the count stored when the table was made, so a later change of threadCount can't make the
  // loop run past its end.
  for (int32_t i = 0; threadStacks && i < threadStackCount; ++i) lufree(threadStacks[i]);
  lufree(threadStacks);
  threadStacks = nullptr;
  threadStackCount = 0;
}

void QNDTree::clear() {
  // Before the gather the primitives are in the record pool, after it in the array.
  for (QNDBlockHeader* b = recordPool.firstBlock; b; b = b->next) {
    auto* r = reinterpret_cast<QNDPrimitiveRecord*>(QNDBlockPool::items(b));
    for (int64_t i = 0; i < b->used; ++i) delete r[i].primitive;
  }
  // The null check covers a gather that failed after setting gatheredCount but before it had an
  // array.
  for (int32_t i = 0; primitives && i < gatheredCount; ++i) delete primitives[i].primitive;
  recordPool.freeAll();
  nodePool.freeAll();
  lufree(primitives);
  primitives = nullptr;
  lufree(mortonCodes);
  mortonCodes = nullptr;
  freeBuffer(keyList);
  bitmaps.clearAndFree();
  lists.clearAndFree();
  primitiveCount = 0;
  gatheredCount = 0;
}

// Takes no lock: ensureBuilt calls it with the lock held, the destructor just before deleting the
// lock. After a failed build the destructor runs it again, and finds null pointers and empty
// pools.
void QNDTree::release() {
  clear();
  freeThreadStacks();
  built.store(0, std::memory_order_release);
  enabled = 0;
}
