// VolumeShaderLumoInstanceMax: the render instance of a volume shader: prepares the shader for
// each frame it renders in, links the node's material and answers the texture coordinates of
// a hit.
// Thread contract: frameBegin on the renderer's scene thread while nothing renders;
// getUVWCoords from all render threads at once.
#pragma once
#include "max/SolvaneLumoInstanceMax.h"

class VolumeShaderLumoMax;

class VolumeShaderLumoInstanceMax : public SolvaneLumoInstanceMax {
 public:
  explicit VolumeShaderLumoInstanceMax(VolumeShaderLumoMax* forShader);

  void frameBegin(TimeValue t, LumoUtils::LumoCore* core) override;
  // The hit's texture coordinates: (u, v, w, 0).
  void getUVWCoords(float out[4], const LumoUtils::LumoContext& context) override;

  VolumeShaderLumoMax* volumeShader;  // the same object as shader
};
