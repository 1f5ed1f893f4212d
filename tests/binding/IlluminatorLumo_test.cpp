// The renderer illuminator: random values, the context it serves, the camera slots, which
// render elements a sample collects and where they land, particle sample elements, its shade
// data and copies of records that hold its light-select colours.
#include <gtest/gtest.h>

#include <cmath>

#include <lumo/InterfaceIds.h>
#include <lumo/RenderElements.h>
#include <lumo/ShadeData.h>
#include <lumo/VectorMath.h>
#include <lumo/lumalloc.h>

#include "BindingHelpers.h"
#include "IlluminatorHelpers.h"
#include "lumo/IlluminatorLumo.h"
#include "lumo/RayData.h"

namespace {

using bindtest::TestLumoShader;
using illumtest::Channels;
using illumtest::CountingAllocator;
using illumtest::TestContext;
using LumoUtils::AColor;
using LumoUtils::Vector;
using Illum = VolumeShaderLumo::IlluminatorLumo;

constexpr uint64_t bit(int i) { return 1ull << i; }

// Takes a plain float pointer, so it can read a result channel's storage as well as a colour. It
// reads exactly three floats.
void expectColour(const float* v, float r, float g, float b) {
  EXPECT_FLOAT_EQ(v[0], r);
  EXPECT_FLOAT_EQ(v[1], g);
  EXPECT_FLOAT_EQ(v[2], b);
}

}  // namespace

// Without a context, random values come from a linear congruential step on the seed. With one,
// they come from the context's sampler and the seed stays unused.
TEST(IlluminatorLumoRandom, FallbackIsTheBaseGeneratorAndAContextGivesItsSampler) {
  Illum plain;
  // Unsigned arithmetic wraps: 7 x 1103515245 + 12345 = 7724619060, less 2^32, is 3429651764. The
  // 7 is the illuminator's starting seed.
  const uint32_t first = 7u * 1103515245u + 12345u;
  ASSERT_EQ(first, 3429651764u);
  // The last factor keeps the value below 1 even when the generator yields its largest number.
  const float expected = float(double(first) / 4294967295.0) * 0.99999899f;
  EXPECT_FLOAT_EQ(plain.getRandom(), expected);
  EXPECT_NEAR(expected, 0.79853f, 1e-5f);

  TestContext ctx;
  ctx.sampleIndex = 17;
  Illum il(&ctx, false);
  const float a = il.getRandom(), b = il.getRandom();
  // Sample dimensions start at 2^22 and go up by one per call, so two draws in a row differ.
  EXPECT_EQ(a, ctx.getSample(1 << 22));
  EXPECT_EQ(b, ctx.getSample((1 << 22) + 1));
  EXPECT_NE(a, b);
  // The seed is still 7 after two draws, so the fallback generator did not run.
  EXPECT_EQ(il.seed, 7u);
}

TEST(IlluminatorLumoContext, RayFlagsGiveKindAndType) {
  // kind and type are separate bit sets. A camera ray has type 0x20 only at trace depth 0. Pass
  // value 3 adds kind 0x40 but 2 does not, and any GI depth shown here adds 0x8. The last row
  // shows that independent conditions combine by or.
  const struct {
    uint64_t flags;
    int traceDepth, giDepth, pass;
    int kind, type;
  } cases[] = {
      {LumoUtils::kRayCamera, 0, 0, 0, 0, 0x20},
      {LumoUtils::kRayCamera, 1, 0, 0, 0, 0},
      {LumoUtils::kRayReflect, 1, 0, 0, 0, 0x40},
      {LumoUtils::kRayRefract, 1, 0, 0, 0, 0x80},
      {LumoUtils::kRayShadow, 1, 0, 0, 0x200, 0},
      {0x20, 1, 0, 0, 0x1 | 0x20, 0},
      {0x40, 1, 0, 0, 0x1 | 0x40, 0},
      {0, 0, 0, 3, 0x40, 0},
      {0, 1, 2, 0, 0x8, 0},
      {bit(18), 0, 0, 0, 0x80, 0},
      {bit(12), 0, 0, 0, 0x100, 0},
      {LumoUtils::kRayCamera | LumoUtils::kRayShadow | bit(18), 0, 1, 2, 0x8 | 0x80 | 0x200, 0x20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " depth " << c.traceDepth);
    TestContext ctx;
    ctx.rayFlags = c.flags;
    ctx.traceDepth = c.traceDepth;
    ctx.giDepth = c.giDepth;
    ctx.passValue = c.pass;
    Illum il;
    // setContext rebuilds the flags instead of or-ing into them.
    il.rayKindFlags = 0x6;  // a cache evaluation's flags do not survive
    il.setContext(&ctx, false);
    EXPECT_EQ(il.rayKindFlags, c.kind);
    EXPECT_EQ(il.rayTypeFlags, c.type);
    // The reported depth is the GI depth, not the trace depth: the row with trace depth 1 and GI
    // depth 2 gives 2.
    EXPECT_EQ(il.getRayDepth(), c.giDepth);
  }
}

