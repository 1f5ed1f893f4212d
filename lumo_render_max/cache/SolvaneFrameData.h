// One cached frame: the grid part plus the particle systems, the map from render channel ids
// to file channel ids and the decoded file channels. Channels decode from the packed records
// on first use, under the frame lock; the field order continues the grid part's shared layout.
#pragma once
#include <cstdint>

#include "SolArray.h"
#include "cache/SolvaneFrameDataMinimal.h"
#include "cache/SolvaneFramePartSys.h"

// Thread contract: getChannel, getChannelData, getChannelRange and the read operations from
// any thread at once; reset, clearData, releaseChannels, swapYZAxes, initChannelMap and the
// fillers (reader, loader libraries) only while no other thread uses the frame.
class SolvaneFrameData : public SolvaneFrameDataMinimal {
 public:
  SolvaneFrameData();
  ~SolvaneFrameData() override;

  const float* getChannelData(int channel) override;
  void getGridSize(int size[3]) override;
  void getTransform(float out[12]) override;
  int nonEmptyPartSysCount() override;
  ISolCacheParticleSystem* nonEmptyPartSys(int i) override;
  ISolCacheParticleSystem* partSysByName(const char* name) override;
  bool setPartSysCount(int n) override;
  int partSysCount() override;
  ISolCacheParticleSystem* partSys(int i) override;

  // The handle of render channel `channel` (clamped into 0..31), decoded on first use.
  FloatGridHandle& getChannel(int channel);
  // out = (min, max - min), computed over the finite cells on first use and kept. False, with
  // out = (0, 1), for a channel outside 0..31 or one without values.
  bool getChannelRange(int channel, float out[2]);
  // Trilinear samples of channels first..first+count-1 at a grid position (clamped at the
  // borders). Absent channels leave their entry alone; an absent first channel writes count
  // zeros and gives 0. Decodes nothing: call getChannel first.
  int sampleChannels(const float point[3], int first, int count, float* out);
  // The stored values of channels first..first+count-1 at one cell (clamped into the grid);
  // absent channels give 0. An absent first channel writes count zeros and gives 0.
  int getVoxelValues(const int cell[3], int first, int count, float* out);
  int partSysIndexByName(const char* name);
  // Swaps the Y and Z axes of transform, negates axis `row` (0..2) and toggles axesSwapped:
  // row 1 on an unswapped frame, row 2 to swap back.
  void swapYZAxes(int row);
  // Prepares the frame for a read or an import (flags, header values, no channels).
  void reset(bool headerOnly);
  // Drops every channel, the channel streams, the packed data, the particle systems and the
  // description.
  void clearData();
  void releaseChannels();
  void initChannelMap();
  // Empties the frame and fills it from one file by its extension (kel, f3d, vdb; headerOnly:
  // the header-only import); 0 or the reader's or importer's code (3: empty path or another
  // extension). path and fileTime name the file after success and are empty after a failure.
  int loadFromFile(const char* file, const char* mappingText, double frame, bool noWait, bool headerOnly);

  SOLUtils::SolArray<SolvaneFramePartSys> particleSystems;
  int32_t channelMap[GridFileChannels];
  FloatGridHandle fileChannels[GridFileChannels];

 private:
  void decodeFileChannel(int f);
  int decodePayload(int f, const int32_t* payload, int32_t n, float* out, int64_t cells);
  bool expandRGB32();
  void buildSpeed();
  int64_t cellCount() const;
};
