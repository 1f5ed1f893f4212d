// What render threads read from the renderer's 3ds Max shading context: the ray's motion-blur
// time and the rendering thread's index. A context of another class is left alone.
#include <lumo/LumoContext.h>
#include <lumo/LumoShadeContext.h>
#include "SolLumoExports.h"

namespace {
// The renderer's own context class, or null.
LumoUtils::LumoShadeContext* lumoShadeContext(ShadeContext* sc) {
  return sc && sc->ClassID() == LUMO_SHADE_CONTEXT_CLASS_ID ? static_cast<LumoUtils::LumoShadeContext*>(sc)
                                                            : nullptr;
}
}  // namespace

SOL_LUMO_EXPORT void getLumoMotionBlurTime(ShadeContext* sc, float* out) {
  if (LumoUtils::LumoShadeContext* c = lumoShadeContext(sc)) *out = float(c->motionBlurTime);
}

SOL_LUMO_EXPORT void getLumoThreadIndex(ShadeContext* sc, int* out) {
  LumoUtils::LumoShadeContext* c = lumoShadeContext(sc);
  LumoUtils::ThreadRenderData* thread = c && c->lumoContext ? c->lumoContext->getThreadData() : nullptr;
  if (thread) *out = thread->index;
}