TEST(IlluminatorLumoContext, SetContextResetsTheRecordOntoTheThreadsAllocator) {
  // Two allocators count their live blocks separately, so memory handed back to the wrong one
  // would show.
  CountingAllocator mine, other;
  TestContext ctx(&mine), child;
  ctx.timeValues[0] = 12.5;
  ctx.timeValues[1] = -3.25;
  ShadeResult borrowed;
  {
    Illum il;
    EXPECT_EQ(il.screenX, -1.0f);
    il.normalChannel = il.depthChannel = il.shaderChannel = 4;
    // The colours are allocated from other, so setContext has to release them there before it
    // switches the select to the new context's allocator.
    il.ownSelect.allocator = &other;
    ASSERT_TRUE(il.ownSelect.add(5, illumtest::Color3f(1.0f)));
    il.cacheSelectValid = 1;
    il.childContext = &child;
    // The shared mark goes with the channels pointer set next: the child only borrows that result,
    // so the pointer is cleared when the child is let go.
    il.childResultShared = 1;
    child.channels = &borrowed;
    il.setContext(&ctx, true);
    EXPECT_EQ(il.context, &ctx);
    EXPECT_EQ(il.keepChildContext, 1);
    // -1 means no channel, so a channel left from an earlier context cannot be written.
    EXPECT_EQ(il.normalChannel, -1);
    EXPECT_EQ(il.depthChannel, -1);
    EXPECT_EQ(il.shaderChannel, -1);
    // The first two time values of the context serve as the sample's screen position.
    EXPECT_FLOAT_EQ(il.screenX, 12.5f);
    EXPECT_FLOAT_EQ(il.screenY, -3.25f);
    EXPECT_EQ(il.cacheSelectValid, 0);
    EXPECT_EQ(il.ownSelect.mask, 0u);
    EXPECT_EQ(il.ownSelect.allocator, &mine);
    EXPECT_EQ(other.live, 0);  // the other thread's colours went back to it
    EXPECT_EQ(child.releases, 1);
    EXPECT_EQ(child.channels, nullptr);
    EXPECT_EQ(il.childContext, nullptr);
    EXPECT_EQ(il.childResultShared, 0);

    il.childContext = &child;  // a child held at destruction is released too
    ASSERT_TRUE(il.ownSelect.add(2, illumtest::Color3f(1.0f)));
  }
  // The first release came from setContext, the second from the destructor. child is a local here
  // and its release is only counted, so it can be used twice.
  EXPECT_EQ(child.releases, 2);
  EXPECT_EQ(mine.live, 0);
}

// An illuminator without a context must accept each slot call and leave its outputs alone. The
// variables start at 5 so that a write would show.
TEST(IlluminatorLumoContext, WithoutContextTheSlotsDoNothing) {
  Illum il;
  il.beginShade();
  il.endShade();
  EXPECT_EQ(il.elementFlags, 0);
  int caustics = 5, rr = 5;
  il.getRayKind(caustics, rr);
  EXPECT_EQ(caustics, 5);
  EXPECT_FALSE(il.isRayWeightZero());
  Illum::CameraParams cam{};
  il.getCameraParams(cam);
  // valid stays 0, which tells the caller that the other camera fields hold nothing.
  EXPECT_EQ(cam.valid, 0);
  il.scaleLightResults(2.0f, 0, 0);
  il.addLightResult(AColor(1.0f));
  // No colour block was allocated, so a light result without a context costs no memory.
  EXPECT_EQ(il.ownSelect.colors, nullptr);
}

TEST(IlluminatorLumoContext, ShaderSetsThisVolumeAndItsTagChannel) {
  TestLumoShader sh;
  sh.shaderChannelIndex = 6;
  TestContext ctx;
  Illum il(&ctx, false);
  il.setShader(&sh);
  EXPECT_EQ(il.shader, &sh);
  // Kind 0x10 says that the context is shading this very shader; here its current object is not
  // yet set.
  EXPECT_EQ(il.rayKindFlags & 0x10, 0);
  EXPECT_EQ(il.shaderChannel, 6);

  ctx.currentObject = &sh;
  sh.flags |= VolumeFlag::kNotGeometry;
  // The context comes before the shader: setContext resets the kind flags and the channels, and
  // setShader then adds to them.
  il.setContext(&ctx, false);
  il.setShader(&sh);
  EXPECT_EQ(il.rayKindFlags & 0x10, 0x10);
  // The shader still has index 6, but a volume marked as not geometry gets no tag channel from it.
  EXPECT_EQ(il.shaderChannel, -1);

  // While the context shades sh: not for another primitive, nor for a shader that is none, one
  // after the other on the same context.
  TestLumoShader other;
  vstest::TestVolumeShader core;
  il.setContext(&ctx, false);
  // The order matters: each call must clear or set the bit by itself, so sh comes last to show
  // that the earlier misses are not remembered.
  for (VolumeShader* s : {static_cast<VolumeShader*>(&other), static_cast<VolumeShader*>(&core),
                          static_cast<VolumeShader*>(&other), static_cast<VolumeShader*>(&sh)}) {
    il.setShader(s);
    EXPECT_EQ(il.rayKindFlags & 0x10, s == &sh ? 0x10 : 0);
  }
}

