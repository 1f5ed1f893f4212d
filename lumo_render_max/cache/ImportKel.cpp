// Reading a .kel file: open and lock, the footer, the chunk list at the data offset, then the
// tagged header from offset 0. Every read and seek throws on failure; the catch at the top frees
// the packed grid data and releases the file. Counts from the file are checked against the bytes
// left before anything is allocated for them.
#include "cache/ImportKel.h"
#include <windows.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include "FileUtf8.h"
#include "Log.h"
#include "SolAlloc.h"
#include "SolArray.h"
#include "cache/BitDecoder.h"
#include "cache/CacheFileLock.h"
#include "cache/GridMapping.h"
#include "cache/IOErrException.h"
#include "cache/MTComputeParticlesBbox.h"
#include "cache/ParticleChannels.h"
#include "cache/SGCompressor.h"
#include "cache/SolvaneFrameData.h"

// Integers and floats are read from the file straight into variables with no byte swapping, so a
// big-endian build must not compile.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "cache files are read in place as little-endian");

namespace {

// The chunk id that closes the chunk list; no size follows it.
constexpr int32_t kListEnd = 9999999;
// Thirty tries have 29 waits of 200 ms between them, about 5.8 seconds before openKel gives up.
constexpr int kOpenTries = 30;
constexpr unsigned kOpenWaitMs = 200;
// Each system of a particle group stores this many offsets, one per channel id, with -1 for an
// absent channel.
constexpr int kOffsetTable = 32;
// The smallest record of one system: chunk 1000, chunk 1002, a particle group.
constexpr int64_t kDescriptorBytes = 4 + 3 * 4;
// These minimums turn the bytes left in the file into an upper limit for a system count. A name
// counts as 4 bytes: 4 + 8 + 8 + 4 = 24 here, and 4 + 4 + 128 + 4 = 140 for a group system.
constexpr int64_t kCompressedSystemBytes = 4 + 2 * 4 + 8 + 4;
constexpr int64_t kGroupSystemBytes = 4 + 4 + kOffsetTable * 4 + 4;

const char kFooterMessage[] =
    "Failed reading the kelo2 file footer!\nThe file is damaged, incomplete or in unsupported file "
    "format.\nIf the file was saved by Solvane FX 2.2 or older, please simulate the scene again, but "
    "note that the results may differ.\n";

// Atomic because setKelFileOpener may replace it while an import loads it.
std::atomic<KelFileOpener> g_opener{fopenUtf8};

// Retries only while the open fails with EINVAL; another error returns null at once, as does the
// first failure under noWait. errno is cleared before each try so that an old value can't cause a
// wait. The opener is loaded once and serves all tries.
FILE* openKel(const char* path, bool noWait) {
  KelFileOpener open = g_opener.load();
  for (int attempt = 1;; ++attempt) {
    errno = 0;
    if (FILE* f = open(path, "rb")) return f;
    if (noWait || errno != EINVAL || attempt == kOpenTries) return nullptr;
    cacheFileSleep(kOpenWaitMs);
  }
}

// Reads one file into one frame. It takes over the open, locked file and gives it back through
// release(), at the latest in the destructor; path and frame are borrowed and must outlive it.
// read() is meant for one call.
class KelReader {
 public:
  KelReader(FILE* file, const char* path, SolvaneFrameData* frame, bool headerOnly)
      : file(file), path(path), frame(frame), headerOnly(headerOnly) {}
  ~KelReader() { release(); }

  // 0, or 3 and 13 for the footer's refusals; throws for a broken file.
  int32_t read();
  // Unlocks and closes the file once.
  void release() {
    // read(), the catch in ImportKel and the destructor may all call this; the null pointer makes
    // the later calls do nothing.
    if (!file) return;
    unlockCacheFile(frame, file, path);
    file = nullptr;
  }

