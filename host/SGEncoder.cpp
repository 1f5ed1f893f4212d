// Writer of grid channel codec streams: bit fields, prefix codes, block bodies and streams.
#include "SGEncoder.h"
#include <zlib.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

namespace host {
namespace {
// Builds codec streams from the inside out. encodeChannel cuts a channel into blocks and gives
// each a constant, raw or quantised body; encodeQuantisedBlock turns floats into integers, takes
// differences, shortens runs and sends the resulting symbols through writeBitStream into a
// BitWriter. singleBlockStream or directoryStream then joins the finished bodies. Multi-byte
// fields go out low byte first on any machine, and symbol differences are taken unsigned so that
// overflow wraps.
void putBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}
void putU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back((uint8_t)v);
  out.push_back((uint8_t)(v >> 8));
}
void putI32(std::vector<uint8_t>& out, int32_t v) {
  uint32_t u = (uint32_t)v;
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(u >> (8 * i)));
}
void putF32(std::vector<uint8_t>& out, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  putI32(out, (int32_t)u);
}

// The number of bits needed to hold v: 0 for 0, 3 for 5. The k < 64 test comes first because
// shifting by 64 is undefined.
int bitsFor(uint64_t v) {
  int k = 0;
  while (k < 64 && (v >> k) != 0) ++k;
  return k;
}

// Weight-balanced split of entries [first, first + count) with the given total; codes get the
// path from the root. False on a degenerate split.
bool splitCodes(const std::vector<PrefixEntry>& e, size_t first, size_t count, uint64_t total,
                const std::string& prefix, std::vector<std::string>& codes) {
  // A lone entry takes the path so far. In a table of one entry that is the empty code, so its
  // symbols use no bits.
  if (count == 1) {
    codes[first] = prefix;
    return true;
  }
  uint64_t half = total / 2, cum = 0;
  size_t split = count;
  for (size_t i = 0; i < count; ++i) {
    uint64_t before = cum;
    cum += e[first + i].weight;
    if (cum >= half) {
      // The entry that crosses the half goes to whichever side leaves the split nearer to it.
      // Weights 2, 1, 7 have half 5: the sum jumps from 3 to 10, overshooting by 5 against 2
      // short, so the 7 goes right and cum returns to 3. cum must match the left part, as both
      // recursive totals come from it.
      if (cum - half > half - before) {
        split = i;
        cum = before;
      } else {
        split = i + 1;
      }
      break;
    }
  }
  // One side would be empty and the recursion would not shrink. This takes a zero weight, as in 0,
  // 2; tables with only positive weights always split.
  if (split == 0 || split >= count) return false;
  return splitCodes(e, first, split, cum, prefix + "0", codes) &&
         splitCodes(e, first + split, count - split, total - cum, prefix + "1", codes);
}
}  // namespace

void BitWriter::writeBits(uint32_t value, int k) {
  for (int j = 0; j < k; ++j) {
    // bitPos 0 means that no byte is open. Writing 5 in 3 bits and then 1 in 1 bit gives the
    // single byte 0x0D. k must not exceed 32, the width of value.
    if (bitPos == 0) data.push_back(0);
    if ((value >> j) & 1) data.back() |= (uint8_t)(1u << bitPos);
    bitPos = (bitPos + 1) & 7;
  }
}

std::vector<std::string> prefixCodes(const std::vector<PrefixEntry>& entries) {
  if (entries.empty()) return {};
  uint64_t total = 0;
  for (const PrefixEntry& e : entries) total += e.weight;
  std::vector<std::string> codes(entries.size());
  if (!splitCodes(entries, 0, entries.size(), total, "", codes)) return {};
  return codes;
}

void writeRawStream(BitWriter& out, int width, int32_t base, const std::vector<int32_t>& symbols) {
  out.writeBits((uint32_t)width, 8);
  out.writeBits((uint32_t)base, 32);
  // Only the low width bits are kept, so each symbol must lie between base and base + 2^width - 1.
  for (int32_t s : symbols) out.writeBits((uint32_t)s - (uint32_t)base, width);
}

