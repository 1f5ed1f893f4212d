// FireLightsLumo: construction, direct light at a shade point, the packs of neighbouring
// lights, the emission table and the render-channel list.
#include "lumo/FireLightsLumo.h"

#include <cfloat>
#include <cstdint>
#include <lumo/AdaptiveLightSampler.h>
#include <lumo/LumoContext.h>
#include <lumo/SequenceData.h>

#include "ShadeResult.h"
#include "lumo/AdaptiveLightEvaluation.h"
#include "lumo/FireLightsSamplerPool.h"
#include "lumo/FireLightsShadowSampler.h"
#include "lumo/SecondaryContext.h"

FireLightsLumo::FireLightsLumo() = default;

FireLightsLumo::~FireLightsLumo() { freeSamplerPools(); }

// The product is formed in 64 bits, where no int32 square overflows. 46340 gives 2147395600, while
// 46341 would pass INT32_MAX and is held there. A negative n gives the square of its magnitude.
int32_t saturatedSquare(int32_t n) {
  const int64_t p = int64_t(n) * int64_t(n);
  return p > int64_t(INT32_MAX) ? INT32_MAX : int32_t(p);
}

int FireLightsLumo::causticSampleCount() { return saturatedSquare(causticSubdivs); }

void FireLightsLumo::addRenderChannel(int id, int kind) {
  (void)kind;
  channelsFull.append(id);
}

int FireLightsLumo::getRenderChannel(int i) {
  return i >= 0 && i < channelsFull.count ? channelsFull.items[i] : -1;
}

float FireLightsLumo::multiplierAt(const LumoUtils::LumoContext& context) {
  // Only a point inside a volume can belong to the fire's own.
  const void* volume = context.currentObject;
  // The null test comes first so that a point outside any volume can't match a null identity and
  // take selfMult.
  return volume && volume == selfIdentity() ? selfMult : otherMult;
}

// Each render thread uses the slot of its own index, which is why shadeDirect can fill the sampler
// without a lock. The pointer is borrowed from the array, and null covers a missing array, missing
// thread data or an index out of range.
FireLightsLumo::PointShadowSampler* FireLightsLumo::shadowSamplerFor(const LumoUtils::LumoContext& context) const {
  if (!shadowSamplers || !context.threadData) return nullptr;
  const int index = context.threadData->index;
  return index >= 0 && index < ShadowSamplerArray::countOf(shadowSamplers) ? shadowSamplers + index : nullptr;
}

namespace {

void writeChannels(ShadeResult& channels, const IntList& ids, const LumoUtils::simd::Color3f& c) {
  const LumoUtils::Color value = c.toColor();
  for (int i = 0; i < ids.count; ++i) channels.setChannelById(ids.items[i], &value);
}

}  // namespace

LumoUtils::simd::Color3f FireLightsLumo::shadeDirect(LumoUtils::LumoContext& context,
                                                     LumoUtils::BRDFSampler* brdf, int skip) {
  LumoUtils::simd::Color3f result(0.0f);
  const bool evaluated = !skip && isActive(context);
  // Without a shadow sampler for the context's thread the light adds nothing.
  PointShadowSampler* sampler = evaluated ? shadowSamplerFor(context) : nullptr;
  if (sampler) {
    sampler->owner = this;
    sampler->position = context.hitPoint;
    // The sampler is reused from one shade point to the next, so these sums must be cleared or
    // light from the previous point would show up in the channels.
    sampler->raw = sampler->diffuse = sampler->specular = LumoUtils::simd::Color3f(0.0f);
    sampler->brdf = brdf;
    sampler->decay = decay;
    // Runs after owner, position, brdf and decay are set, since those fields still hold the
    // previous point's values until then.
    if (useRendererSampling == 1) sampler->gatherLights(context);
    // The diffuse and specular parts are asked for only when some render channel will receive
    // them.
    sampler->split = channelsDiffuse.count > 0 || channelsSpecular.count > 0;
    LumoUtils::LumoContext* spawned =
        openSecondaryContext(context, 1, LumoUtils::simd::Color3f(1, 1, 1, 1), 8, context.normal);
    if (spawned) {
      if (context.rayFlags & (uint64_t(1) << 8)) spawned->rayFlags |= 0x80000;
      spawned->light = getOwnerObject();
      if (useRendererSampling == 1) {
        // Rays of kind 3 pass 0 samples; otherwise subdivs 8 gives 64.
        const int samples = context.rayKind == 3 ? 0 : saturatedSquare(subdivs);
        LumoUtils::AdaptiveLightSampler* ls = context.sequence ? context.sequence->lightSampler : nullptr;
        // Without a sequence or its light sampler the result stays black, but the spawned context
        // is still released and the channels are still written.
        if (ls) evaluateLightAdaptively(*ls, result, *sampler, context, *spawned, samples, rendererSampleArg);
      } else {
        result = sampler->evalLights(context, *spawned);
      }
      // Released before the channels are written, which is fine because the colours live in result
      // and in the sampler.
      spawned->release();
      if (context.channels) {
        writeChannels(*context.channels, channelsFull, result);
        writeChannels(*context.channels, channelsRaw, sampler->raw);
        writeChannels(*context.channels, channelsDiffuse, sampler->diffuse);
        writeChannels(*context.channels, channelsSpecular, sampler->specular);
      }
    }
  }
  const int flag = (context.flagsByte >> 6) & 1;
  // The BRDF is told whenever the light was evaluated, even if no sampler was found. For a skipped
  // or inactive light it is told only when the flag is set.
  if (brdf && (evaluated || flag)) brdf->lightDone(flag);
  return result;
}

