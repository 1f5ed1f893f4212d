// VolumeShaderLumo::IlluminatorLumo: the renderer's illuminator of volume samples. Each ray
// record holds one: the shading context it serves, the child context it lights through, the
// light-select results of the grid light cache and its own, its shade data and the media that
// enclose a lit point.
// Thread contract: one illuminator per ray on one render thread; nothing in it is shared.
#pragma once
#include <cstdint>

#include <lumo/LightingResult.h>

#include "SolArray.h"
#include "VolumeShadeData.h"
#include "VolumeShaderLumo.h"
#include "volume/Illuminator.h"

class VolumeShaderLumo::IlluminatorLumo : public VolumeShader::Illuminator {
 public:
  // A renderer medium that encloses a lit point, with how often it was entered.
  struct EnclosingVolume {
    void* medium;
    int32_t count;
  };

  uint8_t childResultShared;  // the child context's shade result is borrowed from the host
  uint8_t cacheSelectValid;   // cacheSelect holds the grid light cache's light-select values
  uint8_t keepChildContext;
  int32_t normalChannel;      // render channels of normal, depth and shader tag; -1 none
  int32_t depthChannel;
  int32_t shaderChannel;
  LumoUtils::LumoContext* context;       // the shading context served; null: none
  LumoUtils::LumoContext* childContext;  // spawned from context for light evaluation
  LumoUtils::LightingResult cacheSelect;
  LumoUtils::LightingResult ownSelect;
  VolumeShadeData shadeData;
  SOLUtils::SolArray<EnclosingVolume> enclosingVolumes;

  IlluminatorLumo();
  // A copy serves the same context with its own copies of the light-select colours (from the
  // same allocators; a copy that gets no array is empty). The child context stays with the
  // illuminator that spawned it: a copy starts without one, and assignment keeps the target's.
  IlluminatorLumo(const IlluminatorLumo& other);
  IlluminatorLumo& operator=(const IlluminatorLumo& other);
  // Frees the enclosing volumes and returns both light-select arrays to their allocators.
  ~IlluminatorLumo() override;

  LumoUtils::Color& illuminate(LumoUtils::Color& out, const LumoUtils::Vector& p,
                               const LumoUtils::Color& colour, LightSampleArray* samples,
                               LumoUtils::LightingResult* selectTarget) override;

 private:
  void copyFrom(const IlluminatorLumo& other);
};
