// The light select of a light type in the current build: the type's light-select channel
// through the renderer's remapping, and the per-light light-select tables.
#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/ShadeData.h>

#include "ShadeResult.h"
#include "lumo/IlluminatorLumo.h"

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

void VolumeShaderLumo::IlluminatorLumo::distributeTypedLightSelect(LumoContext& context, int type,
                                                                   const AColor& colour) {
  if (type != 2 && type != 3) return;
  const LumoUtils::LumoCore& core = *context.core;
  ShadeResult* S = context.channels;
  LightingResult& select = context.lightSelect;
  const int* I = core.lightSelectIndices;
  const LumoUtils::Color value(colour.r, colour.g, colour.b);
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

