// The mixing steps of Bob Jenkins' lookup3 hash, shared by its word form (the tracking map's
// hashword) and its byte form (the cache file lock set's hashlittle).
#pragma once
#include <cstdint>

namespace LumoUtils {

inline uint32_t lookup3Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// Mixes the three state words after each full block of three words.
inline void lookup3Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c; a ^= lookup3Rot(c, 4);  c += b;
  b -= a; b ^= lookup3Rot(a, 6);  a += c;
  c -= b; c ^= lookup3Rot(b, 8);  b += a;
  a -= c; a ^= lookup3Rot(c, 16); c += b;
  b -= a; b ^= lookup3Rot(a, 19); a += c;
  c -= b; c ^= lookup3Rot(b, 4);  b += a;
}

// The final mix after the last, partial or full, block; c is the hash.
inline void lookup3Final(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= lookup3Rot(b, 14);
  a ^= c; a -= lookup3Rot(c, 11);
  b ^= a; b -= lookup3Rot(a, 25);
  c ^= b; c -= lookup3Rot(b, 16);
  a ^= c; a -= lookup3Rot(c, 4);
  b ^= a; b -= lookup3Rot(a, 14);
  c ^= b; c -= lookup3Rot(b, 24);
}

}  // namespace LumoUtils