 private:
  int32_t readInt(const char* label) {
    int32_t v;
    readOrThrow(&v, 4, 1, file, label);
    return v;
  }
  int64_t readSize(const char* label) {
    // Sizes are 64-bit from version 4 on and 32-bit before. The older ones are sign-extended, so a
    // negative size stays negative and is refused by require().
    if (version >= 4) {
      int64_t v;
      readOrThrow(&v, 8, 1, file, label);
      return v;
    }
    return readInt(label);
  }
  void readString(SOLUtils::SolString& s, const char* label) {
    if (!s.read(file)) throwIOErr(label);
  }
  // count records of at least elementBytes each must fit in what is left of the file; a count
  // that can't logs the label its short read would have logged.
  void require(int64_t count, int64_t elementBytes, const char* label) {
    // With 40 bytes left, 10 records of 4 bytes pass and 11 throw. The product is checked for
    // overflow first, as a wrapped one could look small enough.
    const int64_t at = _ftelli64(file);
    int64_t bytes = 0;
    if (count < 0 || at < 0 || at > fileSize || __builtin_mul_overflow(count, elementBytes, &bytes) ||
        bytes > fileSize - at)
      throwIOErr(label);
  }
  void skip(int64_t bytes, const char* label) {
    // A seek beyond the end of a file can succeed, so the distance is checked before the seek.
    require(bytes, 1, label);
    seekOrThrow(file, bytes, SEEK_CUR, label);
  }

  void readChunks(int64_t dataOffset);
  void readDescriptors();
  void readCompressedSystems();
  void readRanges();
  void readHeader();
  void readGrid();
  void readSimRecord();
  void readGroup(bool compressed);
  void checkOffsets(const int32_t offsets[kOffsetTable], int64_t count, int64_t poolWords, bool compressed);
  void loadChannels(SolvaneFramePartSys& sys, const int32_t offsets[kOffsetTable], const int32_t* pool,
                    int64_t poolWords);
  void readRawChannels(SolvaneFramePartSys& sys, const int32_t offsets[kOffsetTable], int64_t poolAt,
                       const char* label);
  void computeBounds(SolvaneFramePartSys& sys);
  void readSubRecords(SolvaneFramePartSys& sys);
  void readIds(SolvaneFramePartSys& sys, int32_t n);

