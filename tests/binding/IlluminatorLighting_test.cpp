// The renderer illuminator's lighting through the stand-in renderer: a point light through the
// white BRDF with GI, occluders and the ray's side; GI rays of non-scattering volumes; the
// child's weights, flags and counters for caustics, linked shaders and light-cache cells; the
// light-select copies; the media that enclose a lit point.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <lumo/InterfaceIds.h>
#include <lumo/lumalloc.h>

#include "LightingScene.h"

namespace {

using lighttest::Color3f;
using lighttest::Illum;
using lighttest::LumoContext;
using lighttest::RecordingLight;
using lighttest::Scene;
using lighttest::Vector;
using LumoUtils::Color;

// The 64-bit one matters: bit(35) below would not fit an int shift. i must stay within 0 to 63.
constexpr uint64_t bit(int i) { return 1ull << i; }

// Compares red, green and blue with an absolute tolerance; the fourth component is left out.
void expectColour(const Color& c, const Color3f& want, float tol = 1e-6f) {
  EXPECT_NEAR(c.r, want.r, tol);
  EXPECT_NEAR(c.g, want.g, tol);
  EXPECT_NEAR(c.b, want.b, tol);
}

void expectColour(const LumoUtils::AColor& c, const Color3f& want, float tol = 1e-6f) {
  expectColour(Color(c.r, c.g, c.b), want, tol);
}

// The same surface colour in both types: kColour goes into illuminate, kColour3 into the products
// that predict its result.
const Color kColour(0.5f, 0.8f, 1.0f);
const Color3f kColour3(0.5f, 0.8f, 1.0f, 1.0f);

}  // namespace

TEST(IlluminateLighting, APointLightThroughTheWhiteBRDF) {
  // The ray runs along +y through the origin; the sample faces back along it.
  const Color3f lightColour(1.0f, 0.5f, 0.25f, 0.25f);
  const Color3f irradiance(0.1f, 0.2f, 0.3f, 0.3f);
  // Each row gets a scene of its own. A light at y = 2 lies behind the side that the sample faces,
  // so it adds nothing unless the ray carries the caustics flag. The last row combines such a
  // light with GI reception, which leaves the GI part alone in the result.
  const struct {
    bool gi;
    float lightY;    // the light sits at (0, lightY, 0), two units away
    bool caustics;   // ray flag 0x20
    bool occluder;   // a box of half transparency between sample and light
    bool receive;    // objectFlags 0x2
    float lit;       // the part of the light that arrives
  } cases[] = {
      {false, -2, false, false, false, 1.0f}, {true, -2, false, false, false, 1.0f},
      {false, 2, false, false, false, 0.0f},  {false, 2, true, false, false, 1.0f},
      {false, -2, false, true, false, 0.5f},  {true, -2, false, false, true, 1.0f},
      {false, -2, false, false, true, 1.0f},  {true, 2, false, false, true, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "gi " << c.gi << " light y " << c.lightY << " caustics "
                                    << c.caustics << " occluder " << c.occluder << " receive "
                                    << c.receive);
    Scene s;
    s.renderer.settings().giOn = c.gi;
    s.renderer.settings().giIrradiance = irradiance;
    s.shader.renderParams.brdfscatter = 0.6f;
    s.shader.renderParams.brdfscatternogi = 0.3f;
    s.shader.renderParams.giMultiplier = 1.5f;
    s.shader.objectFlags = c.receive ? ObjectFlag::kGIReceive : 0;
    lumostub::PointLight light;
    light.position = Vector(0, c.lightY, 0);
    light.color = lightColour;
    light.intensity = 4;  // colour x 4 / 2^2 arrives
    s.renderer.addLight(light);
    // The box spans y from -1.5 to -0.5, so the way from the origin to a light at y = -2 crosses
    // both its faces.
    lumostub::MediumBox occluder(Vector(-1, -1.5f, -1), Vector(1, -0.5f, 1));
    // Two faces multiply: sqrt(0.5) x sqrt(0.5) = 0.5, the lit value in the occluder row.
    occluder.transparency = Color3f(std::sqrt(0.5f));  // each of its two faces
    if (c.occluder) s.renderer.addGenerator(&occluder);
    s.start();
    LumoContext* ctx = s.ray();
    if (c.caustics) ctx->rayFlags |= LumoUtils::kRayCaustics;
    // Passing true keeps the child context after the call, so its ray flags can be read further
    // down.
    Illum il(ctx, true);
    il.setShader(&s.shader);
    Color out;
    il.illuminate(out, Vector(0, 0, 0), kColour, nullptr, nullptr);

    // The GI switch chooses between the two scatter factors, whether or not the volume receives
    // GI.
    const float scatter = c.gi ? 0.6f : 0.3f;
    // With GI off and the light unblocked, red is 1 x 0.5 x 0.3 = 0.15 and green is 0.5 x 0.8 x
    // 0.3 = 0.12. The occluder halves both.
    Color3f want = lightColour * kColour3 * (scatter * c.lit);
    if (c.receive) {
      // The renderer has an irradiance set in each row, yet with GI off a receiving volume must
      // see zero.
      const Color3f r = c.gi ? irradiance : Color3f(0.0f);
      // Surface colour times the GI multiplier times irradiance: red is 0.5 x 1.5 x 0.1 = 0.075.
      // Element 7 keeps the bare irradiance, element 6 this product.
      const Color3f gi = kColour3 * 1.5f * r;
      expectColour(il.elements[7], r);
      expectColour(il.elements[6], gi);
      want += gi;
    } else {
      expectColour(il.elements[7], Color3f(0.0f));
      EXPECT_TRUE(il.childContext->rayFlags & 0x200000);
    }
    expectColour(out, want, 2e-6f);
    // Child flag 0x200000 is set exactly when the volume does not receive GI, while the two bits
    // of 0x808000 are set in both cases.
    EXPECT_EQ(c.receive, !(il.childContext->rayFlags & 0x200000));
    EXPECT_EQ(il.childContext->rayFlags & 0x808000, 0x808000u);
    ctx->release();
  }
}

