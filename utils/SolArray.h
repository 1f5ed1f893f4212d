// SolArray: the growable array of the utility library. Storage comes from the build's allocator
// (sol_alloc.h); items move bitwise when storage grows, so every item type must stay valid when
// relocated that way. No locking: an array that threads change needs its owner's lock.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include "Log.h"
#include "sol_alloc.h"

namespace SOLUtils {

template <class T, class Index, int F>
class SolArrayBase {};

// Flag 0: storage from lumalloc (the storage the library's nothrow array new hands out), new
// items default-constructed in place. Flag 1: zero-filled storage from lucalloc, plain data only.
// Both kinds are released with lufree.
template <class T, class Index = int, int Flag = 0, int Fourth = 1>
class SolArray : public SolArrayBase<T, Index, 1> {
  static_assert(std::is_integral_v<Index>, "Index is an integer type");
  static_assert(Flag == 0 || Flag == 1, "Flag is the storage kind, 0 or 1");
  static_assert(Flag == 0 || std::is_trivially_copyable_v<T>, "Flag 1 holds plain data only");

 public:
  using Signed = std::make_signed_t<Index>;

  T* items = nullptr;
  Index count = 0;
  Index max = 0;
  Index growDiv = 4;

  SolArray() = default;

  // An exact copy of the source's items; empty when the storage cannot be had.
  SolArray(const SolArray& other) : SolArrayBase<T, Index, 1>() { copyFrom(other); }

  SolArray& operator=(const SolArray& other) {
    if (this != &other) copyFrom(other);
    return *this;
  }

  virtual ~SolArray() { clearAndFree(); }

  // True when a must stand after b. Sorting and find go through it.
  virtual bool compare(const T& a, const T& b) const {
    (void)a;
    (void)b;
    return false;
  }

  // Makes room for n items (n + max(8, n / growDiv) unless exact). On failure (no memory, or
  // a capacity or byte count out of range) the array ends empty without storage, n becomes 0
  // and the result is false.
  bool grow(Index& n, bool exact = false) {
    if (isNegative(n) || (n == 0 && exact)) return true;  // nothing to make room for
    const uint64_t want = uint64_t(n);
    uint64_t extra = 0;
    if (!exact) {
      extra = growDiv > 0 ? uint64_t(n / growDiv) : 0;
      if (extra < 8) extra = 8;
    }
    uint64_t newMax = 0;
    size_t bytes = 0;
    if (__builtin_add_overflow(want, extra, &newMax) ||
        newMax > uint64_t(std::numeric_limits<Index>::max()) ||
        __builtin_mul_overflow(size_t(newMax), sizeof(T), &bytes)) {
      failGrowth();
      n = 0;
      return false;
    }
    if (uint64_t(max) >= newMax) return true;
    T* block = allocItems(bytes);
    if (!block) {
      failGrowth();
      n = 0;
      return false;
    }
    if (items && count > 0)
      std::memcpy(static_cast<void*>(block), static_cast<const void*>(items), size_t(count) * sizeof(T));
    freeItems(items);
    items = block;
    max = Index(newMax);
    return true;
  }

  // Raw storage of this array's kind, or null.
  static T* allocItems(size_t bytes) {
    try {
      if constexpr (Flag == 0) {
        return static_cast<T*>(lumalloc(bytes));
      } else {
        // Only the pointer tells failure: errno may hold ENOMEM from inside a call that succeeded.
        errno = 0;
        return static_cast<T*>(lucalloc(bytes, 1));
      }
    } catch (...) {
      return nullptr;
    }
  }

