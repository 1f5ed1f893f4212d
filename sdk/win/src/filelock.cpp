// Whole-file locks on POSIX: a file handle is the descriptor plus one, so that descriptor 0
// is not the null handle.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <map>
#include <mutex>
#include "win/filelock.h"

namespace {

// Undoes the plus-one encoding: handle 1 gives descriptor 0, while null, negative values and
// values above INT32_MAX give -1.
int descriptorOf(HANDLE file) {
  intptr_t v = reinterpret_cast<intptr_t>(file);
  return v >= 1 && v <= INT32_MAX ? int(v - 1) : -1;
}

// flock knows no byte ranges, so only the full 64-bit length from offset 0 is accepted; a null ov
// counts as offset 0.
bool wholeFile(DWORD low, DWORD high, LPOVERLAPPED ov) {
  return low == 0xFFFFFFFFu && high == 0xFFFFFFFFu && (!ov || (ov->Offset == 0 && ov->OffsetHigh == 0));
}

BOOL lockCall(HANDLE file, int op, DWORD low, DWORD high, LPOVERLAPPED ov) {
  int fd = descriptorOf(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!wholeFile(low, high, ov)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  int r;
  // A signal can interrupt a blocking flock, so the wait is started again instead of failing the
  // call.
  do {
    r = ::flock(fd, op);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return TRUE;
  SetLastError(errno == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // namespace

namespace {
std::mutex g_streamsLock;
std::map<FILE*, int>& streamDescriptors() {
  static std::map<FILE*, int> m;
  return m;
}
}  // namespace

void winstub::setStreamDescriptor(FILE* stream, int fd) {
  std::lock_guard<std::mutex> g(g_streamsLock);
  if (fd < 0)
    streamDescriptors().erase(stream);
  else
    streamDescriptors()[stream] = fd;
}

int _fileno(FILE* stream) {
  if (!stream) return -1;
  {
    std::lock_guard<std::mutex> g(g_streamsLock);
    // A descriptor registered through setStreamDescriptor takes precedence over the stream's own;
    // a negative one removes the registration.
    auto it = streamDescriptors().find(stream);
    if (it != streamDescriptors().end()) return it->second;
  }
  return ::fileno(stream);
}

intptr_t _get_osfhandle(int fd) {
  // F_GETFD fails on a descriptor that is not open, so a closed one yields -1 rather than a
  // plausible handle.
  if (fd < 0 || ::fcntl(fd, F_GETFD) == -1) return -1;
  return intptr_t(fd) + 1;
}

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD low, DWORD high, LPOVERLAPPED ov) {
  // Without LOCKFILE_FAIL_IMMEDIATELY the call blocks until the lock is free; with it, a held lock
  // comes back as ERROR_LOCK_VIOLATION.
  int op = (flags & LOCKFILE_EXCLUSIVE_LOCK) ? LOCK_EX : LOCK_SH;
  if (flags & LOCKFILE_FAIL_IMMEDIATELY) op |= LOCK_NB;
  return lockCall(file, op, low, high, ov);
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD low, DWORD high, LPOVERLAPPED ov) {
  return lockCall(file, LOCK_UN, low, high, ov);
}

BOOL FlushFileBuffers(HANDLE file) {
  int fd = descriptorOf(file);
  if (fd < 0 || ::fsync(fd) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
