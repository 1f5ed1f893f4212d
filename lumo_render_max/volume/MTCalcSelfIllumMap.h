// The self-illumination sweep: each job spreads the light of every n-th source cell through
// the reduced grid in six square pyramids (-X, -Y, -Z, +X, +Y, +Z), line by line, and adds it
// into the self-illumination map.
// Thread contract: the fields are filled before runJobs and only read by the jobs (ok aside);
// every job has its own working storage; the light goes into exact sums shared by the jobs
// (atomic per component) and into the map once every job has spread its sources.
#pragma once
#include <atomic>
#include <cstdint>

#include <lumo/Color.h>

#include "FixedPointColorSums.h"
#include "GridHandle.h"
#include "SolParallel.h"

class VolumeShader;

// A cell position of the reduced grid.
struct Vec3i {
  int32_t x, y, z;
  int32_t operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};

class MTCalcSelfIllumMap : public SOLUtils::SolParallel {
 public:
  enum { kTransferEntries = 100 };

  explicit MTCalcSelfIllumMap(LumoUtils::ThreadManager* manager = nullptr)
      : SOLUtils::SolParallel(manager) {}
  ~MTCalcSelfIllumMap() override;

  void doParallelJob(SOLUtils::Job* job) override;
  // Job 0, before the jobs spread: the exact sums for this run's sources.
  void prepareLightSums();

  // The depth-mode colour transfer table and its slopes for a scattering colour: per channel
  // c, entry 0 is 1, a channel above 0.99 gives 1 / (m + 1), else with x = m (1 - c) the entry
  // is 0 from x = 12 on and (1 - c) / (e^x - c) below (e^x as fastExp); slope 99 is 0.
  void fillTransferTable(const LumoUtils::Color& scattering);
  const char* getName() override { return "MTCalcSelfIllumMap"; }

  // The working storage of one job: working values per direction layout, and per direction
  // one reach limit and one written count per line.
  struct WorkStorage {
    float* workValues = nullptr;
    int32_t* reachLimits[6] = {};
    int32_t* writtenCounts[6] = {};
    float initial = 0;

    // False when any block cannot be had (what was had is kept for release).
    bool allocate(const MTCalcSelfIllumMap& sweep);
    void release();
  };

  // Spreads one source through its six pyramids; afterwards the storage is back at its initial
  // values.
  void spreadFromSource(WorkStorage& work, const LumoUtils::Color& colour, const Vec3i& position);

  // One line march of a direction (0 to 5: -X, -Y, -Z, +X, +Y, +Z) in the given mode, over
  // workValues laid out for that direction. first is the line's first cell and offset its
  // offset from the source, both as (along the march axis, along u, along v). Returns the step of
  // the last cell that passed the cut-off (0: none); written = cells processed.
  int marchLine(int direction, bool depth, const LumoUtils::Color& colour, float* workValues,
                int limit, const int first[3], const int offset[3], int32_t& written);

  int64_t cellCount = 0;
  int32_t reducedSize[3] = {0, 0, 0};
  int32_t sliceCells = 0;
  VolumeShader* shader = nullptr;  // its stoptransp is the cut-off
  int32_t boxMin[3] = {0, 0, 0};
  int32_t boxMax[3] = {-1, -1, -1};
  const Vec3i* sourcePositions = nullptr;
  const LumoUtils::Color* sourceColors = nullptr;
  int32_t sourceCount = 0;
  const float* extinction = nullptr;  // ln of the transmittance across a cell, 0 or negative
  const uint16_t* skipMaps[6] = {};   // slots -X, -Y, -Z, +X, +Y, +Z
  ColorGridHandle map;
  uint8_t depthMode = 0;
  float depthScale = 1;
  int32_t strides[3] = {1, 0, 0};
  int32_t falloffKind = 0;  // 1 inverse distance, 2 inverse square distance, else none
  std::atomic<uint8_t> ok{1};
  LumoUtils::Color transferTable[kTransferEntries] = {};
  LumoUtils::Color transferSlopes[kTransferEntries] = {};

  // The light of the running sweep, exact whatever order the jobs add it in; without them (no
  // bound or no memory) the light goes straight into the map by atomic float additions.
  FixedPointColorSums lightSums;

  // Cells processed by the line marches of the last run, for measurements.
  std::atomic<int64_t> processedCells{0};
};
