// The stand-in memory tracker: counts its calls and the live tracked objects.
#include "lumo/MemoryTracker.h"
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include "lumo/lumalloc.h"

namespace {
// One mutex guards both the call counters and the set of live objects.
class StubTracker final : public LumoUtils::MemoryTracker {
 public:
  const char* getName() override { return "lumostub tracker"; }
  void registerTracked(LumoUtils::MemoryTracked* o) override {
    std::lock_guard<std::mutex> lk(m);
    ++counts.registered;
    // A set keeps a pointer registered twice as one live object, though both calls are counted.
    live.insert(o);
  }
  void unregisterTracked(LumoUtils::MemoryTracked* o) override {
    std::lock_guard<std::mutex> lk(m);
    ++counts.unregistered;
    live.erase(o);
  }
  void takeStatistics(const LumoUtils::TrackingMap&) override {
    std::lock_guard<std::mutex> lk(m);
    ++counts.statistics;
  }
  lumostub::TrackerCounts snapshot() {
    std::lock_guard<std::mutex> lk(m);
    lumostub::TrackerCounts c = counts;
    // The live figure is taken from the set at this moment; the register and unregister calls
    // don't maintain it in counts.
    c.live = int(live.size());
    return c;
  }
  void reset() {
    std::lock_guard<std::mutex> lk(m);
    // The live set is kept, so objects registered before a reset still show in the next snapshot.
    counts = {};
  }

 private:
  std::mutex m;
  lumostub::TrackerCounts counts{};
  std::set<LumoUtils::MemoryTracked*> live;
};

StubTracker& stub() {
  static auto* t = new StubTracker;  // lives as long as the process
  return *t;
}

std::atomic<LumoUtils::MemoryTracker*> g_tracker{nullptr};
// A flag separate from the pointer lets null be installed as a replacement, which
// getGlobalMemoryTracker then returns instead of the stub.
std::atomic<bool> g_replaced{false};
}  // namespace

namespace LumoUtils {
MemoryTracker* getGlobalMemoryTracker() {
  if (g_replaced.load(std::memory_order_acquire)) return g_tracker.load(std::memory_order_acquire);
  return &stub();
}
}  // namespace LumoUtils

namespace lumostub {
TrackerCounts trackerCounts() { return stub().snapshot(); }
void resetTrackerCounts() { stub().reset(); }

void setGlobalMemoryTracker(LumoUtils::MemoryTracker* tracker) {
  // The pointer is stored before the flag, so a reader that sees the flag set by this call also
  // sees the new pointer.
  g_tracker.store(tracker, std::memory_order_release);
  g_replaced.store(true, std::memory_order_release);
}

void restoreGlobalMemoryTracker() {
  g_replaced.store(false, std::memory_order_release);
  g_tracker.store(nullptr, std::memory_order_release);
}

// Makes a record and a separate zeroed data block, at least one byte long even for dataBytes 0.
// The record starts with one reference; null is returned when either allocation fails.
LumoUtils::CountedRecord* newCountedRecord(size_t dataBytes) {
  void* data = lumalloc(dataBytes ? dataBytes : 1);
  void* mem = lumalloc(sizeof(LumoUtils::CountedRecord));
  if (!data || !mem) {
    // Either pointer may be the one that failed; lufree ignores null.
    lufree(data);
    lufree(mem);
    return nullptr;
  }
  std::memset(data, 0, dataBytes ? dataBytes : 1);
  auto* r = new (mem) LumoUtils::CountedRecord;
  // Has to match lumalloc, which made the data block.
  r->release = lufree;
  r->data = data;
  r->refCount.store(1, std::memory_order_relaxed);
  return r;
}
}  // namespace lumostub
