// Stream layout, block bodies, delta passes and dequantisation of SGCompressor<1> and <3>.
// Built with -ffp-contract=off: dequantisation rounds the product and the sum separately.
#include "cache/SGCompressor.h"
#include <algorithm>
#include <climits>
#include <cstring>
#include "Log.h"
#include "cache/BitDecoder.h"
#include "sol_alloc.h"

namespace {
// Turns a compressed stream back into floats. decompress reads the marker: one form hands the
// whole rest to decodeBlock on the calling thread, the other two carry offset tables that are
// checked and turned into zones before the jobs start. From a zone the path leads through
// decodeBody and, for quantised data, decodeQuantised, which decodes integers, undoes the deltas
// and scales to floats. The jobs share the zone list and two atomics, while each has its own work
// array. initThreads must run before the work arrays are sized, since threadCount sets their
// number.
const char* const kOffsetsMsg =
    "[ERROR] Decompression aborted, because not all compression offsets are within the limits of "
    "input/output buffers! \n";
const char* const kAllocMsg = "[ERROR] Can't allocate %d MB for decompression\n";
const char* const kRawMsg =
    "[ERROR] Not enough disk space in output buffer, while decompressing non-constant data "
    "blocks, written with maximum storage quality!";
const char* const kConstMsg =
    "[ERROR] Not enough disk space in output buffer, while decompressing constant value data "
    "blocks!";
const char* const kQuantMsg =
    "[ERROR] Not enough disk space in output buffer, while decompressing non-constant data "
    "blocks, written with less than maximum storage quality!";

// Serves twice: as the marker of a stream that is one block, and as the marker in front of each
// block of a stream with tables.
const uint16_t kSingleBlock = 0xFC01;
// Starting room of a work array; decodeQuantised sizes the array again for the block at hand.
const int64_t kInitialWorkValues = 100000;

// Built from single bytes, so the address needs no alignment and the order is little-endian: bytes
// 01 FC give 0xFC01.
uint16_t readU16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
int32_t readI32(const uint8_t* p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// Reads size bytes of the block into dst when they lie within its limit.
bool take(void* dst, size_t size, const uint8_t*& cursor, int64_t& consumed, int64_t limit) {
  // Subtracting on the right avoids an overflow in consumed + size. A refused read moves nothing,
  // and an accepted one moves cursor and consumed together, so cursor + (limit - consumed) stays
  // the block's end.
  if ((int64_t)size > limit - consumed) return false;
  if (size) std::memcpy(dst, cursor, size);
  cursor += size;
  consumed += (int64_t)size;
  return true;
}

int megabytes(int64_t n) {
  int64_t mb = n / 1048576;
  // The clamp keeps the quotient within the int that the %d of the message expects.
  return mb < INT_MIN ? INT_MIN : mb > INT_MAX ? INT_MAX : (int)mb;
}

// Adds as unsigned because signed overflow is undefined in C++; sums wrap modulo 2^32 instead.
inline int32_t wrapAdd(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }

// Pass k starts at index k and leaves the values before it alone, so the passes must run from the
// highest down. With 2 passes, 5 2 1 0 becomes 5 2 3 3 after k = 2 and 5 7 10 13 after k = 1.
void undoDeltas1(int32_t* v, int64_t n, int passes) {
  for (int k = passes; k >= 1; --k)
    for (int64_t j = k; j < n; ++j) v[j] = wrapAdd(v[j], v[j - 1]);
}

// Lines are independent, so each axis is walked in memory order; within a line j increases.
void undoDeltas3(int32_t* v, int64_t nx, int64_t ny, int64_t nz, int passes) {
  const int64_t sy = nx, sz = nx * ny;
  for (int k = passes; k >= 1; --k) {
    for (int64_t z = 0; z < nz; ++z)
      for (int64_t y = 0; y < ny; ++y) {
        int32_t* line = v + y * sy + z * sz;
        for (int64_t j = k; j < nx; ++j) line[j] = wrapAdd(line[j], line[j - 1]);
      }
    for (int64_t z = 0; z < nz; ++z)
      for (int64_t j = k; j < ny; ++j) {
        // Adds a whole row at once. The previous row is already restored for this pass because j
        // increases.
        int32_t* cur = v + j * sy + z * sz;
        const int32_t* prev = cur - sy;
        for (int64_t x = 0; x < nx; ++x) cur[x] = wrapAdd(cur[x], prev[x]);
      }
    for (int64_t j = k; j < nz; ++j) {
      int32_t* cur = v + j * sz;
      const int32_t* prev = cur - sz;
      for (int64_t i = 0; i < sz; ++i) cur[i] = wrapAdd(cur[i], prev[i]);
    }
  }
}

void dequantise(const int32_t* v, int64_t n, float scale, float offset, float* out) {
  // One reciprocal serves all values: scale 4 and offset 1 turn 10 into 10 * 0.25 + 1 = 3.5.
  // Dividing by scale instead could round differently.
  const float r = 1.0f / scale;
  for (int64_t i = 0; i < n; ++i) {
    float p = (float)v[i] * r;
    out[i] = p + offset;
  }
}
}  // namespace

int DecodeAndExpand(BitDecoder& d, int32_t* values, int64_t n, int32_t blockBase) {
  // The lookup table pays for itself only over many symbols.
  if (n >= 2048 && !d.lookup) d.buildLookup();
  int64_t i = 0;
  while (i < n) {
    int32_t s = d.decodeSymbol();
    // Must be tested before s is used, since a symbol read past the end carries no data.
    if (d.overrun) {
      logMessage("[ERROR] Compressed block data run past the block's end during cache decompression!\n");
      return 2;
    }
    if (s >= 0) {
      // The base is added to literal symbols alone; repeats copy a value that already includes it.
      // With base 10, the symbols 4, -2, 1 give 14 14 14 11.
      values[i++] = wrapAdd(s, blockBase);
      continue;
    }
    if (i == 0) {
      logMessage("[ERROR] A block starts with a repeat during cache decompression!\n");
      return 2;
    }
    // Widened before the negation, because -INT32_MIN does not fit in 32 bits.
    const int64_t run = -(int64_t)s;
    const int32_t last = values[i - 1];
    // A run that is too long is cut at n and still counts as success, unlike the two errors above.
    if (run > n - i) {
      while (i < n) values[i++] = last;
      logMessage("DecodeAndExpand - constant sequence longer than expected\n");
      return 0;
    }
    for (int64_t e = i + run; i < e; ++i) values[i] = last;
  }
  return 0;
}

template <int N>
SGCompressor<N>::SGCompressor() = default;

template <int N>
SGCompressor<N>::~SGCompressor() = default;

// Makes one array per job, so that jobs never share a scratch buffer. After a failure some rows
// may already be allocated; the callers free them with releaseWork.
template <int N>
bool SGCompressor<N>::sizeWorkArrays(int count) {
  work.clearAndFree();
  if (!work.setSize(count, nullptr, true)) return false;
  for (int j = 0; j < count; ++j)
    if (!work[j].setSize(kInitialWorkValues, nullptr, true)) return false;
  return true;
}

template <int N>
void SGCompressor<N>::releaseWork() {
  work.clearAndFree();
  zones.clearAndFree();
  // Decoders live as long as their frames; idle jobs would keep pool threads asleep meanwhile.
  if (jobs) detachFromThreadManager();
}

template <int N>
int SGCompressor<N>::decodeBlock(Zone& zone, int row) {
  int64_t written = 0;
  int rc = decodeBody(zone, row, written);
  // A body that fails leaves written at 0, so the block's whole range becomes zeros instead of
  // partial data. With no capacity the memset is skipped, which also covers a null output.
  if (written < zone.capacity)
    std::memset(zone.output + written, 0, (size_t)(zone.capacity - written) * sizeof(float));
  return rc;
}

template <int N>
int SGCompressor<N>::decodeBody(Zone& z, int row, int64_t& written) {
  // If the block is empty the read is refused and 0xFF remains, which falls through to the invalid
  // mode error at the end.
  uint8_t mode = 0xFF;
  take(&mode, 1, z.cursor, z.consumed, z.limit);
  if (mode == 2) return decodeQuantised(z, row, written);
  if (mode == 0) {
    int32_t n = 0;
    // The count is checked against both the output room and the remaining input, in 64 bits,
    // before anything is copied. The copy below therefore cannot be refused.
    if (!take(&n, 4, z.cursor, z.consumed, z.limit) || n < 0 || n > z.capacity ||
        (int64_t)n * 4 > z.limit - z.consumed) {
      logMessage("%s", kRawMsg);
      return 2;
    }
    take(z.output, (size_t)n * 4, z.cursor, z.consumed, z.limit);
    written = n;
    return 0;
  }
  if (mode == 1) {
    int32_t n = 0;
    float v = 0;
    // Mode, count and value take 9 bytes however many floats they stand for, so the output room is
    // the only bound on n.
    if (!take(&n, 4, z.cursor, z.consumed, z.limit) || !take(&v, 4, z.cursor, z.consumed, z.limit) ||
        n < 0 || n > z.capacity) {
      logMessage("%s", kConstMsg);
      return 2;
    }
    for (int32_t i = 0; i < n; ++i) z.output[i] = v;
    written = n;
    return 0;
  }
  logMessage("[ERROR] Invalid block compression mode detected during cache decompression!\n");
  return 2;
}

template <int N>
int SGCompressor<N>::decodeQuantised(Zone& z, int row, int64_t& written) {
  // With N = 1 just the first extent is read, and the other two stay 1.
  int32_t ext[3] = {0, 1, 1};
  float scale = 0, offset = 0;
  int32_t blockBase = 0;
  uint8_t passes = 0;
  bool ok = true;
  for (int a = 0; a < N; ++a) ok = ok && take(&ext[a], 4, z.cursor, z.consumed, z.limit);
  // The chain stops at the first field that does not fit. The whole header after the mode byte is
  // 17 bytes for N = 1 and 25 for N = 3.
  ok = ok && take(&scale, 4, z.cursor, z.consumed, z.limit) &&
       take(&offset, 4, z.cursor, z.consumed, z.limit) &&
       take(&blockBase, 4, z.cursor, z.consumed, z.limit) &&
       take(&passes, 1, z.cursor, z.consumed, z.limit);
  if (!ok) {
    logMessage(kAllocMsg, 0);
    return 3;
  }
  if (offset > 0.0f && offset < 1e-20f) offset = 0.0f;

  // n in 64 bits; a product beyond 64 bits saturates with its sign.
  int64_t n = ext[0];
  if (N == 3) {
    // Two 32-bit extents always fit a 64-bit product; only the third factor can overflow.
    int64_t xy = (int64_t)ext[0] * ext[1];
    if (__builtin_mul_overflow(xy, (int64_t)ext[2], &n))
      n = ((xy < 0) != (ext[2] < 0)) ? INT64_MIN : INT64_MAX;
  }
  if (n >= 0 && n > z.capacity) {
    logMessage("%s", kQuantMsg);
    return 2;
  }
  // Two negative extents can hide behind a valid product: -2 * -3 * 4 is 24. The delta passes use
  // the extents as strides and bounds, so each must be at least 1. Without passes they are not
  // used again.
  if (N == 3 && n >= 0 && passes > 0 && (ext[0] < 1 || ext[1] < 1 || ext[2] < 1)) {
    logMessage("[ERROR] Delta coded block without extent during cache decompression!\n");
    return 2;
  }
  SOLUtils::SolArray<int>& values = work[row];
  // A negative n is refused (and logged) by the array itself.
  if (n > INT_MAX || !values.setSize((int)std::max<int64_t>(n, INT_MIN))) {
    logMessage(kAllocMsg, megabytes(n));
    return 3;
  }

  BitDecoder d;
  int rc = InitDecoder(d, z.cursor, z.cursor + (z.limit - z.consumed));
  if (rc != 0) return rc;
  // The order is fixed: deltas were taken on integers, so they are undone before scaling. written
  // is set last, so any earlier return lets decodeBlock zero the range.
  rc = DecodeAndExpand(d, values.items, n, blockBase);
  if (rc != 0) return rc;
  if (N == 1)
    undoDeltas1(values.items, n, passes);
  else
    undoDeltas3(values.items, ext[0], ext[1], ext[2], passes);
  dequantise(values.items, n, scale, offset, z.output);
  written = n;
  return 0;
}

template <int N>
void SGCompressor<N>::doParallelJob(SOLUtils::Job* job) {
  // Matches the parameter that decompress gives to runJobs. The job index picks both the first
  // block and the row of the work array.
  if (job->param == 1) decodeBlocksOfJob(job->index, threadCount);
}

template <int N>
void SGCompressor<N>::decodeBlocksOfJob(int index, int jobCount) {
  // With 5 blocks and 2 jobs, job 0 takes 0, 2, 4 and job 1 takes 1, 3. The stride must equal the
  // number of jobs, or blocks would be skipped or decoded twice.
  for (int64_t b = index; b < zones.count; b += jobCount) {
    if (resultCode.load() != 0) return;
    int rc = decodeBlock(zones[b], index);
    if (rc != 0) {
      int64_t expected = 0;
      // Stores the code only while the result is still 0, so a later failure in another job does
      // not replace the first. The other jobs see it before their next block.
      resultCode.compare_exchange_strong(expected, rc);
      return;
    }
    decodedBlocks.fetch_add(1);
  }
}

template <int N>
int64_t SGCompressor<N>::decompress(const void* in, int64_t inputBytes, float* output,
                                    int64_t outputCapacity) {
  input = static_cast<const uint8_t*>(in);
  consumed = 0;
  if (!input || inputBytes < 2) {
    logMessage("[ERROR] Unknown compressor version!\n");
    return 2;
  }
  if (outputCapacity < 0 || (!output && outputCapacity > 0)) {
    logMessage("%s", kOffsetsMsg);
    return 2;
  }
  const uint16_t marker = readU16(input);
  consumed = 2;

  if (marker == kSingleBlock) {
    if (!sizeWorkArrays(1)) {
      releaseWork();
      return 3;
    }
    // The marker is already skipped, so consumed starts at 0 and limit leaves out those 2 bytes.
    // Zones built from the tables count the marker in both.
    Zone zone{input + 2, output, 0, inputBytes - 2, outputCapacity};
    int rc = decodeBlock(zone, 0);
    releaseWork();
    return rc;
  }
  if (marker != 0xFC02 && marker != 0xFC03) {
    logMessage("[ERROR] Unknown compressor version!\n");
    return 2;
  }

  if (inputBytes < 4) {
    logMessage("%s", kOffsetsMsg);
    return 2;
  }
  const int32_t blocks = readU16(input + 2);
  consumed = 4;
  // Both tables must fit before any entry is read. For 3 blocks the output offsets start at byte
  // 4, the input offsets at byte 16 and the bodies at byte 28.
  if (inputBytes - consumed < 8 * (int64_t)blocks) {
    logMessage("%s", kOffsetsMsg);
    return 2;
  }
  const uint8_t* outTable = input + consumed;
  const uint8_t* inTable = outTable + 4 * (int64_t)blocks;
  consumed += 8 * (int64_t)blocks;
  const uint8_t* body = input + consumed;
  const int64_t left = inputBytes - consumed;

  // Every block must hold its 2-byte marker; output ranges may be empty but never run backwards.
  if (!zones.setSize(blocks, nullptr, true)) return 3;
  bool valid = true;
  for (int32_t i = 0; i < blocks && valid; ++i) {
    int64_t inOff = readI32(inTable + 4 * i), outOff = readI32(outTable + 4 * i);
    // A block ends where the next one starts, and the last ends with the data. With 100 bytes left
    // and input offsets 0 and 40, the limits are 40 and 60. Output offsets count floats and work
    // the same way, so the jobs write to ranges that do not overlap.
    int64_t inNext = i + 1 < blocks ? readI32(inTable + 4 * (i + 1)) : left;
    int64_t outNext = i + 1 < blocks ? readI32(outTable + 4 * (i + 1)) : outputCapacity;
    valid = inOff >= 0 && inOff < left && outOff >= 0 && outOff < outputCapacity &&
            inNext - inOff >= 2 && outNext >= outOff;
    // Pointers only from checked offsets (output may be null with no capacity).
    if (valid) zones[i] = Zone{body + inOff, output + outOff, 0, inNext - inOff, outNext - outOff};
  }
  if (!valid) {
    releaseWork();
    logMessage("%s", kOffsetsMsg);
    return 2;
  }
  // Values before the first block belong to no block.
  int64_t lead = blocks ? readI32(outTable) : outputCapacity;
  // Together with the zeroing in decodeBlock this gives every output value a defined content.
  // Without blocks, lead is the whole capacity.
  if (lead > 0) std::memset(output, 0, (size_t)lead * sizeof(float));

  for (int32_t i = 0; i < blocks; ++i) {
    Zone& z = zones[i];
    uint16_t m = readU16(z.cursor);
    z.cursor += 2;
    z.consumed = 2;
    // A wrong marker is logged but does not stop the decoding; its 2 bytes are skipped all the
    // same.
    if (m != kSingleBlock)
      logMessage(
          "[ERROR] No legacy markers for single threaded compression detected, during cache "
          "decompression!\n");
  }
  if (blocks == 0) {
    releaseWork();
    return 0;
  }

  initThreads(-1, nullptr, nullptr);
  if (!sizeWorkArrays(threadCount)) {
    releaseWork();
    return 3;
  }
  // Cleared before any job starts, so no failure can be overwritten by the clearing.
  resultCode.store(0);
  decodedBlocks.store(0);
  runJobs(1, nullptr);
  int64_t rc = resultCode.load();
  // No failure but too few decoded blocks means that jobs did not run or did not finish, which
  // would otherwise look like success.
  if (rc == 0 && decodedBlocks.load() < blocks) rc = 1;
  releaseWork();
  return rc;
}

// The member templates are defined in this file and the header declares these two instances
// extern, so another N would need its own line here to link.
template class SGCompressor<1>;
template class SGCompressor<3>;
