// The frame's operations: lazy decoding of channels from the packed records (codec streams,
// the packed colour channel expanded into its three components, Speed from velocity), value
// ranges, sampling, voxel reads, axis swaps and the reset and clear steps of loading.
#include "cache/SolvaneFrameData.h"

#include <climits>
#include <cmath>
#include <cstring>

#include <lumo/Vector.h>

#include "Log.h"
#include "SolAlloc.h"
#include "cache/DecompressZip.h"
#include "cache/MTBuildScalarSpeedFromVelocity.h"
#include "cache/PackedGridRecord.h"
#include "cache/SGCompressor.h"
#include "cache/VolgateForwarding.h"
#include "volume/GridSamplers.h"

namespace {

// decodePayload passes a codec's result on as one of these codes, so the numbers must stay equal
// to the ones the codecs return. Only Decoded keeps the grid.
enum DecodeCode { Decoded = 0, NotRun = 1, Invalid = 2, NoMemory = 3 };

const float kByteScale = 0.003921569f;  // 1 / 255 as the cache writer stores colours

// The range a handle carries: its holder's when it has one, else its own.
void rangeOf(const FloatGridHandle& h, float& min, float& max) {
  if (h.holder) {
    min = h.holder->min;
    max = h.holder->max;
  } else {
    min = h.min;
    max = h.max;
  }
}

inline float readCell(const FloatGridHolder* h, int64_t i) {
  return h->isSparse() ? ReadVDBvoxel(h->sparseGrid, h->sparseSlot, i) : h->values.items[i];
}

inline bool isColorComponent(int f) { return f >= GridChannelColorR && f <= GridChannelColorB; }

}  // namespace

SolvaneFrameData::SolvaneFrameData() { initChannelMap(); }

SolvaneFrameData::~SolvaneFrameData() {
  // The pointers are nulled because the base destructor deletes the same fields again, where
  // deleting null does nothing.
  delete codec1;
  codec1 = nullptr;
  delete codec3;
  codec3 = nullptr;
  for (FloatGridHandle& h : fileChannels) h.release();
  particleSystems.clearAndFree();
}

// ---- the cache interface ----

const float* SolvaneFrameData::getChannelData(int channel) {
  if (channel < 0 || channel >= GridRenderChannels) return nullptr;
  const FloatGridHandle& h = getChannel(channel);
  // A sparse grid has no flat array to point into, so it gives null just as an absent channel
  // does; getVoxelValues can still read its cells.
  if (!h.isPresent() || h.holder->isSparse()) return nullptr;
  return h.holder->values.items;
}

void SolvaneFrameData::getGridSize(int size[3]) {
  for (int i = 0; i < 3; ++i) size[i] = resolution[i];
}

void SolvaneFrameData::getTransform(float out[12]) { std::memcpy(out, transform, sizeof transform); }

int SolvaneFrameData::nonEmptyPartSysCount() {
  int n = 0;
  for (int i = 0; i < particleSystems.count; ++i)
    if (particleSystems.items[i].hasChannel(ParticleChannels::Position)) ++n;
  return n;
}

ISolCacheParticleSystem* SolvaneFrameData::nonEmptyPartSys(int i) {
  if (i < 0) return nullptr;
  for (int k = 0; k < particleSystems.count; ++k) {
    if (!particleSystems.items[k].hasChannel(ParticleChannels::Position)) continue;
    if (i-- == 0) return &particleSystems.items[k];
  }
  return nullptr;
}

ISolCacheParticleSystem* SolvaneFrameData::partSysByName(const char* name) {
  const int i = partSysIndexByName(name);
  return i < 0 ? nullptr : &particleSystems.items[i];
}

bool SolvaneFrameData::setPartSysCount(int n) { return particleSystems.setSize(n, nullptr, true); }

int SolvaneFrameData::partSysCount() { return particleSystems.count; }

ISolCacheParticleSystem* SolvaneFrameData::partSys(int i) {
  if (i < 0 || i >= particleSystems.count) return nullptr;
  return &particleSystems.items[i];
}

int SolvaneFrameData::partSysIndexByName(const char* name) {
  for (int i = 0; i < particleSystems.count; ++i)
    if (particleSystems.items[i].name == name) return i;
  return -1;
}

// ---- lazy decoding ----

int64_t SolvaneFrameData::cellCount() const {
  for (int32_t n : resolution)
    if (n <= 0) return 0;
  return int64_t(resolution[0]) * resolution[1] * resolution[2];
}

