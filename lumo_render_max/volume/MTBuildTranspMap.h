// The parallel body of the transparency skip map: each job takes every T-th cell, finds the
// extremes of the render channels over the cell's interpolation neighbourhood and sets the
// cell's bit when neither smoke nor emission there can show.
// Thread contract: jobs share the map's words; every change of a word goes through its lock.
#pragma once
#include <cstdint>

#include "SolParallel.h"

class VolumeShader;

class MTBuildTranspMap : public SOLUtils::SolParallel {
 public:
  explicit MTBuildTranspMap(VolumeShader* forShader = nullptr,
                            LumoUtils::ThreadManager* manager = nullptr)
      : SOLUtils::SolParallel(manager), shader(forShader) {}

  void doParallelJob(SOLUtils::Job* job) override;
  const char* getName() override { return "MTBuildTranspMap"; }

  VolumeShader* shader;

  // Extremes over a neighbourhood: channels 0 (emission), 1 (diffuse), 2 (transparency), then
  // the minima of 4, 5, 6 (red, green, blue) and their maxima.
  struct CellRange {
    float emissionMin, emissionMax;
    float diffuseMin, diffuseMax;
    float opacityMin, opacityMax;
    float rgbMin[3];
    float rgbMax[3];
  };

  // The range of cell (x, y, z) for sample request r.
  static void cellRange(const VolumeShader& shader, int x, int y, int z, int request,
                        CellRange& out);
};