bool BuildLightPacks::compare(const FireLightProps& a, const FireLightProps& b) const {
  // Reads x, y and z as three consecutive floats, so the position's layout matters here. The axis
  // comes from the member that split sets.
  const float* pa = &a.position.x;
  const float* pb = &b.position.x;
  return pa[axis] < pb[axis];
}

// Recurses into the first half and loops on the second. A range becomes a pack once its half is at
// most the threshold: with 50, up to 101 lights stay together, while 120 lights give two packs of
// 60.
void BuildLightPacks::split(int first, int count, int depth) {
  int half = count / 2;
  for (;;) {
    // Set again on every pass, because the recursive call below leaves axis at the value of its
    // own last level.
    axis = depth % 3;
    // Sorts the lights in place. Later levels reorder only within their own range, so the index
    // ranges of finished packs stay valid.
    if (count > 0) sort(first, count);
    if (half <= threshold) break;
    ++depth;
    split(first, half, depth);
    first += half;
    count -= half;
    half = count / 2;
  }
  makePack(first, count);
}

void BuildLightPacks::makePack(int first, int count) {
  FireLightPack pack{};
  pack.maxIntensity = 0.0f;
  pack.maxRadius = 0.0f;
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int i = first; i < first + count; ++i) {
    const FireLightProps& light = items[i];
    const float m = meanIntensity(light);
    if (m > pack.maxIntensity) pack.maxIntensity = m;
    if (light.radius > pack.maxRadius) pack.maxRadius = light.radius;
    const float* p = &light.position.x;
    for (int a = 0; a < 3; ++a) {
      if (p[a] < lo[a]) lo[a] = p[a];
      if (p[a] > hi[a]) hi[a] = p[a];
    }
  }
  // Bits 4, 2 and 1 of c pick the high side of x, y and z: corner 5 is (hi x, lo y, hi z).
  for (int c = 0; c < 8; ++c) {
    pack.corners[c][0] = (c & 4) ? hi[0] : lo[0];
    pack.corners[c][1] = (c & 2) ? hi[1] : lo[1];
    pack.corners[c][2] = (c & 1) ? hi[2] : lo[2];
  }
  pack.first = first;
  // last is inclusive: 60 lights from index 60 give 60 to 119.
  pack.last = first + count - 1;
  if (packs) packs->appendItem(pack);  // a failed growth leaves the packs empty
}

void FireLightsLumo::buildLightPacks() {
  packs.clearAndFree();
  BuildLightPacks builder;
  // The builder works on the lights' own storage, so its sorting reorders the lights themselves.
  // Anything indexed by light, such as lightProbs, matches only if it is built afterwards.
  builder.items = lights.items;
  builder.count = lights.count;
  builder.max = lights.max;
  builder.threshold = 50;
  builder.packs = &packs;
  builder.split(0, lights.count, 0);
  // The builder only borrowed the lights' storage.
  builder.items = nullptr;
  builder.count = 0;
  builder.max = 0;
}

void FireLightsLumo::buildLightProbabilities() {
  const int n = lights.count;
  if (!lightProbs.setSize(n, nullptr, true)) return;  // cannot grow: left empty
  if (n == 0) return;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const FireLightProps& light = lights.items[i];
    // Brightness times radius squared, so doubling the radius makes a light four times as likely.
    const float p = meanIntensity(light) * light.radius * light.radius;
    lightProbs.items[i].probability = p;
    sum += double(p);
  }
  // If all lights are practically black, inv is 0 and every probability becomes 0, which avoids a
  // division by zero.
  const float inv = sum >= 1e-10 ? float(1.0 / sum) : 0.0f;
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    LightProb& prob = lightProbs.items[i];
    prob.probability = inv * prob.probability;
    // The running sum is kept in double to limit rounding over many lights. Raw values 1, 3 and 4
    // give probabilities 0.125, 0.375 and 0.5, and cumulative values 0.125, 0.5 and 1.
    total += double(prob.probability);
    prob.cumulative = float(total);
  }
  // Rounding can leave the last sum just under 1, and a random number above it would then match no
  // light. This needs n > 0, which the early return ensures.
  lightProbs.items[n - 1].cumulative = 1.0f;
}
