// RenderRamps: the host simulator's render-ramp object, read in place: the grid size and
// transform used without a cache frame, the four 8000-entry ramp tables (renderer-allocator
// arrays, null until built) and the value ranges of the channels that drive them. Operations 1
// to 3 of its table build the tables that are missing. The host implements it; the member
// order and widths are the host's.
// Thread contract: the thread that prepares render data.
#pragma once
#include <cstdint>
#include <lumo/Color.h>

class RenderRamps {
 public:
  enum { kEntries = 8000 };

  // 0: the host's own.
  virtual void rampsSlot0() {}
  // 1: emissionCurve and emissionColors; 2: diffuseColors; 3: opacityCurve; each at a time in
  // ticks and only when missing.
  virtual void buildEmissionTables(double time) = 0;
  virtual void buildDiffuseColors(double time) = 0;
  virtual void buildOpacityCurve(double time) = 0;

  int32_t defaultGridSize[3] = {0, 0, 0};
  float defaultGridTransform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // X, Y, Z axis rows, origin
  float* emissionCurve = nullptr;               // extinction of the emissive medium per value
  LumoUtils::Color* emissionColors = nullptr;   // emitted colour per value
  LumoUtils::Color* diffuseColors = nullptr;    // entry 0 is the plain diffuse colour
  float* opacityCurve = nullptr;                // smoke extinction per value
  float emissionRange[2] = {0, 0};              // {minimum, range} of the driving channel
  float diffuseRange[2] = {0, 0};
  float opacityRange[2] = {0, 0};

 protected:
  ~RenderRamps() = default;  // part of the host's simulator object
};
