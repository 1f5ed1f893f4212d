// StepList: a growable list of plain items in renderer storage, grown by a step; IntList, the
// list of int32 render-channel ids.
// Thread contract: one thread changes a list at a time; nothing is locked.
#pragma once
#include <cstdint>
#include <cstring>
#include "sol_alloc.h"

template <class T>
class StepList {
 public:
  explicit StepList(int32_t growthStep = 100) : step(growthStep) {}
  StepList(const StepList&) = delete;
  StepList& operator=(const StepList&) = delete;
  ~StepList() { lufree(items); }

  // Count becomes n; storage grows to n (exact), else to the next multiple of the step above n.
  // False, with the list unchanged, when the storage cannot be had.
  bool setCount(int32_t n, bool exact = false) {
    if (n < 0) return false;
    if (capacity < n) {
      int64_t cap = n;
      if (!exact) {
        if (step >= 1) {
          cap = int64_t(n) + step - n % step;
        } else if (capacity >= 1) {
          cap = capacity;
          while (cap < n) cap *= 2;
        }
      }
      if (cap > INT32_MAX) cap = n;
      if (!grow(int32_t(cap))) return false;
    }
    count = n;
    return true;
  }

  // Capacity at least n, grown to exactly n; the count is kept. False when it cannot grow.
  bool reserveExact(int32_t n) { return n <= capacity || grow(n); }

  bool append(const T& item) {
    if (count == INT32_MAX || !setCount(count + 1)) return false;
    items[count - 1] = item;
    return true;
  }

  int32_t count = 0;
  int32_t step = 100;
  int32_t capacity = 0;
  T* items = nullptr;

 private:
  bool grow(int32_t cap) {
    if (uint64_t(cap) > SIZE_MAX / sizeof(T)) return false;
    T* grown = nullptr;
    try {
      grown = static_cast<T*>(lumalloc(size_t(cap) * sizeof(T)));
    } catch (...) {
      grown = nullptr;
    }
    if (!grown) return false;
    if (items && count > 0) std::memcpy(static_cast<void*>(grown), items, size_t(count) * sizeof(T));
    lufree(items);
    items = grown;
    capacity = cap;
    return true;
  }
};

using IntList = StepList<int32_t>;