  // Changes the number of items. Storage only grows. New items copy *fill when given, else are
  // default-constructed. A failed growth empties the array and gives false.
  bool setSize(Index newsz, const T* fill = nullptr, bool exact = false) {
    if (isNegative(newsz)) {
      logMessage("[ERROR] SolArray setSize() with a negative newsz!\n");
      return false;
    }
    if (newsz < count) {
      destroyItemsFrom(newsz);
      count = newsz;
      return true;
    }
    if (newsz == count) return true;
    if (newsz > max) {
      if (fill && fill >= items && fill < items + max) {
        // The fill value lives in the storage that the growth frees.
        if constexpr (std::is_copy_constructible_v<T>) {
          T keep(*fill);
          return setSize(newsz, &keep, exact);
        } else {
          fill = nullptr;
        }
      }
      if (!grow(newsz, exact)) return false;
    }
    // Plain items without a fill value keep what the storage holds: no loop to run.
    if (fill || !std::is_trivially_default_constructible_v<T>)
      for (Index i = count; i < newsz; ++i) constructItem(items + i, fill);
    count = newsz;
    return true;
  }

  // Appends one item: grows to count + 1 (not exact) when full. A failed growth empties the array.
  bool appendItem(const T& item) {
    if (count >= max) {
      if (&item >= items && &item < items + max) {
        T keep(item);
        return appendItem(keep);
      }
      if (count == std::numeric_limits<Index>::max()) {  // no room in the index range
        failGrowth();
        return false;
      }
      Index n = Index(count + 1);
      if (!grow(n, false)) return false;
    }
    ::new (static_cast<void*>(items + count)) T(item);
    ++count;
    return true;
  }

  // Removes n items at index. With keepOrder the tail moves down; otherwise as many items as
  // are needed, taken from the end, fill the gap. Out-of-range parts are ignored. No item is
  // destroyed (plain records only).
  void remove(Index index, Index n, bool keepOrder, bool viaSetSize = false) {
    if (n <= 0 || isNegative(index) || index >= count) return;
    if (n > count - index) n = count - index;
    const Index tail = count - index - n;
    if (keepOrder) {
      for (Index i = index; i < index + tail; ++i) items[i] = items[i + n];
    } else {
      const Index k = n < tail ? n : tail;
      for (Index i = 0; i < k; ++i) items[index + i] = items[count - k + i];
    }
    if (viaSetSize)
      setSize(count - n, nullptr, true);
    else
      count -= n;
  }

  // Appends the other array's items, by one block copy when bitwise.
  bool append(const SolArray& other, bool bitwise) {
    if (other.count <= 0) return true;
    const Index n = other.count;
    const Index old = count;
    if (n > std::numeric_limits<Index>::max() - old) {
      failGrowth();
      return false;
    }
    if (!setSize(Index(old + n), nullptr, false)) return false;
    if (bitwise)
      std::memcpy(static_cast<void*>(items + old), static_cast<const void*>(other.items), size_t(n) * sizeof(T));
    else
      for (Index i = 0; i < n; ++i) items[old + i] = other.items[i];
    return true;
  }

  // Merge sort of [start, start + n) through compare; n = 0 means up to the end. Runs below 7
  // items are sorted by exchange (not stable); the merge keeps equal items in order. Without
  // scratch storage the array stays as it was and a line is logged.
  void sort(Index start = 0, Index n = 0, T* scratch = nullptr) {
    if (isNegative(start) || start >= count) return;
    if (n <= 0 || n > count - start) n = count - start;
    if (n < 2) return;
    if (n < 7) {
      exchangeSort(items + start, size_t(n));
      return;
    }
    T* tmp = scratch ? scratch : allocItems(size_t(n) * sizeof(T));
    if (!tmp) {
      logMessage("[ERROR] SolArray sort() failed to allocate %.0f items!\n", double(n));
      return;
    }
    mergeSort(items + start, size_t(n), tmp);
    if (!scratch) freeItems(tmp);
  }

  // Binary search of an array sorted by compare. With exact: the index of an equal item or -1.
  // Without: the index after which the value would be inserted (-1 before the first item).
  Signed find(const T& value, bool exact) const {
    if (count <= 0) return -1;
    if (compare(items[0], value)) return exact && items[0] == value ? 0 : -1;
    const Signed last = Signed(count) - 1;
    if (compare(value, items[last])) {
      if (!exact) return last;
      return items[last] == value ? last : -1;
    }
    Signed lo = 0, hi = last;
    while (hi - lo >= 2) {
      const Signed mid = lo + (hi - lo) / 2;
      if (items[mid] == value) return mid;
      if (compare(value, items[mid]))
        lo = mid;
      else
        hi = mid;
    }
    if (!exact) return lo;
    if (items[lo] == value) return lo;
    if (items[hi] == value) return hi;
    return -1;
  }

