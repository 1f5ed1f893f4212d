// The sample scene's shader: the frame's grid transform (simulator units to cells) as the
// world-to-grid map at open and close, Temperature in slot 0 remapped from its range onto the
// fire ramp, Smoke in slot 2 with remap (0, 1), emission in fire mode 1, diffuse smoke lit
// through the grid light cache.
#include "SampleShaderFill.h"

#include <cmath>

#include "Log.h"
#include "cache/SolvaneFrameData.h"
#include "volume/ISolGridLightCache.h"

namespace host {

SampleShaderFill::SampleShaderFill() : SampleShaderFill(Settings()) {}

SampleShaderFill::SampleShaderFill(const Settings& settings) : s(settings), emissionTable(FireRamp::kEntries) {}

bool SampleShaderFill::fill(VolumeShader& shader, SolvaneFrameData& frame) {
  shader.release();
  const int size[3] = {frame.resolution[0], frame.resolution[1], frame.resolution[2]};
  if (size[0] < 1 || size[1] < 1 || size[2] < 1) {
    logMessage("[ERROR] SampleShaderFill: the frame has no grid\n");
    return false;
  }
  shader.setGridSize(size);
  // The frame's transform maps row vectors: p x M + T.
  const float* F = frame.transform;
  LumoUtils::Transform w2g;
  for (int i = 0; i < 3; ++i) w2g.m.f[i] = LumoUtils::Vector(F[3 * i], F[3 * i + 1], F[3 * i + 2]);
  w2g.offs = LumoUtils::Vector(F[9], F[10], F[11]);
  shader.setTransforms(w2g, w2g, w2g);
  LumoUtils::Transform g2w;
  shader.getGridToWorld(0.0f, g2w);
  float cellWorld = 0.0f;
  for (int a = 0; a < 3; ++a) {
    const LumoUtils::Vector& c = g2w.m.f[a];
    shader.renderParams.gridUnitWorldSize[a] = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    cellWorld += shader.renderParams.gridUnitWorldSize[a] / 3.0f;
  }

  VolumeRenderParams& p = shader.renderParams;
  p.sampler = 1;
  p.rendstep = s.stepCells;
  p.rendshadstep = s.shadowStepCells;
  p.fire_opacity_mode = 1;
  p.smoketransp = cellWorld > 0.0f ? std::log(s.smokeTransparency) / cellWorld : 0.0f;
  p.diffuseColor = s.smokeColour;
  p.shadingRequest = 1;
  p.noscatter = 0;
  p.selfIllumLookup = s.selfIllumLookup ? 1 : 0;
  p.gridreduct = s.selfIllumReduction;

  float range[2];
  if (frame.getChannel(kTemperatureChannel).isPresent() && frame.getChannelRange(kTemperatureChannel, range) &&
      range[1] > 0.0f) {
    shader.setChannel(&frame, VolumeShader::kSlotEmission, frame.getChannel(kTemperatureChannel));
    shader.channelRemap[VolumeShader::kSlotEmission] = {-range[0] / range[1], 1.0f / range[1]};
  }
  if (frame.getChannel(kSmokeChannel).isPresent()) {
    shader.setChannel(&frame, VolumeShader::kSlotOpacity, frame.getChannel(kSmokeChannel));
    shader.channelRemap[VolumeShader::kSlotOpacity] = {0.0f, 1.0f};
  }
  // Emission is per world unit of the march's step.
  FireRamp fire = s.fire;
  fire.intensity *= cellWorld > 0.0f ? s.fireGlowPerCell / cellWorld : 0.0f;
  fire.fillColours(emissionTable.data());
  shader.emissionRamp = emissionTable.data();
  shader.flags = VolumeFlag::kGridBound | VolumeFlag::kEmission | VolumeFlag::kDiffuse;
  if (s.jitter) shader.flags |= VolumeFlag::kJitter;
  if (s.lightCache) {
    if (shader.lightCache && shader.lightCache->allocateGridLightCache(&shader, size))
      shader.flags |= VolumeFlag::kLightCache;
    else
      logMessage("[WARNING] SampleShaderFill: no light cache, lighting directly\n");
  }
  return true;
}

}  // namespace host
