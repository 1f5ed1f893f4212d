// Byte layout of .kel files: "KELO" and tagged records, the chunk list at the data offset, and
// the footer (data offset, version, "KELO2SOL") at the end.
#include "KelWriter.h"
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include "ParticleChannelEncoder.h"
#include "cache/ParticleChannels.h"

namespace host {

namespace {

// Written as a bare id, with no size or body after it.
const int32_t kListEnd = 9999999;

// The width written is sizeof(T), so callers name the type, as in put<int32_t>, wherever the
// layout fixes the field's size.
template <class T>
void put(std::vector<uint8_t>& out, const T& v) {
  uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));  // little-endian host
  out.insert(out.end(), b, b + sizeof(T));
}

void putBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// An int32 length, then the characters with no terminator: "abc" takes 7 bytes.
void putString(std::vector<uint8_t>& out, const std::string& s) {
  put<int32_t>(out, int32_t(s.size()));
  putBytes(out, s.data(), s.size());
}

std::vector<uint8_t> floats(const float* f, size_t n) {
  std::vector<uint8_t> out;
  putBytes(out, f, n * 4);
  return out;
}

}  // namespace

void KelWriter::tagChannelMask(int32_t mask) {
  Record r{1, {}, {}};
  put(r.body, mask);
  records.push_back(r);
}

void KelWriter::tagTransform(const float t[12]) { records.push_back({2, floats(t, 12), {}}); }

// A wordCount other than -1 changes just the count field in the record; the words are still
// written in full.
void KelWriter::tagGrid(const int32_t cells[3], const std::vector<int32_t>& words, int32_t wordCount) {
  Record r{3, {}, {}};
  for (int i = 0; i < 3; ++i) put(r.body, cells[i]);
  put<int32_t>(r.body, wordCount == -1 ? int32_t(words.size()) : wordCount);
  putBytes(r.body, words.data(), words.size() * 4);
  records.push_back(r);
  // Keeps the real number of words, not wordCount, for the chunk 1006 that bytes() may add. A
  // second grid record replaces it.
  gridWords = int64_t(words.size());
}

void KelWriter::tagFrameNumber(int32_t frame) {
  Record r{4, {}, {}};
  put(r.body, frame);
  records.push_back(r);
}

void KelWriter::tagTimeScale(float secondsPerFrame) { records.push_back({5, floats(&secondsPerFrame, 1), {}}); }

void KelWriter::tagExtraTransform(const float t[12]) { records.push_back({6, floats(t, 12), {}}); }

// Stores a copy of the group and leaves the body empty. groupBody serialises it when bytes() runs,
// so a channel of the wrong size throws there and not here.
void KelWriter::tagParticles(const KelGroup& group) {
  Record r{group.compressed ? 13 : 7, {}, group};
  records.push_back(r);
}

void KelWriter::tagTime(float seconds) { records.push_back({8, floats(&seconds, 1), {}}); }

void KelWriter::tagOrder(int32_t order, float auxValue) {
  Record r{9, {}, {}};
  put(r.body, order);
  put(r.body, auxValue);
  records.push_back(r);
}

void KelWriter::tagTimes(double time, double second) {
  Record r{10, {}, {}};
  put(r.body, time);
  put(r.body, second);
  records.push_back(r);
}

// The body is 3 x 48 + 8 = 152 bytes.
void KelWriter::tagTransforms(const float t[3][12], const uint8_t tail[8]) {
  Record r{11, {}, {}};
  for (int i = 0; i < 3; ++i) putBytes(r.body, t[i], 48);
  putBytes(r.body, tail, 8);
  records.push_back(r);
}

// Puts the byte count in front of the data, which tagRaw does not do.
void KelWriter::tagSimRecord(const std::vector<uint8_t>& bytes) {
  Record r{12, {}, {}};
  put<int32_t>(r.body, int32_t(bytes.size()));
  putBytes(r.body, bytes.data(), bytes.size());
  records.push_back(r);
}

void KelWriter::tagRaw(int32_t tag, const std::vector<uint8_t>& body) { records.push_back({tag, body, {}}); }

// Like the other chunk builders, it leaves the size at -2, so that bytes() fills in the body's
// length.
void KelWriter::chunkDescriptors(const std::vector<KelSystemDescriptor>& systems, const float bounds[6]) {
  Chunk c{1000, -2, {}};
  put<int32_t>(c.body, int32_t(systems.size()));
  for (const KelSystemDescriptor& s : systems) {
    putString(c.body, s.name);
    put(c.body, s.count);
    put(c.body, s.channelMask);
    put(c.body, s.systemInfo);
  }
  putBytes(c.body, bounds, 24);
  put<int32_t>(c.body, 0);  // the trailing word readers drop
  chunks.push_back(c);
}

void KelWriter::chunkDescription(const std::string& text) {
  Chunk c{1001, -2, {}};
  putString(c.body, text);
  chunks.push_back(c);
}