TEST(IlluminateLighting, GIRaysOfAVolumeThatDoesNotScatter) {
  // A GI ray gets black only if noscatter is on and, besides that, either its GI depth is above 1
  // or the previous ray hit this same volume. Depth 1 with another previous object is still lit,
  // and with noscatter off neither condition matters.
  const struct {
    int noscatter;
    int giDepth;
    bool previousHitsThisVolume;
    bool black;
  } cases[] = {
      {1, 2, false, true}, {1, 1, true, true}, {1, 1, false, false},
      {0, 2, false, false}, {0, 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "noscatter " << c.noscatter << " depth " << c.giDepth
                                    << " previous " << c.previousHitsThisVolume);
    Scene s;
    s.shader.renderParams.noscatter = c.noscatter;
    lumostub::PointLight light;
    light.position = Vector(0, -2, 0);
    s.renderer.addLight(light);
    s.start();
    LumoContext* previous = s.ray();
    previous->currentObject = c.previousHitsThisVolume ? &s.shader : nullptr;
    LumoContext* ctx = s.ray();
    // Assigned, not or-ed in, so the ray is a GI ray and nothing else.
    ctx->rayFlags = LumoUtils::kRayGI;
    ctx->giDepth = c.giDepth;
    ctx->previous = previous;
    Illum il(ctx, false);
    il.setShader(&s.shader);
    // Starts away from zero, so the black rows pass only if illuminate writes the colour.
    Color out(9.0f);
    il.illuminate(out, Vector(0, 0, 0), kColour, nullptr, nullptr);
    if (c.black) {
      expectColour(out, Color3f(0.0f), 0.0f);
      EXPECT_EQ(il.childContext, nullptr);
    } else {
      EXPECT_GT(out.r, 0.0f);
    }
    // ctx still points to previous, so it goes back first.
    ctx->release();
    previous->release();
  }
}

