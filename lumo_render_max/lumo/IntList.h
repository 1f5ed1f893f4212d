// IntList: a growable list of int32 render-channel ids in renderer storage, grown by a step.
// Thread contract: one thread changes a list at a time; nothing is locked.
#pragma once
#include <cstdint>
#include <cstring>
#include <lumo/lumalloc.h>

class IntList {
 public:
  explicit IntList(int32_t growthStep = 100) : step(growthStep) {}
  IntList(const IntList&) = delete;
  IntList& operator=(const IntList&) = delete;
  ~IntList() { lufree(items); }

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
      int32_t* grown = nullptr;
      try {
        grown = static_cast<int32_t*>(lumalloc(size_t(cap) * sizeof(int32_t)));
      } catch (...) {
        grown = nullptr;
      }
      if (!grown) return false;
      if (items && count > 0) std::memcpy(grown, items, size_t(count) * sizeof(int32_t));
      lufree(items);
      items = grown;
      capacity = int32_t(cap);
    }
    count = n;
    return true;
  }

  bool append(int32_t id) {
    if (count == INT32_MAX || !setCount(count + 1)) return false;
    items[count - 1] = id;
    return true;
  }

  int32_t count = 0;
  int32_t step = 100;
  int32_t capacity = 0;
  int32_t* items = nullptr;
};
