// The renderer illuminator's rays beyond the volume, through the stand-in renderer: the media's
// attenuation of a camera ray's samples, the ray that leaves the liquid through a box cutter,
// and the reflection and refraction rays of an isosurface hit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <lumo/VectorMath.h>

#include "BoxFaceTree.h"
#include "LightingScene.h"
#include "cache/SolvaneFrameData.h"

namespace {

using lighttest::Color3f;
using lighttest::Illum;
using lighttest::LumoContext;
using lighttest::RecordingMedium;
using lighttest::Scene;
using lighttest::Vector;
using LumoUtils::AColor;
using LumoUtils::Color;

// A medium box that records the rays that hit it: their flags, origin, direction and the
// object their context was shading when the renderer asked it.
class RecordingBox : public lumostub::MediumBox {
 public:
  using lumostub::MediumBox::MediumBox;
  // One entry is a copy of the ray's context at the moment of the hit, so the tests can still read
  // it after the renderer has finished with that context.
  struct Seen {
    uint64_t rayFlags;
    Vector origin, direction;
    LumoUtils::GenericPrimitive* current;
    Color3f weight;
  };
  // The base class decides the hit first, and a miss adds nothing. The size of seen therefore
  // counts the hits on this box. Origin and direction come from the ray's context rather than from
  // the ray itself, so a ray that hits needs a context.
  int intersect(LumoUtils::Ray& ray, void* a, void* b) override {
    const int hit = lumostub::MediumBox::intersect(ray, a, b);
    if (hit) {
      const LumoContext& c = *ray.context;
      seen.push_back(Seen{c.rayFlags, c.rayOrigin, c.rayDirection, c.currentObject, c.rayWeight});
    }
    return hit;
  }
  std::vector<Seen> seen;
};

// Starts from the identity and replaces the offset alone, so the linear part stays the identity.
LumoUtils::Transform translation(const Vector& v) {
  LumoUtils::Transform t = VolumeShader::identityTransform();
  t.offs = v;
  return t;
}

}  // namespace

