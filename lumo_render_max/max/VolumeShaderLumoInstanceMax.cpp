// The volume shader's render instance: per-frame preparation, the material link and the
// texture coordinates of a hit.
#include "max/VolumeShaderLumoInstanceMax.h"

#include <cmath>

#include <lumo/GeometryManager.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/VectorMath.h>
#include <max/imtl.h>

#include "max/PrepareRenderData.h"
#include "max/RenderAbort.h"
#include "max/SimulatorAccess.h"
#include "max/SimulatorAtmospheric.h"
#include "max/VolumeShaderLumoMax.h"

// Prepares a volume shader at the start of each frame and answers where a ray's hit lies in its
// texture space. frameBegin runs the base class first, prepares the shader from the node's
// simulator if the node qualifies, then leaves the renderer and the material link on the shader.
// getUVWCoords works from that shader's transform and render parameters.
VolumeShaderLumoInstanceMax::VolumeShaderLumoInstanceMax(VolumeShaderLumoMax* forShader)
    : SolvaneLumoInstanceMax(forShader), volumeShader(forShader) {}

void VolumeShaderLumoInstanceMax::frameBegin(TimeValue t, LumoUtils::LumoCore* c) {
  SolvaneLumoInstanceMax::frameBegin(t, c);
  if (!volumeShader) return;
  INode* n = node ? node : volumeShader->renderData.node;
  ISimulatorParams* sim = n ? getSimulatorParams(n) : nullptr;
  if (sim && findSimulatorAtmospheric()) {
    // A hidden or non-renderable node is still prepared when al_enable and persistlights are both
    // set; rendMode 1 to 3 is required either way.
    const bool rendered = n->Renderable() && !n->IsNodeHidden(TRUE);
    const bool persistent = sim->getInt("al_enable", 0.0, 0) != 0 && sim->getInt("persistlights", 0.0, 0) != 0;
    const int mode = sim->getInt("rendMode", 0.0, 0);
    if ((rendered || persistent) && mode >= 1 && mode <= 3) {
      prepareRenderData(sim, volumeShader, t, mode <= 2, 0x105);
      volumeShader->rendererContext = c;
      // Returning here skips the material link below, so materialLink is not refreshed for this
      // frame.
      if (volumeShader->lightCacheFailed) {
        abortRenderOutOfMemory();
        return;
      }
    }
  }
  // The per-frame renderer object that lighting hands its BRDFs (the preparation clears it).
  volumeShader->rendererContext = c;
  Mtl* material = n ? n->GetMtl() : nullptr;
  auto* link = material ? static_cast<IMtlRendererLink*>(material->GetInterface(kMtlRendererLinkInterfaceId)) : nullptr;
  LumoUtils::HandleProvider* provider = link && c ? c->getHandleProvider(0) : nullptr;
  if (provider) {
    // The handle is held just long enough for mapHandle to turn it into the link; acquire and
    // release must stay paired.
    const uint64_t handle = provider->acquireHandle();
    volumeShader->materialLink = link->mapHandle(handle);
    provider->releaseHandle(handle);
  }
}

void VolumeShaderLumoInstanceMax::getUVWCoords(float out[4], const LumoUtils::LumoContext& context) {
  LumoUtils::Transform w2g;
  volumeShader->getWorldToGrid(float(context.motionTime), w2g);
  const LumoUtils::Vector g = LumoUtils::transformPoint(w2g, context.hitPoint);
  LumoUtils::Vector uvw;
  volumeShader->getTexCoords(uvw, g, volumeShader->renderParams.sampler);
  const float bias = volumeShader->renderParams.bias;
  // The direction goes through the matrix without its translation and is normalized in grid space,
  // so the shift has length |bias| whatever the grid's scale. A ray along grid x with bias 0.5
  // lowers uvw.x by 0.5.
  if (std::fabs(bias) > 1e-6f) {
    const LumoUtils::Vector& d = context.rayDirection;
    const LumoUtils::Vector dg = w2g.m.f[0] * d.x + w2g.m.f[1] * d.y + w2g.m.f[2] * d.z;
    uvw = uvw - LumoUtils::normalize(dg) * bias;
  }
  out[0] = uvw.x;
  out[1] = uvw.y;
  out[2] = uvw.z;
  out[3] = 0;
}