TEST(IlluminateLighting, CausticsWeightsAndTheLinkedShaderCounterLastOneCall) {
  for (bool caustics : {false, true}) {
    SCOPED_TRACE(caustics);
    Scene s;
    RecordingLight light;
    s.renderer.addLight(&light);
    s.shader.renderParams.causticsMultiplier = 3.0f;
    // This flag brings in the media counter's reset: with it, an ordinary ray's light sees 0
    // instead of the stored count.
    s.shader.flags |= VolumeFlag::kLinkedShader;
    s.start();
    LumoContext* ctx = s.ray();
    const Color3f base(1.0f, 0.5f, 2.0f, 1.0f);
    ctx->colorWeight = base;
    if (caustics) ctx->rayFlags |= LumoUtils::kRayCaustics;
    Illum il(ctx, true);
    il.setShader(&s.shader);
    // A different factor per channel, so a mix-up of channels would show in the expected weights.
    il.rayWeight = LumoUtils::AColor(0.5f, 1.0f, 2.0f, 1.0f);
    Color out;
    il.illuminate(out, Vector(0, 0, 0), kColour, nullptr, nullptr);
    ASSERT_NE(il.childContext, nullptr);
    // The first call only creates the child that is kept. The count is set between the calls, so
    // the second has a value other than zero to hide and to put back.
    il.childContext->media->counter = 5;
    il.illuminate(out, Vector(0, 0, 0), kColour, nullptr, nullptr);
    ASSERT_EQ(light.seen.size(), 2u);
    const lighttest::SeenContext& seen = light.seen[1];
    // Caustics multiply the ray's weight by the multiplier, the illuminator's ray weight and pi:
    // red is 1 x 3 x 0.5 x pi = 4.712, blue is 2 x 3 x 2 x pi = 37.70. Other rays keep the base
    // weight.
    const Color3f want = caustics ? base * 3.0f * Color3f(0.5f, 1.0f, 2.0f, 1.0f) * 3.1415925f : base;
    EXPECT_FLOAT_EQ(seen.colorWeight.r, want.r);
    EXPECT_FLOAT_EQ(seen.colorWeight.g, want.g);
    EXPECT_FLOAT_EQ(seen.colorWeight.b, want.b);
    EXPECT_EQ(seen.mediaCounter, caustics ? 5 : 0);
    // Back after the call.
    EXPECT_EQ(il.childContext->colorWeight.r, base.r);
    // The kept child serves the next call too. If the scaled weight stayed in it, each further
    // call would multiply it again.
    EXPECT_EQ(il.childContext->colorWeight.g, base.g);
    EXPECT_EQ(il.childContext->colorWeight.b, base.b);
    EXPECT_EQ(il.childContext->media->counter, 5);
    // The child is the volume's point facing back along the ray.
    EXPECT_EQ(seen.current, static_cast<LumoUtils::GenericPrimitive*>(&s.shader));
    bindtest::expectNear(seen.normal, Vector(0, -1, 0), 0.0f);
    ctx->release();
  }
}

