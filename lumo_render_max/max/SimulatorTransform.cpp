// getSimulatorTFormIncludingXFormLumo: the simulator node's transform for rendering, from the
// renderer's instancing interface when it instances the scene, else the node's own transform
// less the renderer's scene offset, with the node's XForm modifiers applied.
#include <lumo/Instancing.h>
#include <lumo/LumoCore.h>
#include <lumo/RenderGlobalContext.h>
#include <max/inode.h>
#include "SolLumoExports.h"
#include "max/SimulatorTransformIds.h"
#include "max/XFormTransform.h"

namespace {
Point3 point(const LumoUtils::Vector& v) { return Point3(v.x, v.y, v.z); }
}  // namespace

SOL_LUMO_EXPORT uint32_t getSimulatorTFormIncludingXFormLumo(INode* node, int t, Matrix3* out) {
  if (!out) return 0;
  if (!node) {
    *out = Matrix3(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(0, 0, 0));
    return 0;
  }
  LumoUtils::LumoRenderGlobalContext* context = LumoUtils::getRenderGlobalContext();
  LumoUtils::LumoCore* renderer = context ? context->renderer : nullptr;
  if (renderer) {
    int count = 0;
    const uint64_t* ids = simulatorTransformInterfaceIds(&count);
    for (int i = 0; i < count; ++i) {
      auto* instancing = static_cast<LumoUtils::InstancingInterface*>(renderer->newInterface(ids[i]));
      if (!instancing) continue;
      const LumoUtils::Transform tm = instancing->getTransform(0);
      *out = Matrix3(point(tm.m.f[0]), point(tm.m.f[1]), point(tm.m.f[2]), point(tm.offs));
      return 0;
    }
  }
  Matrix3 tm = node->GetObjectTM(t);
  const LumoUtils::RenderSettings* settings = renderer ? renderer->findSettings() : nullptr;
  if (settings && settings->hasSceneOffset) {
    const Point3 p = tm.GetTrans();
    tm.SetTrans(Point3(float(double(p.x) - settings->sceneOffset[0]), float(double(p.y) - settings->sceneOffset[1]),
                       float(double(p.z) - settings->sceneOffset[2])));
  }
  getTMIncludingXForms(out, node, t, &tm);
  return out->GetIdentFlags();
}
