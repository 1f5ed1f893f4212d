// One Field3D import into a frame: picks the layers a mapping list names, checks that they share
// one voxel-to-world transform, places them in the union of their data windows and hands the
// frame its resolution, world-to-grid transform, channel mask and dense channel grids.
// Split from the file reader because only this part knows the frame's layout.
// Thread contract: one import at a time per process (HDF5 is serialised by the caller).
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "F3DFile.h"

class SolvaneFrameData;
namespace CacheIO {
struct GridMapping;
}

namespace densgate {

// The grid channels a frame has; vector layers go to VelocityX/Y/Z or ColorR/G/B.
constexpr int kFrameChannels = 26;
constexpr int kVelocityX = 4;
constexpr int kColorR = 7;
constexpr int kPackedColor = 18;

// One layer of the import and the channels it fills (one, or three for a vector layer).
struct ImportLayer {
  const F3DLayer* layer;
  int channel;  // first channel
  float scale;
};

// The grid that the chosen layers share: the union of their data windows in cells, and the
// map from world to grid cell coordinates (X axis, Y axis, Z axis, origin), in which the value
// of voxel v lies at v - union minimum - 0.5.
struct ImportGrid {
  F3DBox window;
  int32_t resolution[3] = {0, 0, 0};
  float worldToGrid[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

class F3DImport {
 public:
  // Fills frame from the file at path: 0, or 6 for a file or mapping densgate refuses, 7 out of
  // memory. On failure the frame is left as it was. Every refusal is logged.
  int run(const char* path, SolvaneFrameData* frame, bool headerOnly, const CacheIO::GridMapping* mappings,
          int count);

  // The layers the mappings select, in mapping order; 0 or 6 (logged).
  int select(const CacheIO::GridMapping* mappings, int count, std::vector<ImportLayer>& out);
  // The shared grid of the selected layers; 0, 6 for differing transforms, 7 too large.
  int placeLayers(const std::vector<ImportLayer>& layers, ImportGrid& grid);

  F3DFile file;

 private:
  int refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::string path_;
};

}  // namespace densgate
