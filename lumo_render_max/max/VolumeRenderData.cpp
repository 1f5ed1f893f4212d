// Construction and destruction of a volume shader's render data.
#include "max/VolumeRenderData.h"

#include "SolvaneProgressWnd.h"
#include "max/DeleteOwned.h"
#include "max/GridTransforms.h"
#include "sol_alloc.h"

// Starts both grid transforms at identity and, at the end, releases only what the data owns; the
// shader, host interface, node, textures and simData are left alone.
VolumeRenderData::VolumeRenderData(VolumeShader* shader, IVolumeShader3dsMax* hostInterface, INode* node,
                                   void* simData)
    : shader(shader), hostInterface(hostInterface), node(node), simData(simData),
      mapToWorld(identityTransform()), objectToMap(identityTransform()) {}

VolumeRenderData::~VolumeRenderData() {
  // A lumalloc block, so it is released with lufree and not delete.
  lufree(motionBlurOverride);
  motionBlurOverride = nullptr;
  deleteOwned(&progressWindow);
  fireLightNodes.clearAndFree();
  fireLights.clearAndFree();
}
