// 128-byte aligned blocks over the build's allocator.
#include "SolAlloc.h"
#include <cstdint>
#include "sol_alloc.h"

namespace SOLUtils {

// The raw pointer is stored just before the aligned address, where alignedFree() finds it again.
void* alignedAlloc(size_t size) {
  if (size > SIZE_MAX - 256) return nullptr;
  // The shift is at most 135 bytes, so size bytes fit behind it.
  char* raw = static_cast<char*>(lumalloc(size + 256));
  if (!raw) return nullptr;
  char* p = raw + alignedOffset(reinterpret_cast<uintptr_t>(raw));
  reinterpret_cast<void**>(p)[-1] = raw;
  return p;
}

void alignedFree(void* p) {
  if (!p) return;
  lufree(static_cast<void**>(p)[-1]);
}

}  // namespace SOLUtils