// Each channel carries its own byte length and its bytes follow without padding, so the next
// channel may start at an unaligned position.
void KelWriter::chunkCompressedSystems(const std::vector<KelCompressedSystem>& systems) {
  Chunk c{1002, -2, {}};
  put<int32_t>(c.body, int32_t(systems.size()));
  for (const KelCompressedSystem& s : systems) {
    putString(c.body, s.name);
    put(c.body, s.systemInfo);
    put(c.body, s.count);
    putBytes(c.body, s.systemExtra, 8);
    put<int32_t>(c.body, int32_t(s.channels.size()));
    for (const KelPackedChannel& ch : s.channels) {
      put(c.body, ch.id);
      put(c.body, ch.method);
      put<int32_t>(c.body, int32_t(ch.bytes.size()));
      putBytes(c.body, ch.bytes.data(), ch.bytes.size());
    }
  }
  chunks.push_back(c);
}

void KelWriter::chunkRanges(const std::vector<std::pair<int32_t, std::pair<float, float>>>& ranges) {
  Chunk c{1003, -2, {}};
  put<int32_t>(c.body, int32_t(ranges.size()));
  for (const auto& r : ranges) {
    put(c.body, r.first);
    put(c.body, r.second.first);
    put(c.body, r.second.second);
  }
  chunks.push_back(c);
}

void KelWriter::chunkValues(const std::vector<std::pair<int32_t, int64_t>>& values) {
  Chunk c{1004, -2, {}};
  put<int32_t>(c.body, int32_t(values.size()));
  for (const auto& v : values) {
    put(c.body, v.first);
    put(c.body, v.second);
  }
  chunks.push_back(c);
}

void KelWriter::chunk1005(const uint8_t data[24]) {
  Chunk c{1005, -2, {}};
  putBytes(c.body, data, 24);
  chunks.push_back(c);
}

void KelWriter::chunkGridSize(int64_t words) {
  Chunk c{1006, -2, {}};
  put(c.body, words);
  chunks.push_back(c);
  // Stops bytes() from appending its own chunk 1006, whether the grid record is added before or
  // after this call.
  explicitGridSize = true;
}

// Does not set explicitGridSize, so a raw chunk 1006 does not replace the automatic one.
void KelWriter::chunkRaw(int32_t id, const std::vector<uint8_t>& body, int64_t size) {
  chunks.push_back({id, size, body});
}

// Each ID becomes two symbols, the low and high halves of its difference from the previous ID; the
// first is taken from 0. IDs 5, 7, 4 give deltas 5, 2, -3 and the symbols 5, 0, 2, 0, -3, -1. The
// subtraction is unsigned, so it wraps with defined behaviour for negative or distant IDs.
std::vector<uint8_t> KelWriter::encodeIds(const std::vector<int64_t>& ids, Coding coding) {
  std::vector<int32_t> symbols;
  symbols.reserve(ids.size() * 2);
  uint64_t previous = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    uint64_t v = uint64_t(ids[i]) - (i ? previous : 0);
    previous = uint64_t(ids[i]);
    symbols.push_back(int32_t(uint32_t(v)));
    symbols.push_back(int32_t(uint32_t(v >> 32)));
  }
  BitWriter w;
  writeBitStream(w, coding, symbols);
  return w.bytes();
}

