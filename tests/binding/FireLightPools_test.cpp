// Fire lights' pooled point light samplers (the pool table, hand-out and return per thread, the
// block failure), the renderer-driven sampler (shadow context, shadow ray, sample record) and
// direct light at a shade point with its render channels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <lumo/ExceptionMsg.h>
#include <lumo/LumoCore.h>

#include "FireLightSamplerHelpers.h"
#include "ShadeResult.h"

namespace {

using namespace fltest;
using LightSampler = FireLightsLumo::PointLightSampler;
using Pool = FireLightsLumo::SamplerPool;

// Checks fire lights from the sampler pools up to shadeDirect. Driven holds one pooled sampler and
// steps it in the order sampling needs: beginSampling makes the shadow context, setupShadowRay
// picks a light and aims the ray, and finishSample turns that pick into a record. Shade goes
// through shadeDirect instead, which takes its sampler from the shadowSamplers table by thread
// index, and Channels catches the colours it writes. Lights have to be added before build, which
// lightsAbove does for both fixtures.
int volumeObject = 0;

void lightsAbove(FireLightsLumo& fl) {
  addLight(fl, {1.0f, 0.5f, 0.25f}, {0, 0, 4}, 1.0f);
  addLight(fl, {0.5f, 0.5f, 0.5f}, {1, 0, 3}, 0.5f);
  build(fl);
}

TEST(FireLightPools, OneRecordPerThreadWithBlocksOfTenAllFreedWithTheLight) {
  // Counted before the light exists and compared after the inner scope has destroyed it, so a
  // block that outlives the light shows as a difference.
  const int64_t before = lumostub::liveBlocks();
  {
    TestFireLights fl;
    lightsAbove(fl);
    const int64_t live = lumostub::liveBlocks();
    ASSERT_TRUE(fl.makeSamplerPools(3));
    EXPECT_EQ(fl.samplerPoolCount, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(fl.samplerPools[i].blocks.blockSize, 10);
      EXPECT_EQ(fl.samplerPools[i].freeHead, nullptr);
      EXPECT_EQ(fl.samplerPools[i].inUse, 0);
    }
    // Blocks are taken lazily: three pools cost a single allocation until the first sampler is
    // asked for.
    EXPECT_EQ(lumostub::liveBlocks(), live + 1);  // the table
    LightContext c(1);
    // Eleven is one more than a block holds, which forces a second block in the pool of thread 1
    // and leaves the pool of thread 0 untouched.
    for (int i = 0; i < 11; ++i) ASSERT_NE(fl.newLightSampler(c, 0, nullptr), nullptr);
    const Pool& p = fl.samplerPools[1];
    EXPECT_EQ(p.inUse, 11);
    EXPECT_EQ(p.blocks.taken, 11);
    EXPECT_EQ(p.blocks.bytesAllocated, 2 * int64_t(10 * sizeof(Pool::Element) + sizeof(Pool::Block)));
    EXPECT_EQ(fl.samplerPools[0].blocks.taken, 0);
    // Two blocks of a header and ten samplers each, and each sampler's candidate list.
    EXPECT_EQ(lumostub::liveBlocks(), live + 1 + 4 + 11);
    // Making pools anew frees the old ones together with samplers still handed out, so pointers
    // obtained earlier must not be used after this call.
    ASSERT_TRUE(fl.makeSamplerPools(2));  // replaces the pools
    EXPECT_EQ(lumostub::liveBlocks(), live + 1);
    LightContext c0(0);
    // Left unreturned on purpose: the light has to free a sampler that is still in use.
    ASSERT_NE(fl.newLightSampler(c0, 0, nullptr), nullptr);
  }
  EXPECT_EQ(lumostub::liveBlocks(), before);
}

TEST(FireLightPools, HandOutAndReturnAreLastInFirstOutPerThread) {
  TestFireLights fl;
  lightsAbove(fl);
  ASSERT_TRUE(fl.makeSamplerPools(2));
  LightContext c0(0), c1(1);
  LumoUtils::LightSampler* a = fl.newLightSampler(c0, 0, nullptr);
  LumoUtils::LightSampler* b = fl.newLightSampler(c0, 0, nullptr);
  LumoUtils::LightSampler* other = fl.newLightSampler(c1, 0, nullptr);
  ASSERT_TRUE(a && b && other);
  EXPECT_NE(a, b);
  // Returned in the order a, b, the free list has b at its head, so the next two requests give b
  // and then a.
  fl.releaseLightSampler(c0, a);
  fl.releaseLightSampler(c0, b);
  EXPECT_EQ(fl.samplerPools[0].inUse, 0);
  EXPECT_EQ(fl.samplerPools[1].inUse, 1);
  EXPECT_EQ(fl.newLightSampler(c0, 0, nullptr), b);
  EXPECT_EQ(fl.newLightSampler(c0, 0, nullptr), a);
  // taken counts samplers carved from blocks, not requests: four requests on this thread carved
  // just two.
  EXPECT_EQ(fl.samplerPools[0].blocks.taken, 2);  // both came from the free list
  // Returning null is accepted and must not lower the count of thread 1, whose one sampler is
  // still out.
  fl.releaseLightSampler(c1, nullptr);
  EXPECT_EQ(fl.samplerPools[1].inUse, 1);
}

TEST(FireLightPools, ASamplerIsSetUpForTheShadePoint) {
  TestFireLights fl;
  lightsAbove(fl);
  fl.rendererSampleArg = 7;
  fl.decay = 1;
  // With no cutoff both lights stay in the candidate list, which is why two candidates are
  // expected below.
  fl.cutoff = 0.0f;
  ASSERT_TRUE(fl.makeSamplerPools(1));
  LightContext c;
  c.hitPoint = Vector(0.5f, 0, 0);
  auto* s = static_cast<LightSampler*>(fl.newLightSampler(c, 0, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sampleCount, 7);
  EXPECT_EQ(s->position.x, 0.5f);
  EXPECT_EQ(s->owner, &fl);
  EXPECT_EQ(s->decay, 1);
  EXPECT_EQ(s->chosen, nullptr);
  EXPECT_EQ(s->candidates.count, 2);
  // The free-list link is null while a sampler is handed out.
  EXPECT_EQ(static_cast<Pool::Element*>(s)->next, nullptr);
}

TEST(FireLightPools, NoSamplerWithoutPoolsOutsideThemOrWhenInactive) {
  TestFireLights fl;
  lightsAbove(fl);
  // For two pools the valid thread indices are 0 and 1, so 2 is just past the end and -1 just
  // before the start.
  LightContext c0(0), c2(2), cm(-1);
  EXPECT_EQ(fl.newLightSampler(c0, 0, nullptr), nullptr);
  ASSERT_TRUE(fl.makeSamplerPools(2));
  EXPECT_EQ(fl.newLightSampler(c2, 0, nullptr), nullptr);
  EXPECT_EQ(fl.newLightSampler(cm, 0, nullptr), nullptr);
  LightContext none;
  none.threadData = nullptr;
  EXPECT_EQ(fl.newLightSampler(none, 0, nullptr), nullptr);
  fl.active = false;
  EXPECT_EQ(fl.newLightSampler(c0, 0, nullptr), nullptr);
  // The refusals come before anything is taken from a pool, so none of them uses up a sampler.
  EXPECT_EQ(fl.samplerPools[0].blocks.taken, 0);
  // Asking for zero pools fails and still drops the existing table.
  EXPECT_FALSE(fl.makeSamplerPools(0));
  EXPECT_EQ(fl.samplerPools, nullptr);
}

TEST(FireLightPools, ABlockThatCannotBeHadThrowsTheRenderersException) {
  TestFireLights fl;
  lightsAbove(fl);
  ASSERT_TRUE(fl.makeSamplerPools(1));
  LightContext c;
  for (int n : {1, 2}) {
    lumostub::failNthAllocation(n);  // the block header, then its samplers
    // Stays empty if nothing is thrown, and the message comparison then fails.
    std::string what;
    try {
      fl.newLightSampler(c, 0, nullptr);
    } catch (const LumoUtils::ExceptionMsg& e) {
      what = e.message();
    }
    lumostub::resetAllocationHooks();
    EXPECT_EQ(what, "[SequenceDetail::Block] Could not allocate memory") << n;
    EXPECT_EQ(fl.samplerPools[0].inUse, 0);
    // When the samplers' allocation fails after the header's succeeded, the half-made block must
    // not stay linked in the pool.
    EXPECT_EQ(fl.samplerPools[0].blocks.firstBlock, nullptr);
  }
  // The pool recovers: once allocation works again, the same pool hands out a sampler.
  EXPECT_NE(fl.newLightSampler(c, 0, nullptr), nullptr);
}

// A light, a shade point and one sampler ready to be stepped by hand. The sampler is requested
// last because it takes its position, sample count and candidates from the light and the context
// at that moment; later changes to them need not reach it. It belongs to the light's pool, so
// nothing here frees it.
struct Driven {
  TestFireLights fl;
  LightContext c;
  LumoUtils::LumoCore core;
  LightSampler* s = nullptr;
  Driven() {
    lightsAbove(fl);
    fl.cutoff = 0.0f;
    fl.rendererSampleArg = 5;
    fl.makeSamplerPools(1);
    c.core = &core;
    c.normal = c.geometricNormal = Vector(0, 0, 1);
    c.hitPoint = Vector(0, 0, 0.5f);
    s = static_cast<LightSampler*>(fl.newLightSampler(c, 0, nullptr));
  }
};

TEST(FireLightDrivenSampler, BeginSamplingSpawnsTheShadowContextAndSetsTheFlags) {
  // Shadows are on if the setting is on or the incoming flags hold 0x8. The outgoing flags gain
  // 0x3; 0x8 survives only with the setting on, so 0x8 gives 0xB with it and 0x3 without it. Other
  // bits pass through, as 0x30 to 0x33 shows.
  const struct {
    bool shadows;
    int flagsIn, flagsOut;
    uint8_t shadowsOn;
  } cases[] = {{true, 0, 0x3, 1}, {true, 0x8, 0xB, 1}, {false, 0x8, 0x3, 1}, {false, 0x0, 0x3, 0}, {false, 0x30, 0x33, 0}};
  for (const auto& k : cases) {
    Driven d;
    ASSERT_NE(d.s, nullptr);
    d.core.settings.shadows = k.shadows;
    int count = 0, flags = k.flagsIn;
    LumoUtils::LumoContext* sc = d.s->beginSampling(d.c, nullptr, &count, &flags);
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(flags, k.flagsOut) << k.shadows << k.flagsIn;
    EXPECT_EQ(d.s->shadowsOn, k.shadowsOn) << k.shadows << k.flagsIn;
    EXPECT_EQ(count, 5);
    EXPECT_EQ(sc->light, &d.fl.ownerObject);
    ASSERT_EQ(d.c.spawns.size(), 1u);
    const auto& sp = d.c.spawns[0];
    EXPECT_EQ(sp.kind, 1);
    EXPECT_EQ(sp.flags, 8u);
    EXPECT_EQ(sp.sample, -1);
    EXPECT_EQ(sp.direction.z, 1.0f);
    EXPECT_EQ(sp.weight.a, 1.0f);
  }
  // Without candidates there is nothing to sample, and null comes back before a context is spawned
  // that somebody would have to release.
  Driven none;
  none.s->candidates.count = 0;
  int count = 0, flags = 0;
  EXPECT_EQ(none.s->beginSampling(none.c, nullptr, &count, &flags), nullptr);
  EXPECT_TRUE(none.c.spawns.empty());
}

TEST(FireLightDrivenSampler, SetupShadowRayAimsAtThePickedCentre) {
  Driven d;
  int count = 0, flags = 0;
  LumoUtils::LumoContext* sc = d.s->beginSampling(d.c, nullptr, &count, &flags);
  ASSERT_NE(sc, nullptr);
  const LightCandidate& last = d.s->candidates.items[1];
  // The random number 1 is the top of the range and must still land on the last candidate instead
  // of running past the list; 0 lands on the first.
  EXPECT_EQ(d.s->setupShadowRay(1.0f, *sc), 1.0f);
  EXPECT_EQ(d.s->chosen, &last);
  EXPECT_EQ(sc->rayOrigin.z, 0.5f);
  EXPECT_EQ(sc->rayDirection.x, last.direction[0]);
  EXPECT_EQ(sc->rayDirection.z, last.direction[2]);
  EXPECT_EQ(sc->tMin, 0.0f);
  // The ray ends at the light's centre, so objects behind the light cast no shadow.
  EXPECT_EQ(sc->tMax, last.distance);
  d.s->shadowsOn = 0;
  // A return of 0 means no ray to trace, yet the pick is made all the same, because finishSample
  // needs it.
  EXPECT_EQ(d.s->setupShadowRay(0.0f, *sc), 0.0f);
  EXPECT_EQ(d.s->chosen, d.s->candidates.items);
  d.s->candidates.count = 0;
  d.s->shadowsOn = 1;
  EXPECT_EQ(d.s->setupShadowRay(0.5f, *sc), 0.0f);
  // The pick from the previous call has to be cleared, or finishSample would record a light that
  // is no longer a candidate.
  EXPECT_EQ(d.s->chosen, nullptr);
}

TEST(FireLightDrivenSampler, FinishSampleRecordsTheWeightedShadowedColour) {
  for (bool shadows : {true, false}) {
    Driven d;
    d.core.settings.shadows = shadows;
    // The 0x8 flag keeps shadowsOn set even with the setting off, so setupShadowRay returns 1 in
    // both rounds. In the second round finishSample must then ignore the transparency, and
    // shadowed equals unshadowed.
    int count = 0, flags = 0x8;
    LumoUtils::LumoContext* sc = d.s->beginSampling(d.c, nullptr, &count, &flags);
    ASSERT_NE(sc, nullptr);
    ASSERT_EQ(d.s->setupShadowRay(0.0f, *sc), 1.0f);
    sc->resultTransparency = Color3f(0.25f, 0.5f, -0.5f, 0.0f);  // occlusion 0.75, 0.5, 1.5
    LumoUtils::LightSample rec;
    d.s->finishSample(*sc, rec);
    const LightCandidate& c = *d.s->chosen;
    // A light is picked with probability estimate / total, so its contribution is divided by that.
    // A light holding a quarter of the total is picked one time in four and counts four times its
    // weight.
    const double k = double(c.weight) * d.s->total / double(c.estimate);
    const LumoUtils::Color& lc = c.light->colour;
    const Color3f colour(float(lc.r * k), float(lc.g * k), float(lc.b * k), 0.0f);
    EXPECT_FLOAT_EQ(rec.unshadowed.r, colour.r);
    EXPECT_FLOAT_EQ(rec.unshadowed.b, colour.b);
    EXPECT_FLOAT_EQ(rec.shadowed.r, shadows ? colour.r * 0.25f : colour.r);
    EXPECT_FLOAT_EQ(rec.shadowed.g, shadows ? colour.g * 0.5f : colour.g);
    EXPECT_FLOAT_EQ(rec.shadowed.b, shadows ? 0.0f : colour.b);  // what passes is at least 0
    // The recorded point lies one unit from the shade point along the direction, not at the
    // light's centre.
    EXPECT_FLOAT_EQ(rec.point.z, 0.5f + c.direction[2]);
    EXPECT_EQ(rec.zero.x, 0.0f);
    EXPECT_EQ(rec.direction.x, c.direction[0]);
    EXPECT_FLOAT_EQ(rec.probability, float(double(c.estimate) / d.s->total));
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(rec.weights[0], 1.0f);
    EXPECT_EQ(rec.weights[1], 1.0f);
  }
  Driven none;
  LumoUtils::LightSample rec;
  LightContext sc;
  // With nothing chosen the record is left as it was, and its count stays 0.
  none.s->finishSample(sc, rec);  // nothing chosen
  EXPECT_EQ(rec.count, 0);
}

TEST(FireLightDrivenSampler, TheRenderersEvaluationAveragesTheRecords) {
  Driven d;
  d.core.settings.shadows = false;
  TwoPartBRDF brdf;
  d.s->sampleCount = 4;
  const Color3f r = d.s->evaluate(d.c, brdf);
  ASSERT_EQ(brdf.calls.size(), 4u);
  float expect = 0.0f;
  for (const auto& call : brdf.calls) {
    EXPECT_EQ(call.flags, 3);
    const float nl = std::fmax(0.0f, call.direction.z);
    // The factor is the test BRDF's two parts, 0.5 x cosine and 0.25 x cosine squared, and the
    // cosine is simply direction.z because the normal is +z. Dividing by 4 averages over
    // sampleCount.
    expect += call.shadowed.r * (0.5f * nl + 0.25f * nl * nl) / 4.0f;
  }
  EXPECT_GT(r.r, 0.0f);
  EXPECT_FLOAT_EQ(r.r, expect);
  // evaluate itself gives back the shadow context it had spawned; the caller has nothing to
  // release.
  EXPECT_EQ(d.c.released, 1);
}

// Render channels 150 to 153 take full, raw, diffuse and specular.
struct Channels {
  // Copies three floats, 12 bytes, per channel. Combining and scaling do nothing, so a test reads
  // back exactly the value that was set.
  struct Plain : LumoUtils::ChannelHandler {
    void resetValue(void* v, unsigned) override { std::memset(v, 0, 12); }
    void setValue(void* v, const void* s) override { std::memcpy(v, s, 12); }
    void combineValue(void*, const void*, const LumoUtils::Color&, bool, int) override {}
    void scaleValue(void*, const LumoUtils::Color&, int) override {}
  } handler;
  LumoUtils::ChannelLayout layout;
  unsigned char block[48] = {};
  ShadeResult result;
  Channels() {
    for (int i = 0; i < 4; ++i)
      layout.addChannel(LumoUtils::ChannelDesc{150 + i, &handler, size_t(12 * i), LumoUtils::ChannelDesc::kPlainColor});
    layout.bindIds();
    layout.blockSize = 48;
    for (auto& d : layout.defaults) d.assign(48, 0);
    // The result points into this object's own layout and block, so a Channels must stay where it
    // was built; a copy would still refer to the original.
    result.layout = &layout;
    result.channelData = block;
  }
  LumoUtils::Color value(int i) const {
    LumoUtils::Color c;
    std::memcpy(&c, block + 12 * i, 12);
    return c;
  }
};

// Everything shadeDirect reaches through the context: sequence, renderer's sampler, occluders and
// channels. The context holds plain pointers to sibling members, so a Shade must not be copied.
// The shadow sampler table is made here and freed here, and the pointer is cleared before the
// light's own destructor runs.
struct Shade {
  TestFireLights fl;
  LightContext c;
  TwoPartBRDF brdf;
  LumoUtils::SequenceData seq;
  LumoUtils::AdaptiveLightSampler sampler;
  Occluders occ;
  Channels ch;
  explicit Shade(int samplers = 1) {
    lightsAbove(fl);
    fl.cutoff = 0.0f;
    fl.shadowSamplers = makeShadowSamplers(samplers);
    seq.lightSampler = &sampler;
    c.sequence = &seq;
    c.rayServer = &occ;
    c.normal = c.geometricNormal = Vector(0, 0, 1);
    c.channels = &ch.result;
  }
  ~Shade() {
    freeShadowSamplers(fl.shadowSamplers);
    fl.shadowSamplers = nullptr;
  }
};

TEST(FireLightShadeDirect, TheFourChannelListsReceiveFullRawDiffuseAndSpecular) {
  for (int useRenderer : {1, 0}) {
    Shade t;
    // 1 draws samples through the renderer's adaptive sampler; 0 lets the light visit its
    // candidates itself, with one shadow ray for each of the two lights.
    t.fl.useRendererSampling = useRenderer;
    t.fl.subdivs = 3;
    t.fl.addRenderChannel(150, 0);
    ASSERT_TRUE(t.fl.channelsRaw.append(151));
    ASSERT_TRUE(t.fl.channelsDiffuse.append(152));
    ASSERT_TRUE(t.fl.channelsSpecular.append(153));
    const Color3f r = t.fl.shadeDirect(t.c, &t.brdf, 0);
    const FireLightsLumo::PointShadowSampler& s = t.fl.shadowSamplers[0];
    EXPECT_EQ(s.split, 1);
    EXPECT_GT(r.r, 0.0f);
    EXPECT_GT(s.specular.r, 0.0f);
    EXPECT_EQ(t.ch.value(0).r, r.r);
    EXPECT_EQ(t.ch.value(0).b, r.b);
    EXPECT_EQ(t.ch.value(1).g, s.raw.g);
    EXPECT_EQ(t.ch.value(2).r, s.diffuse.r);
    EXPECT_EQ(t.ch.value(3).b, s.specular.b);
    EXPECT_FLOAT_EQ(r.r, s.diffuse.r + s.specular.r);
    // 3 x 3 samples, each traced once, or one shadow ray per light.
    EXPECT_EQ(t.occ.traces, useRenderer ? 9 : 2);
    EXPECT_EQ(t.c.released, 1);
    EXPECT_EQ(t.brdf.done, std::vector<int>{0});
    if (useRenderer) {
      // The BRDF's sums over 3 x 3 samples are scaled once, by 1/9, to make them an average.
      EXPECT_EQ(t.brdf.scales, std::vector<float>{1.0f / 9.0f});
    }
  }
}

TEST(FireLightShadeDirect, TheSpawnedContextCarriesTheLightAndTheFlagOfBitEight) {
  for (uint64_t flags : {uint64_t(0), uint64_t(1) << 8}) {
    Shade t;
    t.c.rayFlags = flags;
    t.c.hitPoint = Vector(0, 0, 0.25f);
    t.fl.shadeDirect(t.c, &t.brdf, 0);
    ASSERT_EQ(t.c.children.size(), 1u);
    const LightContext& sc = *t.c.children[0];
    // Bit 8 of the parent's ray flags turns into 0x80000 on the shadow context, beside the 8 that
    // is set either way.
    EXPECT_EQ(sc.rayFlags, flags ? 8u | 0x80000u : 8u);
    EXPECT_EQ(sc.light, &t.fl.ownerObject);
    EXPECT_EQ(t.c.spawns[0].kind, 1);
    EXPECT_EQ(t.c.spawns[0].sample, -1);
    EXPECT_EQ(t.fl.shadowSamplers[0].position.z, 0.25f);
    EXPECT_EQ(t.fl.shadowSamplers[0].brdf, &t.brdf);
  }
}

// Records what the light asks of the renderer's sampler, without sampling.
struct CountingSampler : LumoUtils::AdaptiveLightSampler {
  void sampleAdaptive(Color3f& out, LumoUtils::AdaptiveColorSampler&, LumoUtils::LumoContext&, LumoUtils::LumoContext&,
                      int samples, int arg, float mult) override {
    calls.push_back({samples, arg});
    this->mult = mult;
    // A recognisable value: finding it unchanged in the result shows that shadeDirect returns what
    // the sampler gave, with nothing added.
    out = Color3f(0.125f);
  }
  std::vector<std::pair<int, int>> calls;
  float mult = 0;
};

TEST(FireLightShadeDirect, SamplesAreSubdivsSquaredSaturatedAndNoneForRayKindThree) {
  const struct {
    int subdivs, rayKind, samples;
  } cases[] = {{16, 0, 256}, {46340, 0, 2147395600}, {50000, 0, INT32_MAX}, {16, 3, 0}};
  for (const auto& k : cases) {
    Shade t;
    CountingSampler counting;
    t.seq.lightSampler = &counting;
    t.fl.subdivs = k.subdivs;
    t.fl.rendererSampleArg = 9;
    t.c.rayKind = k.rayKind;
    const Color3f r = t.fl.shadeDirect(t.c, &t.brdf, 0);
    ASSERT_EQ(counting.calls.size(), 1u);
    EXPECT_EQ(counting.calls[0].first, k.samples) << k.subdivs;
    EXPECT_EQ(counting.calls[0].second, 9);
    EXPECT_EQ(counting.mult, 1.0f);
    EXPECT_EQ(r.r, 0.125f);
  }
}

TEST(FireLightShadeDirect, WithoutASamplerForTheThreadTheLightAddsNothing) {
  // Index 0 runs with the table removed; 2 and -1 lie just outside a table of two.
  for (int threadIndex : {0, 2, -1}) {
    Shade t(2);
    if (threadIndex == 0) {
      freeShadowSamplers(t.fl.shadowSamplers);
      t.fl.shadowSamplers = nullptr;
    }
    t.c.thread.index = threadIndex;
    const Color3f r = t.fl.shadeDirect(t.c, &t.brdf, 0);
    EXPECT_EQ(r.r, 0.0f);
    EXPECT_TRUE(t.c.spawns.empty());
    // The BRDF is told it is done even when the light gives up early, before spawning a context.
    EXPECT_EQ(t.brdf.done, std::vector<int>{0});
    EXPECT_EQ(t.ch.value(0).r, 0.0f);
  }
}

TEST(FireLightShadeDirect, ASelfPointUsesTheSelfMultiplier) {
  Shade t;
  // Visiting each light once instead of drawing samples makes the two calls comparable, so their
  // ratio is exactly selfMult / otherMult = 2.
  t.fl.useRendererSampling = 0;
  t.fl.self = &volumeObject;
  t.fl.selfMult = 2.0f;
  t.fl.otherMult = 1.0f;
  const Color3f other = t.fl.shadeDirect(t.c, &t.brdf, 0);
  // Just the address matters: it equals fl.self, which marks the shade point as lying on the
  // light's own object.
  t.c.currentObject = reinterpret_cast<LumoUtils::GenericPrimitive*>(&volumeObject);
  const Color3f self = t.fl.shadeDirect(t.c, &t.brdf, 0);
  EXPECT_FLOAT_EQ(self.r, 2.0f * other.r);
}

}  // namespace