// Green is expected to scale by T^((distance - 4) / 4): T = 0.5 at distance 6 gives 3 x 0.5^0.5,
// and 0.9999 at distance 8 gives 3 x 0.9999. A T of 0.99995 counts as clear and changes nothing.
// At 1e-20 the power is no longer used: the medium shades the point, and its green 0.2 is divided
// by the floor 1e-18 instead of by T.
TEST(AttenuateByMedia, RescalesToTheSampleDistanceOrLetsTheMediumShade) {
  Scene s;
  RecordingMedium medium;
  // Red is 0.1 here although the context's red transmittance is 1. If the shaded case replaced all
  // channels rather than the one that needs it, red would no longer be 2 after the call.
  medium.shadeTransmittance = Color3f(0.1f, 0.2f, 3e-19f, 0.0f);
  s.renderer.addMedium(&medium);
  s.start();
  const struct {
    float t;         // the context's transmittance in the green channel
    float distance;  // reference 4
    float want;      // green of 3 after the call
    bool shaded;     // the medium shades the point
  } cases[] = {
      {0.99995f, 8.0f, 3.0f, false},
      {0.9999f, 8.0f, 3.0f * 0.9999f, false},
      {0.5f, 6.0f, 3.0f * std::pow(0.5f, 0.5f), false},
      {1e-17f, 6.0f, 3.0f * std::pow(1e-17f, 0.5f), false},
      {1e-20f, 6.0f, 0.2f * 3.0f / 1e-18f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "T " << c.t << " distance " << c.distance);
    // The medium outlives the cases, so its records are emptied first. Otherwise the count of 0 or
    // 1 below would include points shaded for an earlier row.
    medium.points.clear();
    medium.origins.clear();
    LumoContext* ctx = s.ray();
    ASSERT_TRUE(ctx->enterMedium(&medium, 1, 1));
    // This is the reference distance of the table: the transmittance set next holds for 4 units of
    // the ray, and the call has to convert it to c.distance.
    ctx->mediumDistance = 4.0f;
    ctx->mediumTransmittance = Color3f(1.0f, c.t, 1.0f, 1.0f);
    Illum il(ctx, false);
    AColor colour(2.0f, 3.0f, 5.0f, 7.0f);
    il.attenuateByMedia(colour, c.distance);
    EXPECT_EQ(colour.r, 2.0f);
    EXPECT_FLOAT_EQ(colour.g, c.want);
    EXPECT_EQ(colour.b, 5.0f);
    EXPECT_EQ(colour.a, 7.0f);
    ASSERT_EQ(medium.points.size(), c.shaded ? 1u : 0u);
    if (c.shaded) {
      bindtest::expectNear(medium.origins[0], Vector(0, -10, 0), 0.0f);
      // The default ray starts at (0, -10, 0) and runs along +y, so distance 6 puts the shaded
      // point at y = -4.
      bindtest::expectNear(medium.points[0], Vector(0, -10 + c.distance, 0), 1e-5f);
    }
    ctx->release();
  }

  // Left alone: a ray that is no camera ray, and one outside every medium.
  for (bool inMedium : {true, false}) {
    LumoContext* ctx = s.ray();
    // Each pass breaks one condition. The first ray is inside the medium but carries the
    // reflection flag, the second keeps its camera flags but enters no medium.
    if (inMedium) {
      ctx->enterMedium(&medium, 1, 1);
      ctx->rayFlags = LumoUtils::kRayReflect;
    }
    // Had the colour been rescaled, green would be 3 x 0.5^((8 - 4) / 4) = 1.5, so a result of 3
    // shows that the call did nothing.
    ctx->mediumDistance = 4.0f;
    ctx->mediumTransmittance = Color3f(0.5f);
    Illum il(ctx, false);
    AColor colour(2.0f, 3.0f, 5.0f, 7.0f);
    il.attenuateByMedia(colour, 8.0f);
    EXPECT_EQ(colour.g, 3.0f);
    ctx->release();
  }
}

namespace {

// A liquid (x from 11 on, in a 16 x 4 x 4 grid at the world's origin), a cutter box
// [0, 10] x [0, 3] x [0, 3] and a wall behind it; the ray runs along +x from (3, 1.5, 1.5).
struct CutterScene : Scene {
  RecordingMedium medium;
  lumostub::MediumBox wall{Vector(13, -1, -1), Vector(14, 5, 5)};
  vstest::BoxFaceTree cutter{Vector(0, 0, 0), Vector(10, 3, 3)};
  bindtest::TestLumoShader liquid;
  SolvaneFrameData frame;
  LumoUtils::Transform still[2] = {VolumeShader::identityTransform(),
                                   VolumeShader::identityTransform()};
  // The two entries are the transforms at the start and end of the motion, from world to cutter
  // space. At time 0.5 the blended offset is -2, so world x = 12 maps to the cutter's face at x =
  // 10.
  LumoUtils::Transform moving[2] = {VolumeShader::identityTransform(),
                                    translation(Vector(-4, 0, 0))};

