// Fire-light and fire-opacity checks of a volume.
#include "max/RenderChecks.h"

#include <max/maxapi.h>
#include <max/render.h>

#include "Log.h"
#include "max/ISimulatorParams.h"
#include "max/IVolumeShader3dsMax.h"
#include "max/SimulatorAtmospheric.h"
#include "max/SimulatorMessages.h"
#include "max/VolumeRenderData.h"
#include "volume/VolumeShader.h"

namespace {

// Decides from the simulator's settings, the node's visibility and the current renderer whether
// fire lights the scene, and overrides one fire opacity mode. The two entry points log and give up
// when an input is missing, while the small predicates answer false when the host object they ask
// is absent.
bool rendersNode(INode* node) { return node && node->Renderable() && !node->IsNodeHidden(TRUE); }

bool probabilisticShading() {
  SimulatorAtmospheric* atmospheric = findSimulatorAtmospheric();
  IParamBlock2* block = atmospheric ? atmosphericParams(atmospheric) : nullptr;
  return block && block->GetInt(SimulatorAtmosphericLayout::kProbabilisticShading, 0) != 0;
}

bool secondRenderer() {
  Interface* core = GetCOREInterface();
  Renderer* renderer = core ? core->GetCurrentRenderer(false) : nullptr;
  return renderer && renderer->ClassID() == SECOND_RENDERER_CLASS_ID;
}

}  // namespace

bool wantsFireLights(VolumeRenderData* rd, ISimulatorParams* sim) {
  if (!rd || !sim) {
    logMessage("[ERROR] wantsFireLights: no render data or simulator\n");
    return false;
  }
  // With "earg" and "al_enable" set, a hidden node still qualifies through "persistlights";
  // "rendMode" 1 passes and 2 does not.
  return (rendersNode(rd->node) || sim->getInt("persistlights", 0.0, 0) != 0) && sim->getInt("earg", 0.0, 0) != 0 &&
         sim->getInt("rendMode", 0.0, 0) < 2 && sim->getInt("al_enable", 0.0, 0) != 0;
}

void checkFireOpacityMode(VolumeRenderData* rd, ISimulatorParams* sim, bool quiet) {
  if (!rd || !rd->shader || !sim) {
    logMessage("[ERROR] checkFireOpacityMode: no render data, shader or simulator\n");
    return;
  }
  const bool probabilistic = probabilisticShading();
  const int rendMode = sim->getInt("rendMode", 0.0, 0);
  // Runs after "rendMode" and the shading switch were read, so the test below uses their earlier
  // values; "fire_opacity_mode" is read afterwards.
  if (rd->hostInterface) rd->hostInterface->checkRenderSettings(sim, quiet);
  VolumeShader* vs = rd->shader;
  if (rendMode < 2 && !secondRenderer() && (vs->flags & VolumeFlag::kEmission) && probabilistic &&
      sim->getInt("fire_opacity_mode", 0.0, 0) == 1) {
    if (!quiet) postSimulatorMessageById(sim, rd->node, kMsgFullyVisibleFireOpacity);
    // Changes the shader's own value only; the simulator's setting is not written here.
    vs->renderParams.fire_opacity_mode = 0;
  }
}