  FILE* file;
  const char* path;
  SolvaneFrameData* frame;
  const bool headerOnly;
  // Set from the footer before the first chunk is read, as readSize, readChunks and readGrid
  // choose the layout by it.
  int32_t version = 0;
  // The limit that require() measures against; read() sets it before anything calls require().
  int64_t fileSize = 0;
  // Set by chunk 1000 and by the first complete particle group. From then on a header-only import
  // skips the particle pools, and groups no longer add to the particle bounds.
  bool descriptorsKnown = false;
};

// Works from the end of the file: the last 8 bytes are the tag, the 4 before them the version, and
// before those the data offset, 8 bytes from version 4 on (at size - 20) and 4 bytes earlier (at
// size - 16). Then it reads the chunk list and last the header.
int32_t KelReader::read() {
  seekOrThrow(file, 0, SEEK_END, "Failed to seek to EOF!\n");
  fileSize = _ftelli64(file);
  if (fileSize < 0) throwIOErr("Failed to seek to EOF!\n");
  // In a file shorter than 8 bytes this position is negative, so the seek fails and the file ends
  // as broken, not as one without a footer.
  seekOrThrow(file, fileSize - 8, SEEK_SET, "Failed while seeking to kelo2 magic!\n");
  char tag[8];
  readOrThrow(tag, 1, 8, file, "Failed reading kelo2 magic!\n");
  const bool tagged = std::memcmp(tag, "KELO2SOL", 8) == 0;
  int64_t dataOffset = 0;
  if (tagged) {
    seekOrThrow(file, fileSize - 12, SEEK_SET, "Failed to seek to kelo2 version!\n");
    version = readInt("Failed reading kelo2 version!\n");
    frame->version = version;
    if (version >= 4) {
      seekOrThrow(file, fileSize - 20, SEEK_SET, "Failed seeking to marker chunk!\n");
      readOrThrow(&dataOffset, 8, 1, file, "Failed reading kelo2 data offset!\n");
    } else {
      seekOrThrow(file, fileSize - 16, SEEK_SET, "Failed seeking to marker chunk!\n");
      dataOffset = readInt("Failed reading kelo2 data offset!\n");
      if (dataOffset < 0) {
        release();
        return KelCannotOpen;
      }
    }
  }
  seekOrThrow(file, 0, SEEK_SET, nullptr);
  if (!tagged) {
    logMessage("%s", kFooterMessage);
    release();
    return KelNoFooter;
  }
  // The chunks must come before the header: they supply the packed word count that readGrid takes
  // above version 5 and the descriptors that let readGroup skip its pools.
  readChunks(dataOffset);
  readHeader();
  release();
  // Reached only when both passes ended without an exception.
  frame->flags |= FrameFlagComplete;
  if (headerOnly) {
    // In a header-only import readGrid has stored the file's word count without any data. One zero
    // word with the count 1 makes pointer and count agree again.
    frame->freePackedGridData();
    int32_t* placeholder = nullptr;
    if (!SOLUtils::newArray(placeholder, 1)) return KelNoPlaceholder;
    placeholder[0] = 0;
    frame->packedGridData = placeholder;
    frame->packedGridDataSzInts = 1;
  }
  return KelRead;
}

// ---- chunk list ----

void KelReader::readChunks(int64_t dataOffset) {
  // An offset past the end reads no chunk id, as the seek there would.
  if (dataOffset > fileSize) throwIOErr("Failed reading chunk id!\n");
  // The four bytes at the data offset are stepped over unread; the first chunk id follows them.
  seekOrThrow(file, dataOffset + 4, SEEK_SET, nullptr);
  for (;;) {
    const int32_t id = readInt("Failed reading chunk id!\n");
    if (id == kListEnd) return;
    // Only skipped chunks use the size. The others are read by their own layout, so a reader must
    // consume exactly its chunk or the next id is read from the wrong place.
    const int64_t size = readSize("Failed reading chunk size!\n");
    switch (id) {
      case 1000:
        readDescriptors();
        // Up to version 2 the descriptors end the list, so no end id is expected after them.
        if (version <= 2) return;
        break;
      case 1001:
        readString(frame->description, nullptr);
        break;
      case 1002:
        if (headerOnly)
          skip(size, nullptr);
        else
          readCompressedSystems();
        break;
      case 1003:
        readRanges();
        break;
      case 1004: {
        const int32_t k = readInt(nullptr);
        // A record is a 4-byte index and an 8-byte value.
        require(k, 12, nullptr);
        for (int32_t i = 0; i < k; ++i) {
          const int32_t index = readInt(nullptr);
          int64_t value;
          readOrThrow(&value, 8, 1, file, nullptr);
          // An index out of range is ignored, but its value has been read, so the next record
          // still lines up.
          if (index >= 0 && index < GridRenderChannels) frame->channelChunkValues[index] = value;
        }
        break;
      }
      case 1005:
        readOrThrow(frame->chunk1005Data, 1, sizeof frame->chunk1005Data, file, nullptr);
        break;
      case 1006:
        // The 64-bit count of packed words, used by readGrid above version 5.
        readOrThrow(&frame->packedGridDataSzInts, 8, 1, file, nullptr);
        break;
      default:
        // A negative size would seek back onto this chunk for ever.
        skip(size, nullptr);
        break;
    }
  }
}

// Fills in names, counts, masks and info without any channel data, then the bounds of all
// particles. That is enough for a header-only import to leave the pools of later groups alone.
void KelReader::readDescriptors() {
  const int32_t s = readInt(nullptr);
  // Checked before the systems are allocated: with 1600 bytes left, a count above 100 throws.
  require(s, kDescriptorBytes, nullptr);
  if (!frame->setPartSysCount(s)) throwIOErr(nullptr);
  for (int32_t i = 0; i < s; ++i) {
    SolvaneFramePartSys& sys = frame->particleSystems[i];
    readString(sys.name, nullptr);
    sys.count = readInt(nullptr);
    sys.channelMask = readInt(nullptr);
    sys.systemInfo = readInt(nullptr);
  }
  readOrThrow(frame->particleBounds, 4, 6, file, nullptr);
  // Read only to move past it.
  readInt(nullptr);
  descriptorsKnown = true;
}

void KelReader::readCompressedSystems() {
  const int32_t s = readInt(nullptr);
  require(s, kCompressedSystemBytes, nullptr);
  // Goes through 0 rather than resizing what chunk 1000 may have set up: the channel masks below
  // are only added to, so old bits must not remain.
  if (!frame->setPartSysCount(0) || !frame->setPartSysCount(s)) throwIOErr(nullptr);
  for (int32_t i = 0; i < s; ++i) {
    SolvaneFramePartSys& sys = frame->particleSystems[i];
    readString(sys.name, nullptr);
    sys.systemInfo = readInt(nullptr);
    sys.count = readInt(nullptr);
    readOrThrow(sys.systemExtra, 1, 8, file, nullptr);
    const int32_t c = readInt(nullptr);
    // Each channel starts with three integers: id, method and byte count.
    require(c, 12, nullptr);
    for (int32_t k = 0; k < c; ++k) {
      const int32_t id = readInt(nullptr);
      const int32_t method = readInt(nullptr);
      const int32_t n = readInt(nullptr);
      // Must precede the uses of id as a channel number and as a shift count.
      if (!ParticleChannels::isValid(id)) throwIOErr(nullptr);
      require(n, 1, nullptr);
      // The bytes are stored as they come, together with their method; nothing is decoded here.
      char* bytes = sys.packedBuffer(id, method, n);
      if (n > 0 && !bytes) throwIOErr(nullptr);
      readOrThrow(bytes, 1, size_t(n), file, nullptr);
      if (sys.hasChannel(id)) sys.channelMask |= int32_t(1u << id);
    }
  }
}

void KelReader::readRanges() {
  const int32_t k = readInt(nullptr);
  require(k, 12, nullptr);
  for (int32_t i = 0; i < k; ++i) {
    const int32_t index = readInt(nullptr);
    float range[2];
    readOrThrow(range, 4, 2, file, nullptr);
    // The range belongs to every render channel that shows file channel index (Speed is
    // always its own).
    if (index <= 0 || index >= GridFileChannels) continue;
    // channelMap leads from render to file channel, so finding the reverse takes a scan, and one
    // range can land in several channels: if 4 and 5 both map to 5, both take the range of 5.
    for (int r = 1; r < GridFileChannels; ++r) {
      const int32_t f = r == GridChannelSpeed ? GridChannelSpeed : frame->channelMap[r];
      if (f != index) continue;
      FloatGridHandle& h = frame->channels[r];
      h.min = range[0];
      h.max = range[1];
      // The holder has its own copy of the range, which has to agree with the handle's.
      if (h.isPresent()) {
        h.holder->min = range[0];
        h.holder->max = range[1];
      }
    }
  }
}

// ---- header ----

void KelReader::readHeader() {
  // The chunk list has left the file position elsewhere.
  seekOrThrow(file, 0, SEEK_SET, nullptr);
  char magic[4];
  readOrThrow(magic, 1, 4, file, nullptr);
  if (std::memcmp(magic, "KELO", 4) != 0) {
    logMessage("[ERROR] No kelo header!\n");
    // Thrown directly, without a label, because the message is already logged.
    throw IOErrException();
  }
  SimRecord& sim = frame->simRecord;
  for (;;) {
    // Records follow one another without lengths, so an unknown tag can't be skipped: it ends the
    // header, and that is the normal way out of the loop.
    const int32_t tag = readInt("0\n");
    switch (tag) {
      case 1:
        frame->channelMask = readInt("1\n");
        // The flag mirrors bit 31 of the mask. It is also cleared, so that a repeated record
        // leaves no old flag behind.
        if (uint32_t(frame->channelMask) >> 31)
          frame->flags |= FrameFlagMaskSign;
        else
          frame->flags &= ~FrameFlagMaskSign;
        break;
      case 2:
        readOrThrow(frame->transform, 4, 12, file, "2\n");
        break;
      case 3:
        readGrid();
        break;
      case 4:
        frame->frameNumber = readInt("4\n");
        break;
      case 5:
        readOrThrow(&frame->timeScale, 4, 1, file, "7\n");
        break;
      case 6:
        // Fills the first of the three extra transforms; tag 11 fills all three.
        readOrThrow(frame->extraTransforms[0], 4, 12, file, "6\n");
        break;
      case 7:
      case 13:
        readGroup(tag == 13);
        break;
      case 8: {
        float t;
        readOrThrow(&t, 4, 1, file, "20\n");
        // A float widened to double, in the place where tag 10 stores a full 8-byte value; the
        // later record wins.
        sim.set<double>(SimRecord::TimeAt, double(t));
        break;
      }
      case 9:
        readOrThrow(sim.bytes + SimRecord::OrderAt, 1, 4, file, "21\n");
        readOrThrow(&frame->auxValue, 4, 1, file, "22\n");
        break;
      case 10:
        readOrThrow(sim.bytes + SimRecord::TimeAt, 1, 8, file, "24\n");
        readOrThrow(sim.bytes + SimRecord::SecondValueAt, 1, 8, file, "25\n");
        break;
      case 11:
        for (int k = 0; k < 3; ++k) readOrThrow(frame->extraTransforms[k], 4, 12, file, "11\n");
        readOrThrow(sim.bytes + SimRecord::TailAt, 1, 8, file, "x111\n");
        break;
      case 12:
        readSimRecord();
        break;
      default:
        return;
    }
  }
}

void KelReader::readGrid() {
  int32_t cells[3];
  readOrThrow(cells, 4, 3, file, "3\n");
  // Stands in the record in every version and must be read even where chunk 1006 gives the count.
  const int32_t words = readInt("Failed reading packedGridDataSzInts!\n");
  // Samplers index resolution-sized grids: every axis counts, and the float storage of the
  // cell product must be representable.
  int64_t product = 1;
  // Only a negative axis or an overflow throws; a zero axis is accepted. 2048 cells on each axis
  // give 8589934592 cells, which 64 bits hold.
  for (int32_t n : cells)
    if (n < 0 || __builtin_mul_overflow(product, int64_t(n), &product)) throwIOErr(nullptr);
  int64_t storage = 0;
  if (__builtin_mul_overflow(product, int64_t(sizeof(float)), &storage)) throwIOErr(nullptr);
  // Copied only after the checks, so the frame does not take on a refused resolution.
  std::memcpy(frame->resolution, cells, sizeof cells);
  // Taken into a local before the old data is freed, and stored again afterwards, so the count
  // doesn't depend on what freeing does to the field.
  const int64_t size = version <= 5 ? words : frame->packedGridDataSzInts;
  if (size < 0) {
    logMessage("ImportKel bad packedGridDataSzInts!\n");
    throw IOErrException();
  }
  frame->freePackedGridData();  // a repeated record replaces the earlier data
  frame->packedGridDataSzInts = size;
  require(size, 4, "x41\n");
  if (headerOnly) {
    seekOrThrow(file, size * 4, SEEK_CUR, "x41\n");
    return;
  }
  if (!SOLUtils::newArray(frame->packedGridData, uint64_t(size))) throwIOErr(nullptr);
  readOrThrow(frame->packedGridData, 4, size_t(size), file, "x41\n");
}

void KelReader::readSimRecord() {
  const int32_t n = readInt("12\n");
  require(n, 1, "x121\n");
  // A longer record is cut to the frame's size and the rest skipped; a shorter one leaves the tail
  // of the frame's record as it was.
  const int32_t kept = n < int32_t(SimRecord::Size) ? n : int32_t(SimRecord::Size);
  readOrThrow(frame->simRecord.bytes, 1, size_t(kept), file, "x121\n");
  seekOrThrow(file, n - kept, SEEK_CUR, "x121\n");
}

// ---- particle groups ----

void KelReader::readGroup(bool compressed) {
  const char* poolLabel = compressed ? "13\n" : "x91\n";
  // A header-only import still loads the particles when no descriptors came before, because the
  // bounds must then be computed from the positions.
  const bool load = !(headerOnly && descriptorsKnown);
  const bool bounds = !descriptorsKnown;
  const int32_t w = readInt("9\n");
  require(w, 4, poolLabel);
  // A codec stream runs to the pool's end, so a compressed pool is read whole; raw channels
  // are read from the file straight into their buffers.
  SOLUtils::SolArray<int32_t, int64_t> pool;
  // The pool stands before the systems that refer to it. Their offsets count 4-byte words from
  // here.
  const int64_t poolAt = _ftelli64(file);
  if (load && compressed) {
    if (w > 0 && !pool.setSize(w, nullptr, true)) throwIOErr(nullptr);
    readOrThrow(pool.items, 4, size_t(w), file, poolLabel);
  } else {
    seekOrThrow(file, int64_t(w) * 4, SEEK_CUR, poolLabel);
  }
  const int32_t s = readInt("11\n");
  require(s, kGroupSystemBytes, "11\n");
  if (!frame->setPartSysCount(s)) throwIOErr(nullptr);
  for (int32_t i = 0; i < s; ++i) {
    SolvaneFramePartSys& sys = frame->particleSystems[i];
    readString(sys.name, "12\n");
    const int32_t n = readInt("12\n");
    if (n < 0) throwIOErr(nullptr);
    // Set before the loading steps, which take their particle count from the system.
    sys.count = n;
    int32_t offsets[kOffsetTable];
    readOrThrow(offsets, 4, kOffsetTable, file, "13\n");
    // Runs even when nothing is loaded, and both loaders rely on it: they use the offsets without
    // further checks.
    checkOffsets(offsets, n, w, compressed);
    if (load && compressed)
      loadChannels(sys, offsets, pool.items, w);
    else if (load)
      readRawChannels(sys, offsets, poolAt, poolLabel);
    // Needs the positions, so it follows the loading.
    if (bounds) computeBounds(sys);
    // The sub-records come next in the file, which is why readRawChannels has to put the file
    // position back.
    readSubRecords(sys);
  }
  descriptorsKnown = true;
}

void KelReader::checkOffsets(const int32_t offsets[kOffsetTable], int64_t count, int64_t poolWords,
                             bool compressed) {
  for (int c = 0; c < kOffsetTable; ++c) {
    const int64_t at = offsets[c];
    if (at == -1) continue;
    if (!ParticleChannels::isValid(c) || at < 0) throwIOErr(nullptr);
    // Raw words must lie wholly in the pool; a codec stream must start inside it.
    const int64_t words = count * ParticleChannels::words(c);
    // For 10 particles of a 3-word channel and a pool of 100 words, raw data may start at 70 at
    // the latest, since 70 + 30 = 100; a codec stream may start anywhere up to 99.
    if (compressed ? at >= poolWords : at + words > poolWords) throwIOErr(nullptr);
  }
}

// Raw channels (tag 7): each channel's words are read from the pool in the file into the
// channel itself. The pool lies wholly in the file and each channel wholly in the pool, so a
// short read means the file changed under the lock.
void KelReader::readRawChannels(SolvaneFramePartSys& sys, const int32_t offsets[kOffsetTable], int64_t poolAt,
                                const char* label) {
  const int64_t n = sys.count;
  // The place just after the offset table. The reads below jump back into the pool, and the last
  // seek returns here.
  const int64_t resume = _ftelli64(file);
  for (int c = 0; c < ParticleChannels::Count; ++c) {
    const int32_t at = offsets[c];
    const int words = ParticleChannels::words(c);
    if (at == -1 || words == 0) continue;
    const int64_t values = n * words;
    // A system without particles gets no buffer and no mask bit, even if it has an offset.
    if (values == 0) continue;
    char* out = sys.channelBuffer(c, false);
    if (!out) throwIOErr(nullptr);
    try {
      seekOrThrow(file, poolAt + int64_t(at) * 4, SEEK_SET, label);
      readOrThrow(out, 4, size_t(values), file, label);
    } catch (...) {
      sys.packedBuffer(c, 0, 0);  // leaves the channel absent rather than half read
      throw;
    }
    // Set only once the values are in, so a failed read doesn't announce the channel.
    sys.channelMask |= int32_t(1u << c);
  }
  seekOrThrow(file, resume, SEEK_SET, label);
}

// Codec channels (tag 13): the pool from the channel's offset to its end is one stream of the
// planes of every component, decoded and then interleaved into the channel.
void KelReader::loadChannels(SolvaneFramePartSys& sys, const int32_t offsets[kOffsetTable],
                             const int32_t* pool, int64_t poolWords) {
  const int64_t n = sys.count;
  for (int c = 0; c < ParticleChannels::Count; ++c) {
    const int32_t at = offsets[c];
    const int words = ParticleChannels::words(c);
    if (at == -1 || words == 0) continue;
    const int64_t values = n * words;
    if (values == 0) continue;
    SOLUtils::SolArray<float, int64_t, 1> planes;
    if (!planes.setSize(values, nullptr, true)) throwIOErr(nullptr);
    SGCompressor<1>* codec = sys.getCodec(c);
    if (!codec) throwIOErr(nullptr);
    // No stream length is stored, so the codec gets all bytes up to the pool's end and is told how
    // many values to produce.
    const int64_t rc = codec->decompress(pool + at, (poolWords - at) * 4, planes.items, values);
    // Kept apart from the other codes so that ImportKel logs a lack of memory rather than a broken
    // file.
    if (rc == 3) throw std::bad_alloc();
    if (rc != 0) throwIOErr(nullptr);
    uint32_t* out = reinterpret_cast<uint32_t*>(sys.channelBuffer(c, false));
    if (!out) throwIOErr(nullptr);
    const uint32_t* plane = reinterpret_cast<const uint32_t*>(planes.items);
    // For two particles of three words, the planes x0 x1 y0 y1 z0 z1 become x0 y0 z0 x1 y1 z1:
    // out[5] takes plane[2 * 2 + 1]. The words are copied as integers, so the bits of non-float
    // channels stay unchanged.
    for (int l = 0; l < words; ++l)
      for (int64_t m = 0; m < n; ++m) out[m * words + l] = plane[l * n + m];
    sys.channelMask |= int32_t(1u << c);
  }
}

void KelReader::computeBounds(SolvaneFramePartSys& sys) {
  if (sys.count <= 0 || !sys.hasChannel(ParticleChannels::Position)) return;
  MTComputeParticlesBbox pass(&sys);
  if (!pass.run()) return;  // positions that can't be had add nothing
  const MTComputeParticlesBbox::Box box = pass.mergedBox();
  float* b = frame->particleBounds;
  for (int a = 0; a < 3; ++a) {
    // The box is only ever widened, so the systems of a group add up to one common box.
    if (box.v[a] < b[a]) b[a] = box.v[a];
    if (box.v[3 + a] > b[3 + a]) b[3 + a] = box.v[3 + a];
  }
  const int64_t bad = pass.badCount();
  if (bad) logMessage("#bad particles found in group %s, count:%d\n", sys.name.text(), int(bad));
}

// Reads records until kind 0. They carry no general length, so an unknown kind can't be stepped
// over and makes the file broken, whereas an unknown tag merely ends the header.
void KelReader::readSubRecords(SolvaneFramePartSys& sys) {
  for (;;) {
    const int32_t kind = readInt("14\n");
    switch (kind) {
      case 0:
        return;
      case 1:
        sys.systemInfo = readInt("15\n");
        break;
      case 2: {
        const int32_t n = readInt("16\n");
        if (headerOnly)
          skip(n, "x162\n");
        else
          readIds(sys, n);
        break;
      }
      case 3:
        readOrThrow(sys.systemExtra, 1, 8, file, "18\n");
        break;
      default:
        logMessage("[ERROR] Unknown data chunk!\n");
        throw IOErrException();
    }
  }
}

void KelReader::readIds(SolvaneFramePartSys& sys, int32_t n) {
  require(n, 1, "x161\n");
  SOLUtils::SolArray<uint8_t, int64_t> stream;  // the read fills it whole
  if (n > 0 && !stream.setSize(n, nullptr, true)) throwIOErr(nullptr);
  readOrThrow(stream.items, 1, size_t(n), file, "x161\n");
  // Comes after the read, so that the stream of an empty system is still consumed.
  if (sys.count <= 0) return;
  BitDecoder decoder;
  const int rc = InitDecoder(decoder, stream.items, stream.items + n);
  if (rc == 3) throw std::bad_alloc();
  if (rc != 0) throwIOErr(nullptr);
  // A raw field, or a prefix code of two or more entries, takes at least a bit per symbol: a
  // count the stream can't hold is refused before its IDs are allocated.
  const int64_t bitsPerSymbol = decoder.tree ? (decoder.tree->child[0] ? 1 : 0) : decoder.width;
  // Every ID takes two symbols: 1000 IDs at a width of 8 need 16000 bits. A code with a single
  // entry may take no bits, so no limit follows from the stream and the test is left out.
  if (bitsPerSymbol > 0 && int64_t(sys.count) * 2 * bitsPerSymbol > decoder.bitsLeft()) throwIOErr(nullptr);
  int64_t* ids = reinterpret_cast<int64_t*>(sys.channelBuffer(ParticleChannels::Id));
  if (!ids) throwIOErr(nullptr);
  // Each value is a 64-bit delta, low word first; a negative delta means the IDs don't ascend.
  bool ascending = true;
  // Unsigned, so that adding a negative delta wraps as defined instead of overflowing.
  uint64_t id = 0;
  for (int32_t i = 0; i < sys.count; ++i) {
    const uint32_t low = uint32_t(decoder.decodeSymbol());
    const uint32_t high = uint32_t(decoder.decodeSymbol());
    // Checked for every ID, before its value is stored.
    if (decoder.overrun) throwIOErr(nullptr);
    const uint64_t v = uint64_t(low) | uint64_t(high) << 32;
    // The first value is the ID itself and the others are added on: 100, 5, 1 gives 100, 105, 106.
    id = i ? id + v : v;
    ids[i] = int64_t(id);
    // The first value is left out because it is no delta; a negative first ID doesn't break the
    // order.
    if (i && int64_t(v) < 0) ascending = false;
  }
  // The order is built only for IDs that don't ascend, and the channel is announced only after
  // that has worked.
  if (!ascending && !sys.ensureIdOrder()) throwIOErr(nullptr);
  sys.channelMask |= int32_t(1u << ParticleChannels::Id);
}

}  // namespace

