// The simulator's writer of .kel cache files, for tests, fuzz seeds, the demo and benchmarks:
// the tagged header (records in the order they are added), the chunk list and the footer of
// every format version. Packed grid words and codec options come from the caller.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include "SGEncoder.h"

namespace host {

// Chunk 1000: one descriptor per particle system.
struct KelSystemDescriptor {
  std::string name;
  int32_t count = 0;
  int32_t channelMask = 0;
  int32_t systemInfo = 0;
};

// Chunk 1002: one packed particle channel (method and bytes as in packParticleChannel).
struct KelPackedChannel {
  int32_t id = 0;
  int32_t method = 0;
  std::vector<uint8_t> bytes;
};

struct KelCompressedSystem {
  std::string name;
  int32_t systemInfo = 0;
  int32_t count = 0;
  uint8_t systemExtra[8] = {};
  std::vector<KelPackedChannel> channels;
};

// A system of a particle group (header tags 7 and 13).
struct KelGroupSystem {
  std::string name;
  int32_t count = 0;
  // Decoded channel words by particle channel id: count x words 32-bit words, a particle's
  // components together (words as ParticleChannels::words gives them).
  std::map<int, std::vector<uint32_t>> channels;
  // Offsets to write instead of the pool positions (fault fixtures); -1 marks absent.
  std::map<int, int32_t> offsetOverride;
  // Sub-records, written in this order: kind 1, kind 3, kind 2.
  bool writeInfo = false;
  int32_t systemInfo = 0;
  bool writeExtra = false;
  uint8_t systemExtra[8] = {};
  bool writeIds = false;      // kind 2: the IDs below, delta coded
  std::vector<int64_t> ids;   // count values
  Coding idCoding = Coding::Raw;
};

struct KelGroup {
  bool compressed = false;  // tag 13 (codec streams of planes) instead of tag 7 (raw words)
  EncodeOptions codec;      // for tag 13
  std::vector<KelGroupSystem> systems;
};

// Byte positions of a written file, for tests and fuzz seeds that damage them.
struct KelLayout {
  size_t dataOffset = 0;                // start of the chunk list region
  size_t footerAt = 0;                  // first byte of the footer
  std::vector<size_t> chunkIdAt;        // per chunk written, in order
  std::vector<size_t> tagAt;            // per header record, in order
  std::vector<size_t> groupSystemsAt;   // int32 S of each particle group
  std::vector<size_t> offsetTableAt;    // 32 offsets of each group system, in order
  std::vector<size_t> idStreamAt;       // int32 n of each ID sub-record
};

class KelWriter {
 public:
  explicit KelWriter(int32_t version) : version(version) {}

  // Header records.
  void tagChannelMask(int32_t mask);                                          // 1
  void tagTransform(const float t[12]);                                       // 2
  // 3: cells and packed grid words; from version 6 on the word count also goes to chunk 1006
  // unless chunkGridSize was called. wordCount -1 writes the real count.
  void tagGrid(const int32_t cells[3], const std::vector<int32_t>& words, int32_t wordCount = -1);
  void tagFrameNumber(int32_t frame);                                         // 4
  void tagTimeScale(float secondsPerFrame);                                   // 5
  void tagExtraTransform(const float t[12]);                                  // 6
  void tagParticles(const KelGroup& group);                                   // 7 or 13
  void tagTime(float seconds);                                                // 8
  void tagOrder(int32_t order, float auxValue);                               // 9
  void tagTimes(double time, double second);                                  // 10
  void tagTransforms(const float t[3][12], const uint8_t tail[8]);            // 11
  void tagSimRecord(const std::vector<uint8_t>& bytes);                       // 12
  void tagRaw(int32_t tag, const std::vector<uint8_t>& body);
  // The record that ends the header (any tag outside 1 to 13); 0 unless set.
  void setEndTag(int32_t tag) { endTag = tag; }

  // Chunks, in the order they are added.
  void chunkDescriptors(const std::vector<KelSystemDescriptor>& systems, const float bounds[6]);  // 1000
  void chunkDescription(const std::string& text);                                                 // 1001
  void chunkCompressedSystems(const std::vector<KelCompressedSystem>& systems);                   // 1002
  void chunkRanges(const std::vector<std::pair<int32_t, std::pair<float, float>>>& ranges);      // 1003
  void chunkValues(const std::vector<std::pair<int32_t, int64_t>>& values);                       // 1004
  void chunk1005(const uint8_t data[24]);
  void chunkGridSize(int64_t words);                                                              // 1006
  // Any id with its body; size -2 writes the body's size, other values are written as given.
  void chunkRaw(int32_t id, const std::vector<uint8_t>& body, int64_t size = -2);
  // Leave out the 9999999 that ends the chunk list (never written up to version 2 when the
  // list has chunk 1000, where the list ends).
  void omitListEnd() { listEnd = false; }

  std::vector<uint8_t> bytes(KelLayout* layout = nullptr) const;
  bool write(const std::string& path, KelLayout* layout = nullptr) const;

  // Delta-coded ID bit stream of sub-record kind 2: low then high 32 bits of each delta.
  static std::vector<uint8_t> encodeIds(const std::vector<int64_t>& ids, Coding coding);

 private:
  struct Chunk {
    int32_t id;
    int64_t size;  // -2: the body's size
    std::vector<uint8_t> body;
  };
  struct Record {
    int32_t tag;
    std::vector<uint8_t> body;
    KelGroup group;  // tags 7 and 13
  };
  void groupBody(const KelGroup& g, std::vector<uint8_t>& out, size_t base, KelLayout* layout) const;

  int32_t version;
  int32_t endTag = 0;
  bool listEnd = true;
  bool explicitGridSize = false;
  int64_t gridWords = -1;
  std::vector<Record> records;
  std::vector<Chunk> chunks;
};

}  // namespace host
