// Tab: the 3ds Max SDK's growable table of plain values, indexed by int. An index outside the
// table throws MaxSDK::Util::TabOutOfRangeException.
// Thread contract: a table belongs to one thread at a time.
#pragma once
#include <algorithm>
#include <stdexcept>
#include <vector>

namespace MaxSDK {
namespace Util {
class TabOutOfRangeException : public std::out_of_range {
 public:
  TabOutOfRangeException() : std::out_of_range("Invalid index passed into a Max SDK Tab::operator[]") {}
};
}  // namespace Util
}  // namespace MaxSDK

template <class T>
class Tab {
 public:
  int Count() const { return int(items.size()); }
  void ZeroCount() { items.clear(); }
  // Grows with default values or shrinks to n entries (n below 0 counts as 0); returns n.
  int SetCount(int n) {
    items.resize(size_t(std::max(n, 0)));
    return Count();
  }
  // Adds num entries from el at the end, with room for allocExtra more; returns the index of the
  // first one.
  int Append(int num, const T* el, int allocExtra = 0) {
    const int at = Count();
    if (num <= 0 || !el) return at;
    items.reserve(items.size() + size_t(num) + size_t(std::max(allocExtra, 0)));
    items.insert(items.end(), el, el + num);
    return at;
  }
  // Inserts num entries from el before index at (clamped to the table); returns where they went.
  int Insert(int at, int num, const T* el) {
    at = std::clamp(at, 0, Count());
    if (num > 0 && el) items.insert(items.begin() + at, el, el + num);
    return at;
  }
  // Removes up to num entries from start on (the part inside the table); returns the new count.
  int Delete(int start, int num) {
    const int from = std::clamp(start, 0, Count());
    const int to = num > 0 ? int(std::min<long long>((long long)start + num, Count())) : from;
    if (to > from) items.erase(items.begin() + from, items.begin() + to);
    return Count();
  }
  T& operator[](int i) { return items.at(checked(i)); }
  const T& operator[](int i) const { return items.at(checked(i)); }
  // The address of entry i, or null outside the table.
  T* Addr(int i) { return i >= 0 && i < Count() ? &items[size_t(i)] : nullptr; }

 private:
  size_t checked(int i) const {
    if (i < 0 || i >= Count()) throw MaxSDK::Util::TabOutOfRangeException();
    return size_t(i);
  }
  std::vector<T> items;
};
