// The fire-light operations of a simulator's volume shader: the scene light node made before
// a render, the per-frame lighting preparation (self-illumination, gathered fire lights into
// the fire light) and the test of the light a context samples.
#include <cmath>
#include <cstring>

#include <HostGlobals.h>
#include <lumo/LumoContext.h>
#include <max/maxapi.h>
#include <max/objlight.h>

#include "HostRecords.h"
#include "Log.h"
#include "max/FireLightObjectLayout.h"
#include "max/FireLightsLumoMax.h"
#include "max/ISimulatorParams.h"
#include "max/RenderAbort.h"
#include "max/RenderChecks.h"
#include "max/VolumeShaderLumoMax.h"
#include "sol_alloc.h"
#include "volume/VolumeFlags.h"

namespace {

// Appends node, growing to n + 1 + max(8, (n + 1) / growth divisor) when full; the nodes held
// stay when the storage cannot grow.
bool appendNode(SOLUtils::SolArray<INode*>& nodes, INode* node) {
  if (nodes.count < 0 || nodes.count == INT32_MAX) return false;
  if (nodes.count >= nodes.max) {
    const int64_t want = int64_t(nodes.count) + 1;
    // With 100 nodes and growDiv 4, want is 101, extra 25 and the new capacity 126; an empty list
    // gets 9. The sum is 64-bit so that the INT32_MAX test below sees an oversized result instead
    // of a wrapped one.
    int64_t extra = nodes.growDiv > 0 ? want / nodes.growDiv : 0;
    if (extra < 8) extra = 8;
    const int64_t capacity = want + extra;
    if (capacity > INT32_MAX) return false;
    auto* block = static_cast<INode**>(lumalloc(size_t(capacity) * sizeof(INode*)));
    if (!block) return false;
    if (nodes.items && nodes.count > 0) std::memcpy(block, nodes.items, size_t(nodes.count) * sizeof(INode*));
    lufree(nodes.items);
    nodes.items = block;
    nodes.max = int32_t(capacity);
  }
  nodes.items[nodes.count++] = node;
  return true;
}

bool rendersNode(INode* node) { return node && node->Renderable() && !node->IsNodeHidden(TRUE); }

}  // namespace

void VolumeShaderLumoMax::createFireLightNode(ISimulatorParams* sim) {
  // Cleared first, so each early return leaves no fire light from an earlier call behind.
  fireLight = nullptr;
  const HostGlobals* globals = hostGlobals();
  if ((globals && globals->previewMode) || !wantsFireLights(&renderData, sim)) return;
  Interface* core = GetCOREInterface();
  void* object = core ? core->CreateInstance(LIGHT_CLASS_ID, SOL_FIRE_LIGHT_CLASS_ID) : nullptr;
  if (!object) {
    logMessage("[ERROR] createFireLightNode: the fire-light class gave no object\n");
    return;
  }
  setFireLightShader(object, static_cast<VolumeShader*>(this));
  INode* node = core->CreateObjectNode(static_cast<Object*>(object));
  // No node holds the object yet, so it has to be deleted here. fireLight is set only after this
  // point and thus never names the deleted object.
  if (!node) {
    logMessage("[ERROR] createFireLightNode: no scene node for the fire light\n");
    static_cast<Object*>(object)->DeleteThis();
    return;
  }
  fireLight = object;
  Matrix3 identity;
  node->SetNodeTM(0, identity);
  core->AddLightToScene(node);
  // prepareLighting looks at this list's count before doing any work, so the node has to be listed
  // for the frame's lighting to be prepared.
  if (!appendNode(renderData.fireLightNodes, node))
    logMessage("[ERROR] createFireLightNode: no memory to list fire-light node %d\n", renderData.fireLightNodes.count);
  node->SetUserPropInt(u"Lumo_Caustics_Subdivs", sim->getInt("csubdivs", 0.0, 0));
  node->SetUserPropInt(u"Lumo_Diffuse_Subdivs", sim->getInt("gisubdivs", 0.0, 0));
}

