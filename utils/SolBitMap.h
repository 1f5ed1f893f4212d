// SolBitMap: a bit set whose bits several threads may set and clear at once, serialised per
// 32-bit word by one spin lock per word.
// Thread contract: setBit/clearBit from any threads at once; the rest after the writers finish.
#pragma once
#include <cstdint>
#include <lumo/InterlockedCounter.h>
#include "SolArray.h"

namespace SOLUtils {

struct SolBitMap {
  int64_t bitCount = 0;
  SolArray<int, int64_t> words;                                // bit i: bit i & 31 of word i >> 5
  SolArray<LumoUtils::InterlockedCounter, int64_t> locks;      // one per word

  // Sizes the map for n bits, all clear. False (and an empty map) when storage is missing.
  bool init(int64_t n) {
    free();
    if (n < 0) return false;
    const int64_t nw = n / 32 + 1;
    if (!words.setSize(nw, nullptr, true)) return free(), false;
    for (int64_t w = 0; w < nw; ++w) words.items[w] = 0;
    if (!locks.setSize(nw, nullptr, true)) return free(), false;
    bitCount = n;
    return true;
  }

  void setBit(int64_t i) {
    if (!inRange(i)) return;
    LumoUtils::InterlockedCounter& lock = locks.items[i >> 5];
    while (lock.exchange(1) != 0) {
    }
    words.items[i >> 5] |= int(1u << (i & 31));
    lock.exchange(0);
  }

  void clearBit(int64_t i) {
    if (!inRange(i)) return;
    LumoUtils::InterlockedCounter& lock = locks.items[i >> 5];
    while (lock.exchange(1) != 0) {
    }
    words.items[i >> 5] &= ~int(1u << (i & 31));
    lock.exchange(0);
  }

  // Sets or clears bit i in one hold of the word's lock.
  void assignBit(int64_t i, bool value) {
    if (!inRange(i)) return;
    LumoUtils::InterlockedCounter& lock = locks.items[i >> 5];
    while (lock.exchange(1) != 0) {
    }
    const int bit = int(1u << (i & 31));
    if (value)
      words.items[i >> 5] |= bit;
    else
      words.items[i >> 5] &= ~bit;
    lock.exchange(0);
  }

  // For a map that one thread alone writes.
  void setBitUnlocked(int64_t i) {
    if (inRange(i)) words.items[i >> 5] |= int(1u << (i & 31));
  }

  bool testBit(int64_t i) const { return inRange(i) && (words.items[i >> 5] >> (i & 31) & 1) != 0; }

  // True when any of the first bitCount bits is set.
  bool any() const {
    if (bitCount <= 0) return false;
    const int64_t last = bitCount >> 5;
    for (int64_t w = 0; w < last; ++w)
      if (words.items[w] != 0) return true;
    for (int64_t b = 0; b < (bitCount & 31); ++b)
      if (words.items[last] >> b & 1) return true;
    return false;
  }

  void free() {
    bitCount = 0;
    words.clearAndFree();
    locks.clearAndFree();
  }

 private:
  bool inRange(int64_t i) const { return i >= 0 && i < bitCount; }
};

}  // namespace SOLUtils
