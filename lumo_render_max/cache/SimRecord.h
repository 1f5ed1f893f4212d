// The 392-byte record of simulation values that cache files store whole; a few header records
// and frame blending write single members of it. Kept as bytes because it is a file record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct alignas(8) SimRecord {
  static constexpr size_t Size = 392;
  // Byte positions of the members that the system reads or writes.
  static constexpr size_t TimeAt = 8;         // double: simulation time in seconds
  static constexpr size_t SecondValueAt = 16; // double: second value of the time record
  static constexpr size_t OrderAt = 348;      // int32: tells the order of two frames
  static constexpr size_t BlendValueAt = 352; // double: blended with the times
  static constexpr size_t TailAt = 384;       // 8 bytes: last value of the transforms record

  uint8_t bytes[Size] = {};

  template <class T>
  T get(size_t at) const {
    static_assert(sizeof(T) <= Size, "member fits");
    T v;
    std::memcpy(&v, bytes + at, sizeof v);
    return v;
  }
  template <class T>
  void set(size_t at, const T& v) {
    std::memcpy(bytes + at, &v, sizeof v);
  }
  void clear() { std::memset(bytes, 0, Size); }
};
static_assert(sizeof(SimRecord) == 392, "the record is stored whole in cache files");