FloatGridHandle& SolvaneFrameData::getChannel(int channel) {
  // Finds the file channel behind a render channel, decodes or builds it under the lock, then lets
  // the render channel share the file channel's holder. A channel that cannot be produced comes
  // back as a handle that is not present, with no error code, so callers must test isPresent().
  const int r = channel < 0 ? 0 : channel >= GridRenderChannels ? GridRenderChannels - 1 : channel;
  if (r >= GridFileChannels) return channels[r];  // no file channel behind these ids
  // Speed and the packed colour keep their own ids whatever channelMap says. The others go through
  // the map, so two render channels can share one file channel.
  int f = (r == GridChannelSpeed || r == GridChannelRGB32) ? r : channelMap[r];
  if (f < 0 || f >= GridFileChannels) f = 0;  // a map entry that names no file channel

  frameLock.acquire();
  // File channel 0 is not decoded here: a render channel mapped to it, or to an entry outside
  // 0..25 that became 0 above, returns its handle as it stands.
  if (channels[r].isPresent() || f == 0) {
    frameLock.release();
    return channels[r];
  }
  // The packed colour is expanded once: a second expansion would replace component grids
  // that render channels already share and that readers use without the lock.
  const bool expanded = f == GridChannelRGB32 && fileChannels[GridChannelColorR].isPresent() &&
                        fileChannels[GridChannelColorG].isPresent() && fileChannels[GridChannelColorB].isPresent();
  if (!fileChannels[f].isPresent() && packedGridData && !expanded) decodeFileChannel(f);

  if (f == GridChannelRGB32 && fileChannels[f].isPresent()) {
    expandRGB32();
    frameLock.release();
    return channels[r];
  }
  if (r == GridChannelSpeed && !fileChannels[f].isPresent()) buildSpeed();

  // A range known before decoding (from the cache's range chunk) moves to the decoded grid.
  float min, max;
  rangeOf(channels[r], min, max);
  // This is the test for a known range. A handle without one fails it, and the file channel's own
  // range then stays untouched.
  if (min <= max) {
    FloatGridHandle& file = fileChannels[f];
    file.min = min;
    file.max = max;
    if (file.isPresent()) {
      file.holder->min = min;
      file.holder->max = max;
    }
  }
  if (channels[r].holder != fileChannels[f].holder) {
    channels[r].release();
    channels[r] = fileChannels[f];
  }
  // A colour component without a record of its own may come from the packed colour: the nested
  // call expands channel 18, and expandRGB32 fills channels[r] through the channel map before it
  // is returned.
  const bool fromRGB32 = !channels[r].isPresent() && isColorComponent(f);
  frameLock.release();
  if (fromRGB32) getChannel(GridChannelRGB32);
  return channels[r];
}

void SolvaneFrameData::decodeFileChannel(int f) {
  int64_t at = 0;
  int32_t n = 0;
  if (!findPackedGridRecord(packedGridData, packedGridDataSzInts, f, at, n)) return;
  FloatGridHandle& h = fileChannels[f];
  if (!h.allocate(resolution)) {
    h.release();
    return;
  }
  const int code = decodePayload(f, packedGridData + at, n, h.holder->values.items, cellCount());
  if (code == Decoded) return;
  switch (code) {
    case Invalid:
      logMessage("[ERROR] Invalid cache file!\n");
      break;
    case NoMemory:
      logMessage("[ERROR] Out of memory during cache file decompression\n");
      break;
    case NotRun:
      logMessage("[INFO] Parts of the decompression jobs were not executed!\n");
      break;
    default:
      break;
  }
  // A failed decode may leave half-written cells, so the data, the present mark and the range all
  // go. Codes outside the enum end here too, without a message.
  h.holder->freeData();
  h.present = 0;
  h.min = gridNoRangeMin(0.0f);
  h.max = gridNoRangeMax(0.0f);
}

int SolvaneFrameData::decodePayload(int f, const int32_t* payload, int32_t n, float* out,
                                    int64_t cells) {
  // Packed colour is a zlib stream. Other channels use codec1 from version 5 up, and codec3 for
  // older versions or one still at its INT32_MAX default. Each codec is created on first use and
  // kept for later channels, so the caller must hold the frame lock.
  if (f == GridChannelRGB32) {
    // int64 byte length, then that many bytes of zlib stream within the record.
    if (n < 2) return Invalid;
    int64_t length = 0;
    std::memcpy(&length, payload, sizeof length);
    // The stream must fit behind its own 8-byte length: a record of n = 10 words has 40 bytes, so
    // a length above 32 is refused rather than read past the record.
    if (length < 0 || length > int64_t(n) * 4 - 8) return Invalid;
    return decompressZip(payload + 2, length, out, cells * 4) ? Decoded : Invalid;
  }
  int64_t code;
  if (version >= 5 && version < INT_MAX) {
    if (!codec1 && !SOLUtils::newObject(codec1)) return NoMemory;
    code = codec1->decompress(payload, int64_t(n) * 4, out, cells);
  } else {
    if (!codec3 && !SOLUtils::newObject(codec3)) return NoMemory;
    code = codec3->decompress(payload, int64_t(n) * 4, out, cells);
  }
  // A plain cast could turn a wide code into success: 4294967296 would become 0, which is Decoded.
  return code >= INT_MIN && code <= INT_MAX ? int(code) : Invalid;
}

