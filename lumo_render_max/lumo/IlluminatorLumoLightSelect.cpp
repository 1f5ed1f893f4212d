// The renderer illuminator's light select: routing a contribution to the ray's light-select
// indices and through the per-light tables, and scaling and adding per-light results.
#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/ShadeData.h>

#include "IlluminatorLumo.h"
#include "ShadeResult.h"

namespace {

using LumoUtils::AColor;
using LumoUtils::LightingResult;
using LumoUtils::LumoContext;
using LumoUtils::simd::Color3f;

constexpr uint64_t kTypeTag = 0x1000000000000000ull;
constexpr uint64_t kObjectTag = 0x2000000000000000ull;
constexpr uint64_t kThirdKey = 0x3000000000000001ull;
constexpr int kObjectBits = 60;  // object bits below the tags

Color3f c3(const AColor& c) { return Color3f(c.r, c.g, c.b, c.a); }

bool validIndex(int i) { return i >= 0 && i < LightingResult::kChannels; }
bool enabledIndex(const LightingResult& r, int i) { return validIndex(i) && (r.enabled >> i & 1); }

// The object key of the hit: its index's bit with the tag, the bare tag for none or an index
// outside the object bits.
uint64_t objectKey(const LumoContext& context) {
  int index = -1;
  if (context.hit.shadeData) {
    auto* d = dynamic_cast<LumoUtils::DefaultLumoShadeData*>(
        context.hit.shadeData->newInterface(LumoUtils::kIdDefaultShadeData));
    if (d) index = d->getObjectIndex();
  }
  return index >= 0 && index < kObjectBits ? (1ull << index) | kObjectTag : kObjectTag;
}

// Whether every key is matched in turn from node down and the last node accepts.
bool tableAccepts(const LumoUtils::LightTableNode* node, const uint64_t* keys, int n) {
  for (int k = 0; k < n && node; ++k) {
    const LumoUtils::LightTableNode* next = nullptr;
    for (const LumoUtils::LightTableNode& child : node->children)
      if ((child.key & keys[k]) == keys[k]) {
        next = &child;
        break;
      }
    node = next;
  }
  return node && node->accept;
}

}  // namespace

void VolumeShaderLumo::IlluminatorLumo::distributeLightSelect(LumoContext& context, int type,
                                                              const AColor& colour,
                                                              const AColor& second,
                                                              const AColor& third) {
  if (colour.r + colour.g + colour.b == 0.0f || !context.core) return;
  const LumoUtils::LumoCore& core = *context.core;
  ShadeResult* S = context.channels;
  LightingResult& select = context.lightSelect;
  const Color3f F = context.lightSelectFilter;
  const int* I = core.lightSelectIndices;
  const uint64_t f = context.rayFlags;
  const LumoUtils::Color value(colour.r, colour.g, colour.b);

  if ((f >> 18 & 1) && validIndex(I[0])) select.add(I[0], c3(colour) * F);

  // Each target: its index, its render channel with S and the colour it receives.
  auto route = [&](int index, int channelId, const AColor& c, bool filtered) {
    if (!enabledIndex(select, index)) return;
    select.add(index, filtered ? c3(c) * F : c3(c));
    if (S) {
      const LumoUtils::Color v(c.r, c.g, c.b);
      S->setChannelById(channelId, &v);
    } else {
      context.lightSelectSummary |= 1ull << index;
    }
  };
  if (f & ((1ull << 1) | (1ull << 4) | (1ull << 18) | (1ull << 35))) {
    route(I[5], 133, colour, true);
    route(I[1], 108, colour, true);
    route(I[4], 102, colour, true);
  } else {
    route(I[2], 107, second, false);
    route(I[3], 106, third, false);
  }

  if (type != 2 && type != 3) return;
  const int typed = I[type == 3 ? LumoUtils::kLightSelectType3 : LumoUtils::kLightSelectType2];
  if (S) {
    if (validIndex(typed)) S->setChannel(core.getRemappedLightSelectIndex(typed), &value);
  } else if (enabledIndex(select, typed)) {
    select.add(typed, c3(colour));
  }

  if (!context.lightTables) return;
  const LumoUtils::LightSelectSetup& setup = core.lightSelectSetup;
  bool haveObjectKey = false;
  uint64_t objKey = kObjectTag;
  for (int i = 0; i < setup.count() && i < context.lightTableCount; ++i) {
    const LumoUtils::LightSelectEntry& entry = setup.entries[size_t(i)];
    if (!(entry.mask & select.enabled)) continue;
    uint64_t keys[3];
    int n = 0;
    keys[n++] = (type == 2 ? 1ull << 11 : 1ull << 12) | kTypeTag;
    if (entry.objectFilter) {
      if (!haveObjectKey) {
        objKey = objectKey(context);
        haveObjectKey = true;
      }
      keys[n++] = objKey;
    }
    if (entry.thirdFilter) keys[n++] = kThirdKey;
    if (!tableAccepts(&context.lightTables[i], keys, n)) continue;
    if (S)
      S->setChannel(entry.renderChannel, &value);
    else if (validIndex(entry.lightSelectIndex))
      select.add(entry.lightSelectIndex, c3(colour));
  }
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
  if (cacheSelectValid) {
    if (!cacheSelect.colors) return;
    const Color3f sw = w * c3(selectColour);
    for (int i = 0; i < LightingResult::kChannels; ++i)
      if ((cacheSelect.mask >> i & 1) && (ownSelect.enabled >> i & 1))
        ownSelect.add(i, sw * cacheSelect.colors[i]);
    return;
  }
  if (!childContext) return;
  if (childContext->channels && context->channels)
    context->channels->accumulate(*childContext->channels,
                                  LumoUtils::Color(weight.r, weight.g, weight.b), 0);
  const LightingResult& child = childContext->lightSelect;
  if (!child.colors) return;
  for (int i = 0; i < LightingResult::kChannels; ++i)
    if ((child.mask >> i & 1) && (ownSelect.enabled >> i & 1)) ownSelect.add(i, w * child.colors[i]);
}
