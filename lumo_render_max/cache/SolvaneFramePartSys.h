// One particle system of a cached frame: name, count and 18 channels that arrive decoded or
// packed (raw, zlib, codec, codec by plane, zlib bit planes) and decode on first use, plus
// lookup by particle ID. The minimal base holds the records; the full class decodes them.
// Thread contract: the interface, decompressChannel, channelData, findById and ensureIdOrder
// from any thread at once; the fillers (packedBuffer, channelBuffer, setRawChannel, the
// fields) only while no other thread uses the system.
#pragma once
#include <atomic>
#include <cstdint>
#include "CriticalSection.h"
#include "ISolCacheParticleSystem.h"
#include "ParticleChannels.h"
#include "SolArray.h"
#include "SolString.h"

template <int N>
class SGCompressor;

class SolvaneFramePartSysMinimal : public ISolCacheParticleSystem {
 public:
  // One channel: absent (both arrays empty), packed (packed filled, data empty) or decoded
  // (data filled, packed kept or released). The lock lives on the heap so that systems may
  // move in memory when the frame's array of systems grows.
  struct Channel {
    enum State { Absent, Packed, Decoded };
    Channel();
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    SpinCriticalSection* lock;  // guards decoding of this channel and its codec
    int32_t method = 0;      // how packed is coded: 0 raw, 1 zlib, 2 codec, 3 codec by plane, 4 zlib bit planes
    SOLUtils::SolArray<char, int64_t> packed;
    SOLUtils::SolArray<char, int64_t> data;
    std::atomic<int> state{Absent};
    std::atomic<const char*> published{nullptr};  // data.items once the channel is decoded whole
  };

  SolvaneFramePartSysMinimal();
  ~SolvaneFramePartSysMinimal() override;
  SolvaneFramePartSysMinimal(const SolvaneFramePartSysMinimal&) = delete;
  SolvaneFramePartSysMinimal& operator=(const SolvaneFramePartSysMinimal&) = delete;

  const char* getName() const override { return name.text(); }
  int getCount() const override;
  int getValue(int index, int channel, void* dest) override;
  bool hasChannel(int channel) const override;
  int getElementBytes(int channel) const override { return ParticleChannels::elementBytes(channel); }
  int getTypeCode(int channel) const override { return ParticleChannels::typeCode(channel); }
  int getComponentCount(int channel) const override { return ParticleChannels::components(channel); }

  // Bytes of a decoded channel: count x words x 4, or 0 when that is not positive.
  int64_t decodedBytes(int channel) const;

  SOLUtils::SolString name;
  int32_t channelMask = 0;  // bit c set when channel c was stored
  int32_t systemInfo = 0;
  int32_t count = 0;
  uint8_t systemExtra[8] = {};
  Channel channels[ParticleChannels::Count];
};

class SolvaneFramePartSys : public SolvaneFramePartSysMinimal {
 public:
  // Particle indices ordered by their IDs.
  class IDORD : public SOLUtils::SolArray<int> {
   public:
    bool compare(const int& a, const int& b) const override { return ids[b] < ids[a]; }
    const int64_t* ids = nullptr;  // the decoded ID channel
  };

  SolvaneFramePartSys();
  ~SolvaneFramePartSys() override;

  int getValue(int index, int channel, void* dest) override;
  int findById(int64_t id) override;

  // Decodes a packed channel once; true when the channel holds its decoded bytes. A failed
  // decode logs and leaves the channel absent; an unknown method leaves it packed.
  bool decompressChannel(int channel, bool releasePacked);
  // The decoded bytes after decompressChannel, or null.
  const char* channelData(int channel, bool releasePacked);
  // Sizes the decoded bytes to count x words x 4 (zero-filled when newly made, unless the
  // caller writes every byte before anyone reads them: zeroed false) and returns them for
  // filling; null for a bad id, an empty size or no memory.
  char* channelBuffer(int channel, bool zeroed = true);
  // Replaces the channel by n packed bytes coded with method and returns them for filling;
  // null for a bad id, n <= 0 or no memory (the channel is then absent).
  char* packedBuffer(int channel, int32_t method, int64_t n);
  // Copies the decoded bytes of a channel; byteCount -1 takes the channel's size, any other
  // value must equal it.
  bool setRawChannel(int channel, const void* source, int64_t byteCount = -1);
  // The decoder of a channel, made on first use; null for a bad id or no memory. Callers hold
  // the channel's lock or own the system alone.
  SGCompressor<1>* getCodec(int channel);
  // Prepares the ID order; 0 only when the order can't be stored.
  int ensureIdOrder();

  IDORD idOrder;

 private:
  int decodeChannel(int channel, Channel& ch, int64_t bytes);
  void publish(Channel& ch);
  void forgetIdOrder();

  SGCompressor<1>* codecs[ParticleChannels::Count] = {};
  SpinCriticalSection* idOrderLock;  // guards idOrder
  std::atomic<bool> idOrderReady{false};  // idOrder holds the order of the current IDs
};
