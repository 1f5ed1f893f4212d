// Construction, destruction and the stored-channel rules of the grid part of a frame.
#include "cache/SolvaneFrameDataMinimal.h"

#include "cache/SGCompressor.h"

SolvaneFrameDataMinimal::SolvaneFrameDataMinimal() {
  for (int64_t& v : channelChunkValues) v = -1;
}

SolvaneFrameDataMinimal::~SolvaneFrameDataMinimal() {
  delete codec1;
  codec1 = nullptr;
  delete codec3;
  codec3 = nullptr;
  freePackedGridData();
  // Members go in reverse order: the strings, then the channel handles (a holder that a
  // volume shader shares survives there), then the channel streams.
}

bool SolvaneFrameDataMinimal::hasStoredChannel(int channel) const {
  if (channel < 0 || channel > 30 || channel == GridChannelRGB32) return false;
  const uint32_t mask = uint32_t(channelMask);
  bool b = (mask >> channel) & 1;
  if (channel >= GridChannelColorR && channel <= GridChannelColorB)
    b = b || ((mask >> GridChannelRGB32) & 1);
  return b;
}

bool SolvaneFrameDataMinimal::hasChannel(int channel) const {
  if (hasStoredChannel(channel)) return true;
  if (channel != GridChannelSpeed) return false;
  const uint32_t velocity = (1u << GridChannelVelocityX) | (1u << GridChannelVelocityY) |
                            (1u << GridChannelVelocityZ);
  return (uint32_t(channelMask) & velocity) == velocity;
}

bool SolvaneFrameDataMinimal::setPartSysCount(int) { return false; }

int SolvaneFrameDataMinimal::partSysCount() { return 0; }

ISolCacheParticleSystem* SolvaneFrameDataMinimal::partSys(int) { return nullptr; }

void SolvaneFrameDataMinimal::freePackedGridData() {
  delete[] packedGridData;
  packedGridData = nullptr;
  packedGridDataSzInts = 0;
}