TEST(IlluminateLighting, LightCacheCellsLightTheChildOnItsOwn) {
  Scene s;
  RecordingLight light;
  light.value = Color3f(1.0f);
  light.sampled = true;
  s.renderer.addLight(&light);
  s.start();
  // The ray flags that an evaluation with kRayCacheCell removes from the child. The context
  // carries all of them, so both their removal and their survival can be seen.
  const uint64_t dropped = 0x1016ull | bit(35);
  // Lights the origin once with a fresh context and illuminator, so nothing carries over between
  // calls except the records in light.seen, which the callers clear.
  auto lightOnce = [&](int kind, int offset, int sampleIndex, const Color& colour) {
    LumoContext* ctx = s.ray(Vector(0, -10, 0), sampleIndex);
    ctx->rayFlags |= dropped;
    // Counters 3, 4, 5 and 6: a cell fill must zero the first three and leave the fourth at 6.
    for (int i = 0; i < 4; ++i) ctx->sampleCounters[i] = 3 + i;
    ctx->lightSelect.enabled = 0xff;
    Illum il(ctx, false);
    il.setShader(&s.shader);
    il.rayKindFlags |= kind;
    il.sampleOffset = offset;
    Color out;
    il.illuminate(out, Vector(0, 0, 0), colour, nullptr, nullptr);
    ctx->release();
    return out;
  };

  // A cell fill: the child's weight, sample state and colour.
  for (const Color& colour : {Color(0.05f, 0.02f, 0.01f), Color(0.3f, 0.7f, 0.2f)}) {
    light.seen.clear();
    lightOnce(Illum::kRayCacheFill, 9, 4, colour);
    ASSERT_EQ(light.seen.size(), 1u);
    const lighttest::SeenContext& c = light.seen[0];
    // The largest channel, but at least 0.1, becomes the ray weight. The dark colour (0.05, 0.02,
    // 0.01) gives 0.1, the other one 0.7.
    const float m = std::fmax(std::fmax(colour.r, 0.1f), std::fmax(colour.g, colour.b));
    EXPECT_EQ(c.rayWeight.r, m);
    EXPECT_EQ(c.rayWeight.a, m);
    // The offset replaces the camera sample index 4 for a cell fill instead of being added to it.
    EXPECT_EQ(c.sampleIndex, 9);
    EXPECT_EQ(c.counters[0], 0);
    EXPECT_EQ(c.counters[1], 0);
    EXPECT_EQ(c.counters[2], 0);
    EXPECT_EQ(c.counters[3], 6);
    // The child of a cell fill gets neither the surface colour nor a parent, so the light does not
    // depend on the ray that happened to ask for the cell.
    EXPECT_EQ(c.color.r, 0.0f);
    EXPECT_EQ(c.color.g, 0.0f);
    EXPECT_EQ(c.parent, nullptr);
    // Not a cell evaluation: flags kept.
    EXPECT_EQ(c.rayFlags & dropped, dropped);
  }
  // An ordinary sample: the ray's sample index after the offset, the colour passed on.
  light.seen.clear();
  // Without cell flags the two indices add up: 4 + 9 = 13. The counters stay at 3 and up.
  lightOnce(0, 9, 4, kColour);
  EXPECT_EQ(light.seen[0].sampleIndex, 13);
  EXPECT_EQ(light.seen[0].color.g, kColour.g);
  EXPECT_EQ(light.seen[0].counters[0], 3);

  // A cell with its own seed: flags, floats, counters and the light-select mask.
  light.seen.clear();
  lightOnce(Illum::kRayCacheCell, 9, 4, kColour);
  const lighttest::SeenContext& c = light.seen[0];
  EXPECT_EQ(c.rayFlags & dropped, 0u);
  EXPECT_EQ(c.rayFlags & 0x2000000, 0x2000000u);
  EXPECT_EQ(c.rayFlags & LumoUtils::kRayCamera, LumoUtils::kRayCamera);
  EXPECT_EQ(c.photonScale, 0.0f);
  EXPECT_EQ(c.photonBias, 0.0f);
  EXPECT_EQ(c.passWeight, 1.0f);
  EXPECT_EQ(c.evalCounters[0], 1);
  EXPECT_EQ(c.evalCounters[1], 1);
  // The context allowed only the lowest eight selects (0xff); the cell opens all 64.
  EXPECT_EQ(c.selectEnabled, ~0ull);

  // The light cache relies on a cell's light depending on the offset alone.
  const int both = Illum::kRayCacheFill | Illum::kRayCacheCell;
  // Same offset 21 but camera samples 4 and 977: the results must be equal to the last bit, while
  // offset 22 below must differ.
  const Color a = lightOnce(both, 21, 4, kColour), b = lightOnce(both, 21, 977, kColour);
  const Color other = lightOnce(both, 22, 4, kColour);
  EXPECT_EQ(a.r, b.r);
  EXPECT_EQ(a.b, b.b);
  EXPECT_NE(a.r, other.r);
  // Without the cell flags the camera sample counts, since the indices become 25 and 998.
  EXPECT_NE(lightOnce(0, 21, 4, kColour).r, lightOnce(0, 21, 977, kColour).r);
}

