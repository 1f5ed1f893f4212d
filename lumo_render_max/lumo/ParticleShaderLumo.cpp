// ParticleShaderLumo: construction and release, bounds, the diffuse colour, the liquid link,
// and the march dispatch with the per-thread save and restore around shadePoint.
#include "ParticleShaderLumo.h"

#include <cmath>
#include <cstring>

#include <lumo/VectorMath.h>

#include "Log.h"
#include "cache/FrameDataArray.h"
#include "volume/Illuminator.h"

using LumoUtils::AColor;
using LumoUtils::Color;

// VolumeShaderLumo is the first base and already built when its pointer is handed to
// ParticleShaderCommon. Both bases have a flags member, hence the qualified name.
ParticleShaderLumo::ParticleShaderLumo() : ParticleShaderCommon(static_cast<VolumeShader*>(this)) {
  VolumeShader::flags |= VolumeFlag::kIdentityTransforms;
}

ParticleShaderLumo::~ParticleShaderLumo() { releaseParticles(); }

// The destructor calls this as well, so it may run twice: liquidFrame is cleared after its
// reference is given back, which keeps a second run from releasing it again.
void ParticleShaderLumo::releaseParticles() {
  logMessage(
      "# Particle Shader %x stats (shadow/direct):\n steps:%u/%u collected prt:%u/%u cycles:%u/%u\n",
      unsigned(uintptr_t(this)), marchSteps[0].load(), marchSteps[1].load(),
      collectedPoints[0].load(), collectedPoints[1].load(), marchCycles[0].load(),
      marchCycles[1].load());
  pointLightSlots.clearAndFree();
  pointLightCache.clear();
  points.clearAndFree();
  ages.clearAndFree();
  spheres.clearAndFree();
  velocities.clearAndFree();
  negDisplacements.clearAndFree();
  sphereTree.clear();
  pointTree.clear();
  if (liquidFrame) releaseFrame(liquidFrame);
  liquidFrame = nullptr;
  liquidShader = nullptr;
  release();
}

void ParticleShaderLumo::updateBounds() {
  worldBBox = gridBox;
  const LumoUtils::Transform id = VolumeShader::identityTransform();
  // Identity is the fallback that stays when there is no liquid or the liquid has no renderer
  // node; otherwise the four matrices below replace it.
  shadeInst.setTransforms(id, id);
  if (!liquidShader) return;
  const VolumeShaderLumo* liquid = dynamic_cast<const VolumeShaderLumo*>(liquidShader);
  if (!liquid) return;  // a shader without a renderer node has no transforms to follow
  shadeInst.objToWorldOpen = liquid->shadeInst.objToWorldOpen;
  shadeInst.worldToObjOpen = liquid->shadeInst.worldToObjOpen;
  shadeInst.objToWorldClose = liquid->shadeInst.objToWorldClose;
  shadeInst.worldToObjClose = liquid->shadeInst.worldToObjClose;
}

Color& ParticleShaderLumo::getDiffuseColor(Color& out, const VolumeSample& s) {
  if (!(ParticleShaderCommon::flags & 0x80)) return VolumeShader::getDiffuseColor(out, s);
  const AColor c = SampleTexture(2, s.texCoords, s.gridPos);
  out = Color(c.r, c.g, c.b);
  return out;
}

bool ParticleShaderLumo::isLinkedShader(const VolumeShader* shader) {
  return shader && shader == liquidShader && (VolumeShader::flags & VolumeFlag::kLinkedShader);
}

// On -1 the callers skip the save or restore instead of indexing the per-thread arrays.
int ParticleShaderLumo::threadSlot(const Illuminator& illum) {
  const int t = illum.threadIndex;
  if (t >= 0 && t < kThreadSlots) return t;
  if (firstLog(kLogThreadIndex))
    logMessage("[ERROR] ParticleShaderLumo: render thread index %d outside 0..%d, the record is "
               "shaded as it stands\n", t, kThreadSlots - 1);
  return -1;
}

int ParticleShaderLumo::passThrough(RayMarchContext& record) {
  record.t = record.tEnd;
  record.flags |= RayMarchContext::kDone;
  return 0;
}

Color ParticleShaderLumo::particleColour(VolumeShader* shader, const LumoUtils::Vector& p) {
  if (!(ParticleShaderCommon::flags & 0x80)) return shader->renderParams.diffuseColor;
  LumoUtils::Vector g = p;
  // Without both a liquid shader and its frame, the world position itself serves as the texture
  // coordinate.
  if (liquidShader && liquidFrame) {
    LumoUtils::Transform toGrid;
    liquidShader->getWorldToGrid(0.0f, toGrid);
    g = LumoUtils::transformPoint(toGrid, p);
  }
  const AColor t = shader->SampleTexture(2, g, g);
  return Color(t.r, t.g, t.b);
}