  CutterScene() {
    medium.pass = Color3f(0.5f);  // what the traced ray would lose if it stayed inside
    renderer.addMedium(&medium);
    wall.color = Color3f(0.2f, 0.4f, 0.6f, 1.0f);
    // An opaque wall ends the traced ray, so the colour that comes back is the wall's colour with
    // nothing added from behind it.
    wall.transparency = Color3f(0.0f);
    renderer.addGenerator(&wall);
    bindtest::setGrid(liquid, VolumeShader::identityTransform(), VolumeShader::identityTransform(),
                      false);
    const int32_t size[3] = {16, 4, 4};
    frame.resolution[0] = 16;
    frame.resolution[1] = frame.resolution[2] = 4;
    EXPECT_TRUE(frame.channels[1].allocate(size));
    // The 256 values are the 16 x 4 x 4 cells with x running fastest, so i % 16 is the cell's x.
    // Item 27 has x = 11 and is liquid, item 26 has x = 10 and is not.
    for (int i = 0; i < 16 * 16; ++i) frame.channels[1].holder->values.items[i] = i % 16 >= 11 ? 1.0f : 0.0f;
    start();
  }
  // The default origin lies inside the cutter, so the first face met along +x is the one the ray
  // leaves by. The context has already entered the medium once, and the caller releases it.
  LumoContext* ray(const Vector& origin = Vector(3, 1.5f, 1.5f)) {
    LumoContext* c = session->cameraRay(origin, Vector(1, 0, 0));
    c->enterMedium(&medium, 1, 1);
    return c;
  }
};

// The remaining fields start at zero, which lets the tests tell an untouched record by its
// emission of 0. A record without kShading stands for a shadow march in the cases below.
RayMarchContext shadingRecord() {
  RayMarchContext r{};
  r.flags = RayMarchContext::kShading;
  return r;
}

}  // namespace

// The ray leaves the cutter at x = 10, short of the liquid that begins at x = 11, so the march
// ends here. The call returns false, and the record already holds the final colour and kDone.
// Still inside the medium, the traced ray would have lost half, giving a red of 0.1 instead of
// 0.2.
TEST(TraceThroughCutter, ALeavingHitOutsideTheLiquidTracesTheRayBehindTheFace) {
  CutterScene s;
  LumoContext* ctx = s.ray();
  // The largest of the three colour channels, 0.7, is the weight expected back.
  ctx->rayWeight = Color3f(0.2f, 0.7f, 0.5f, 0.0f);
  Illum il(ctx, false);
  il.setShader(&s.shader);
  RayMarchContext rec = shadingRecord();
  int caustics = -1, depth = -1;
  float weight = -1;
  EXPECT_FALSE(il.traceThroughCutter(nullptr, 0.0f, 0, &rec, &s.cutter, s.still, &s.liquid,
                                     &s.frame, Vector(2, 0, 0), caustics, depth, weight));
  // The wall's own colour: the ray behind the face left the liquid's medium.
  EXPECT_FLOAT_EQ(rec.emission.r, 0.2f);
  EXPECT_FLOAT_EQ(rec.emission.g, 0.4f);
  EXPECT_FLOAT_EQ(rec.emission.b, 0.6f);
  EXPECT_EQ(rec.opacity.r, 1.0f);
  EXPECT_EQ(rec.opacity.a, 1.0f);
  EXPECT_EQ(rec.flags, RayMarchContext::kShading | RayMarchContext::kDone);
  // Leaving the medium applies to the traced ray alone: the context that asked for it is still
  // inside one medium afterwards.
  EXPECT_EQ(ctx->media->count, 1);
  EXPECT_EQ(weight, 0.7f);
  EXPECT_EQ(caustics, 0);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(s.session->stats().tracedRays, 1);
  ctx->release();
}

