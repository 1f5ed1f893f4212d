// The 3ds Max fire light: the export's object and its values, the interface query, activity at
// points of the fire's own volume, the render-begin samplers and their memory, and the
// illumination that 3ds Max materials call against a hand-computed single light.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <lumo/LumoCore.h>
#include <lumo/LumoRenderLight.h>
#include <lumo/LumoShadeContext.h>
#include <lumo/SequenceData.h>
#include <lumo/lumalloc.h>
#include <max/maxheap.h>

#include "BindingHelpers.h"
#include "FireLightSamplerHelpers.h"
#include "max/FireLightsLumoMax.h"
#include "max/SolLumoExports.h"
#include "HeapBalance.h"

namespace {

using namespace fltest;
using bindtest::TestLumoShader;
using LumoUtils::LumoRenderLight;

using Balance = soltest::HeapBalance;

// Deleted as 3ds Max deletes its light descriptions.
struct LightPtr {
  // Takes over the light that the export returned. A null pointer is accepted, so a test can hold
  // the result first and check it afterwards.
  explicit LightPtr(FireLightsLumoMax* l) : light(l) {}
  ~LightPtr() {
    // The delete goes through the ObjLightDesc base, the view of the object that 3ds Max holds. A
    // null light, as after a refused allocation, is skipped.
    if (light) static_cast<ObjLightDesc*>(light)->DeleteThis();
  }
  FireLightsLumoMax* operator->() const { return light; }
  FireLightsLumoMax* light;
};

// Goes through LumoRenderLight so that calls land on the renderer-light part of the object. That
// part gives other answers than the FireLightsLumo part: its caustic sample count is 0 where the
// fire lights give 16.
LumoUtils::LightInterface* lightSide(FireLightsLumoMax* l) {
  return static_cast<LumoUtils::LightInterface*>(static_cast<LumoRenderLight*>(l));
}

TEST(FireLightsLumoMax, ExportMakesTheLightOnTheMaxHeapWithTheBridgeValues) {
  // Taken before anything is allocated. The inner scope then destroys the light, so the comparison
  // at the end sees what DeleteThis left behind.
  const Balance before;
  {
    maxstub::Node node(u"fire light", 9001);
    TestLumoShader shader;
    // Converted once to the base pointer, so the later comparison with the stored member is
    // between pointers of the same type.
    VolumeShader* vs = &shader;
    LightPtr l(createFireLightsBaseLumoMax(&node, vs));
    ASSERT_NE(l.light, nullptr);
    // The whole light is one block of the 3ds Max heap, counted against the balance taken above.
    EXPECT_EQ(maxstub::maxHeapLiveBlocks(), before.max + 1);
    EXPECT_EQ(l->inode, &node);
    EXPECT_EQ(l->volumeShader, vs);
    EXPECT_EQ(l->disabled, 0);
    EXPECT_EQ(l->useRendererSampling, 1);
    // From here the export's values differ from those of a bare FireLightsLumo, which starts with
    // a cutoff of 0.01, 16 subdivs and 1500 caustic subdivs.
    EXPECT_EQ(l->cutoff, 1e-6f);
    EXPECT_EQ(l->subdivs, 4);
    EXPECT_EQ(l->causticSubdivs, 4);
    EXPECT_EQ(l->shadowSamplers, nullptr);
    EXPECT_EQ(l->samplerPools, nullptr);
    // The fire lights' other defaults stay.
    EXPECT_EQ(l->decay, 2);
    EXPECT_EQ(l->rendererSampleArg, -1);
    EXPECT_EQ(l->selfMult, 1.0f);
    EXPECT_EQ(l->otherMult, 1.0f);
    // The renderer-light part: its own empty channel list.
    const LumoRenderLight& rl = *l.light;
    EXPECT_EQ(rl.channels.count, 0);
    EXPECT_EQ(rl.channels.step, 100);
    // The step of 100 is set while the capacity is still 0: storage is first obtained when a
    // channel is added.
    EXPECT_EQ(rl.channels.capacity, 0);
    EXPECT_EQ(rl.channels.items, nullptr);
    // Just the low four bits are pinned down; the test makes no statement about the higher ones.
    EXPECT_EQ(rl.lightFlags & 0xFu, 0u);
  }
  before.expectBalanced("after DeleteThis");
}

TEST(FireLightsLumoMax, ExportAnswersNullWhenTheMaxHeapRefuses) {
  const Balance before;
  // Arms the 3ds Max heap so that the next allocation, the light itself, is refused.
  maxstub::failNthMaxHeapAllocation(1);
  FireLightsLumoMax* l = createFireLightsBaseLumoMax(nullptr, nullptr);
  // Disarmed before the checks, so that no later allocation in this program meets the refusal.
  maxstub::failNthMaxHeapAllocation(0);
  EXPECT_EQ(l, nullptr);
  before.expectBalanced("refused");
}

TEST(FireLightsLumoMax, InterfaceQueryAnswersTheRendererLightForItsIdOnly) {
  LightPtr l(createFireLightsBaseLumoMax(nullptr, nullptr));
  ASSERT_NE(l.light, nullptr);
  // With several bases the parts of one object can lie at different addresses, so the expected
  // pointer is taken from the renderer-light part and compared as BaseInterface.
  BaseInterface* renderLight = static_cast<LumoRenderLight*>(l.light);
  ObjLightDesc* desc = l.light;
  EXPECT_EQ(desc->GetInterface(Interface_ID(0x0000FFFF, 0x12122005)), renderLight);
  EXPECT_EQ(renderLight->GetInterface(LUMO_RENDER_LIGHT_INTERFACE_ID), renderLight);  // the same routing
  // Near misses: the second half one too high, the two halves swapped, and zero. Both halves of
  // the id have to match.
  for (const Interface_ID id : {Interface_ID(0x0000FFFF, 0x12122006), Interface_ID(0x12122005, 0x0000FFFF),
                                Interface_ID(0, 0)}) {
    // Other ids fall through to the InterfaceServer base, which answers null for them here.
    EXPECT_EQ(desc->GetInterface(id), desc->InterfaceServer::GetInterface(id));
    EXPECT_EQ(desc->GetInterface(id), nullptr);
  }
}

TEST(FireLightsLumoMax, LightSideForwardsTheFireLightsAndKeepsItsOwnChannels) {
  LightPtr l(createFireLightsBaseLumoMax(nullptr, nullptr));
  ASSERT_NE(l.light, nullptr);
  LumoUtils::LightInterface* side = lightSide(l.light);
  FireLightsLumo* fire = l.light;
  EXPECT_EQ(side->getInterfaceID(), 0x77780005u);
  EXPECT_STREQ(side->getInterfaceName(), "EXT_LIGHT");
  EXPECT_EQ(side->getOwner(), nullptr);
  EXPECT_EQ(side->causticSampleCount(), 0);
  // The fire lights square their caustic subdivs: the export sets 4, so 4 x 4 = 16. The
  // renderer-light side answers 0 for the same object.
  EXPECT_EQ(fire->causticSampleCount(), 16);
  double extent = 0;
  side->getLightExtent(extent);
  EXPECT_EQ(extent, 1e18);
  fire->getLightExtent(extent);
  EXPECT_EQ(extent, 0.5);
  // Both sides name the same address, that of the complete light, whichever part is asked.
  EXPECT_EQ(side->getOwnerObject(), static_cast<void*>(l.light));
  EXPECT_EQ(fire->getOwnerObject(), static_cast<void*>(l.light));

  side->addRenderChannel(7, 0);
  side->addRenderChannel(8, 1);
  EXPECT_EQ(side->getRenderChannelsCount(), 2);
  EXPECT_EQ(side->getRenderChannel(1), 8);
  // Two channels were added, so index 2 is one past the end and gives -1 instead of reading the
  // list.
  EXPECT_EQ(side->getRenderChannel(2), -1);
  // The first channel grows the list from 0 to its step of 100; the second fits without growing.
  EXPECT_EQ(static_cast<LumoRenderLight*>(l.light)->channels.capacity, 100);
  // The two parts keep separate lists: what went in through the renderer-light side does not show
  // here, and the 9 added below leaves the other count at 2.
  EXPECT_EQ(fire->getRenderChannelsCount(), 0);
  fire->addRenderChannel(9, 0);
  EXPECT_EQ(fire->getRenderChannel(0), 9);
  EXPECT_EQ(side->getRenderChannelsCount(), 2);
}

// Which primitive the shading context carries as its current object: none, the fire's own shader,
// or another one.
enum class At { Nothing, OwnVolume, OtherVolume };

// A light is active when it is not disabled, has a shader, and is not being asked from inside its
// own volume while selfIllumLookup is set. The table walks through these conditions, and both
// sides of the object must agree on each row.
TEST(FireLightsLumoMax, ActivityAtThePointsOfTheFiresOwnVolume) {
  TestLumoShader shader, other;
  // The primitive view of the shader, which is what a context carries. It can differ in address
  // from the VolumeShader pointer given to the export.
  LumoUtils::GenericPrimitive* own = &shader;
  struct Case {
    bool disabled;
    bool withShader;
    uint8_t selfIllumLookup;
    At at;
    bool active;
  };
  const Case cases[] = {
      {false, true, 0, At::Nothing, true},      {false, true, 0, At::OwnVolume, true},
      {false, true, 1, At::OwnVolume, false},   {false, true, 1, At::OtherVolume, true},
      {false, true, 1, At::Nothing, true},      {true, true, 0, At::Nothing, false},
      {true, true, 1, At::OtherVolume, false},  {false, false, 0, At::Nothing, false},
      {false, false, 1, At::OtherVolume, false},
  };
  for (const Case& c : cases) {
    shader.renderParams.selfIllumLookup = c.selfIllumLookup;
    LightPtr l(createFireLightsBaseLumoMax(nullptr, c.withShader ? static_cast<VolumeShader*>(&shader) : nullptr));
    ASSERT_NE(l.light, nullptr);
    l->disabled = c.disabled ? 1 : 0;
    LightContext context;
    context.currentObject = c.at == At::OwnVolume ? own : c.at == At::OtherVolume ? &other : nullptr;
    // The loop variable refers into the array, so the pointer difference is the row number shown
    // when a check fails.
    const int index = int(&c - cases);
    EXPECT_EQ(lightSide(l.light)->isActive(context), c.active) << index;
    EXPECT_EQ(static_cast<FireLightsLumo*>(l.light)->isActive(context), c.active) << index;
    // The light was given a VolumeShader pointer but must answer with the GenericPrimitive one, or
    // null without a shader.
    EXPECT_EQ(l->selfIdentity(), c.withShader ? static_cast<void*>(own) : nullptr) << index;
  }
  // The identity is the primitive a context carries inside the volume: the self multiplier
  // applies there.
  LightPtr l(createFireLightsBaseLumoMax(nullptr, static_cast<VolumeShader*>(&shader)));
  l->selfMult = 3.0f;
  l->otherMult = 5.0f;
  LightContext inside, outside;
  inside.currentObject = own;
  outside.currentObject = &other;
  EXPECT_EQ(l->multiplierAt(inside), 3.0f);
  EXPECT_EQ(l->multiplierAt(outside), 5.0f);
}

// This shader is a VolumeShader without a renderer primitive, so there is no identity to compare.
// A missing identity must not count as being inside the own volume: the light stays active
// although the lookup flag is set.
TEST(FireLightsLumoMax, CoreShaderWithoutRendererPrimitiveHasNoSelfIdentity) {
  vstest::TestVolumeShader plain;
  plain.renderParams.selfIllumLookup = 1;
  LightPtr l(createFireLightsBaseLumoMax(nullptr, static_cast<VolumeShader*>(&plain)));
  LightContext context;
  EXPECT_EQ(l->selfIdentity(), nullptr);
  EXPECT_TRUE(l->isActive(context));
}

// A core and its sequence data for one render begin. The core points at the sequence in the same
// object, so a copy would still point into the original.
struct RenderBegin {
  LumoUtils::LumoCore core;
  LumoUtils::SequenceData sequence;
  explicit RenderBegin(int threads) {
    sequence.threadCount = threads;
    core.sequence = &sequence;
  }
};

TEST(FireLightsLumoMax, RenderBeginMakesOneSamplerAndPoolPerThreadOnce) {
  const Balance before;
  {
    RenderBegin begin(3);
    LightPtr l(createFireLightsBaseLumoMax(nullptr, nullptr));
    LumoRenderLight* rl = l.light;
    rl->allocateShadowSamplers(&begin.core);
    ASSERT_NE(l->shadowSamplers, nullptr);
    EXPECT_EQ(ShadowSamplerArray::countOf(l->shadowSamplers), 3);
    EXPECT_EQ(l->samplerPoolCount, 3);
    const auto* first = l->shadowSamplers;
    const auto* pools = l->samplerPools;
    // Live blocks after the first call; the second must allocate nothing and release nothing.
    const int64_t blocks = lumostub::liveBlocks();
    // Raised from 3 to 5 so that a rebuild would show. Existing samplers are kept as they are, and
    // the count stays at 3.
    begin.sequence.threadCount = 5;
    rl->allocateShadowSamplers(&begin.core);
    EXPECT_EQ(l->shadowSamplers, first);
    EXPECT_EQ(l->samplerPools, pools);
    EXPECT_EQ(ShadowSamplerArray::countOf(l->shadowSamplers), 3);
    EXPECT_EQ(lumostub::liveBlocks(), blocks);
  }
  before.expectBalanced("destroyed with samplers");
}

// Three ways to have nothing to size the arrays by: a core without sequence data, no core at all,
// and a thread count of 0. Each must return with both arrays still null.
TEST(FireLightsLumoMax, RenderBeginWithoutSequenceDataOrThreadsMakesNothing) {
  LightPtr l(createFireLightsBaseLumoMax(nullptr, nullptr));
  LumoUtils::LumoCore core;
  static_cast<LumoRenderLight*>(l.light)->allocateShadowSamplers(&core);
  static_cast<LumoRenderLight*>(l.light)->allocateShadowSamplers(nullptr);
  RenderBegin none(0);
  static_cast<LumoRenderLight*>(l.light)->allocateShadowSamplers(&none.core);
  EXPECT_EQ(l->shadowSamplers, nullptr);
  EXPECT_EQ(l->samplerPools, nullptr);
}

TEST(FireLightsLumoMax, OutOfMemoryAtRenderBeginLeavesNoSamplersAndTheLightBlack) {
  TestLumoShader shader;
  // Both arrays exist or neither does. When the second allocation fails, the sampler block already
  // made has to be given back, which the heap balance confirms.
  for (int failing : {1, 2}) {  // the sampler block, then the pool table
    const Balance before;
    {
      RenderBegin begin(2);
      LightPtr l(createFireLightsBaseLumoMax(nullptr, static_cast<VolumeShader*>(&shader)));
      addLight(*l.light, {1, 1, 1}, {0, 0, 1}, 0.5f);
      build(*l.light);
      // Armed after the light has been added and built, so the count starts with the allocations
      // of the render begin.
      lumostub::failNthAllocation(failing);
      static_cast<LumoRenderLight*>(l.light)->allocateShadowSamplers(&begin.core);
      lumostub::failNthAllocation(0);
      EXPECT_EQ(l->shadowSamplers, nullptr) << failing;
      EXPECT_EQ(l->samplerPools, nullptr) << failing;
      LightContext context;
      context.sequence = &begin.sequence;
      TwoPartBRDF brdf;
      const Color3f c = lightSide(l.light)->shadeDirect(context, &brdf, 0);
      // The light at (0, 0, 1) would otherwise light the point; without samplers the result is
      // black.
      EXPECT_EQ(c.r + c.g + c.b, 0.0f) << failing;
      EXPECT_EQ(brdf.done, std::vector<int>{0}) << failing;  // light-done still reported
      EXPECT_TRUE(brdf.calls.empty()) << failing;
      EXPECT_EQ(lightSide(l.light)->newLightSampler(context, 0, &brdf), nullptr) << failing;
    }
    before.expectBalanced("after a refused render begin");
  }
}

// The renderer's 3ds Max shading context over a light context; its world-to-camera conversion
// doubles a vector and records the frame.
struct MaxContext final : LumoUtils::LumoShadeContext {
  // Doubling makes the conversion visible: a unit direction along z comes back with z = 2.
  Point3 VectorFrom(const Point3& p, RefFrame from) override {
    frames.push_back(int(from));
    return p * 2.0f;
  }
  std::vector<int> frames;
};

// Answers as the test sets it and counts how often it is asked.
struct Smoothing final : LumoUtils::SmoothingSwitch {
  int query(const LumoUtils::LumoContext&) override {
    ++queries;
    return answer;
  }
  int answer = 0;
  int queries = 0;
};

TEST(FireLightsLumoMax, IlluminateGivesTheShadowedCosineWeightedLightOfTheFire) {
  TestLumoShader shader;
  LightPtr l(createFireLightsBaseLumoMax(nullptr, static_cast<VolumeShader*>(&shader)));
  RenderBegin begin(1);
  Smoothing smoothing;
  begin.sequence.smoothing = &smoothing;
  static_cast<LumoRenderLight*>(l.light)->allocateShadowSamplers(&begin.core);
  ASSERT_NE(l->shadowSamplers, nullptr);
  // One light at (1, 0, 2), radius 0.5, inverse-square decay, every light of the own loop.
  addLight(*l.light, {2.0f, 1.0f, 0.5f}, {1, 0, 2}, 0.5f);
  build(*l.light);
  // Turns the renderer's sampling off, so the light's own loop sums the lights and the result can
  // be worked out by hand.
  l->useRendererSampling = 0;
  // The factor of 3 in the expected value. It is the multiplier for points outside the fire's own
  // volume.
  l->otherMult = 3.0f;
  Occluders clear;
  LightContext rc;
  rc.rayServer = &clear;
  rc.sequence = &begin.sequence;
  rc.hitPoint = Vector(0, 0, 0);
  rc.normal = rc.geometricNormal = Vector(0, 0, 1);
  MaxContext sc;
  sc.lumoContext = &rc;

  // The colour must be the same whichever answer the smoothing switch gives.
  for (int smooth : {0, 1}) {
    smoothing.answer = smooth;
    // Deliberately not where the fire light is. The returned direction and N . L follow this
    // position, while the colour follows the light at (1, 0, 2).
    l->lightPos = Point3(0, 0, 5);
    Point3 normal(0, 0, 1), dir;
    Color colour;
    // Start values that Illuminate cannot return here, so the checks show that both were written.
    float nDotL = -1, diffuseCoef = -1;
    EXPECT_TRUE(static_cast<ObjLightDesc*>(l.light)->Illuminate(sc, normal, colour, dir, nDotL, diffuseCoef));
    // w = min(r^2 / d^2, 1) x mult = 0.25 / 5 x 3; N . L = 2 / sqrt(5); white diffuse.
    const float k = 0.05f * 3.0f * 2.0f / std::sqrt(5.0f);
    // k is 0.05 x 3 x 0.8944 = 0.1342, so the light's colour (2, 1, 0.5) gives about (0.268,
    // 0.134, 0.067).
    EXPECT_NEAR(colour.r, 2.0f * k, 1e-6f) << smooth;
    EXPECT_NEAR(colour.g, 1.0f * k, 1e-6f) << smooth;
    EXPECT_NEAR(colour.b, 0.5f * k, 1e-6f) << smooth;
    // The light position is straight above the point, hence 1. The cosine towards the fire light
    // itself, 0.894, is already part of the colour.
    EXPECT_EQ(nDotL, 1.0f);
    EXPECT_EQ(diffuseCoef, 1.0f);
    EXPECT_EQ(dir.x, 0.0f);
    EXPECT_EQ(dir.z, 2.0f);  // converted from world with frame 1
    ASSERT_FALSE(sc.frames.empty());
    EXPECT_EQ(sc.frames.back(), 1);
  }
  // One query for each of the two calls in the loop.
  EXPECT_EQ(smoothing.queries, 2);

  // A point facing away from the light position: N . L is held at 0.0001.
  l->lightPos = Point3(0, 0, -5);
  Point3 normal, dir;
  Color colour;
  float nDotL = 0, diffuseCoef = 0;
  EXPECT_TRUE(static_cast<ObjLightDesc*>(l.light)->Illuminate(sc, normal, colour, dir, nDotL, diffuseCoef));
  // The unclamped cosine would be -1. The call still reports light, with a small positive value.
  EXPECT_EQ(nDotL, 0.0001f);

  // A context of another renderer carries no renderer context: no light.
  LumoUtils::LumoShadeContext empty;
  // The colour variable is reused from the call above, so it must be set to black on this path and
  // not just left alone.
  EXPECT_FALSE(static_cast<ObjLightDesc*>(l.light)->Illuminate(empty, normal, colour, dir, nDotL, diffuseCoef));
  EXPECT_EQ(colour, Color(0, 0, 0));
}

}  // namespace
