// The grid part of a cached frame: header values, packed channel records, the render channel
// handles, codecs and the frame lock. The host, the operator plug-in and the loader libraries
// read and fill these fields in place, so their order and widths are part of the interface.
#pragma once
#include <cstdint>

#include "SolArray.h"
#include "SolString.h"
#include "cache/FrameLock.h"
#include "cache/ISolCache.h"
#include "cache/SimRecord.h"
#include "volume/GridHandle.h"

template <int N>
class SGCompressor;
class MTComputeParticlesBbox;

// Bits of SolvaneFrameDataMinimal::flags.
enum FrameFlags : int32_t {
  FrameFlagMaskSign = 1,     // copy of bit 31 of the stored channel mask
  FrameFlagDownsampled = 2,  // an imported grid was too big and was downsampled
  FrameFlagHeaderOnly = 4,   // only the header was read
  FrameFlagPrivate = 8,      // never handed to another loader by reuse
  FrameFlagComplete = 16,    // the header was read to its end (or the loader said so)
};

// Grid channel ids with a rule of their own.
enum GridChannelIds {
  GridChannelSpeed = 3,
  GridChannelVelocityX = 4,
  GridChannelVelocityY = 5,
  GridChannelVelocityZ = 6,
  GridChannelColorR = 7,
  GridChannelColorG = 8,
  GridChannelColorB = 9,
  GridChannelRGB32 = 18,  // packed colour, file only
  GridRenderChannels = 32,
  GridFileChannels = 26,
};

// Thread contract: see SolvaneFrameData.
class SolvaneFrameDataMinimal : public ISolCache {
 public:
  SolvaneFrameDataMinimal();
  ~SolvaneFrameDataMinimal() override;
  SolvaneFrameDataMinimal(const SolvaneFrameDataMinimal&) = delete;
  SolvaneFrameDataMinimal& operator=(const SolvaneFrameDataMinimal&) = delete;

  // From channelMask alone: 18 never; 7..9 also through 18; 3 also through 4, 5 and 6 together.
  bool hasChannel(int channel) const override;
  // hasChannel without the Speed rule.
  bool hasStoredChannel(int channel) const;

  virtual bool setPartSysCount(int n);
  virtual int partSysCount();
  virtual ISolCacheParticleSystem* partSys(int i);

  // Frees packedGridData (a newArray<int> block) and sets its size to 0.
  void freePackedGridData();

  int32_t flags = 0;
  SOLUtils::SolArray<int, int64_t> channelStreams[GridRenderChannels];
  int64_t channelChunkValues[GridRenderChannels];
  int32_t* packedGridData = nullptr;
  int64_t packedGridDataSzInts = 0;
  int32_t channelMask = 0;
  int32_t resolution[3] = {0, 0, 0};
  int32_t frameNumber = INT32_MIN;
  int32_t version = INT32_MAX;
  uint8_t writeMode = 0;
  SimRecord simRecord;
  float auxValue = 0.0f;
  float transform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  float timeScale = 0.0f;
  float extraTransforms[3][12] = {{}, {}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
  FloatGridHandle channels[GridRenderChannels];
  SGCompressor<1>* codec1 = nullptr;
  SGCompressor<3>* codec3 = nullptr;
  float particleBounds[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
  FrameLock frameLock;
  SOLUtils::SolString description;
  SOLUtils::SolString path;
  SOLUtils::SolString mappingText;
  uint64_t fileTime = 0;
  float reservedScale = 1.0f;
  uint8_t axesSwapped = 0;
  int32_t refCount = 0;
  MTComputeParticlesBbox* bboxJob = nullptr;
  uint8_t chunk1005Data[24] = {};
};
