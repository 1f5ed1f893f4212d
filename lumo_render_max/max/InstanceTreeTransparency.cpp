// The renderer's transparency levels stored in the volume instance tree before a render, and
// the warning when many instanced volumes could need more levels than the renderer blends.
#include <climits>
#include <cstdint>

#include <lumo/LumoCore.h>
#include <lumo/RenderGlobalContext.h>

#include "lumo/QNDTree.h"
#include "max/AtmosVolumeShade.h"
#include "max/SimulatorAtmospheric.h"
#include "max/SimulatorLayout.h"
#include "max/SimulatorMessages.h"
#include "max/SolLumoExports.h"

namespace {
// Volumes a ray may list before the tree is asked at all.
constexpr int kDirectVolumes = 10;
constexpr int64_t kWantedReturned = 128;

int rendererTransparencyLevels() {
  LumoUtils::LumoRenderGlobalContext* context = LumoUtils::getRenderGlobalContext();
  const LumoUtils::RenderSettings* settings = context && context->renderer ? context->renderer->findSettings() : nullptr;
  return settings ? settings->maxTransparencyLevels : -1;
}
}  // namespace

SOL_LUMO_EXPORT void setVolumeInstanceTreeMaxTransp(ISimulatorParams* simulator) {
  // Called as a render is set up: the atmospheric shading logs its bad input afresh.
  resetAtmosVolumeShadeLog();
  QNDTree* tree = atmosphericInstanceTree(findSimulatorAtmospheric());
  if (!tree) return;
  const int levels = rendererTransparencyLevels();
  tree->maxTranspLevels = levels;
  if (!tree->enabled.load() || !simulator) return;
  const int volumes = simVolumeCount(simulator);
  if (volumes <= kDirectVolumes) return;
  // Without a renderer, or before any volume has a step count, there is nothing to compare.
  const int steps = tree->maxStepsPerVolume;
  if (levels <= 0 || steps < 1) return;
  int64_t perRay = levels / steps;
  if (perRay < 1) perRay = 1;
  if (perRay >= kWantedReturned || perRay >= volumes) return;
  int64_t wanted = kWantedReturned * levels / perRay;
  if (wanted > INT_MAX) wanted = INT_MAX;
  postSimulatorMessageById(simulator, nullptr, kMsgInstancesTransparencyLevels, int(wanted));
}