TEST(IlluminateLighting, LightCachePassLightsAtTimeZero) {
  Scene s;
  RecordingLight light;
  s.renderer.addLight(&light);
  s.renderer.settings().lightCachePass = true;
  s.shader.flags |= VolumeFlag::kLightCache;
  // Grid to world moves by 10 in x over the shutter.
  s.shader.renderParams.moblur = 1;
  s.shader.gridToWorld[1].offs = Vector(10, 0, 0);
  s.start();
  for (bool pass : {true, false}) {
    // Switched after start and between calls on the same scene, so illuminate has to read the
    // setting each time.
    s.renderer.settings().lightCachePass = pass;
    light.seen.clear();
    LumoContext* ctx = s.ray();
    ctx->motionTime = 0.5;
    Illum il(ctx, false);
    il.setShader(&s.shader);
    Color out;
    il.illuminate(out, Vector(1, 2, 3), kColour, nullptr, nullptr);
    ASSERT_EQ(light.seen.size(), 1u);
    EXPECT_EQ(light.seen[0].motionTime, pass ? 0.0 : 0.5);
    // At time 0.5 the grid has moved by half of 10, so x = 1 + 5 = 6. In the light-cache pass time
    // is 0 and x stays 1.
    bindtest::expectNear(light.seen[0].hitPoint, Vector(pass ? 1.0f : 6.0f, 2, 3), 1e-5f);
    ctx->release();
  }
}

TEST(IlluminateLighting, SelectTargetsAndTheOwnSelect) {
  Scene s;
  RecordingLight first, second, other;
  first.value = Color3f(0.2f, 0.3f, 0.4f, 0.4f);
  // Two lights share select 3, so its slot has to hold their sum: (0.21, 0.32, 0.43).
  first.select = second.select = 3;
  second.value = Color3f(0.01f, 0.02f, 0.03f, 0.03f);
  other.value = Color3f(1.0f);
  other.select = 4;
  for (RecordingLight* l : {&first, &second, &other}) s.renderer.addLight(l);
  s.start();
  LumoContext* ctx = s.ray();
  const Color3f sum3 = first.value + second.value;

  {
    Illum il(ctx, true);
    il.setShader(&s.shader);
    LumoUtils::LightingResult target;
    // Select 4 is not enabled here, so the third light must leave no trace. Select 5 is enabled
    // but has no light, so its mask bit stays clear.
    target.enabled = bit(3) | bit(5);
    Color out;
    il.illuminate(out, Vector(0, 0, 0), kColour, nullptr, &target);
    LumoContext* child = il.childContext;
    ASSERT_NE(child, nullptr);
    // The second pass checks what the illuminate call at the end of the first one left. The target
    // still holds a single sum, so each call starts it afresh rather than adding to it.
    for (int call = 0; call < 2; ++call) {
      SCOPED_TRACE(call);
      EXPECT_EQ(target.mask, bit(3));
      EXPECT_FLOAT_EQ(target.colors[3].r, sum3.r);
      EXPECT_FLOAT_EQ(target.colors[3].b, sum3.b);
      // A given target takes the colours in place of the illuminator's own select.
      EXPECT_EQ(il.ownSelect.mask, 0u);
      il.illuminate(out, Vector(0, 0, 0), kColour, nullptr, &target);
      EXPECT_EQ(il.childContext, child);  // kept between calls
    }
    target.release();
  }
  // The kept child went back to the session when the illuminator went.
  LumoContext* next = s.ray();
  EXPECT_NE(next, nullptr);

  // Without a target and without keeping the child, the own select sums every call.
  Illum il(ctx, false);
  il.setShader(&s.shader);
  Color out;
  il.illuminate(out, Vector(0, 0, 0), kColour, nullptr, nullptr);
  EXPECT_EQ(il.childContext, nullptr);
  il.illuminate(out, Vector(0, 0, 0), kColour, nullptr, nullptr);
  // Without a target there is no filter from its enabled bits, so select 4 is recorded as well.
  EXPECT_EQ(il.ownSelect.mask, bit(3) | bit(4));
  // Two calls add up: green is 2 x (0.3 + 0.02) = 0.64, and select 4 reaches 2 x 1.
  EXPECT_FLOAT_EQ(il.ownSelect.colors[3].g, 2 * sum3.g);
  EXPECT_FLOAT_EQ(il.ownSelect.colors[4].r, 2.0f);
  next->release();
  ctx->release();
}

