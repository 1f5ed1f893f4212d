// Whole-file locks on open C streams: the CRT's handle of a stream and LockFileEx/UnlockFileEx.
// The stand-in takes BSD flock locks, which conflict between two open file descriptions even
// inside one process; only the whole-file range (offset 0, length all ones) is supported.
#pragma once
#include <cstdint>
#include <cstdio>
#include "base.h"

#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u
#define ERROR_LOCK_VIOLATION 33u

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

int _fileno(FILE* stream);
// The operating-system handle of a CRT file descriptor, -1 for a bad descriptor. The CRT owns
// it: it is not closed with CloseHandle.
intptr_t _get_osfhandle(int fd);

// Without LOCKFILE_FAIL_IMMEDIATELY the call waits for the lock. FALSE with
// ERROR_LOCK_VIOLATION when another holder conflicts, ERROR_NOT_SUPPORTED for a partial range.
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                LPOVERLAPPED overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                  LPOVERLAPPED overlapped);
BOOL FlushFileBuffers(HANDLE file);

namespace winstub {
// Gives _fileno a descriptor for a stream the C library can't map to one (a test's stream over
// fopencookie that fails where the test chooses); fd -1 forgets the stream.
void setStreamDescriptor(FILE* stream, int fd);
}  // namespace winstub
