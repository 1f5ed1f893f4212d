// Pool thread records: allocation, reference counting and the message queue.
#include "ThreadData.h"
#include <cstring>
#include <new>
#include "SolAlloc.h"

namespace LumoUtils {

ThreadData* newThreadData(WinThreadManager* manager) {
  void* mem = SOLUtils::alignedAlloc(sizeof(ThreadData));
  if (!mem) return nullptr;
  auto* r = new (mem) ThreadData;
  // Auto-reset and initially unsignalled: a signal ends one wait, and stays set if the thread is
  // not waiting yet.
  r->wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!r->wakeEvent) {
    r->~ThreadData();
    SOLUtils::alignedFree(mem);
    return nullptr;
  }
  r->manager = manager;
  return r;
}

void addThreadDataRef(ThreadData* r) { r->refCount.fetch_add(1, std::memory_order_relaxed); }

void releaseThreadData(ThreadData* r) {
  // The old value 1 marks the last reference; acquire-release ordering makes the other holders'
  // writes visible before destruction.
  if (r->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  r->singleProcedure = nullptr;
  r->multiProcedure = nullptr;
  CloseHandle(r->wakeEvent);
  r->~ThreadData();  // node blocks, map and locks go with the members
  SOLUtils::alignedFree(r);
}

bool ThreadData::post(int message) {
  {
    ScopedEnter<SpinCriticalSection> g(queueLock);
    MessageNode* n = freeNodes;
    if (n) {
      // Pool elements never return to their blocks, so used nodes are recycled here and the pool
      // grows only with the longest backlog.
      freeNodes = n->next;
    } else {
      try {
        n = nodePool.take(1);
      } catch (const ExceptionMsg&) {
        // Nothing was queued and the thread is not woken.
        return false;
      }
    }
    n->message = message;
    n->next = nullptr;
    (queueTail ? queueTail->next : queueHead) = n;
    queueTail = n;
    ++queued;
  }
  SetEvent(wakeEvent);
  return true;
}

int ThreadData::take() {
  for (;;) {
    {
      ScopedEnter<SpinCriticalSection> g(queueLock);
      MessageNode* n = queueHead;
      if (n) {
        queueHead = n->next;
        if (!queueHead) queueTail = nullptr;
        --queued;
        n->next = freeNodes;
        freeNodes = n;
        // The message is read before the guard releases the lock, so no post can reuse the node
        // first.
        return n->message;
      }
      // Resetting under the lock with the queue empty cannot lose a message: a later post signals
      // after queuing. A late signal for a message already taken only causes one more pass.
      ResetEvent(wakeEvent);
    }
    WaitForSingleObject(wakeEvent, INFINITE);
  }
}

void ThreadData::setName(const char* text) {
  ScopedEnter<SpinCriticalSection> g(trackLock);
  if (!text) text = "";
  std::strncpy(name, text, sizeof name - 1);
  // Names of 64 characters or more are cut to 63, where strncpy writes no terminator.
  name[sizeof name - 1] = 0;
}

// Needs size of at least 1, since size - 1 is unsigned.
void ThreadData::copyName(char* out, size_t size) {
  ScopedEnter<SpinCriticalSection> g(trackLock);
  std::strncpy(out, name, size - 1);
  out[size - 1] = 0;
}

}  // namespace LumoUtils