// Splits the packed colour into three component grids, then drops it; the caller holds the frame
// lock. On failure the components are released but the packed grid stays, so a later getChannel
// can try the split again without decoding the record.
bool SolvaneFrameData::expandRGB32() {
  const int64_t cells = cellCount();
  FloatGridHandle* parts[3] = {&fileChannels[GridChannelColorR], &fileChannels[GridChannelColorG],
                               &fileChannels[GridChannelColorB]};
  bool ok = true;
  for (FloatGridHandle* h : parts) {
    h->release();
    ok = ok && h->allocate(resolution);
  }
  const FloatGridHolder* packed = fileChannels[GridChannelRGB32].holder;
  if (ok && !packed->isSparse() && packed->values.count < cells) ok = false;
  if (!ok) {
    logMessage("[ERROR] Out of memory during RGB32 channel decompression\n");
    for (FloatGridHandle* h : parts) h->release();
    return false;
  }
  float* out[3] = {parts[0]->holder->values.items, parts[1]->holder->values.items,
                   parts[2]->holder->values.items};
  for (int64_t i = 0; i < cells; ++i) {
    const float v = readCell(packed, i);
    uint32_t w;
    // The float only carries 32 bits, so they are copied, not converted. The word 0x00FF8000 gives
    // red 255, green 128 and blue 0, stored as about 1.0, 0.502 and 0.0; the top byte is ignored.
    std::memcpy(&w, &v, sizeof w);
    out[0][i] = float((w >> 16) & 0xFF) * kByteScale;
    out[1][i] = float((w >> 8) & 0xFF) * kByteScale;
    out[2][i] = float(w & 0xFF) * kByteScale;
  }
  fileChannels[GridChannelRGB32].release();
  // Render channels that show a colour component share its grid. A channel that is already
  // present keeps what it has: readers use present channels without the lock.
  for (int i = 0; i < GridFileChannels; ++i) {
    const int m = channelMap[i];
    if (isColorComponent(m) && !channels[i].isPresent()) channels[i] = fileChannels[m];
  }
  return true;
}

void SolvaneFrameData::buildSpeed() {
  // These calls take the frame lock again while the outer getChannel holds it, so the lock must
  // let one thread nest; getChannelRange relies on the same. If a component is missing, Speed
  // stays absent.
  const FloatGridHandle* velocity[3] = {&getChannel(GridChannelVelocityX),
                                        &getChannel(GridChannelVelocityY),
                                        &getChannel(GridChannelVelocityZ)};
  for (const FloatGridHandle* h : velocity)
    if (!h->isPresent()) return;
  FloatGridHandle& speed = fileChannels[GridChannelSpeed];
  if (!speed.allocate(resolution)) {
    speed.release();
    return;
  }
  MTBuildScalarSpeedFromVelocity job(velocity, speed, cellCount());
  if (!job.run()) speed.release();
}

// ---- ranges, sampling, voxels ----

bool SolvaneFrameData::getChannelRange(int channel, float out[2]) {
  if (channel < 0 || channel >= GridRenderChannels) return false;
  FrameLockGuard guard(frameLock);
  FloatGridHandle& h = channels[channel];
  float min, max;
  rangeOf(h, min, max);
  if (!(min <= max)) {
    getChannel(channel);
    rangeOf(h, min, max);
  }
  if (!(min <= max)) {
    out[0] = 0.0f;
    out[1] = 1.0f;
    if (!h.isPresent()) return false;
    FloatGridHolder* holder = h.holder;
    if (holder->isSparse()) {
      ReadVDBminMax(holder->sparseGrid, holder->sparseSlot, &min, &max);
    } else {
      min = gridNoRangeMin(0.0f);
      max = gridNoRangeMax(0.0f);
      const float* v = holder->values.items;
      for (int64_t i = 0; i < holder->values.count; ++i) {
        // Infinite and NaN cells are left out: the values -2, 5 and NaN give min -2 and max 5,
        // returned as (-2, 7). With no finite cell the range stays empty and the call fails.
        if (!std::isfinite(v[i])) continue;
        if (v[i] < min) min = v[i];
        if (v[i] > max) max = v[i];
      }
    }
    if (!(min <= max)) return false;
    // Stored in the holder as well, because rangeOf prefers it; other channels that share the grid
    // then skip the scan.
    holder->min = h.min = min;
    holder->max = h.max = max;
  }
  out[0] = min;
  out[1] = max - min;
  return true;
}

