// Handles, waits and the per-thread last-error value.
#include "win/base.h"

// Keeps the last error per thread, closes a handle by deleting its object, and leaves a single
// wait to the object's own waitFor.
static thread_local DWORD t_lastError = 0;

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

BOOL CloseHandle(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return FALSE;
  delete h;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  if (!h || h == INVALID_HANDLE_VALUE) return WAIT_FAILED;
  return h->waitFor(ms) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