// Counts the step, lets indirect rays pass when noscatter is set, then dispatches by mode. A
// shading march without lighting first puts its record aside, so that shadePoint can repeat it on
// the same thread slot.
int ParticleShaderLumo::marchRay(RayMarchContext& record, Illuminator& illum, float time,
                                 bool firstStep, Color* out) {
  // Without oriented boxes in the sphere tree the time has no effect on the march and is set to 0;
  // the time saved for shadePoint is this changed one.
  if (!(sphereTree.flags.load(std::memory_order_relaxed) & SOLUtils::SolKDTree::kOrientedBoxes))
    time = 0.0f;
  const bool shading = (record.flags & RayMarchContext::kShading) != 0;
  marchSteps[shading ? 1 : 0].fetch_add(1, std::memory_order_relaxed);
  // marchPoints divides the velocity by the opacity sum only if this bit is set, so a bit left
  // from an earlier march must not survive.
  record.flags &= ~uint32_t(RayMarchContext::kVelocity);
  if ((illum.rayKindFlags & Illuminator::kRayIndirect) && renderParams.noscatter != 0)
    return passThrough(record);
  if (mode == 4) return VolumeShader::marchRay(record, illum, time, firstStep, out);

  bool saved = false;
  const uint32_t f = record.flags;
  // The kReMarch test keeps the repeated march from saving itself again; otherwise saved would be
  // true once more and the shading put off again.
  if ((f & RayMarchContext::kShading) && (f & RayMarchContext::kNoLighting) &&
      !(f & RayMarchContext::kReMarch)) {
    const int t = threadSlot(illum);
    if (t >= 0) {
      // Copied before the mode's march changes the record, since the repeat has to start from the
      // same segment and state.
      std::memcpy(threadShadeRecords[t].bytes, static_cast<const void*>(&record),
                  kRayMarchContextSavedSize);
      threadMarchFlags[t] = firstStep ? 1 : 0;
      threadMarchTimes[t] = time;
      saved = true;
    }
  }
  VolumeShader* self = this;
  if (mode == 3) return marchPoints(self, record, illum, firstStep, saved, out);
  if (mode >= 0 && mode <= 2) return shadeSpheres(self, record, illum, time, firstStep, saved, out);
  return passThrough(record);
}

// Restores the record saved by marchRay, marches the segment again with lighting and turns the
// result into an opaque colour. It relies on the last save in this slot belonging to the same
// sample.
void ParticleShaderLumo::shadePoint(RayMarchContext& record, Illuminator& illum, float time,
                                    bool flag) {
  const int t = threadSlot(illum);
  if (mode == 4) {
    VolumeShader::shadePoint(record, illum, t >= 0 ? threadMarchTimes[t] : time, flag);
    return;
  }
  bool firstStep = false;
  if (t >= 0) {
    std::memcpy(static_cast<void*>(&record), threadShadeRecords[t].bytes, kRayMarchContextSavedSize);
    time = threadMarchTimes[t];
    firstStep = threadMarchFlags[t] != 0;
  }
  // Has to follow the restore, because the saved flags were taken without this bit and would wipe
  // it out.
  record.flags |= RayMarchContext::kReMarch;
  marchRay(record, illum, time, firstStep, nullptr);
  record.flags &= ~uint32_t(RayMarchContext::kReMarch);

  float* c = &record.emission.r;
  const float* o = &record.opacity.r;
  // Steps through r, g, b and a as four consecutive floats and undoes the opacity scaling:
  // emission 0.2 at opacity 0.4 becomes 0.5. At opacity 0 the comparison fails and the channel
  // becomes 0, as it does when the quotient would reach 1e18.
  for (int k = 0; k < 4; ++k)
    c[k] = std::fabs(c[k]) < std::fabs(o[k]) * 1e18f ? c[k] / o[k] : 0.0f;
  record.opacity = AColor(1.0f);
}

int ParticleShaderLumo::marchRayStochastic(RayMarchContext& record, Illuminator& illum,
                                           float time, bool firstStep) {
  if (mode == 4) return VolumeShader::marchRayStochastic(record, illum, time, firstStep);
  // The stochastic choice for points is made inside marchPoints, so the ordinary march serves
  // here, with no colour output.
  return marchRay(record, illum, time, firstStep, nullptr);
}