bool writePrefixStream(BitWriter& out, const PrefixTable& t, const std::vector<int32_t>& symbols) {
  std::vector<std::string> codes = prefixCodes(t.entries);
  if (codes.empty()) return false;
  std::map<int32_t, size_t> index;
  // Walking backwards lets the first of several entries with the same value win.
  for (size_t i = t.entries.size(); i-- > 0;)
    index[(int32_t)(t.entries[i].value + (uint32_t)t.base)] = i;
  // All symbols are checked before the first write, so a false return leaves out unchanged.
  for (int32_t s : symbols)
    if (!index.count(s)) return false;
  // The zero stands where a raw stream has its width, and so marks a prefix table.
  out.writeBits(0, 8);
  out.writeBits((uint32_t)t.entries.size(), 32);
  out.writeBits((uint32_t)t.base, 32);
  out.writeBits((uint32_t)t.weightWidth, 6);
  out.writeBits((uint32_t)t.valueWidth, 6);
  uint32_t current = 0;
  for (const PrefixEntry& e : t.entries) {
    // A weight is stored only when it differs from the one before, starting from 0: weights 5, 3,
    // 3 get flags 1, 1, 0. The value follows in either case.
    bool flag = t.flagEveryWeight || e.weight != current;
    out.writeBits(flag ? 1 : 0, 1);
    if (flag) out.writeBits(e.weight, t.weightWidth);
    current = e.weight;
    out.writeBits(e.value, t.valueWidth);
  }
  for (int32_t s : symbols)
    for (char c : codes[index[s]]) out.writeBits(c == '1' ? 1 : 0, 1);
  return true;
}

void chooseRaw(const std::vector<int32_t>& symbols, int& width, int32_t& base) {
  int64_t lo = 0, hi = 0;
  if (!symbols.empty()) {
    auto mm = std::minmax_element(symbols.begin(), symbols.end());
    lo = *mm.first;
    hi = *mm.second;
  }
  base = (int32_t)lo;
  // At least 1 even when all symbols are equal, because a width of 0 would announce a prefix
  // stream.
  width = std::max(1, bitsFor((uint64_t)(hi - lo)));
}

PrefixTable choosePrefix(const std::vector<int32_t>& symbols) {
  std::map<int32_t, uint64_t> counts;
  for (int32_t s : symbols) ++counts[s];
  // With no symbols, a single made-up entry keeps the table from being empty, which
  // writePrefixStream would refuse.
  if (counts.empty()) counts[0] = 1;
  PrefixTable t;
  t.base = counts.begin()->first;
  std::vector<std::pair<uint64_t, int32_t>> order;
  for (auto& c : counts) order.push_back({c.second, c.first});
  // Heaviest first puts equal weights side by side, where writePrefixStream can leave out repeats;
  // ties go by symbol, so the order is fixed. Symbols 7, 7, 9, 4 give base 4 and value/weight
  // pairs 3/2, 0/1, 5/1.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  uint64_t maxWeight = 0, maxValue = 0;
  for (auto& o : order) {
    // Weights are 32-bit fields; halving keeps the order and stays at least 1.
    uint64_t w = o.first;
    while (w > 0x7FFFFFFFu) w = (w + 1) / 2;
    uint32_t v = (uint32_t)o.second - (uint32_t)t.base;
    t.entries.push_back({v, (uint32_t)w});
    maxWeight = std::max(maxWeight, w);
    maxValue = std::max<uint64_t>(maxValue, v);
  }
  t.weightWidth = bitsFor(maxWeight);
  t.valueWidth = bitsFor(maxValue);
  return t;
}

void writeBitStream(BitWriter& out, Coding coding, const std::vector<int32_t>& symbols) {
  if (coding == Coding::Raw) {
    int width;
    int32_t base;
    chooseRaw(symbols, width, base);
    writeRawStream(out, width, base, symbols);
    return;
  }
  if (!writePrefixStream(out, choosePrefix(symbols), symbols))
    throw std::logic_error("prefix table of counted symbols degenerated");
}

void applyDeltas1(std::vector<int32_t>& v, int passes) {
  // Each pass runs from the end so that v[j - 1] still holds its value from before the pass, and
  // pass k leaves the first k values alone. Two passes turn 3, 5, 9, 15 into 3, 2, 4, 6 and then
  // 3, 2, 2, 2.
  for (int k = 1; k <= passes; ++k)
    for (size_t j = v.size(); j-- > (size_t)k;) v[j] = (int32_t)((uint32_t)v[j] - (uint32_t)v[j - 1]);
}

