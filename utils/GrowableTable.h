// The renderer SDK's growable table of plain values (pointers, small records): count, growth
// step, capacity and items from the allocator seam. Unlike SolArray it never constructs items.
// Thread contract: a table belongs to one thread at a time.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>
#include "Log.h"
#include "sol_alloc.h"

template <class T>
struct GrowableTable {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");
  int32_t count = 0;
  int32_t step = -1;  // below 1: the capacity doubles
  int32_t capacity = 0;
  T* items = nullptr;
};

// Sets the count to n, growing the capacity when n exceeds it: to n when exact; else to the next
// multiple of the step above n (step >= 1); else to n from an empty table, or by doubling. New
// items are left unset. On a negative n, an overflowing size or a failed allocation the table is
// left as it was and the answer is false.
template <class T>
bool growableArrayResize(GrowableTable<T>& t, int n, bool exact) {
  if (n < 0) {
    logMessage("[ERROR] growableArrayResize with a negative count %d\n", n);
    return false;
  }
  if (n > t.capacity) {
    int64_t cap;
    if (exact)
      cap = n;
    else if (t.step >= 1)
      cap = int64_t(n) + t.step - n % t.step;
    else if (t.capacity < 1)
      cap = n;
    else
      for (cap = t.capacity; cap < n;) cap *= 2;
    if (cap > INT32_MAX || uint64_t(cap) > SIZE_MAX / sizeof(T)) {
      logMessage("[ERROR] growableArrayResize: %d items are too many\n", n);
      return false;
    }
    T* grown = static_cast<T*>(lumalloc(size_t(cap) * sizeof(T)));
    if (!grown) {
      logMessage("[ERROR] growableArrayResize: out of memory for %d items\n", int(cap));
      return false;
    }
    if (t.count > 0) std::memcpy(static_cast<void*>(grown), t.items, size_t(t.count) * sizeof(T));
    lufree(t.items);
    t.items = grown;
    t.capacity = int32_t(cap);
  }
  t.count = n;
  return true;
}

// Frees the items; count and capacity become 0, the step is kept.
template <class T>
void freeBuffer(GrowableTable<T>& t) {
  lufree(t.items);
  t.items = nullptr;
  t.count = 0;
  t.capacity = 0;
}