TEST(IlluminatorLumoContext, RayKindAndWeight) {
  TestContext ctx;
  Illum il(&ctx, false);
  const struct {
    uint64_t flags;
    int caustics, rr;
  } cases[] = {{0, 0, 0}, {0x20, 1, 0}, {2, 0, 1}, {4, 0, 2}, {0x26, 1, 3}, {0x19, 0, 0}};
  // The starting value -1 shows that both outputs are written for each row. Flag 2 gives rr bit 1
  // and flag 4 gives bit 2, so 0x26 yields 3 along with caustics.
  for (const auto& c : cases) {
    ctx.rayFlags = c.flags;
    int caustics = -1, rr = -1;
    il.getRayKind(caustics, rr);
    EXPECT_EQ(caustics, c.caustics);
    EXPECT_EQ(rr, c.rr);
  }
  // The limit for a grey weight lies between 3e-7 and 4e-7. Alpha does not count: 1 does not save
  // the first weight, and 0 does not sink the second.
  ctx.rayWeight = illumtest::Color3f(3e-7f, 3e-7f, 3e-7f, 1.0f);
  EXPECT_TRUE(il.isRayWeightZero());
  ctx.rayWeight = illumtest::Color3f(4e-7f, 4e-7f, 4e-7f, 0.0f);
  EXPECT_FALSE(il.isRayWeightZero());
}

TEST(IlluminatorLumoCamera, ParamsByCameraType) {
  LumoUtils::LumoCore core;
  core.camera.fov = 1.2f;
  core.camera.imageWidth = 200;
  core.camera.scale = 3.0f;
  core.camera.aspect = 0.5f;
  core.camera.position = Vector(1, 2, 3);
  core.camera.axes[0] = Vector(0, 1, 0);
  TestContext ctx;
  // The illuminator reaches the camera through the context's core, so later changes to core.camera
  // take effect on the next call.
  ctx.core = &core;
  Illum il(&ctx, false);
  Illum::CameraParams p{};
  il.getCameraParams(p);
  EXPECT_EQ(p.valid, 1);
  // For a perspective camera the pixel size grows with distance: 1.2 / 200 = 0.006 per unit, with
  // no constant part.
  EXPECT_FLOAT_EQ(p.pixelSizeFactor, 1.2f / 200);
  EXPECT_EQ(p.pixelSizeOffset, 0.0f);
  bindtest::expectNear(p.axes[0], Vector(0, 1, 0), 0);
  bindtest::expectNear(p.position, Vector(1, 2, 3), 0);

  core.camera.type = 1;
  Illum::CameraParams o{};
  il.getCameraParams(o);
  EXPECT_EQ(o.pixelSizeFactor, 0.0f);
  // For type 1 the size is the same at each distance, so only the offset is set: 2 x tan(0.6) x 3
  // x 0.5 / 200 is about 0.01026.
  EXPECT_NEAR(o.pixelSizeOffset, 2 * std::tan(0.6) * 3 * 0.5 / 200, 1e-8);
}

TEST(IlluminatorLumoCamera, ProjectToScreenScalesTheAxesByDistanceAndCosine) {
  LumoUtils::LumoCore core;
  core.camera.fov = 0.5f;
  core.camera.imageWidth = 100;
  core.camera.position = Vector(0, 0, 0);
  core.camera.axes[0] = Vector(1, 0, 0);
  core.camera.axes[1] = Vector(0, 0, 1);
  TestContext ctx;
  ctx.core = &core;
  ctx.hitPoint = Vector(0, 6, 8);      // d = 10
  // The length 2 is deliberate input for the cosine, which must come out as 0.8 and not 1.6.
  ctx.rayDirection = Vector(0, 0, 2);  // cosine 0.8 with the camera-to-point direction
  Illum il(&ctx, false);
  Vector P, Q, R, S;
  il.projectToScreen(P, Q, R, S);
  // The pixel size per unit of distance, 0.005. P and Q have length 10 x 0.005 = 0.05, while R and
  // S have 0.8 x 0.005 = 0.004.
  const float s = 0.5f / 100;
  bindtest::expectNear(P, Vector(10 * s, 0, 0), 1e-7f);
  bindtest::expectNear(Q, Vector(0, 0, 10 * s), 1e-7f);
  bindtest::expectNear(R, Vector(0.8f * s, 0, 0), 1e-7f);
  bindtest::expectNear(S, Vector(0, 0, 0.8f * s), 1e-7f);

  // A point this close gives no usable direction to the camera, so the cosine falls back to 1 and
  // R has the full length 0.005.
  ctx.hitPoint = Vector(0, 1e-5f, 0);  // at the camera: cosine 1
  il.projectToScreen(P, Q, R, S);
  bindtest::expectNear(R, Vector(s, 0, 0), 1e-9f);

  core.camera.type = 1;  // orthographic: untouched
  Vector keep(7, 7, 7);
  il.projectToScreen(keep, Q, R, S);
  bindtest::expectNear(keep, Vector(7, 7, 7), 0);
}