void applyDeltas3(std::vector<int32_t>& v, int32_t nx, int32_t ny, int32_t nz, int passes) {
  const int64_t e[3] = {nx, ny, nz};
  const int64_t s[3] = {1, nx, (int64_t)nx * ny};
  // The decoder undoes level P first and, within a level, x, y, z; invert in reverse order.
  for (int k = 1; k <= passes; ++k)
    for (int a = 2; a >= 0; --a) {
      // b and c are the two axes across the lines being differenced. In a 4 x 3 x 2 block the
      // strides are 1, 4 and 12, so a line along z steps by 12.
      const int b = (a + 1) % 3, c = (a + 2) % 3;
      for (int64_t ic = 0; ic < e[c]; ++ic)
        for (int64_t ib = 0; ib < e[b]; ++ib) {
          int64_t line = ib * s[b] + ic * s[c];
          // Downwards, for the same reason as in applyDeltas1; a line of k values or fewer is left
          // as it is.
          for (int64_t j = e[a] - 1; j >= k; --j) {
            int32_t& cur = v[line + j * s[a]];
            cur = (int32_t)((uint32_t)cur - (uint32_t)v[line + (j - 1) * s[a]]);
          }
        }
    }
}

std::vector<int32_t> toSymbols(const std::vector<int32_t>& v, int32_t blockBase, int minRun) {
  std::vector<int32_t> out;
  out.reserve(v.size());
  size_t i = 0;
  while (i < v.size()) {
    out.push_back((int32_t)((uint32_t)v[i] - (uint32_t)blockBase));
    size_t j = i + 1;
    while (j < v.size() && v[j] == v[i] && j - i <= (size_t)INT32_MAX) ++j;
    size_t repeats = j - i - 1;
    // minRun counts the repeats after the first value, and a negative one turns runs off. With
    // minRun 3 and base 5, five 7s become 2, -4, while four 7s stay 2, 2, 2, 2. Repeat symbols are
    // negative, so value symbols must not be: blockBase has to be the minimum.
    if (minRun >= 0 && repeats > (size_t)minRun) {
      out.push_back(-(int32_t)repeats);
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<uint8_t> rawFloatBlock(const float* values, int32_t n) {
  std::vector<uint8_t> b{0};
  putI32(b, n);
  for (int32_t i = 0; i < n; ++i) putF32(b, values[i]);
  return b;
}

std::vector<uint8_t> constantBlock(int32_t n, float value) {
  std::vector<uint8_t> b{1};
  putI32(b, n);
  putF32(b, value);
  return b;
}

std::vector<uint8_t> quantisedBlock(int dims, const QuantHeader& h, const std::vector<uint8_t>& bits) {
  std::vector<uint8_t> b{2};
  for (int a = 0; a < (dims == 3 ? 3 : 1); ++a) putI32(b, h.extents[a]);
  putF32(b, h.scale);
  putF32(b, h.offset);
  putI32(b, h.blockBase);
  b.push_back(h.passes);
  putBytes(b, bits.data(), bits.size());
  return b;
}

std::vector<uint8_t> singleBlockStream(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> s;
  putU16(s, 0xFC01);
  putBytes(s, body.data(), body.size());
  return s;
}

std::vector<uint8_t> directoryStream(const std::vector<StreamBlock>& blocks, uint16_t marker) {
  // The block count is stored in 16 bits.
  if (blocks.size() > 65535) throw std::length_error("more than 65535 blocks");
  std::vector<uint8_t> s;
  putU16(s, marker);
  putU16(s, (uint16_t)blocks.size());
  for (const StreamBlock& b : blocks) putI32(s, b.outputOffset);
  int64_t at = 0;
  for (const StreamBlock& b : blocks) {
    putI32(s, (int32_t)at);
    // Offsets count from the first block's marker, and the 2 is that marker's size: bodies of 9
    // and 13 bytes start at 0 and 11.
    at += 2 + (int64_t)b.body.size();
  }
  if (at > INT32_MAX) throw std::length_error("stream longer than 2 GiB");
  for (const StreamBlock& b : blocks) {
    putU16(s, b.marker);
    putBytes(s, b.body.data(), b.body.size());
  }
  return s;
}

std::vector<uint8_t> encodeQuantisedBlock(const float* values, int dims, const int32_t ext[3],
                                          const EncodeOptions& o) {
  const int64_t n = (int64_t)ext[0] * (dims == 3 ? (int64_t)ext[1] * ext[2] : 1);
  float lo = values[0], hi = values[0];
  for (int64_t i = 1; i < n; ++i) {
    lo = std::min(lo, values[i]);
    hi = std::max(hi, values[i]);
  }
  const double steps = std::ldexp(1.0, std::clamp(o.quantBits, 1, 30)) - 1;
  // With 16 bits a range of 0 to 2 gives scale 65535 / 2 = 32767.5. Equal values would divide by
  // zero, so they take scale 1.
  const float scale = hi > lo ? (float)(steps / ((double)hi - lo)) : 1.0f;
  // An infinite minimum or maximum, or a scale that is not finite, cannot be quantised, so the
  // block keeps its floats exactly.
  if (!std::isfinite(scale) || !std::isfinite(lo) || !std::isfinite(hi))
    return rawFloatBlock(values, (int32_t)n);
  std::vector<int32_t> q((size_t)n);
  for (int64_t i = 0; i < n; ++i) {
    double x = std::nearbyint(((double)values[i] - lo) * scale);
    // The scale was rounded to float, so the top value could otherwise land just past steps.
    q[i] = (int32_t)std::clamp(x, 0.0, steps);
  }
  QuantHeader h;
  std::copy(ext, ext + 3, h.extents);
  h.scale = scale;
  h.offset = lo;
  for (int passes = std::clamp(o.passes, 0, 255);; --passes) {
    // Each try starts again from q, because the delta functions work in place.
    std::vector<int32_t> d = q;
    if (dims == 3)
      applyDeltas3(d, ext[0], ext[1], ext[2], passes);
    else
      applyDeltas1(d, passes);
    auto mm = std::minmax_element(d.begin(), d.end());
    // Differences can widen the range, and symbols above INT32_MAX would turn negative and read as
    // repeats. One pass fewer is then tried; with none, the values span at most 2^30 - 1, so the
    // loop ends.
    if (passes > 0 && (int64_t)*mm.second - *mm.first > INT32_MAX) continue;
    h.blockBase = *mm.first;
    h.passes = (uint8_t)passes;
    BitWriter bits;
    writeBitStream(bits, o.coding, toSymbols(d, h.blockBase, o.minRun));
    return quantisedBlock(dims, h, bits.bytes());
  }
}

std::vector<uint8_t> encodeChannel(const float* values, int64_t count, const EncodeOptions& o) {
  std::vector<StreamBlock> blocks;
  if (count == 0) return o.singleBlock ? singleBlockStream(constantBlock(0, 0)) : directoryStream({}, o.marker);
  const int64_t slab = (int64_t)o.resX * o.resY;
  // Whole slabs are required so that every block has full resX x resY layers.
  if (o.dims == 3 && (slab <= 0 || count % slab != 0))
    throw std::invalid_argument("N = 3 needs count = resX * resY * resZ");
  const int64_t step = o.singleBlock ? count
                       : o.dims == 3 ? slab * std::max(1, o.slabZ)
                                     : std::max<int64_t>(1, o.blockValues);
  // For an 8 x 4 x 10 grid with slabZ 4, step is 128 and the 320 values give blocks at 0, 128 and
  // 256 with depths 4, 4 and 2.
  for (int64_t at = 0; at < count; at += step) {
    const int64_t n = std::min(step, count - at);
    if (n > INT32_MAX || at > INT32_MAX) throw std::length_error("block beyond 32-bit offsets");
    const float* v = values + at;
    StreamBlock b;
    b.outputOffset = (int32_t)at;
    // Tested before the lossless option, so a lossless channel also stores constant blocks in the
    // short form.
    bool constant = n > 0 && std::all_of(v, v + n, [&](float x) { return x == v[0]; });
    if (constant) {
      b.body = constantBlock((int32_t)n, v[0]);
    } else if (o.lossless) {
      b.body = rawFloatBlock(v, (int32_t)n);
    } else {
      int32_t ext[3] = {(int32_t)n, 1, 1};
      if (o.dims == 3) {
        ext[0] = o.resX;
        ext[1] = o.resY;
        ext[2] = (int32_t)(n / slab);
      }
      b.body = encodeQuantisedBlock(v, o.dims, ext, o);
    }
    blocks.push_back(std::move(b));
  }
  // step equalled count, so there is exactly one block; o.marker is not used here.
  if (o.singleBlock) return singleBlockStream(blocks[0].body);
  return directoryStream(blocks, o.marker);
}

std::vector<uint8_t> zipBytes(const void* data, size_t size, int level) {
  uLongf bound = compressBound((uLong)size);
  std::vector<uint8_t> out(bound);
  // bound goes in as the buffer's capacity and comes back as the bytes written, to which the
  // buffer is then cut.
  if (compress2(out.data(), &bound, static_cast<const Bytef*>(data), (uLong)size, level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(bound);
  return out;
}

}  // namespace host