int SolvaneFrameData::sampleChannels(const float point[3], int first, int count, float* out) {
  if (first < 0 || first >= GridRenderChannels || !channels[first].isPresent()) {
    for (int i = 0; i < count; ++i) out[i] = 0.0f;
    return 0;
  }
  const int n = count < GridRenderChannels - first ? count : GridRenderChannels - first;
  sampleChannelsTrilinear(&channels[first], LumoUtils::Vector(point[0], point[1], point[2]), out,
                          n, -1, 0, -1);
  return 1;
}

int SolvaneFrameData::getVoxelValues(const int cell[3], int first, int count, float* out) {
  const int64_t cells = cellCount();
  if (first < 0 || first >= GridRenderChannels || !channels[first].isPresent() || cells == 0) {
    for (int i = 0; i < count; ++i) out[i] = 0.0f;
    return 0;
  }
  int64_t c[3];
  for (int a = 0; a < 3; ++a)
    c[a] = cell[a] < 0 ? 0 : cell[a] >= resolution[a] ? resolution[a] - 1 : cell[a];
  // x runs fastest, then y, then z: in a grid of 4 x 3 x 2 cells, cell (1, 2, 1) has index 1 + 4 x
  // (2 + 3 x 1) = 21.
  const int64_t index = c[0] + int64_t(resolution[0]) * (c[1] + int64_t(resolution[1]) * c[2]);
  for (int k = 0; k < count; ++k) {
    const int ch = first + k;
    out[k] = 0.0f;
    if (ch >= GridRenderChannels || !channels[ch].isPresent()) continue;
    const FloatGridHolder* h = channels[ch].holder;
    if (h->isSparse())
      out[k] = ReadVDBvoxel(h->sparseGrid, h->sparseSlot, index);
    else if (index < h->values.count)
      out[k] = h->values.items[index];
  }
  return 1;
}

// ---- loading steps ----

void SolvaneFrameData::swapYZAxes(int row) {
  // Rows 1 and 2 of transform trade places, then the chosen row changes sign. From Y = a and Z =
  // b, row 1 gives Y = -b and Z = a; a second call with row 2 restores Y = a and Z = b. The
  // translation in floats 9..11 is not touched.
  if (row < 0 || row > 2) return;
  for (int i = 0; i < 3; ++i) {
    const float y = transform[3 + i];
    transform[3 + i] = transform[6 + i];
    transform[6 + i] = y;
  }
  for (int i = 0; i < 3; ++i) transform[3 * row + i] = -transform[3 * row + i];
  axesSwapped = !axesSwapped;
}

void SolvaneFrameData::reset(bool headerOnly) {
  // Sets header fields and drops the decoded grids. The packed data, streams and particle systems
  // stay until clearData, and resolution, transform and version keep their values.
  flags = headerOnly ? FrameFlagHeaderOnly : 0;
  static const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::memset(extraTransforms, 0, sizeof extraTransforms);
  std::memcpy(extraTransforms[2], identity, sizeof identity);
  timeScale = 1.0f / 30.0f;
  simRecord.clear();
  auxValue = 0.001f;
  for (int i = 0; i < 3; ++i) {
    particleBounds[i] = 1e20f;
    particleBounds[3 + i] = -1e20f;
  }
  releaseChannels();
  for (int64_t& v : channelChunkValues) v = -1;
  channelMask = 0;
  axesSwapped = 0;
}

void SolvaneFrameData::clearData() {
  // Frees storage but leaves header fields such as flags, channelMask and resolution alone, so
  // hasChannel answers from the old mask until a new one is set.
  releaseChannels();
  for (auto& s : channelStreams) s.clearAndFree();
  freePackedGridData();
  particleSystems.clearAndFree();
  description = "";
}

void SolvaneFrameData::releaseChannels() {
  // A file channel and several render channels can hold the same grid, so both arrays must let go
  // of it.
  for (FloatGridHandle& h : channels) h.release();
  for (FloatGridHandle& h : fileChannels) h.release();
}

void SolvaneFrameData::initChannelMap() {
  for (int i = 0; i < GridFileChannels; ++i) channelMap[i] = i;
}