TEST(IlluminateLighting, TheKeptChildIsReleasedWithTheIlluminator) {
  Scene s;
  s.start();
  LumoContext* ctx = s.ray();
  LumoContext* child = nullptr;
  {
    Illum il(ctx, true);
    il.setShader(&s.shader);
    Color out;
    il.illuminate(out, Vector(0, 0, 0), kColour, nullptr, nullptr);
    // The pointer outlives the illuminator, but below it is only compared.
    child = il.childContext;
    ASSERT_NE(child, nullptr);
  }
  // The session hands out the context given back last.
  LumoContext* again = s.ray();
  EXPECT_EQ(again, child);
  again->release();
  ctx->release();
}

namespace {

// Turns the list into a map from medium to nesting count, so the comparison does not depend on the
// order in which the probe found the media.
std::map<void*, int> enclosingOf(const Illum& il) {
  std::map<void*, int> m;
  for (int i = 0; i < il.enclosingVolumes.count; ++i)
    m[il.enclosingVolumes.items[i].medium] = il.enclosingVolumes.items[i].count;
  return m;
}

}  // namespace

TEST(IlluminateLighting, TheMediaAroundALightCacheCell) {
  Scene s;
  RecordingLight light;
  s.renderer.addLight(&light);
  lumostub::HomogeneousMedium outer, inner, crossed, global;
  // The lit point (0.1, 0.2, 0.3) lies inside a and b. The boxes c and plain sit further out on
  // the diagonal, so the probe passes through both of them completely.
  lumostub::MediumBox a(Vector(-3, -3, -3), Vector(3, 3, 3)), b(Vector(-1, -1, -1), Vector(1, 1, 1));
  lumostub::MediumBox c(Vector(1.5f, 1.5f, 1.5f), Vector(2, 2, 2)), plain(Vector(4, 4, 4), Vector(5, 5, 5));
  a.medium = &outer;
  b.medium = &inner;
  c.medium = &crossed;
  for (lumostub::MediumBox* box : {&a, &b, &c, &plain}) s.renderer.addGenerator(box);
  for (LumoUtils::Medium* m : {&outer, &inner, &crossed}) s.renderer.addMedium(m);
  s.renderer.addMedium(&global, true);
  // inner is both the medium of a box around the point and a global one, so it must be counted
  // once for each role.
  s.renderer.addMedium(&inner, true);
  s.start();
  LumoContext* ctx = s.ray();
  Illum il(ctx, true);
  il.setShader(&s.shader);
  il.rayKindFlags |= Illum::kRayCacheFill;
  Color out;
  il.illuminate(out, Vector(0.1f, 0.2f, 0.3f), kColour, nullptr, nullptr);

  // The probe leaves the inner and outer boxes, crosses c and the plain box; the global media
  // come on top (inner twice).
  const std::map<void*, int> want = {{&outer, 1}, {&inner, 2}, {&global, 1}};
  EXPECT_EQ(enclosingOf(il), want);
  // One lent BSDF per face crossed: one each for leaving b and a, two each for c and plain, which
  // makes 6.
  EXPECT_EQ(a.bsdfLent.load() + b.bsdfLent.load() + c.bsdfLent.load() + plain.bsdfLent.load(), 6);
  EXPECT_EQ(plain.bsdfReturned.load(), 2);
  // The child lit inside them, its probe fields back.
  ASSERT_EQ(light.seen.size(), 1u);
  // The distinct media outer, inner and global. crossed was entered and left again, so it cancels
  // out.
  EXPECT_EQ(light.seen[0].mediaCount, 3);
  LumoContext* child = il.childContext;
  EXPECT_EQ(child->rayFlags & 0x4000000, 0u);
  bindtest::expectNear(child->marker, Vector(0, 0, 0), 0.0f);
  EXPECT_EQ(child->tMin, 0.0f);
  // The kept child again has the range 0 to 1e18 and the ray's own direction, as the light rays
  // need after the probe has used it.
  EXPECT_EQ(child->tMax, 1e18f);
  bindtest::expectNear(child->rayDirection, Vector(0, 1, 0), 0.0f);
  ctx->release();
}

