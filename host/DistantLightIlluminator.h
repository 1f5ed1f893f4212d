// DistantLightIlluminator: the host's lighting callback of the volume shader core for its first
// image: one distant light whose light reaches a point through the shader's own medium, found
// by a transmittance ray marched towards the light.
// Thread contract: one illuminator per ray and thread, as the renderer's; the light and the
// shader are only read.
#pragma once
#include <lumo/Color.h>
#include <lumo/Vector.h>

#include "volume/Illuminator.h"

namespace host {

struct DistantLight {
  LumoUtils::Color colour{1.0f, 1.0f, 1.0f};
  LumoUtils::Vector towardLight{0.0f, 0.0f, 1.0f};  // world space, need not be unit
};

class DistantLightIlluminator : public VolumeShader::Illuminator {
 public:
  // The light as seen in forShader's grid space at shutter open.
  DistantLightIlluminator(const DistantLight& light, VolumeShader& forShader);

  // colour x the light's colour x the transmittance from p (grid space) to the grid's box
  // towards the light. The shadow ray marches with an illuminator of its own seeded from this
  // one's seed, so this illuminator's ray random value and seed are left as they were.
  LumoUtils::Color& illuminate(LumoUtils::Color& out, const LumoUtils::Vector& p,
                               const LumoUtils::Color& colour, VolumeShader::LightSampleArray* samples,
                               LumoUtils::LightingResult* selectTarget) override;

  // The transmittance of the shader's medium from p along the grid direction d to the box.
  LumoUtils::Color transmittance(const LumoUtils::Vector& p, const LumoUtils::Vector& d);

  const LumoUtils::Vector& gridDirection() const { return towardLightGrid; }

 private:
  LumoUtils::Color lightColour;
  LumoUtils::Vector towardLightGrid;
  VolumeShader* lit;
};

}  // namespace host
