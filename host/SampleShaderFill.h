// SampleShaderFill: the host's stand-in of the render bridge's shader fill for the sample
// scene: grid size, transforms and render channels from a cache frame, fire emission from the
// Temperature through a fire ramp, smoke opacity, a constant smoke colour, the light cache and the
// self-illumination settings (the map itself is a pre-render pass of the caller's).
// Thread contract: one thread; the shader it fills is read by the render threads afterwards and
// the ramp table must outlive the render.
#pragma once
#include <vector>

#include <lumo/Color.h>

#include "FireRamp.h"
#include "volume/VolumeShader.h"

class SolvaneFrameData;

namespace host {

class SampleShaderFill {
 public:
  enum { kTemperatureChannel = 1, kSmokeChannel = 2 };

  struct Settings {
    FireRamp fire;                                   // over the Temperature's 0..1 of its range
    float fireGlowPerCell = 0.4f;                    // the ramp's colours emitted per grid cell
    LumoUtils::Color smokeColour{0.55f, 0.55f, 0.6f};
    float smokeTransparency = 0.5f;                  // left per grid cell by smoke of 1
    float stepCells = 0.5f;                          // camera rays
    float shadowStepCells = 1.0f;                    // shadow rays and cache cells
    bool lightCache = true;
    bool jitter = true;
    bool selfIllumLookup = true;                     // lighting adds the self-illumination map
    float selfIllumReduction = 1.0f;                 // grid cells per map cell (gridreduct)
  };

  SampleShaderFill();
  explicit SampleShaderFill(const Settings& settings);

  // Fills shader from frame (node at the world origin: world units are the simulator's).
  // Each bound slot holds a registry reference on the frame until shader.release(); a channel
  // the frame lacks stays unbound. False (shader released) when the frame has no grid.
  bool fill(VolumeShader& shader, SolvaneFrameData& frame);

  const Settings& settings() const { return s; }

 private:
  Settings s;
  std::vector<LumoUtils::Color> emissionTable;  // FireRamp::kEntries, per world unit
};

}  // namespace host
