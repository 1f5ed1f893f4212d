// The entropy-coded bit stream of the grid channel codec: w-bit raw fields or a weight-balanced
// prefix code. Separate from SGCompressor because the .kel reader decodes particle IDs with it.
// Thread contract: one decoder per thread; it only reads its input.
#pragma once
#include <cstdint>
#include <cstring>

struct BitDecoder {
  static uint64_t le64(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap64(v);
#else
    return v;
#endif
  }

  struct Entry {
    int32_t value;
    int32_t weight;  // read as an unsigned field of up to 32 bits
  };
  struct Node {
    int32_t value;
    Node* child[2];  // a leaf has no first child
  };
  // What the next lookupBits bits decode to: a leaf after length bits (node null), or the
  // inner node reached after all of them.
  struct Lookup {
    const Node* node;
    int32_t value;
    int32_t length;
  };

  int32_t width = 0;  // raw field width, or the symbol count in prefix coding
  int32_t base = 0;
  Entry* srt = nullptr;
  Node* tree = nullptr;
  int32_t nextNode = 0;
  int32_t depth = 0;  // longest code of tree
  Lookup* lookup = nullptr;
  int lookupBits = 0;
  const uint8_t* cursor = nullptr;
  int bitPos = 0;
  const uint8_t* end = nullptr;  // first byte the stream may not read
  bool overrun = false;          // a read wanted bits at or past end; it returned 0

  BitDecoder() = default;
  BitDecoder(const BitDecoder&) = delete;
  BitDecoder& operator=(const BitDecoder&) = delete;
  ~BitDecoder() { freeTables(); }

  // k bits (0 to 32), least significant bit first; bit j read becomes bit j of the result.
  inline int32_t readBits(int k);
  inline int readBit();
  // One symbol plus base (32-bit wrapping); check overrun afterwards.
  inline int32_t decodeSymbol();
  // Builds tree over srt[0, count): 0, 2 for a table whose split degenerates, 3 out of memory.
  int buildTree(int32_t count, uint64_t total);
  // Builds the lookup table that decodeSymbol uses while 8 bytes remain; decoding without it
  // gives the same symbols. False when it cannot be had (decoding still works).
  bool buildLookup();
  void freeTables();
  int64_t bitsLeft() const { return (int64_t)(end - cursor) * 8 - bitPos; }
};

// Reads the bit stream header at [input, end) and builds the tables.
// Returns 0, 2 (invalid header or table, logged) or 3 (out of memory, logged).
int InitDecoder(BitDecoder& decoder, const uint8_t* input, const uint8_t* end);

inline int BitDecoder::readBit() {
  if (cursor >= end) {
    overrun = true;
    return 0;
  }
  int b = (*cursor >> bitPos) & 1;
  if (++bitPos == 8) {
    bitPos = 0;
    ++cursor;
  }
  return b;
}

inline int32_t BitDecoder::readBits(int k) {
  if (end - cursor >= 8) {
    uint64_t w;
    std::memcpy(&w, cursor, 8);
    w = le64(w);
    uint64_t v = (w >> bitPos) & ((uint64_t(1) << k) - 1);
    bitPos += k;
    cursor += bitPos >> 3;
    bitPos &= 7;
    return (int32_t)(uint32_t)v;
  }
  if (bitsLeft() < k) {
    overrun = true;
    cursor = end;
    bitPos = 0;
    return 0;
  }
  uint32_t v = 0;
  for (int j = 0; j < k; ++j) v |= (uint32_t)readBit() << j;
  return (int32_t)v;
}

inline int32_t BitDecoder::decodeSymbol() {
  if (!tree) return (int32_t)((uint32_t)readBits(width) + (uint32_t)base);
  const Node* node = tree;
  if (lookup && end - cursor >= 8) {
    uint64_t w;
    std::memcpy(&w, cursor, 8);
    w = le64(w) >> bitPos;
    const Lookup& e = lookup[w & ((uint64_t(1) << lookupBits) - 1)];
    int used = e.length;
    if (e.node) {
      // Longer codes go on from the same window; at least 57 of its bits are valid.
      node = e.node;
      while (node->child[0] && used < 57) node = node->child[(w >> used++) & 1];
    }
    bitPos += used;
    cursor += bitPos >> 3;
    bitPos &= 7;
    if (!e.node) return (int32_t)((uint32_t)e.value + (uint32_t)base);
  }
  while (node->child[0]) node = node->child[readBit()];
  return (int32_t)((uint32_t)node->value + (uint32_t)base);
}
