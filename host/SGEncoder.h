// The simulator's writer of grid channel codec streams, for tests, fuzz seeds and the demo:
// bit streams (raw or prefix coded), block bodies of the three modes, single-block and
// directory streams, and a whole-channel encoder that quantises floats. The render side only
// decodes these streams; this writer can produce every form that decoder accepts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Appends bit fields least significant bit first.
class BitWriter {
 public:
  void writeBits(uint32_t value, int k);
  const std::vector<uint8_t>& bytes() const { return data; }

 private:
  std::vector<uint8_t> data;
  int bitPos = 0;  // bits used in the last byte, 0 when it is full or there is none
};

// One stored entry of a prefix table; value is the vw-bit field (symbol minus the table base).
struct PrefixEntry {
  uint32_t value;
  uint32_t weight;
};

struct PrefixTable {
  int32_t base = 0;
  int weightWidth = 0;  // ww, 0 to 63 as written (the decoder takes at most 32)
  int valueWidth = 0;   // vw
  std::vector<PrefixEntry> entries;
  // Write the weight flag for every entry even when the weight repeats.
  bool flagEveryWeight = false;
};

// The code of each entry of a table from the weight-balanced split, as '0'/'1' text in reading
// order; empty when the table has a degenerate split (the decoder refuses such tables).
std::vector<std::string> prefixCodes(const std::vector<PrefixEntry>& entries);

// Bit stream writers: header, then one field or code per symbol.
void writeRawStream(BitWriter& out, int width, int32_t base, const std::vector<int32_t>& symbols);
// False when a symbol has no entry or the table degenerates.
bool writePrefixStream(BitWriter& out, const PrefixTable& table, const std::vector<int32_t>& symbols);

enum class Coding { Raw, Prefix };
// The narrowest raw coding, or a prefix table of the distinct symbols weighted by count.
void chooseRaw(const std::vector<int32_t>& symbols, int& width, int32_t& base);
PrefixTable choosePrefix(const std::vector<int32_t>& symbols);
// Writes symbols with the chosen coding.
void writeBitStream(BitWriter& out, Coding coding, const std::vector<int32_t>& symbols);

// Delta coding that the decoder's passes undo (32-bit wrapping differences).
void applyDeltas1(std::vector<int32_t>& values, int passes);
void applyDeltas3(std::vector<int32_t>& values, int32_t nx, int32_t ny, int32_t nz, int passes);
// Symbols for values: value - blockBase, and runs of more than minRun equal values as one value
// followed by a repeat symbol.
std::vector<int32_t> toSymbols(const std::vector<int32_t>& values, int32_t blockBase, int minRun);

// Header of a quantised block; extents[1] and [2] are written only for N = 3.
struct QuantHeader {
  int32_t extents[3] = {0, 1, 1};
  float scale = 1;
  float offset = 0;
  int32_t blockBase = 0;
  uint8_t passes = 0;
};

// Block bodies, from the mode byte on.
std::vector<uint8_t> rawFloatBlock(const float* values, int32_t n);
std::vector<uint8_t> constantBlock(int32_t n, float value);
std::vector<uint8_t> quantisedBlock(int dims, const QuantHeader& header,
                                    const std::vector<uint8_t>& bitStream);

// Streams.
std::vector<uint8_t> singleBlockStream(const std::vector<uint8_t>& body);
struct StreamBlock {
  int32_t outputOffset = 0;
  std::vector<uint8_t> body;
  uint16_t marker = 0xFC01;
};
std::vector<uint8_t> directoryStream(const std::vector<StreamBlock>& blocks, uint16_t marker = 0xFC02);

struct EncodeOptions {
  int dims = 1;                // 1: flat blocks of blockValues; 3: slabs of resX x resY x slabZ
  int64_t blockValues = 65536;
  int32_t resX = 0, resY = 0, slabZ = 4;
  int passes = 1;              // fewer are used when the symbols would not fit in 31 bits
  Coding coding = Coding::Prefix;
  int quantBits = 16;          // quantisation steps 2^bits - 1 over each block's range (1 to 30)
  bool lossless = false;       // mode 0 blocks
  bool singleBlock = false;    // one 0xFC01 block
  uint16_t marker = 0xFC02;
  int minRun = 3;
};
// Encodes a channel: constant blocks as mode 1, others as options say.
std::vector<uint8_t> encodeChannel(const float* values, int64_t count, const EncodeOptions& options);
// A quantised block body of these values (offset = minimum, scale = steps per unit).
std::vector<uint8_t> encodeQuantisedBlock(const float* values, int dims, const int32_t extents[3],
                                          const EncodeOptions& options);

// A zlib (RFC 1950) stream of the bytes.
std::vector<uint8_t> zipBytes(const void* data, size_t size, int level = 6);

}  // namespace host
