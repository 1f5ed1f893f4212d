// Allocation helpers of the utility library: newArray and newObject turn allocation failures
// into a false result, and alignedAlloc hands out 128-byte aligned blocks of the build's allocator.
// Blocks of newArray go back with delete[], of newObject with delete, of alignedAlloc through
// alignedFree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include "Log.h"

namespace SOLUtils {

// p = n default-constructed items, or null. Exceptions (a constructor that throws) are caught
// and logged; a null from the allocator, or a byte size that does not fit, is a silent false.
template <class T>
bool newArray(T*& p, uint64_t n) {
  p = nullptr;
  size_t bytes = 0;
  if (__builtin_mul_overflow(n, sizeof(T), &bytes)) return false;  // no allocator grants it
  try {
    if constexpr (std::is_trivially_default_constructible_v<T>)
      p = static_cast<T*>(::operator new[](bytes, std::nothrow));
    else
      p = new (std::nothrow) T[size_t(n)];
  } catch (...) {
    p = nullptr;
    logMessage("[ERROR] newArray failed to allocate %.0f\n", double(float(n)));
    return false;
  }
  return p != nullptr;
}

// p = a new default T, or null; an exception is caught and logged.
template <class T>
bool newObject(T*& p) {
  try {
    p = new (std::nothrow) T();
  } catch (...) {
    p = nullptr;
    logMessage("[ERROR] newObject failed to allocate!\n");
    return false;
  }
  return p != nullptr;
}

// Bytes from a raw block's address to the 128-byte boundary that alignedAlloc hands out: the
// boundary 8 to 135 bytes on, leaving room for the raw pointer before it.
inline size_t alignedOffset(uintptr_t raw) {
  const size_t r = size_t(raw % 128);
  return r <= 120 ? 128 - r : 256 - r;
}

// A block of size bytes whose address is a multiple of 128, or null. The raw block pointer is
// kept in the 8 bytes before the result.
void* alignedAlloc(size_t size);
// Frees a block of alignedAlloc; null is ignored.
void alignedFree(void* p);

}  // namespace SOLUtils