bool VolumeShaderLumoMax::prepareLighting(ISimulatorParams* sim, int t) {
  if (renderData.fireLightNodes.count <= 0) return true;
  if (!sim) {
    logMessage("[ERROR] prepareLighting: no simulator\n");
    return true;
  }
  const double time = double(t);
  FireLightsLumoMax* lights = fireLightLights(fireLight);
  const float r = sim->getFloat("radmult", time, 0);
  // Radii are multiplied by r further down, and a sphere's area grows with r squared, so the
  // intensities are divided by it: r = 2 turns a lightsmult of 8 into 2.
  const float s = 1.0f / (r * r);
  const float other = sim->getFloat("lightsmult", time, 0) * s;
  const float self = sim->getFloat("lightsmultself", time, 0) * s;
  // A radmult of 0 makes s infinite, as does one so small that its square underflows; NaN fails
  // these tests as well. The result is still true, because the frame goes on without fire lights
  // and only a cancelled pass counts as failure.
  if (!(std::isfinite(r) && r > 0 && std::isfinite(s) && std::isfinite(other) && std::isfinite(self))) {
    logMessage("[WARNING] prepareLighting: \"radmult\" %g with \"lightsmult\" %g and \"lightsmultself\" %g gives no "
               "usable light intensity; the fire lights are off for this frame\n",
               double(r), double(sim->getFloat("lightsmult", time, 0)), double(sim->getFloat("lightsmultself", time, 0)));
    if (lights) lights->disabled = 1;
    return true;
  }

  const uint32_t emissionTextures = VolumeFlag::kEmissionTexture | VolumeFlag::kEmissionOpacityTexture;
  bool aborted = false;
  if (renderChannels[kSlotEmission].isPresent() || (flags & emissionTextures)) {
    // Both passes return true when cancelled, and a cancelled self-illumination pass skips the
    // gathering after it.
    if (renderParams.selfIllumLookup && rendersNode(renderData.node) && sim->getInt("darg", time, 0) != 0)
      aborted = calcSelfIllumination(renderParams.gridreduct, self, -1);
    if (!aborted) aborted = calcAdditionalLights(0, renderData.fireLights, -1);
  }
  if (aborted) {
    HostGlobals* globals = hostGlobals();
    abortRenderOnce(globals ? &globals->abortFlag : nullptr, nullptr);
    renderData.fireLights.clearAndFree();
    return false;
  }

  // Without a fire light to fill, the passes above were all there was to do.
  if (!lights) return true;
  lights->disabled = other == 0.0f && self == 0.0f ? 1 : 0;
  if (lights->disabled) return true;
  const SOLUtils::SolArray<FireLightProps>& gathered = renderData.fireLights;
  // The lights are copied and only the copies' radii are scaled, so the gathered list keeps its
  // own values and r is applied once. If the copy cannot be allocated, the fire light goes on with
  // an empty list.
  if (lights->lights.setSize(gathered.count, nullptr, true)) {
    for (int i = 0; i < gathered.count; ++i) {
      lights->lights.items[i] = gathered.items[i];
      lights->lights.items[i].radius *= r;
    }
  } else {
    logMessage("[ERROR] prepareLighting: no memory for %d fire lights\n", gathered.count);
    lights->lights.clearAndFree();
  }
  lights->selfMult = self;
  lights->otherMult = other;
  // The packs are built once the lights and both multipliers are set, the probabilities once decay
  // and the sampling fields are. A field that either call reads must be assigned before it.
  lights->buildLightPacks();
  lights->decay = renderParams.al_decay;
  lights->subdivs = sim->getInt("subdivs", time, 0);
  lights->causticSubdivs = sim->getInt("csubdivs", time, 0);
  lights->useRendererSampling = lights->subdivs != 0 ? 1 : 0;
  lights->buildLightProbabilities();
  lights->selfShadow = sim->getInt("selfshadow", time, 0);
  lights->cutoff = sim->getFloat("al_cutoff", time, 0);
  return true;
}

bool VolumeShaderLumoMax::matchesFireLight(const LumoUtils::LumoContext* context, int* lightOff) {
  FireLightsLumoMax* lights = fireLightLights(fireLight);
  // Lights are told apart by address alone; for any other light, lightOff is left untouched.
  if (!lights || !context || context->light != static_cast<void*>(lights)) return false;
  if (lights->state == 0) return true;
  // This method never writes 0, so a caller that reads *lightOff has to clear it beforehand.
  if (lightOff) *lightOff = 1;
  return false;
}
