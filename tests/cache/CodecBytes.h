// Byte and bit assembly for hand-made codec streams in tests (independent of the host writer).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace codectest {
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint32_t v) { b.push_back((uint8_t)v); return *this; }
  Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Bytes& i32(int64_t v) { return u16((uint32_t)v).u16((uint32_t)v >> 16); }
  Bytes& f32(float f) { uint32_t u; std::memcpy(&u, &f, 4); return i32(u); }
  Bytes& raw(const std::vector<uint8_t>& more) { b.insert(b.end(), more.begin(), more.end()); return *this; }
  size_t size() const { return b.size(); }
};

// '0'/'1' text (spaces ignored) packed first character first, least significant bit first.
inline std::vector<uint8_t> bits(const std::string& text) {
  std::vector<uint8_t> out;
  int pos = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if (pos % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= (uint8_t)(1u << (pos % 8));
    ++pos;
  }
  return out;
}
// A k-bit field in reading order.
inline std::string field(uint32_t v, int k) {
  std::string s;
  for (int j = 0; j < k; ++j) s += ((v >> j) & 1) ? '1' : '0';
  return s + " ";
}
inline std::string rawHeader(int width, int32_t base) { return field(width, 8) + field((uint32_t)base, 32); }
inline std::string prefixHeader(int32_t count, int32_t base, int ww, int vw) {
  return field(0, 8) + field((uint32_t)count, 32) + field((uint32_t)base, 32) + field(ww, 6) + field(vw, 6);
}
// A one-entry prefix table: every value is `value` and reads no bits.
inline std::string constantSymbols(int32_t value) { return prefixHeader(1, value, 0, 0) + "0"; }
}  // namespace codectest
