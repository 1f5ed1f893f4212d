// Per-thread accounting state of the allocator stand-in, and the shared call log.
#include "lumo/luallocThread.h"
#include <atomic>
#include <cstring>
#include <mutex>

namespace {
// Starts at 1 because 0 marks a thread that has no number yet.
std::atomic<uint64_t> g_nextThread{1};
std::mutex g_logLock;
// Never destroyed, so calls made while the process shuts down can still be logged. Access it under
// g_logLock, which guards g_misuses too.
std::vector<lumostub::AllocThreadEvent>& eventLog() {
  static auto* v = new std::vector<lumostub::AllocThreadEvent>;
  return *v;
}
int g_misuses = 0;

struct ThreadAccount {
  uint64_t number = 0;
  bool initialized = false;
  void* data = nullptr;
  unsigned char tag[16] = {};
  uint64_t currentTag = 0;
  int defaultAllocations = 1;
};
thread_local ThreadAccount t_account;

// Numbers a thread on its first logged call or first query; the number then stays the same for the
// thread's lifetime.
uint64_t number() {
  if (!t_account.number) t_account.number = g_nextThread.fetch_add(1);
  return t_account.number;
}

// A misuse is logged like any other call and also counted; the call itself still goes ahead.
void record(lumostub::AllocThreadCall call, const void* data, bool misuse) {
  std::lock_guard<std::mutex> lk(g_logLock);
  eventLog().push_back({number(), call, data});
  if (misuse) ++g_misuses;
}
}  // namespace

extern "C" {
void luallocGetTag(void* tag) {
  if (!tag) return;
  // The caller's tag must have room for 16 bytes: the first 8 receive the current tag and the rest
  // stay zero.
  std::memset(tag, 0, 16);
  std::memcpy(tag, &t_account.currentTag, sizeof t_account.currentTag);
}

void luallocInitializeForCurrentThread() {
  // The state is judged before it changes, so a second initialization without a termination
  // between them counts as a misuse.
  record(lumostub::AllocThreadCall::Initialize, nullptr, t_account.initialized);
  t_account.initialized = true;
}

void luallocTerminateForCurrentThread() {
  // The clean order is initialize, set data, clear data, terminate. Terminating an uninitialized
  // thread, or one whose data is still set, counts as a misuse.
  record(lumostub::AllocThreadCall::Terminate, nullptr,
         !t_account.initialized || t_account.data != nullptr);
  t_account.initialized = false;
}

void luallocSetMemoryDataForCurrentThread(void* data, const void* tag) {
  // Null data means clearing, which is never counted as a misuse, while setting data needs an
  // initialized thread.
  if (data) {
    record(lumostub::AllocThreadCall::SetData, data, !t_account.initialized);
    if (tag) std::memcpy(t_account.tag, tag, 16);
  } else {
    record(lumostub::AllocThreadCall::ClearData, nullptr, false);
    std::memset(t_account.tag, 0, 16);
  }
  t_account.data = data;
}

void* luallocGetMemoryDataForCurrentThread() { return t_account.data; }

int luallocGetDefaultAllocationsEnable() { return t_account.defaultAllocations; }

void luallocSetDefaultAllocations(int value) { t_account.defaultAllocations = value; }
}

namespace lumostub {
uint64_t allocThreadNumber() { return number(); }

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<AllocThreadEvent> allocThreadEvents() {
  std::lock_guard<std::mutex> lk(g_logLock);
  return eventLog();
}

// Thread numbers and the threads' own states survive; only the shared log and the misuse count
// start over.
void clearAllocThreadEvents() {
  std::lock_guard<std::mutex> lk(g_logLock);
  eventLog().clear();
  g_misuses = 0;
}

int allocThreadMisuses() {
  std::lock_guard<std::mutex> lk(g_logLock);
  return g_misuses;
}

// Affects the calling thread only; luallocGetTag reads the value back there.
void setCurrentAllocationTag(uint64_t tag) { t_account.currentTag = tag; }
}  // namespace lumostub
