// Events on the shared wait core.
#include "win/event.h"
#include <new>
#include "WaitCore.h"

using winstub::detail::waitLock;

namespace {
// Provides events as one object that is both the handle and the wait source. SetEvent marks it
// signalled and wakes the waiters, while WaitForMultipleObjects turns handles into sources and
// leaves the waiting to waitAny. consume clears the state of an auto-reset event and leaves a
// manual one set until ResetEvent.
struct WinEvent final : winstub::detail::SourceHandle, winstub::detail::WaitSource {
  bool manual;
  bool state;
  WinEvent(bool m, bool s) : manual(m), state(s) {}
  WaitSource* source() override { return this; }
  bool signalled() const override { return state; }
  void consume() override {
    if (!manual) state = false;
  }
};

HANDLE makeEvent(BOOL manualReset, BOOL initialState) {
  auto* e = new (std::nothrow) WinEvent(manualReset != 0, initialState != 0);
  if (!e) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return e;
}

// The cast gives null for handles of other kinds, so SetEvent on one fails with
// ERROR_INVALID_HANDLE.
WinEvent* asEvent(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  return dynamic_cast<WinEvent*>(h);
}
}  // namespace

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR) {
  return makeEvent(manualReset, initialState);
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR) {
  return makeEvent(manualReset, initialState);
}

BOOL SetEvent(HANDLE h) {
  WinEvent* e = asEvent(h);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(waitLock());
  e->state = true;
  e->wakeAll();
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  WinEvent* e = asEvent(h);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(waitLock());
  e->state = false;
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  // Waiting for all handles at once is not supported and fails in the same way as a bad count.
  if (waitAll || count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  winstub::detail::WaitSource* sources[MAXIMUM_WAIT_OBJECTS];
  // Every handle is resolved before the wait starts, so one bad handle fails the call without
  // waiting on the others.
  for (DWORD i = 0; i < count; ++i) {
    sources[i] = winstub::detail::sourceOf(handles[i]);
    if (!sources[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  DWORD r = winstub::detail::waitAny(sources, count, nullptr, ms);
  return r == WAIT_TIMEOUT ? WAIT_TIMEOUT : WAIT_OBJECT_0 + r;
}