// Works in two passes because the pool comes before the system table in the output: the first
// fills the pool and notes where each channel starts, the second writes the systems with those
// offsets.
void KelWriter::groupBody(const KelGroup& g, std::vector<uint8_t>& out, size_t, KelLayout* layout) const {
  // The pool: each system's channels in id order, raw words or a codec stream of planes.
  std::vector<uint32_t> pool;
  std::vector<std::map<int, int32_t>> offsets(g.systems.size());
  for (size_t si = 0; si < g.systems.size(); ++si) {
    const KelGroupSystem& s = g.systems[si];
    for (const auto& ch : s.channels) {
      const int words = ParticleChannels::words(ch.first);
      // The offsets and the plane split both rely on this size: 10 particles with a 3-word channel
      // need exactly 30 words. The product is taken in 64 bits so that it cannot overflow.
      if (int64_t(ch.second.size()) != int64_t(s.count) * words)
        throw std::invalid_argument("channel words do not match count x words");
      // Offsets count 32-bit words from the start of the pool, for raw and compressed groups
      // alike. In a raw group a first channel of 30 words sits at 0 and the next one at 30.
      offsets[si][ch.first] = int32_t(pool.size());
      if (!g.compressed) {
        pool.insert(pool.end(), ch.second.begin(), ch.second.end());
        continue;
      }
      std::vector<uint32_t> planes = toComponentPlanes(ch.second.data(), s.count, words);
      std::vector<float> values(planes.size());
      // Copies the bits without converting them, since the codec takes floats while a channel
      // holds plain 32-bit words.
      std::memcpy(values.data(), planes.data(), planes.size() * 4);
      std::vector<uint8_t> stream = encodeChannel(values.data(), int64_t(values.size()), g.codec);
      // Pads with zeros to whole words so that the next channel starts on a word: 13 bytes become
      // 16.
      stream.resize((stream.size() + 3) / 4 * 4, 0);
      size_t at = pool.size();
      pool.resize(at + stream.size() / 4);
      std::memcpy(pool.data() + at, stream.data(), stream.size());
    }
  }
  // The size is in words, not bytes.
  put<int32_t>(out, int32_t(pool.size()));
  putBytes(out, pool.data(), pool.size() * 4);
  if (layout) layout->groupSystemsAt.push_back(out.size());
  put<int32_t>(out, int32_t(g.systems.size()));
  for (size_t si = 0; si < g.systems.size(); ++si) {
    const KelGroupSystem& s = g.systems[si];
    putString(out, s.name);
    put(out, s.count);
    if (layout) layout->offsetTableAt.push_back(out.size());
    // The table has 32 slots whatever channels exist. A slot is -1 for an absent channel, then
    // takes the pool position, and an override is applied last so that it wins over both.
    for (int id = 0; id < 32; ++id) {
      int32_t off = -1;
      auto o = offsets[si].find(id);
      if (o != offsets[si].end()) off = o->second;
      auto forced = s.offsetOverride.find(id);
      if (forced != s.offsetOverride.end()) off = forced->second;
      put(out, off);
    }
    // Each sub-record is its kind followed by its payload.
    if (s.writeInfo) {
      put<int32_t>(out, 1);
      put(out, s.systemInfo);
    }
    if (s.writeExtra) {
      put<int32_t>(out, 3);
      putBytes(out, s.systemExtra, 8);
    }
    if (s.writeIds) {
      std::vector<uint8_t> stream = encodeIds(s.ids, s.idCoding);
      put<int32_t>(out, 2);
      // Noted after the kind word, so the position is that of the stream's length.
      if (layout) layout->idStreamAt.push_back(out.size());
      put<int32_t>(out, int32_t(stream.size()));
      putBytes(out, stream.data(), stream.size());
    }
    // Kind 0 ends the system's sub-records and is written even when there are none.
    put<int32_t>(out, 0);
  }
}

// Builds the whole file in memory: header records, end tag, chunk list, footer. It changes no
// member, so it can be called again after more records are added. A given layout is reset first,
// and each position is noted just before its bytes are appended.
std::vector<uint8_t> KelWriter::bytes(KelLayout* layout) const {
  std::vector<uint8_t> out;
  KelLayout local;
  KelLayout* lay = layout ? layout : &local;
  *lay = KelLayout();
  putBytes(out, "KELO", 4);
  for (const Record& r : records) {
    lay->tagAt.push_back(out.size());
    put(out, r.tag);
    if (r.tag == 7 || r.tag == 13)
      groupBody(r.group, out, out.size(), lay);
    else
      putBytes(out, r.body.data(), r.body.size());
  }
  put(out, endTag);

  // From version 4 on, chunk sizes and the footer's data offset take 8 bytes instead of 4.
  const bool wide = version >= 4;
  lay->dataOffset = out.size();
  put<int32_t>(out, 0);  // the word at the data offset that readers skip
  // A copy, so that the automatic chunk 1006 is not kept in the writer and added again by the next
  // call.
  std::vector<Chunk> all = chunks;
  if (version >= 6 && gridWords >= 0 && !explicitGridSize) {
    Chunk c{1006, -2, {}};
    put(c.body, gridWords);
    all.push_back(c);
  }
  for (const Chunk& c : all) {
    lay->chunkIdAt.push_back(out.size());
    put(out, c.id);
    // Just the size field follows c.size; the body is written in full whatever size was given.
    int64_t size = c.size == -2 ? int64_t(c.body.size()) : c.size;
    if (wide)
      put(out, size);
    else
      put(out, int32_t(size));
    putBytes(out, c.body.data(), c.body.size());
  }
  // Up to version 2 the list ends after chunk 1000 without an end id.
  bool endsAtDescriptors = false;
  // Chunk 1000 counts wherever it stands in the list, not just in last place.
  for (const Chunk& c : all) endsAtDescriptors |= version <= 2 && c.id == 1000;
  if (listEnd && !endsAtDescriptors) put(out, kListEnd);

  // The footer has a fixed length per version, 20 bytes when wide (8 + 4 + 8) and 16 otherwise, so
  // it can be found from the end of the file.
  lay->footerAt = out.size();
  if (wide)
    put(out, int64_t(lay->dataOffset));
  else
    put(out, int32_t(lay->dataOffset));
  put(out, version);
  putBytes(out, "KELO2SOL", 8);
  return out;
}

// The bytes are built before the file is opened, so an exception from groupBody leaves an existing
// file as it was.
bool KelWriter::write(const std::string& path, KelLayout* layout) const {
  std::vector<uint8_t> b = bytes(layout);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  // fclose stands first so that it runs even after a short write. Its result counts too, because
  // buffered data may fail to reach the disk only at that point.
  return std::fclose(f) == 0 && ok;
}

}  // namespace host