// Each row takes away one condition that the previous test met. The call must then return true,
// which lets the caller march on, and must leave the record as it was.
TEST(TraceThroughCutter, TheMarchGoesOnInsideTheLiquidAndWithoutACutterExit) {
  CutterScene s;
  vstest::BoxFaceTree two({LumoUtils::Box(Vector(0, 0, 0), Vector(10, 3, 3)),
                           LumoUtils::Box(Vector(20, 0, 0), Vector(21, 3, 3))});
  RecordingMedium other;
  s.renderer.addMedium(&other);
  const struct {
    const char* what;
    bool hasCutter;
    bool shadow;
    int media;  // media around the ray
    // An origin of x = -5 lies before the cutter, so the first face hit is the one at x = 0, where
    // the ray goes in rather than out.
    Vector origin;
    float time;
    bool moving;
  } cases[] = {
      {"no cutter", false, false, 1, Vector(3, 1.5f, 1.5f), 0, false},
      {"shadow record", true, true, 1, Vector(3, 1.5f, 1.5f), 0, false},
      {"no medium", true, false, 0, Vector(3, 1.5f, 1.5f), 0, false},
      {"two media", true, false, 2, Vector(3, 1.5f, 1.5f), 0, false},
      {"entering hit", true, false, 1, Vector(-5, 1.5f, 1.5f), 0, false},
      // Blended half way, the cutter ends at x = 12, inside the liquid.
      {"inside the liquid", true, false, 1, Vector(3, 1.5f, 1.5f), 0.5f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LumoContext* ctx = s.session->cameraRay(c.origin, Vector(1, 0, 0));
    if (c.media > 0) ctx->enterMedium(&s.medium, 1, 1);
    if (c.media > 1) ctx->enterMedium(&other, 1, 1);
    Illum il(ctx, false);
    il.setShader(&s.shader);
    RayMarchContext rec = shadingRecord();
    if (c.shadow) rec.flags = 0;
    const uint32_t flagsBefore = rec.flags;
    int caustics, depth;
    float weight;
    EXPECT_TRUE(il.traceThroughCutter(nullptr, c.time, 0, &rec, c.hasCutter ? &s.cutter : nullptr,
                                      c.moving ? s.moving : s.still, &s.liquid, &s.frame,
                                      Vector(1, 0, 0), caustics, depth, weight));
    EXPECT_EQ(rec.flags, flagsBefore);
    EXPECT_EQ(rec.emission.r, 0.0f);
    ctx->release();
  }
  // The same blend without motion leaves at x = 10, outside the liquid.
  LumoContext* ctx = s.ray();
  Illum il(ctx, false);
  RayMarchContext rec = shadingRecord();
  int caustics, depth;
  float weight;
  EXPECT_FALSE(il.traceThroughCutter(nullptr, 0.5f, 0, &rec, &s.cutter, s.still, &s.liquid,
                                     &s.frame, Vector(1, 0, 0), caustics, depth, weight));
  // A tree of two boxes: the ray leaves the first.
  rec = shadingRecord();
  // The exit is at x = 10 again, although another box follows at x = 20. The record was renewed
  // because the call before had finished it.
  EXPECT_FALSE(il.traceThroughCutter(nullptr, 0.0f, 0, &rec, &two, s.still, &s.liquid, &s.frame,
                                     Vector(1, 0, 0), caustics, depth, weight));
  ctx->release();
}

TEST(TraceThroughCutter, WeightCausticsAndTheReflectionChainAreAlwaysWritten) {
  CutterScene s;
  LumoContext* camera = s.session->cameraRay(Vector(0, 0, 0), Vector(1, 0, 0));
  LumoContext* a = s.session->cameraRay(Vector(0, 0, 0), Vector(1, 0, 0));
  LumoContext* b = s.session->cameraRay(Vector(0, 0, 0), Vector(1, 0, 0));
  LumoContext* elsewhere = s.session->cameraRay(Vector(0, 0, 0), Vector(1, 0, 0));
  // ctx <- b (refraction in this volume) <- elsewhere (reflection in another) <- a (reflection
  // in this volume) <- camera (in this volume).
  camera->currentObject = &s.shader;
  a->rayFlags = LumoUtils::kRayReflect;
  a->currentObject = &s.shader;
  a->previous = camera;
  elsewhere->rayFlags = LumoUtils::kRayReflect;
  elsewhere->previous = a;
  b->rayFlags = LumoUtils::kRayRefract;
  b->currentObject = &s.shader;
  b->previous = elsewhere;
  LumoContext* ctx = s.ray();
  // The walk back along previous must pass over the context that belongs to another volume without
  // stopping there. It counts b and a, which gives 2. The camera context shades this volume too
  // but is neither a reflection nor a refraction, so it adds nothing.
  ctx->previous = b;
  ctx->rayFlags |= LumoUtils::kRayCaustics;
  // The fourth component is the largest on purpose: the expected weight of 0.9 shows that it takes
  // no part in the maximum.
  ctx->rayWeight = Color3f(0.9f, 0.3f, 0.4f, 5.0f);
  Illum il(ctx, false);
  il.setShader(&s.shader);
  int caustics = -1, depth = -1;
  float weight = -1;
  // With no record, cutter, liquid or frame there is nothing to trace, yet the three outputs must
  // be written before the call returns true.
  EXPECT_TRUE(il.traceThroughCutter(nullptr, 0.0f, 0, nullptr, nullptr, s.still, nullptr, nullptr,
                                    Vector(1, 0, 0), caustics, depth, weight));
  EXPECT_EQ(caustics, 1);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(weight, 0.9f);
  for (LumoContext* c : {ctx, b, elsewhere, a, camera}) c->release();
}

namespace {

// Two walls: above the hit point (z from 5 to 6) and below it (z from -6 to -5).
struct MirrorScene : Scene {
  RecordingBox above{Vector(-50, -50, 5), Vector(50, 50, 6)};
  // The walls reach 50 units to the sides so that bent rays still meet them. The refracted ray of
  // the index test, along (0.707, 0, -0.407), reaches z = -5 at about x = 8.7.
  RecordingBox below{Vector(-50, -50, -6), Vector(50, 50, -5)};

  MirrorScene() {
    above.color = Color3f(0.2f, 0.4f, 0.6f, 1.0f);
    below.color = Color3f(0.5f, 0.25f, 0.125f, 1.0f);
    for (RecordingBox* w : {&above, &below}) {
      w->transparency = Color3f(0.0f);
      renderer.addGenerator(w);
    }
    start();
  }
};

// The defaults let both rays through: the reflection weighs 0.5 and the refraction (1 - 0.25) x
// 0.8 x 0.5 = 0.3, both above the threshold of 0.01. An index of 0 leaves the refracted ray
// unbent. Neither wall can produce the 9 in the colours, so a 9 after the call means that the
// colour was not written.
struct SecondaryCall {
  bool skip = false, refract = true;
  float factor = 0.5f, cosine = 0.8f;
  Vector hit{0, 0, 0}, normal{0, 0, 1}, direction{0, 0, -1}, reflected{0, 0, 1};
  int depth = 1, maxDepth = 3;
  float threshold = 0.01f, roughness = 0;
  float fresnel = 0.25f, scale = 0.8f, index = 0;
  AColor weight{0.3f, 0.3f, 0.3f, 0.3f};
  uint8_t environment = 0, refracted = 0;
  Color reflectColour{9, 9, 9}, refractColour{9, 9, 9};

  // A result of true means that the call was accepted, not that a ray was traced: at the depth
  // limit it is true as well. False means refused, with the reflection colour left as it was.
  bool run(Illum& il) {
    return il.traceSecondaryRays(skip, refract, factor, cosine, hit, normal, direction, reflected,
                                 depth, maxDepth, threshold, 0, roughness, nullptr, nullptr,
                                 nullptr, fresnel, scale, index, weight, environment, refracted,
                                 reflectColour, refractColour);
  }
};

void expectColour(const Color& c, const Color3f& want) {
  EXPECT_FLOAT_EQ(c.r, want.r);
  EXPECT_FLOAT_EQ(c.g, want.g);
  EXPECT_FLOAT_EQ(c.b, want.b);
}

}  // namespace

TEST(TraceSecondaryRays, AReflectionAndARefractionRayFromEitherSide) {
  for (float cosine : {0.8f, -0.8f}) {
    SCOPED_TRACE(cosine);
    MirrorScene s;
    LumoContext* ctx = s.ray();
    Illum il(ctx, false);
    il.setShader(&s.shader);
    SecondaryCall call;
    call.cosine = cosine;
    ASSERT_TRUE(call.run(il));
    // The sign of the cosine moves the two origins to opposite sides of the surface but does not
    // turn the rays: the reflection still runs along +z and the refraction along -z.
    const float side = cosine > 0 ? 1.0f : -1.0f;
    // Reflection: weight 0.5 along +z from 0.001 off the surface on the cosine's side.
    expectColour(call.reflectColour, s.above.color * 0.5f);
    ASSERT_EQ(s.above.seen.size(), 1u);
    EXPECT_EQ(s.above.seen[0].rayFlags, 0x8002u);
    bindtest::expectNear(s.above.seen[0].origin, Vector(0, 0, 0.001f * side), 0.0f);
    EXPECT_EQ(s.above.seen[0].current, static_cast<LumoUtils::GenericPrimitive*>(&s.shader));
    // Refraction: (1 - fresnel) x scale x factor, from the other side.
    expectColour(call.refractColour, s.below.color * (0.75f * 0.8f * 0.5f));
    ASSERT_EQ(s.below.seen.size(), 1u);
    EXPECT_EQ(s.below.seen[0].rayFlags, 0x8004u);
    bindtest::expectNear(s.below.seen[0].origin, Vector(0, 0, -0.001f * side), 0.0f);
    EXPECT_EQ(call.refracted, 1);
    EXPECT_EQ(call.weight.r, 1.0f);
    EXPECT_EQ(call.weight.a, 1.0f);
    // The context was told its surface is this volume, facing the last ray.
    EXPECT_EQ(ctx->hit.shadeable, static_cast<LumoUtils::Shadeable*>(&s.shader));
    EXPECT_EQ(ctx->hit.shadeInstance, &s.shader.shadeInst);
    ctx->release();
  }
}

// The reflection is weighed by the factor alone, the refraction also by 1 - fresnel and the scale,
// so one can pass the threshold while the other fails. Depth 3 with a maximum of 3 already stops
// both.
TEST(TraceSecondaryRays, LimitsThresholdsAndRefusals) {
  const struct {
    const char* what;
    float factor, threshold;
    int depth;
    float fresnel;
    bool reflects, refracts;
  } cases[] = {
      {"both", 0.5f, 0.01f, 1, 0.25f, true, true},
      {"at the depth limit", 0.5f, 0.01f, 3, 0.25f, false, false},
      {"above the threshold", 0.5f, 0.6f, 1, 0.25f, false, false},
      // m = 0.5: the refraction's (1 - 0.75) x 0.4 x 0.5 = 0.05 is below the threshold.
      {"refraction below the threshold", 0.5f, 0.15f, 1, 0.75f, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MirrorScene s;
    LumoContext* ctx = s.ray();
    Illum il(ctx, false);
    il.setShader(&s.shader);
    SecondaryCall call;
    call.factor = c.factor;
    call.threshold = c.threshold;
    call.depth = c.depth;
    call.fresnel = c.fresnel;
    call.scale = 0.4f;
    EXPECT_TRUE(call.run(il));
    EXPECT_EQ(s.above.seen.size(), c.reflects ? 1u : 0u);
    EXPECT_EQ(s.below.seen.size(), c.refracts ? 1u : 0u);
    if (!c.reflects) {
      EXPECT_EQ(call.reflectColour.r, 9.0f);
    }
    EXPECT_EQ(call.refracted, c.refracts ? 1 : 0);
    // The caller's weight of 0.3 is raised to 1 when a refraction ray was traced, and stays as it
    // was otherwise.
    EXPECT_EQ(call.weight.r, c.refracts ? 1.0f : 0.3f);
    ctx->release();
  }

  // A weight of at most 0.001 in all is black without a trace.
  MirrorScene s;
  LumoContext* ctx = s.ray();
  Illum il(ctx, false);
  il.setShader(&s.shader);
  SecondaryCall faint;
  // Three channels of 0.0003 add up to 0.0009, just under the limit. The threshold is set to 0 so
  // that it cannot stop the ray first; the colour then changes from 9 to black, unlike in the
  // threshold cases, where it stays 9.
  faint.factor = 0.0003f;
  faint.threshold = 0;
  faint.refract = false;
  EXPECT_TRUE(faint.run(il));
  expectColour(faint.reflectColour, Color3f(0.0f));
  EXPECT_EQ(s.session->stats().tracedRays, 0);

  // Refused: told to skip, the shader's second flag word 8, no context.
  SecondaryCall skipped;
  skipped.skip = true;
  EXPECT_FALSE(skipped.run(il));
  s.shader.flags2 |= 8;
  SecondaryCall flagged;
  EXPECT_FALSE(flagged.run(il));
  // Cleared again so that the missing context is the one reason left for the next refusal.
  s.shader.flags2 = 0;
  Illum none;
  none.setShader(&s.shader);
  SecondaryCall alone;
  EXPECT_FALSE(alone.run(none));
  EXPECT_EQ(s.session->stats().tracedRays, 0);
  EXPECT_EQ(alone.reflectColour.r, 9.0f);
  ctx->release();
}

// The expected direction is the normal times the index plus the incoming direction, normalized:
// (0.707, 0, -0.407) becomes about (0.867, 0, -0.499). With a roughness of 0.25 it is mixed in
// equal parts with the incoming direction, which turns it part of the way back.
TEST(TraceSecondaryRays, TheRefractedDirectionBendsByTheIndexAndTheRoughness) {
  const Vector d = LumoUtils::normalize(Vector(1, 0, -1));
  const Vector n(0, 0, 1);
  for (float roughness : {0.0f, 0.25f}) {
    SCOPED_TRACE(roughness);
    MirrorScene s;
    LumoContext* ctx = s.ray();
    Illum il(ctx, false);
    il.setShader(&s.shader);
    SecondaryCall call;
    call.direction = d;
    call.index = 0.3f;
    call.roughness = roughness;
    ASSERT_TRUE(call.run(il));
    ASSERT_EQ(s.below.seen.size(), 1u);
    Vector want = LumoUtils::normalize(n * 0.3f + d);
    if (roughness > 0) want = LumoUtils::normalize(want * 0.5f + d * 0.5f);
    // The recorded direction is normalized first, so the comparison does not depend on the length
    // the renderer was given.
    bindtest::expectNear(LumoUtils::normalize(s.below.seen[0].direction), want, 1e-6f);
    ctx->release();
  }
}

// Calls the shader directly, without the illuminator. The weight applies per channel and is not
// clamped: blue is 0.6 x 2 = 1.2. The direction of length 2 arrives unnormalized, and for a
// geometry shader it also becomes the context's normal.
TEST(TraceSecondaryRay, TellsTheContextItsSurfaceUnlessTheShaderIsNoGeometry) {
  for (bool geometry : {true, false}) {
    SCOPED_TRACE(geometry);
    MirrorScene s;
    if (!geometry) s.shader.flags |= VolumeFlag::kNotGeometry;
    LumoContext* ctx = s.ray();
    Color out;
    s.shader.traceSecondaryRay(out, *ctx, Vector(0, 0, 1), Vector(0, 0, 2), Color3f(0.5f, 1, 2, 1),
                               0x8002);
    expectColour(out, s.above.color * Color3f(0.5f, 1, 2, 1));
    ASSERT_EQ(s.above.seen.size(), 1u);
    bindtest::expectNear(s.above.seen[0].direction, Vector(0, 0, 2), 0.0f);
    EXPECT_EQ(s.above.seen[0].weight.b, 2.0f);
    if (geometry) {
      EXPECT_EQ(ctx->hit.shadeable, static_cast<LumoUtils::Shadeable*>(&s.shader));
      bindtest::expectNear(ctx->normal, Vector(0, 0, 2), 0.0f);
    } else {
      // With kNotGeometry set the ray is still traced and weighted in the same way, but the
      // context's hit keeps its null shadeable.
      EXPECT_EQ(ctx->hit.shadeable, nullptr);
    }
    ctx->release();
  }
}