TEST(IlluminateLighting, TheProbeStopsAfterAHundredCasts) {
  Scene s;
  // The renderer is given raw pointers to the boxes. Holding each box on the heap keeps its
  // address fixed while the vector grows.
  std::vector<std::unique_ptr<lumostub::MediumBox>> boxes;
  for (int i = 1; i <= 60; ++i) {
    // Separate boxes along the diagonal, each with an entry and an exit: 60 boxes offer 120
    // crossings, more than the probe may make.
    boxes.emplace_back(new lumostub::MediumBox(Vector(i + 0.2f, i + 0.2f, i + 0.2f),
                                               Vector(i + 0.6f, i + 0.6f, i + 0.6f)));
    s.renderer.addGenerator(boxes.back().get());
  }
  s.start();
  LumoContext* ctx = s.ray();
  Illum il(ctx, false);
  il.setShader(&s.shader);
  il.findEnclosingVolumes(Vector(0, 0, 0), *ctx);
  int lent = 0;
  for (const auto& b : boxes) lent += b->bsdfLent.load();
  // Each cast that hits a face borrows one BSDF, so the sum of the loans counts the casts.
  EXPECT_EQ(lent, Illum::kMaxProbeCasts);
  // The origin lies outside every box, so entries and exits must not leave a medium behind.
  EXPECT_EQ(il.enclosingVolumes.count, 0);
  ctx->release();
}

TEST(IlluminateLighting, AFailedGrowthOfTheMediaListLeavesItEmptyAndLightingGoesOn) {
  Scene s;
  lumostub::PointLight light;
  light.position = Vector(0, -2, 0);
  light.intensity = 4;
  s.renderer.addLight(light);
  lumostub::HomogeneousMedium m;
  lumostub::MediumBox box(Vector(-1, -1, -1), Vector(1, 1, 1));
  box.medium = &m;
  s.renderer.addGenerator(&box);
  s.renderer.addMedium(&m);
  s.start();
  LumoContext* ctx = s.ray();
  Illum il(ctx, false);
  il.setShader(&s.shader);
  il.rayKindFlags |= Illum::kRayCacheFill;
  Color out;
  // Armed right before illuminate, so the failure strikes the first allocation inside that call,
  // when the media list has to grow.
  lumostub::failNthAllocation(1);
  il.illuminate(out, Vector(0, 0, 0), kColour, nullptr, nullptr);
  // Lifted before the second illuminate, which needs the memory.
  lumostub::resetAllocationHooks();
  EXPECT_EQ(il.enclosingVolumes.count, 0);
  // Intensity 4 at distance 2 gives a factor of 4 / 2^2 = 1, so the result is the surface colour
  // times the scatter factor for GI off. A lost media list does not darken the point.
  expectColour(out, kColour3 * s.shader.renderParams.brdfscatternogi, 1e-6f);
  // With memory the same cell finds its box.
  il.illuminate(out, Vector(0, 0, 0), kColour, nullptr, nullptr);
  EXPECT_EQ(il.enclosingVolumes.count, 1);
  ctx->release();
}
