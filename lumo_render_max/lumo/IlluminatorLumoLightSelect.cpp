// The renderer illuminator's light select: routing a contribution to the ray's light-select
// indices and render elements, and scaling and adding per-light results. What a light type
// adds (its channel and the per-light tables) differs between the SDK builds.
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>

#include "IlluminatorLumo.h"
#include "ShadeResult.h"

namespace {

using LumoUtils::AColor;
using LumoUtils::LightingResult;
using LumoUtils::LumoContext;
using LumoUtils::simd::Color3f;

Color3f c3(const AColor& c) { return Color3f(c.r, c.g, c.b, c.a); }

bool validIndex(int i) { return i >= 0 && i < LightingResult::kChannels; }
// The range test runs first, so a negative or too large index never reaches the shift.
bool enabledIndex(const LightingResult& r, int i) { return validIndex(i) && (r.enabled >> i & 1); }

}  // namespace

void VolumeShaderLumo::IlluminatorLumo::distributeLightSelect(LumoContext& context, int type,
                                                              const AColor& colour,
                                                              const AColor& second,
                                                              const AColor& third) {
  // The test is on the sum of colour alone: when it is zero, second, third and the light type's
  // own additions are dropped as well.
  if (colour.r + colour.g + colour.b == 0.0f || !context.core) return;
  const LumoUtils::LumoCore& core = *context.core;
  ShadeResult* S = context.channels;
  LightingResult& select = context.lightSelect;
  const Color3f F = context.lightSelectFilter;
  const int* I = core.lightSelectIndices;
  const uint64_t f = context.rayFlags;
  // This target needs a valid index but not an enabled one, unlike the targets that go through
  // route.
  if ((f >> 18 & 1) && validIndex(I[0])) select.add(I[0], c3(colour) * F);

  // Each target: its index, its render channel with S and the colour it receives.
  auto route = [&](int index, int channelId, const AColor& c, bool filtered) {
    // An index that is out of range or disabled drops the render channel along with the
    // light-select value.
    if (!enabledIndex(select, index)) return;
    select.add(index, filtered ? c3(c) * F : c3(c));
    if (S) {
      const LumoUtils::Color v(c.r, c.g, c.b);
      S->setChannelById(channelId, &v);
    } else {
      // Without a render-channel result, a bit per index records which light selects received
      // something.
      context.lightSelectSummary |= 1ull << index;
    }
  };
  if (f & ((1ull << 1) | (1ull << 4) | (1ull << 18) | (1ull << 35))) {
    route(I[5], 133, colour, true);
    route(I[1], 108, colour, true);
    route(I[4], 102, colour, true);
  } else {
    // These two targets take no filter. writeShadeResults passes black for both, so its call
    // brings no light to them.
    route(I[2], 107, second, false);
    route(I[3], 106, third, false);
  }

  distributeTypedLightSelect(context, type, colour);
}

void VolumeShaderLumo::IlluminatorLumo::scaleLightResults(float factor, float, float) {
  if (!context) return;
  if (context->channels) context->channels->scale(LumoUtils::Color(factor, factor, factor), 0);
  if (!ownSelect.colors) return;
  for (int i = 0; i < LightingResult::kChannels; ++i)
    if (ownSelect.mask >> i & 1) ownSelect.colors[i] *= factor;
}

void VolumeShaderLumo::IlluminatorLumo::addLightResult(const AColor& weight) {
  if (!context) return;
  const Color3f w = c3(weight);
  // Cached values take selectColour as well as the weight, and this path leaves the render
  // channels alone.
  if (cacheSelectValid) {
    if (!cacheSelect.colors) return;
    const Color3f sw = w * c3(selectColour);
    for (int i = 0; i < LightingResult::kChannels; ++i)
      if ((cacheSelect.mask >> i & 1) && (ownSelect.enabled >> i & 1))
        ownSelect.add(i, sw * cacheSelect.colors[i]);
    return;
  }
  // illuminate releases its child unless keepChildContext is set, so this path depends on a kept
  // child that still holds the results of the last lighting call.
  if (!childContext) return;
  if (childContext->channels && context->channels)
    context->channels->accumulate(*childContext->channels,
                                  LumoUtils::Color(weight.r, weight.g, weight.b), 0);
  const LightingResult& child = childContext->lightSelect;
  if (!child.colors) return;
  for (int i = 0; i < LightingResult::kChannels; ++i)
    if ((child.mask >> i & 1) && (ownSelect.enabled >> i & 1)) ownSelect.add(i, w * child.colors[i]);
}