  // Destroys the items from i to the end; count is not changed.
  void destroyItemsFrom(Index i) {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (Index k = isNegative(i) ? 0 : i; k < count; ++k) items[k].~T();
    } else {
      (void)i;
    }
  }

  // Destroys every item and frees the storage.
  void clearAndFree() {
    destroyItemsFrom(0);
    count = 0;
    freeItems(items);
    items = nullptr;
    max = 0;
  }

  // Assigns *value to the items [from, to) within the array; nothing for null or from >= to.
  void fillItems(Index from, Index to, const T* value) {
    if (!value) return;
    if (isNegative(from)) from = 0;
    if (to > count) to = count;
    if (from >= to) return;
    if (value >= items + from && value < items + to) {
      T keep(*value);
      for (Index i = from; i < to; ++i) items[i] = keep;
    } else {
      for (Index i = from; i < to; ++i) items[i] = *value;
    }
  }

  T& operator[](Index i) { return items[i]; }
  const T& operator[](Index i) const { return items[i]; }

 private:
  static constexpr bool isNegative(Index v) {
    if constexpr (std::is_signed_v<Index>)
      return v < 0;
    else
      return (void)v, false;
  }

  static void freeItems(T* p) {
    if (p) lufree(p);
  }

  // A failed growth: the old items are destroyed and their storage freed.
  void failGrowth() { clearAndFree(); }

  static void constructItem(T* at, const T* fill) {
    if constexpr (std::is_copy_constructible_v<T>) {
      if (fill) {
        ::new (static_cast<void*>(at)) T(*fill);
        return;
      }
    }
    ::new (static_cast<void*>(at)) T;
  }

  static void swapBits(T& a, T& b) {
    alignas(T) unsigned char t[sizeof(T)];
    std::memcpy(t, static_cast<const void*>(&a), sizeof(T));
    std::memcpy(static_cast<void*>(&a), static_cast<const void*>(&b), sizeof(T));
    std::memcpy(static_cast<void*>(&b), t, sizeof(T));
  }

  void exchangeSort(T* a, size_t n) const {
    for (size_t i = 0; i + 1 < n; ++i)
      for (size_t j = i + 1; j < n; ++j)
        if (compare(a[i], a[j])) swapBits(a[i], a[j]);
  }

  // Sorts a[0, n) using tmp[0, n) as merge storage; items move bitwise.
  void mergeSort(T* a, size_t n, T* tmp) const {
    if (n < 7) {
      exchangeSort(a, n);
      return;
    }
    const size_t h = n / 2;
    mergeSort(a, h, tmp);
    mergeSort(a + h, n - h, tmp + h);
    size_t i = 0, j = h, o = 0;
    while (i < h && j < n) {
      const size_t from = compare(a[i], a[j]) ? j++ : i++;
      std::memcpy(static_cast<void*>(tmp + o++), static_cast<const void*>(a + from), sizeof(T));
    }
    if (i < h) std::memcpy(static_cast<void*>(tmp + o), static_cast<const void*>(a + i), (h - i) * sizeof(T));
    if (j < n) std::memcpy(static_cast<void*>(tmp + o), static_cast<const void*>(a + j), (n - j) * sizeof(T));
    std::memcpy(static_cast<void*>(a), static_cast<const void*>(tmp), n * sizeof(T));
  }

  void copyFrom(const SolArray& other) {
    const Index n = other.count;
    if (!setSize(n, nullptr, true)) return;
    for (Index i = 0; i < n; ++i) items[i] = other.items[i];
  }
};

}  // namespace SOLUtils
