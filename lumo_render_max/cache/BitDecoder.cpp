// Bit stream header reading and the weight-balanced prefix tree of BitDecoder.
#include "cache/BitDecoder.h"
#include "Log.h"
#include "SolAlloc.h"

namespace {
// Reads a stream header and prepares the decoder for one of two modes. A non-zero first field is
// the width of raw fields; zero announces a table of weighted values, from which buildTree makes a
// prefix code. InitDecoder leaves the cursor on the first symbol, after which buildLookup may be
// called to speed up decodeSymbol. The decoder owns its tables, and InitDecoder frees old ones
// first, so a decoder can be reused.
const char* const kBadHeader = "[ERROR] Invalid bit stream header during cache decompression!\n";

template <class T>
T* allocTable(int64_t count) {
  T* p = nullptr;
  SOLUtils::newArray(p, (uint64_t)count);
  return p;
}
}  // namespace

void BitDecoder::freeTables() {
  delete[] srt;
  delete[] tree;
  delete[] lookup;
  // Null pointers make a second call harmless, and a null tree is what makes decodeSymbol read raw
  // fields.
  srt = nullptr;
  tree = nullptr;
  lookup = nullptr;
  lookupBits = 0;
  nextNode = 0;
  depth = 0;
}

int BitDecoder::buildTree(int32_t count, uint64_t total) {
  // Depth-first with an explicit stack: left subtrees first, then the second child, in the
  // node order a recursive build would use.
  struct Task {
    int32_t first, count;
    Node* node;
    uint64_t total;
    int32_t depth;
  };
  // Waiting tasks cover disjoint, non-empty ranges of srt, so there are never more than count of
  // them.
  Task* stack = allocTable<Task>(count);
  if (!stack) return 3;
  // A tree with count leaves, whose inner nodes all have two children, needs 2 * count - 1 nodes.
  const int32_t nodeMax = 2 * count;
  int32_t top = 0;
  nextNode = 1;
  depth = 0;
  stack[top++] = Task{0, count, &tree[0], total, 0};
  bool ok = true;
  while (ok && top > 0) {
    Task t = stack[--top];
    while (t.count != 1) {
      uint64_t half = t.total / 2, cum = 0, prev = 0;
      int32_t split = t.count;
      for (int32_t i = 0; i < t.count; ++i) {
        prev = cum;
        cum += (uint32_t)srt[t.first + i].weight;
        if (cum >= half) {
          // Cuts on whichever side of entry i lies nearer to half. Weights 5, 3, 2 (half 5) split
          // after the 5; weights 1, 1, 8 reach 10 at the last entry, 5 over against 3 under, so
          // the cut goes before the 8.
          if (cum - half > half - prev) {
            split = i;
            cum = prev;
          } else {
            split = i + 1;
          }
          break;
        }
      }
      // An empty side would never shrink to one entry. Weights 1, 0 give split 0, and weights 0,
      // 10 give split 2 of 2.
      if (split <= 0 || split >= t.count || nextNode + 2 > nodeMax) {
        ok = false;
        break;
      }
      Node* left = &tree[nextNode++];
      Node* right = &tree[nextNode++];
      t.node->value = 0;
      t.node->child[0] = left;
      t.node->child[1] = right;
      // The second child waits below the left subtree.
      stack[top++] = Task{t.first + split, t.count - split, right, t.total - cum, t.depth + 1};
      t = Task{t.first, split, left, cum, t.depth + 1};
    }
    if (!ok) break;
    if (t.depth > depth) depth = t.depth;
    t.node->value = srt[t.first].value;
    t.node->child[0] = t.node->child[1] = nullptr;
  }
  delete[] stack;
  return ok ? 0 : 2;
}

bool BitDecoder::buildLookup() {
  // Depth 0 means a single symbol, whose code takes no bits.
  if (!tree || depth == 0) return false;
  const int bits = depth < 12 ? depth : 12;
  Lookup* table = nullptr;
  if (!SOLUtils::newArray(table, uint64_t(1) << bits)) return false;
  // The first stream bit is bit 0 of p. If code 0 is a leaf and bits is 2, then p = 0 and p = 2
  // both hold it with length 1.
  for (uint32_t p = 0; p < (1u << bits); ++p) {
    const Node* node = tree;
    int used = 0;
    while (node->child[0] && used < bits) node = node->child[(p >> used++) & 1];
    table[p] = node->child[0] ? Lookup{node, 0, used} : Lookup{nullptr, node->value, used};
  }
  delete[] lookup;
  lookup = table;
  lookupBits = bits;
  return true;
}

int InitDecoder(BitDecoder& d, const uint8_t* input, const uint8_t* end) {
  d.freeTables();
  d.cursor = input;
  d.end = end;
  d.bitPos = 0;
  d.overrun = false;
  int w = d.readBits(8);
  int32_t v = d.readBits(32);
  if (d.overrun || w > 32) {
    logMessage("%s", kBadHeader);
    return 2;
  }
  if (w != 0) {
    d.width = w;
    d.base = v;
    return 0;
  }
  const int32_t count = v;
  d.width = count;
  d.base = d.readBits(32);
  const int ww = d.readBits(6);
  const int vw = d.readBits(6);
  // Every entry takes at least a flag bit and its value.
  if (d.overrun || ww > 32 || vw > 32 || count <= 0 || count > d.bitsLeft() / (1 + vw)) {
    logMessage("%s", kBadHeader);
    return 2;
  }
  // The check above ties count to the input size: with 100 bits left and vw = 4, at most 20
  // entries pass.
  d.srt = allocTable<BitDecoder::Entry>(count);
  if (!d.srt) {
    logMessage("Encode InitDecoder srt failed!\n");
    return 3;
  }
  d.tree = allocTable<BitDecoder::Node>(2 * (int64_t)count);
  if (!d.tree) {
    logMessage("Encode InitDecoder tree failed!\n");
    d.freeTables();
    return 3;
  }
  uint64_t total = 0;
  int32_t weight = 0;
  for (int32_t i = 0; i < count; ++i) {
    // A clear flag repeats the previous weight, so runs of equal weights cost one bit each.
    if (d.readBit()) weight = d.readBits(ww);
    d.srt[i].weight = weight;
    d.srt[i].value = d.readBits(vw);
    total += (uint32_t)weight;
  }
  // One overrun check is enough, since reads past the end return 0 and count bounds the loop.
  int rc = d.overrun ? 2 : d.buildTree(count, total);
  if (rc != 0) {
    logMessage("%s", rc == 3 ? "Encode InitDecoder tree failed!\n" : kBadHeader);
    d.freeTables();
  }
  return rc;
}
