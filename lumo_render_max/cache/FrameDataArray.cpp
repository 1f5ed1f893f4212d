// Registry operations under the registry lock: finding, counting, adding and deleting frames,
// and the registry's growth, which never drops the frames it holds.
#include "cache/FrameDataArray.h"

#include <cstdint>
#include <cstring>

#include "CriticalSection.h"
#include "Log.h"
#include "SolAlloc.h"
#include "cache/SolvaneFrameData.h"

namespace {

FrameDataArray* g_registry = nullptr;

LumoUtils::CriticalSection& registryLock() {
  static LumoUtils::CriticalSection lock;  // made once, on first use, by any thread
  return lock;
}

unsigned addressOf(const SolvaneFrameData* f) { return unsigned(uintptr_t(f)); }
int headerOnlyBit(const SolvaneFrameData* f) { return (f->flags & FrameFlagHeaderOnly) ? 1 : 0; }

int indexOf(const FrameDataArray& r, const SolvaneFrameData* f) {
  for (int i = 0; i < r.count; ++i)
    if (r.items[i] == f) return i;
  return -1;
}

// Room for one more entry. A failed growth of a SolArray empties it, so the registry grows
// into a separate block and keeps its entries when that fails.
bool makeRoom(FrameDataArray& r) {
  if (r.count < r.max) return true;
  int extra = r.count / r.growDiv;
  if (extra < 8) extra = 8;
  SOLUtils::SolArray<SolvaneFrameData*> bigger;
  if (r.count > INT32_MAX - extra || !bigger.setSize(r.count + extra, nullptr, true)) return false;
  if (r.count > 0) std::memcpy(bigger.items, r.items, size_t(r.count) * sizeof(SolvaneFrameData*));
  SolvaneFrameData** old = r.items;
  r.items = bigger.items;
  r.max = bigger.max;
  bigger.items = old;  // the old block goes with `bigger`
  bigger.count = 0;
  bigger.max = 0;
  return true;
}

}  // namespace

FrameDataArray::~FrameDataArray() {
  for (int i = count - 1; i >= 0; --i) {
    SolvaneFrameData* f = items[i];
    logMessage("[WARNING] Solvane cache file not released %d ref:%d\n", f->frameNumber, f->refCount);
    delete f;
  }
  count = 0;
}

FrameDataArray* getFrameRegistry() {
  FrameRegistryLock hold;
  if (!g_registry) SOLUtils::newObject(g_registry);
  return g_registry;
}

void setFrameRegistry(FrameDataArray* registry) {
  FrameRegistryLock hold;
  g_registry = registry;
}

void enterFrameRegistry() { registryLock().enter(); }
void leaveFrameRegistry() { registryLock().leave(); }

SolvaneFrameData* acquireFrame(SolvaneFrameData* frame, bool forceNew) {
  if (!frame) return nullptr;
  FrameRegistryLock hold;
  FrameDataArray* r = getFrameRegistry();
  if (!r) {
    logMessage("[ERROR] No frame registry; frame %s is not registered\n", frame->path.text());
    return nullptr;
  }
  // forceNew skips the sharing of a registered frame, but a frame is never entered twice: a
  // second entry would outlive the frame's deletion through the first.
  (void)forceNew;
  if (indexOf(*r, frame) >= 0) {
    frame->refCount += 1;
    logMessage("SolvaneFrameData refCount++ %08X %d, I:%d, %s\n", addressOf(frame), frame->refCount,
               headerOnlyBit(frame), frame->path.text());
    return frame;
  }
  if (!makeRoom(*r)) {
    logMessage("[ERROR] Frame registry cannot grow; frame %s is not registered\n", frame->path.text());
    return nullptr;
  }
  r->items[r->count++] = frame;
  frame->refCount = 1;
  logMessage("SolvaneFrameData refCount=1 %08X %d, I:%d, %s\n", addressOf(frame), frame->refCount,
             headerOnlyBit(frame), frame->path.text());
  return frame;
}

void releaseFrame(SolvaneFrameData* frame) {
  if (!frame) return;
  FrameRegistryLock hold;
  FrameDataArray* r = g_registry;
  const int i = r ? indexOf(*r, frame) : -1;
  if (i < 0) return;
  frame->refCount -= 1;
  logMessage("SolvaneFrameData refCount-- %08X %d, I:%d, %s\n", addressOf(frame), frame->refCount,
             headerOnlyBit(frame), frame->path.text());
  if (frame->refCount > 0) return;
  r->items[i] = r->items[r->count - 1];
  r->count -= 1;
  delete frame;
}