// Null brings back the default opener. An import that is already opening its file keeps the one it
// loaded.
void setKelFileOpener(KelFileOpener opener) { g_opener.store(opener ? opener : fopenUtf8); }

// Resets the frame, takes over the channel map, opens and locks the file and lets a KelReader do
// the rest. The result is the reader's code, KelCannotOpen when no locked file could be had, or
// KelBroken after an exception.
int32_t ImportKel(const char* path, SolvaneFrameData* frame, uint8_t noWait, uint8_t headerOnly,
                  const char* mappingText) {
  if (!frame) return KelCannotOpen;
  frame->reset(headerOnly != 0);
  if (mappingText && *mappingText) {
    int32_t map[CacheIO::kChannelMapSize];
    // Parsed into a local, so a text without entries leaves the frame's map alone. It has to be in
    // place before reading, as readRanges assigns the ranges by it.
    if (CacheIO::parseChannelMap(mappingText, map)) std::memcpy(frame->channelMap, map, sizeof map);
  }
  frame->freePackedGridData();
  frame->frameNumber = 0;
  if (!path || !*path) return KelCannotOpen;
  FILE* file = openKel(path, noWait != 0);
  if (!file) return KelCannotOpen;
  if (!lockCacheFile(frame, file, path, 0)) {
    // There is no reader yet to own the file, so it is closed here; from the next step on the
    // reader does that.
    std::fclose(file);
    return KelCannotOpen;
  }
  KelReader reader(file, path, frame, headerOnly != 0);
  try {
    return reader.read();
  } catch (const IOErrException&) {
    logMessage("ImportKel broken file. File is: %s\n", path);
  } catch (const std::bad_alloc&) {
    logMessage("ImportKel bad memory allocation. File is: %s\n", path);
  }
  // Only the packed grid data is taken back. Particle systems and header values read before the
  // failure stay in the frame, so callers must go by the returned code.
  frame->freePackedGridData();
  reader.release();
  return KelBroken;
}
