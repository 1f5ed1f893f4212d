// The one wait mechanism behind events, thread handles and message queues: every state change
// happens under one process-wide lock and wakes the waiters registered on that source.
// Thread contract: all members are used under waitLock() only.
#pragma once
#include <condition_variable>
#include <mutex>
#include <vector>
#include "win/base.h"

namespace winstub {
namespace detail {

std::mutex& waitLock();

struct Waiter {
  std::condition_variable cv;
  bool woken = false;
};

// Something a thread can wait for. signalled() and consume() run under waitLock().
struct WaitSource {
  virtual ~WaitSource() = default;
  virtual bool signalled() const = 0;
  virtual void consume() {}  // an auto-reset event clears itself when a wait takes it
  void wakeAll();            // after a change that may signal
  std::vector<Waiter*> waiters;
};

// A handle whose waits go to a WaitSource (events, threads).
struct SourceHandle : WinObject {
  virtual WaitSource* source() = 0;
  bool waitFor(DWORD ms) override;
};

// Waits until one of the n sources is signalled (the lowest index wins when several are) and
// consumes it; returns its index, n for a signalled extra source (the message queue), or
// WAIT_TIMEOUT. extra may be null. Takes the lock itself.
DWORD waitAny(WaitSource* const* sources, DWORD n, WaitSource* extra, DWORD ms);

// The wait source of a handle, or null when the handle is not one of ours.
WaitSource* sourceOf(HANDLE h);

}  // namespace detail
}  // namespace winstub
