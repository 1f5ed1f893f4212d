// Name first, then the file lock: the set serialises readers of one process, the file lock
// keeps writers of other processes out. Neither wait happens inside the set's critical section.
#include "cache/CacheFileLock.h"
#include <windows.h>
#include <atomic>
#include "cache/CacheFileLockSet.h"
#include "cache/SolvaneFrameDataMinimal.h"

namespace {

// Takes and releases a cache file in two stages, its name in the process-wide set and a lock on
// the whole file. lockCacheFile polls for each stage in turn and gives the name back if the second
// fails; unlockCacheFile releases the lock before the name. The sleep between polls goes through a
// replaceable atomic pointer.
constexpr int kTries = 30;
constexpr unsigned kWaitMs = 200;

void systemSleep(unsigned ms) { Sleep(DWORD(ms)); }

std::atomic<CacheFileSleep> g_sleep{systemSleep};

HANDLE handleOf(FILE* file) {
  intptr_t h = _get_osfhandle(_fileno(file));
  return h == -1 ? nullptr : reinterpret_cast<HANDLE>(h);
}

bool removeName(const char* path) {
  EnterCriticalSection(cacheFileLockSection());
  bool removed = cacheFileLockSet().remove(path);
  LeaveCriticalSection(cacheFileLockSection());
  return removed;
}

}  // namespace

void setCacheFileSleep(CacheFileSleep sleep) { g_sleep.store(sleep ? sleep : systemSleep); }

void cacheFileSleep(unsigned ms) { g_sleep.load()(ms); }

bool lockCacheFile(SolvaneFrameDataMinimal*, FILE* file, const char* path, int exclusive) {
  if (!file || !path) return false;
  for (int waits = 0;;) {
    // Check and insert share one stay in the section, so no other thread can add the name in
    // between.
    EnterCriticalSection(cacheFileLockSection());
    if (!cacheFileLockSet().contains(path)) {
      bool stored = cacheFileLockSet().insert(path, true);
      LeaveCriticalSection(cacheFileLockSection());
      if (!stored) return false;
      break;
    }
    LeaveCriticalSection(cacheFileLockSection());
    cacheFileSleep(kWaitMs);
    if (++waits == kTries) return false;
  }
  HANDLE h = handleOf(file);
  // Failing at once instead of blocking lets the loop give up after 30 x 200 ms = 6 s.
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    OVERLAPPED ov = {};
    if (h && LockFileEx(h, flags, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &ov)) return true;
    cacheFileSleep(kWaitMs);
  }
  // Otherwise later callers would wait for a name nobody uses. The file stays open for the caller.
  removeName(path);
  return false;
}

bool unlockCacheFile(SolvaneFrameDataMinimal* frame, FILE* file, const char* path) {
  bool ok = true;
  if (file) {
    HANDLE h = handleOf(file);
    // Written data must leave the stdio buffer before the unlock lets other processes in.
    if (frame && frame->writeMode && std::fflush(file) == 0 && h) FlushFileBuffers(h);
    OVERLAPPED ov = {};
    if (!h || !UnlockFileEx(h, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &ov)) ok = false;
    if (std::fclose(file) != 0) ok = false;
  } else {
    ok = false;
  }
  if (!path || !removeName(path)) ok = false;
  return ok;
}
