// Locking a cache file while it is read: its name enters the process-wide set of open cache
// files (waiting while another reader holds it), then the whole file gets an operating-system
// lock. Split from the set itself, which knows nothing of files.
// Thread contract: lockCacheFile and unlockCacheFile from any thread at once.
#pragma once
#include <cstdio>

class SolvaneFrameDataMinimal;

// Records path (borrowed: the caller keeps it valid until unlockCacheFile) and locks the open
// file, shared unless exclusive. Waits 200 ms between tries: 30 for the name, 30 for the lock.
// False when either can't be had; the name is then not held.
bool lockCacheFile(SolvaneFrameDataMinimal* frame, FILE* file, const char* path, int exclusive);
// Flushes a file the frame writes, unlocks and closes it and forgets the name; true when the
// unlock, the close and the removal all succeeded. The file is closed in any case.
bool unlockCacheFile(SolvaneFrameDataMinimal* frame, FILE* file, const char* path);

// The sleep between tries, replaceable for tests (null restores Sleep).
typedef void (*CacheFileSleep)(unsigned ms);
void setCacheFileSleep(CacheFileSleep sleep);
void cacheFileSleep(unsigned ms);
