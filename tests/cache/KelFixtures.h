// Helpers of the .kel reader tests: a little-endian byte builder for files written by hand, file
// writing, and the checks that a read left no trace (name out of the lock set, file closed and
// free for an exclusive lock).
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cache/CacheFileLockSet.h"

namespace keltest {

// Appends fields as a cache file stores them.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& raw(const void* p, size_t n) {
    const uint8_t* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
    return *this;
  }
  Bytes& text(const char* s) { return raw(s, std::strlen(s)); }
  Bytes& i32(int32_t v) { return raw(&v, 4); }
  Bytes& i64(int64_t v) { return raw(&v, 8); }
  Bytes& f32(float v) { return raw(&v, 4); }
  Bytes& f64(double v) { return raw(&v, 8); }
  Bytes& str(const std::string& s) { return i32(int32_t(s.size())).raw(s.data(), s.size()); }
  Bytes& fill(size_t n, uint8_t v) {
    b.insert(b.end(), n, v);
    return *this;
  }
  Bytes& append(const Bytes& o) { return raw(o.b.data(), o.b.size()); }
  size_t size() const { return b.size(); }
};

inline std::string writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_TRUE(f) << path;
  if (!f) return path;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

inline int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

inline bool nameHeld(const char* path) {
  EnterCriticalSection(cacheFileLockSection());
  bool held = cacheFileLockSet().contains(path);
  LeaveCriticalSection(cacheFileLockSection());
  return held;
}

// True when another open file description can lock the file exclusively at once.
inline bool exclusivelyLockable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

// A stream over a file's bytes whose reads fail at byte failAt (and, with failSeekEnd, the
// seek to the end), opened in place of the file by the reader's opener. Its descriptor is a real
// open of the file, so the stream can be locked, and closing the stream closes it.
struct FaultPlan {
  int64_t failAt = -1;
  bool failSeekEnd = false;
};
inline FaultPlan& faultPlan() {
  static FaultPlan p;
  return p;
}

struct FaultCookie {
  std::vector<uint8_t> data;
  int64_t pos = 0;
  FaultPlan plan;
  int fd = -1;
  FILE* stream = nullptr;
};

inline ssize_t faultRead(void* c, char* buf, size_t n) {
  FaultCookie* k = static_cast<FaultCookie*>(c);
  int64_t end = int64_t(k->data.size());
  if (k->plan.failAt >= 0 && k->pos <= k->plan.failAt) {
    if (k->pos == k->plan.failAt) {
      errno = EIO;
      return -1;
    }
    if (k->plan.failAt < end) end = k->plan.failAt;
  }
  int64_t m = end - k->pos;
  if (m <= 0) return 0;
  if (m > int64_t(n)) m = int64_t(n);
  std::memcpy(buf, k->data.data() + k->pos, size_t(m));
  k->pos += m;
  return ssize_t(m);
}

inline int faultSeek(void* c, off64_t* offset, int whence) {
  FaultCookie* k = static_cast<FaultCookie*>(c);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? k->pos : int64_t(k->data.size());
  if (whence == SEEK_END && k->plan.failSeekEnd) {
    errno = EIO;
    return -1;
  }
  const int64_t to = base + int64_t(*offset);
  if (to < 0) {
    errno = EINVAL;
    return -1;
  }
  k->pos = to;
  *offset = off64_t(to);
  return 0;
}

inline int faultClose(void* c) {
  FaultCookie* k = static_cast<FaultCookie*>(c);
  winstub::setStreamDescriptor(k->stream, -1);
  ::close(k->fd);
  delete k;
  return 0;
}

inline FILE* faultyOpener(const char* path, const char*) {
  FaultCookie* k = new FaultCookie;
  k->plan = faultPlan();
  k->fd = ::open(path, O_RDONLY);
  if (k->fd < 0) {
    delete k;
    errno = ENOENT;
    return nullptr;
  }
  FILE* f = std::fopen(path, "rb");
  int ch;
  while (f && (ch = std::fgetc(f)) != EOF) k->data.push_back(uint8_t(ch));
  if (f) std::fclose(f);
  cookie_io_functions_t io = {faultRead, nullptr, faultSeek, faultClose};
  k->stream = fopencookie(k, "r", io);
  winstub::setStreamDescriptor(k->stream, k->fd);
  return k->stream;
}

}  // namespace keltest
