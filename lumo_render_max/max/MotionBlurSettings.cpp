// acquireMotionBlurSettingsLumo: the shutter interval of the current render and whether motion
// blur and a velocity render element are on.
#include <lumo/InterfaceIds.h>
#include <lumo/LumoCore.h>
#include <lumo/RenderElements.h>
#include <lumo/RenderGlobalContext.h>
#include <lumo/RendererServices.h>
#include <max/maxtypes.h>
#include "SolLumoExports.h"

namespace {
// The render element of screen velocities.
constexpr int kVelocityElement = 113;
}  // namespace

// The outputs are set to a closed shutter at t before the first exit, so a false return still
// leaves them defined. The return value reports the motion blur switch alone; the interval is
// filled in even when blur is off.
SOL_LUMO_EXPORT bool acquireMotionBlurSettingsLumo(int t, INode* node, int* start, int* end,
                                                   bool* hasVelocityElement) {
  *hasVelocityElement = false;
  *start = *end = t;
  LumoUtils::LumoRenderGlobalContext* context = LumoUtils::getRenderGlobalContext();
  LumoUtils::LumoCore* renderer = context ? context->renderer : nullptr;
  if (!renderer) return false;
  const LumoUtils::RenderSettings* settings = renderer->findSettings();
  if (!settings) return false;
  auto* elements =
      static_cast<LumoUtils::RenderElementList*>(renderer->newInterface(LumoUtils::kIdRenderElementList));
  // Looked up regardless of the blur switch, because the element needs velocities without blur
  // too.
  if (elements && elements->findRenderElementByType(kVelocityElement)) *hasVelocityElement = true;
  const bool on = settings->motionBlurOn != 0;
  double open = 0, close = 0;
  if (LumoUtils::getMoblurInterval(node, renderer, open, close)) {
    *start = int(open);
    *end = int(close);
  } else if (const LumoUtils::FrameTiming* timing = renderer->getFrameTiming()) {
    *start = int(timing->shutterOpen);
    *end = int(timing->shutterClose);
  } else {
    // Last resort when neither the node nor the frame timing supplies an interval. With t = 800,
    // 160 ticks per frame, centre 0.5 and duration 1 the shutter runs from 800 to 960; with centre
    // 0 it runs from 720 to 880.
    const float duration = settings->motionBlurDuration, centre = settings->motionBlurCenter;
    const int ticksPerFrame = GetTicksPerFrame();
    *start = t + int((centre - duration / 2) * float(ticksPerFrame));
    *end = t + int((centre + duration / 2) * float(ticksPerFrame));
  }
  return on;
}