namespace {

// A shader, a renderer with a render-element list and a context of it.
struct ElementScene {
  TestLumoShader shader;
  LumoUtils::LumoCore core;
  std::vector<LumoUtils::RenderElement> list;
  TestContext ctx;

  // The pointers are taken in a second loop, after the list has stopped growing; taken earlier,
  // they could dangle once the vector reallocates. The context also points to this object's own
  // core, so a scene must stay where it was built.
  explicit ElementScene(std::initializer_list<int> types) {
    for (int t : types) list.emplace_back(t, "element");
    for (auto& e : list) core.elements.elements.push_back(&e);
    ctx.core = &core;
  }
};

}  // namespace

TEST(IlluminatorLumoElements, BeginShadeTakesTheElementsOfTheList) {
  const int geometry = 0, notGeometry = int(VolumeFlag::kNotGeometry),
            cached = int(VolumeFlag::kLightCache);
  // Bit 0x100 appears for geometry without a light cache, and 0x200 for light select with a list
  // that is not empty. The list is read only at trace depth 0. The bits of 0x7000 need pass 2, the
  // camera flag and GI depth 0: each follows from a channel index of 0 or more, and geometry gets
  // 0x1000 without one.
  const struct {
    const char* what;
    int shaderFlags;
    bool lightSelect, withList;
    uint64_t rayFlags;
    int traceDepth, giDepth, pass;
    int normal, depth, tag;
    int expected;
    bool cleared;
  } cases[] = {
      {"camera", geometry, false, true, 1, 0, 0, 0, -1, -1, -1, 0x100 | 0x2 | 0x40 | 0x800, true},
      {"light cache shader", cached, false, true, 1, 0, 0, 0, -1, -1, -1, 0x2 | 0x40 | 0x800, true},
      {"shadow ray", notGeometry, false, true, 8, 0, 0, 0, -1, -1, -1, 0x2 | 0x40, true},
      {"light select", notGeometry, true, true, 1, 0, 0, 0, -1, -1, -1, 0x200 | 0x2 | 0x40 | 0x800, true},
      {"deeper ray", geometry, true, true, 1, 1, 0, 2, 1, 1, 1, 0x100 | 0x200, false},
      {"no list", geometry, true, false, 1, 0, 0, 2, 1, 1, 1, 0x100, false},
      {"pass 2", geometry, false, true, 1, 0, 0, 2, -1, -1, -1, 0x100 | 0x2 | 0x40 | 0x800 | 0x1000, true},
      {"pass 2, GI", geometry, false, true, 1, 0, 1, 2, -1, -1, -1, 0x100 | 0x2 | 0x40 | 0x800, true},
      {"pass 2, not geometry", notGeometry, false, true, 1, 0, 0, 2, -1, -1, -1, 0x2 | 0x40 | 0x800, true},
      {"pass 2, channels", notGeometry, false, true, 1, 0, 0, 2, 0, 1, 2, 0x2 | 0x40 | 0x800 | 0x7000, true},
      {"pass 2 without camera flag", notGeometry, false, true, 2, 0, 0, 2, 0, 1, 2, 0x2 | 0x40 | 0x800, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ElementScene sc{129, 115, 999, 108, 129};
    if (!c.withList) sc.core.elements.elements.clear();
    sc.shader.flags = uint32_t(c.shaderFlags);
    sc.core.settings.rendererFlags = c.lightSelect ? 4 : 0;
    sc.ctx.rayFlags = c.rayFlags;
    sc.ctx.traceDepth = c.traceDepth;
    sc.ctx.giDepth = c.giDepth;
    sc.ctx.passValue = c.pass;
    Illum il(&sc.ctx, false);
    il.setShader(&sc.shader);
    // Set after setShader, which would otherwise overwrite the tag channel.
    il.normalChannel = c.normal;
    il.depthChannel = c.depth;
    il.shaderChannel = c.tag;
    // Starting at 5 tells an accumulator that was cleared from one that was left alone.
    for (AColor& e : il.elements) e = AColor(5.0f);
    il.marchNormal = il.sampleDepth = il.sampleTag = AColor(5.0f);
    il.beginShade();
    EXPECT_EQ(il.elementFlags, c.expected);
    // Elements 8 and 9 have a second reason to be cleared: their own bits 0x100 and 0x200, even
    // when the others keep their values because no list was read.
    EXPECT_EQ(il.elements[8].r, (c.expected & 0x100) || c.cleared ? 0.0f : 5.0f);
    EXPECT_EQ(il.elements[9].r, (c.expected & 0x200) || c.cleared ? 0.0f : 5.0f);
    const float rest = c.cleared ? 0.0f : 5.0f;
    EXPECT_EQ(il.elements[0].r, rest);
    EXPECT_EQ(il.elements[11].b, rest);
    EXPECT_EQ(il.marchNormal.g, rest);
    EXPECT_EQ(il.sampleDepth.r, rest);
    EXPECT_EQ(il.sampleTag.r, rest);
  }
}

namespace {

// Every element channel in the first result; 115, depth, normal and tag in the second.
struct EndShadeScene : ElementScene {
  Channels first, second;
  int depthIndex, normalIndex, tagIndex, select9;
  // Lays out the channels once and remembers their indices. Both channel sets must be finished
  // before the context points to their results.
  EndShadeScene() : ElementScene({108}) {
    for (int id : Illum::kElementChannelIds) first.add(id);
    select9 = first.add(950);
    first.finish();
    second.add(115);
    depthIndex = second.add(900, &second.pair);
    normalIndex = second.add(901);
    tagIndex = second.add(902, &second.word);
    second.finish();
    // -1 means that a select has no channel. Only index 9 gets one, so the path runs from select
    // type 2 to index 9 and on to channel select9.
    core.lightSelectRemap.assign(64, -1);
    core.lightSelectIndices[LumoUtils::kLightSelectType2] = 9;
    core.lightSelectRemap[9] = select9;
    ctx.channels = &first.result;
    ctx.channels2 = &second.result;
    // The axis vectors have lengths other than 1, and the expected normal below holds only if they
    // are normalised.
    ctx.cameraRight[0] = Vector(0, 2, 0);  // the camera turned a quarter about z
    ctx.cameraRight[1] = Vector(0, 1, 0);
    ctx.cameraUp[0] = Vector(-0.5f, 0, 0);
    ctx.cameraUp[1] = Vector(0, 0, 0);
    ctx.viewDirection = Vector(0, 0, 1);
  }
  void fill(Illum& il) {
    il.elementFlags = 0x7FFF;
    // Red carries the accumulator's number plus one, so a value in the wrong channel can be told
    // apart. Blue is negative to show that it is not clamped.
    for (int i = 0; i < 12; ++i) il.elements[i] = AColor(float(i + 1), 0.5f, -1.0f, 9.0f);
    il.normalChannel = normalIndex;
    il.depthChannel = depthIndex;
    il.shaderChannel = tagIndex;
    il.rayWeight = AColor(1.0f, 0.25f, 1.0f, 1.0f);
    il.sampleDepth = AColor(2.0f, 0, 0, 0);
    il.marchNormal = AColor(0.6f, 0.0f, -0.8f, 0.0f);
    il.sampleTag = AColor(42.0f, 0, 0, 0);
  }
};

}  // namespace

TEST(IlluminatorLumoElements, EndShadePutsEachAccumulatorInItsChannel) {
  for (bool lightSelect : {false, true}) {
    SCOPED_TRACE(lightSelect);
    EndShadeScene sc;
    sc.core.settings.rendererFlags = lightSelect ? 4 : 0;
    Illum il(&sc.ctx, false);
    sc.fill(il);
    il.endShade();
    for (int i = 0; i < 11; ++i) {
      const int id = Illum::kElementChannelIds[i];
      SCOPED_TRACE(id);
      // With light select on, these two ids must stay unwritten, while the other nine are written
      // as before.
      if (lightSelect && (id == 107 || id == 108)) {
        EXPECT_FALSE(sc.first.writtenId(id));
        continue;
      }
      ASSERT_TRUE(sc.first.writtenId(id));
      expectColour(sc.first.at(sc.first.indexOf(id)), float(i + 1), 0.5f, -1.0f);
    }
    EXPECT_FALSE(sc.first.writtenId(115));
    // Id 115 has its channel only in the second result, so accumulator 11 (red 12) must land
    // there.
    expectColour(sc.second.at(0), 12.0f, 0.5f, -1.0f);
    // The small excess over 1 keeps the weight above zero even for a ray weight of 1. Here it is
    // 0.75001, so the stored depth is -2 / 0.75001, about -2.6666, with the weight beside it.
    const float w = 1.00001f - 0.25f;
    EXPECT_FLOAT_EQ(sc.second.at(sc.depthIndex)[0], -2.0f / w);
    EXPECT_FLOAT_EQ(sc.second.at(sc.depthIndex)[1], w);
    // right (0, 1, 0), up (-1, 0, 0), view (0, 0, 1): the negated normal on each.
    const float* n = sc.second.at(sc.normalIndex);
    EXPECT_NEAR(n[0], 0.0f, 1e-6f);
    // The normal (0.6, 0, -0.8) along up (-1, 0, 0) gives -0.6, negated 0.6. Along the view it
    // gives -0.8, negated 0.8.
    EXPECT_NEAR(n[1], 0.6f, 1e-6f);
    EXPECT_NEAR(n[2], 0.8f, 1e-6f);
    EXPECT_EQ(sc.second.at(sc.tagIndex)[0], 42.0f);
    // Light select type 2 runs on the 10th accumulator.
    EXPECT_EQ(sc.first.written(sc.select9), lightSelect);
    if (lightSelect) expectColour(sc.first.at(sc.select9), 10.0f, 0.5f, -1.0f);
  }
}

TEST(IlluminatorLumoElements, NearZeroNormalAndMissingResults) {
  EndShadeScene sc;
  Illum il(&sc.ctx, false);
  sc.fill(il);
  // The squared length is 3 x 2.5e-7 = 7.5e-7. Such a normal has no reliable direction, so (0, 0,
  // 1) is stored instead.
  il.marchNormal = AColor(5e-4f, 5e-4f, 5e-4f, 0.0f);  // squared length below 1e-6
  il.endShade();
  expectColour(sc.second.at(sc.normalIndex), 0, 0, 1);

  // Without the first result only the light-select part is written.
  EndShadeScene bare;
  CountingAllocator alloc;
  bare.ctx.channels = nullptr;
  bare.ctx.lightSelect.allocator = &alloc;
  // Every select but 4 is enabled, so of the two colours added below only select 3 may reach the
  // context.
  bare.ctx.lightSelect.enabled = ~bit(4);
  // The filter multiplies each channel on the way: red 2 x 0.5 = 1, green 2 x 2 = 4.
  bare.ctx.lightSelectFilter = illumtest::Color3f(0.5f, 2.0f, 1.0f, 1.0f);
  {
    Illum own(&bare.ctx, false);
    bare.fill(own);
    own.ownSelect.allocator = &alloc;
    ASSERT_TRUE(own.ownSelect.add(3, illumtest::Color3f(2.0f, 2.0f, 2.0f, 0.0f)));
    ASSERT_TRUE(own.ownSelect.add(4, illumtest::Color3f(1.0f)));
    own.endShade();
    EXPECT_EQ(bare.ctx.lightSelect.mask, bit(3));
    EXPECT_FLOAT_EQ(bare.ctx.lightSelect.colors[3].r, 1.0f);
    EXPECT_FLOAT_EQ(bare.ctx.lightSelect.colors[3].g, 4.0f);
    // The second result is present, but without the first one nothing is written to it either.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(bare.second.written(i));
  }
  // The context's select got its colours from alloc during endShade, so it has to give them back
  // before the live count can be zero.
  bare.ctx.lightSelect.release();
  EXPECT_EQ(alloc.live, 0);
}

TEST(IlluminatorLumoElements, NormalToViewAgainstCramersRule) {
  TestContext ctx;
  // An orthonormal right-handed frame: right x up = view.
  const float c = std::cos(0.3f), s = std::sin(0.3f);
  const Vector right(c, 0, -s), up(0, 1, 0), view(s, 0, c);
  // The axes are scaled by different amounts, and the normal by 4 below, yet the result must match
  // that of unit vectors.
  ctx.cameraRight[0] = right * 0.5f;
  ctx.cameraRight[1] = right * 1.5f;
  ctx.cameraUp[0] = up * 3.0f;
  ctx.cameraUp[1] = Vector(0, 0, 0);
  ctx.viewDirection = view;
  const Vector n = LumoUtils::normalize(Vector(0.2f, -0.5f, 0.9f));
  const Vector got = Illum::transformNormalToView(n * 4.0f, ctx);
  bindtest::expectNear(got, Vector(-LumoUtils::dot(n, right), -LumoUtils::dot(n, up),
                                   -LumoUtils::dot(n, view)), 1e-6f);
}

TEST(IlluminatorLumoElements, SampleElementsOfAParticleSample) {
  const int geometry = 0, notGeometry = int(VolumeFlag::kNotGeometry),
            cached = int(VolumeFlag::kLightCache);
  // irradiance and gi are what elements 7 and 6 hold after the call. Kind 1 marks a sample lit
  // directly, which makes a light-cache shader behave like a plain one.
  const struct {
    int shaderFlags, kind;
    float irradiance, gi, tagFactor;
  } cases[] = {
      {geometry, 0, 1.0f, 0.5f, 1.0f},     // irradiance (2, 2, 2) x 0.5
      {cached, 1, 1.0f, 0.5f, 1.0f},       // lit directly: as without the cache
      {cached, 0, 0.0f, 0.0f, 1.0f},       // the cache's lighting: both cleared
      {notGeometry, 0, 1.0f, 0.5f, 0.5f},  // particles: the tag is weighted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shaderFlags << " " << c.kind);
    TestLumoShader sh;
    sh.flags = uint32_t(c.shaderFlags);
    Illum il;
    il.rayKindFlags = c.kind;
    il.elementFlags = 0x1 | 0x2 | 0x4;
    il.elements[7] = AColor(2.0f, 2.0f, 2.0f, 2.0f);
    il.elements[6] = AColor(0.5f, 0.5f, 0.5f, 0.5f);
    il.elements[10] = AColor(3.0f);
    RayMarchContext rec{};
    const AColor colour(0.5f, 0.25f, 1e-30f, 1.0f), light(4.0f, 4.0f, 4.0f, 4.0f);
    sh.setSampleElements(rec, il, colour, 0.5f, light, AColor(8.0f, 0, 0, 0));
    // Element 7 is scaled by the sample's factor: 2 x 0.5 = 1. Element 6 keeps its 0.5 unless the
    // cache did the lighting.
    EXPECT_FLOAT_EQ(il.elements[7].r, c.irradiance);
    EXPECT_FLOAT_EQ(il.elements[6].r, c.gi);
    EXPECT_FLOAT_EQ(il.elements[8].r, 0.25f);
    EXPECT_FLOAT_EQ(il.elements[8].g, 0.125f);
    // The weighted light 4 x 0.5 = 2 less its GI part: 1.5 normally, and the full 2 when GI was
    // cleared.
    EXPECT_FLOAT_EQ(il.elements[0].r, 2.0f - c.gi);
    EXPECT_FLOAT_EQ(il.elements[1].g, 2.0f);
    // (f x light) / colour: 2 / 0.5, 2 / 0.25, and 0 past 1e18 x |colour|.
    EXPECT_FLOAT_EQ(il.elements[3].r, 4.0f);
    EXPECT_FLOAT_EQ(il.elements[3].g, 8.0f);
    EXPECT_EQ(il.elements[3].b, 0.0f);
    // Element 3 less the irradiance in element 7: green is 8 - 1 = 7, or 8 when the cache cleared
    // the irradiance.
    EXPECT_FLOAT_EQ(il.elements[2].g, 8.0f - c.irradiance);
    EXPECT_FLOAT_EQ(il.sampleTag.r, 8.0f * c.tagFactor);
    // The old value 3 is overwritten with zero, as the record holds no velocity.
    EXPECT_EQ(il.elements[10].r, 0.0f);
  }
}

TEST(IlluminatorLumoShadeData, InterfacesAndTheParentFallback) {
  VolumeShaderLumo::VolumeShadeData parent, data;
  LumoUtils::LightListInterface extra(&parent);
  ASSERT_TRUE(parent.addInterface(&extra, false));
  // With neither an entry of its own nor a parent, an unknown id gives null.
  EXPECT_EQ(data.newInterface(0x12345), nullptr);
  data.parentShadeData = &parent;
  data.lightListCount = 3;
  int lights = 0;
  data.lightList = &lights;
  EXPECT_EQ(data.newInterface(LumoUtils::kIdLightList)->getInterfaceID(), LumoUtils::kIdLightList);
  auto* list = static_cast<LumoUtils::LightListInterface*>(data.newInterface(LumoUtils::kIdLightList));
  // The parent's list holds an interface with this id too, but the data's own light list takes
  // precedence.
  EXPECT_EQ(list->getLightList(), &lights);
  EXPECT_STREQ(list->getInterfaceName(), "EXT_LIGHT_LIST");
  auto* def =
      static_cast<LumoUtils::DefaultLumoShadeData*>(data.newInterface(LumoUtils::kIdDefaultShadeData));
  // The expected 3 is the value put into lightListCount above.
  EXPECT_EQ(def->getObjectIndex(), 3);
  EXPECT_EQ(def->getObjectIndexAgain(), 3);
  EXPECT_EQ(def->isDefaultData(), 1);
  EXPECT_EQ(data.getShadeDataVersion(), 7);

  // An id only the parent's list holds comes from the parent; a copy's own list is empty.
  LumoUtils::LightListInterface mine(&data);
  ASSERT_TRUE(data.addInterface(&mine, false));
  const uint32_t unknown = 0x51u;
  struct Odd : PluginInterface {
    uint32_t getInterfaceID() const override { return 0x51u; }
  } odd;
  ASSERT_TRUE(parent.addInterface(&odd, false));
  EXPECT_EQ(data.newInterface(unknown), static_cast<PluginInterface*>(&odd));
  // The copy takes the fields and the parent pointer but not the interface list, so the lookup of
  // 0x51 still succeeds through the parent.
  VolumeShaderLumo::VolumeShadeData copy(data);
  EXPECT_EQ(copy.lightListCount, 3);
  EXPECT_EQ(copy.newInterface(unknown), static_cast<PluginInterface*>(&odd));
  // The qualified call skips the override and its fallbacks, and so looks at the copy's own list
  // alone.
  EXPECT_EQ(static_cast<LumoUtils::LumoShadeData&>(copy).LumoUtils::LumoShadeData::newInterface(
                LumoUtils::kIdLightList),
            nullptr);
  // mine, odd and extra are locals declared after the data that lists them, so they are destroyed
  // first. Taking them out here keeps dead pointers from staying in the lists.
  data.removeInterface(&mine);
  parent.removeInterface(&odd);
  parent.removeInterface(&extra);
}

TEST(IlluminatorLumoCopies, RecordsWithSelectsAndEnclosingVolumesShareNoBlock) {
  CountingAllocator alloc;
  // The enclosing volumes do not use alloc, so their blocks are checked through this global count.
  const int64_t before = lumostub::liveBlocks();
  {
    VolumeShaderLumo::RayData rec;
    Illum& il = rec.illuminator;
    il.ownSelect.allocator = il.cacheSelect.allocator = &alloc;
    ASSERT_TRUE(il.ownSelect.add(0, illumtest::Color3f(1.0f)));
    ASSERT_TRUE(il.cacheSelect.add(9, illumtest::Color3f(2.0f)));
    int medium = 0;
    ASSERT_TRUE(il.enclosingVolumes.appendItem(Illum::EnclosingVolume{&medium, 2}));
    {
      VolumeShaderLumo::RayData a(rec), b;
      // b is assigned twice on purpose: the second assignment meets a filled record and has to
      // free its blocks, or the count below would be 8.
      b = a;
      b = rec;
      // Two selects in each of the three records rec, a and b: 2 x 3 = 6 blocks, none of them
      // shared.
      EXPECT_EQ(alloc.live, 6);
      EXPECT_NE(b.illuminator.enclosingVolumes.items, il.enclosingVolumes.items);
      EXPECT_EQ(b.illuminator.enclosingVolumes[0].count, 2);
      EXPECT_NE(a.illuminator.ownSelect.colors, il.ownSelect.colors);
    }
    // Back to the two blocks of rec, so the copies freed their own and left the source alone.
    EXPECT_EQ(alloc.live, 2);
  }
  EXPECT_EQ(alloc.live, 0);
  EXPECT_EQ(lumostub::liveBlocks(), before);
}

TEST(IlluminatorLumoElements, SampleVelocityOfParticlesOnScreen) {
  // Camera at the origin, screen axes x and y, s = fov / width = 0.005; the hit 10 along the
  // view: P = (10 s, 0, 0), Q = (0, 10 s, 0) at t = 0, so v = (1, 2, 0) is (v x Q) . N / |N|^2
  // = 1 / (10 s) and (v x P) . N / |N|^2 = -2 / (10 s) on screen.
  LumoUtils::LumoCore core;
  core.camera.fov = 0.5f;
  core.camera.imageWidth = 100;
  core.camera.axes[0] = Vector(1, 0, 0);
  core.camera.axes[1] = Vector(0, 1, 0);
  TestContext ctx;
  ctx.core = &core;
  ctx.hitPoint = Vector(0, 0, 10);
  ctx.rayDirection = Vector(0, 0, 1);
  // x and y are the projected velocity times the sample's factor 0.5. With 10 s = 0.05, x is 1 /
  // 0.05 x 0.5 = 10 and y is -2 / 0.05 x 0.5 = -20. It takes both a volume that is not geometry
  // and a record with the velocity flag.
  const struct {
    uint32_t shaderFlags, recordFlags;
    Vector v;
    float x, y;
  } cases[] = {
      {VolumeFlag::kNotGeometry, RayMarchContext::kVelocity, Vector(1, 2, 0), 10.0f, -20.0f},
      {VolumeFlag::kNotGeometry, 0, Vector(1, 2, 0), 0, 0},           // no velocity recorded
      {0, RayMarchContext::kVelocity, Vector(1, 2, 0), 0, 0},         // not particles
      {VolumeFlag::kNotGeometry, RayMarchContext::kVelocity, Vector(5e-8f, 0, 0), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shaderFlags << " " << c.recordFlags << " " << c.v.x);
    TestLumoShader sh;
    sh.flags = c.shaderFlags;
    Illum il(&ctx, false);
    // Starts at 3, so the rows that expect zero also prove that the old value is cleared.
    il.elements[10] = AColor(3.0f);
    RayMarchContext rec{};
    rec.flags = c.recordFlags;
    rec.velocity = c.v;
    sh.setSampleElements(rec, il, AColor(1.0f), 0.5f, AColor(1.0f), AColor(0.0f));
    EXPECT_NEAR(il.elements[10].r, c.x, 1e-3f);
    EXPECT_NEAR(il.elements[10].g, c.y, 1e-3f);
  }
}
