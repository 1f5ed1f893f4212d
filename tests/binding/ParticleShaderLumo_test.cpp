// ParticleShaderLumo: its parts and flags, the march dispatch by mode (the core march for fog,
// the pass-through of scatter-free bounces), step counts, the per-thread save and the restore in
// shadePoint with its division, the diffuse colour, the liquid link, bounds and release.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ParticleShaderHelpers.h"
#include "TestIlluminator.h"
#include "cache/FrameDataArray.h"
#include "cache/SolvaneFrameData.h"
#include "volume/Illuminator.h"

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Transform;
using LumoUtils::Vector;
using ptbind::makeRecord;
using ptbind::Recorder;
using ptbind::Shader;
using Illum = VolumeShader::Illuminator;

namespace {

// Together kShading and kNoLighting mark a ray whose lighting is put off: its march saves the
// record, and shadePoint later runs it again with kReMarch added.
constexpr uint32_t kShading = RayMarchContext::kShading;
constexpr uint32_t kDeferred = RayMarchContext::kNoLighting;
constexpr uint32_t kReMarch = RayMarchContext::kReMarch;

// A fog grid the core march has something to find in: 4 cells a side of opacity 1.
void makeFog(Shader& s) {
  s.setSize(4, 4, 4);
  s.bindChannel(VolumeShader::kSlotOpacity, [](int, int, int) { return 1.0f; });
  s.VolumeShader::flags = VolumeFlag::kGridBound | VolumeFlag::kIdentityTransforms | VolumeFlag::kDiffuse;
  s.renderParams.sampler = 1;
  s.renderParams.rendstep = 0.5f;
  s.renderParams.rendshadstep = 1.0f;
}

// Builds three separate spheres at x = 0, 1 and 2; with radius 0.4 each, neighbours leave a gap of
// 0.2. Mode, blur switch and shutter length are set before buildParticleTree, so the tree is built
// with them in place.
void addSpheres(ParticleShaderLumo& s, bool moving) {
  for (int i = 0; i < 3; ++i) {
    PRT p;
    p.position = Vector(float(i), 0, 0);
    p.radius = 0.4f;
    // The square is stored beside the radius and has to agree with it: 0.4 * 0.4 = 0.16.
    p.squaredRadius = 0.16f;
    s.spheres.appendItem(p);
    // Velocities run parallel to the spheres, one entry for each appended item.
    s.velocities.appendItem(Vector(0, 1, 0));
  }
  s.mode = 0;
  s.renderParams.moblur = moving ? 1 : 0;
  s.renderParams.shutterLength = 0.5f;
  s.buildParticleTree(&s);
}

// Compares bits, not values: padding counts, 0.0 and -0.0 differ, and a pattern that reads as an
// odd float still equals itself.
bool sameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Gives each k a recognisable transform, so a test can tell which one was copied: k = 3 has 3 in
// the first matrix element and the offset (3, 6, 9).
Transform transformOf(float k) {
  Transform t = VolumeShader::identityTransform();
  t.m.f[0].x = k;
  t.offs = Vector(k, 2 * k, 3 * k);
  return t;
}

}  // namespace

TEST(ParticleShaderLumo, PartsAndFlagsAfterConstruction) {
  Shader s;
  EXPECT_NE(s.VolumeShader::flags & VolumeFlag::kIdentityTransforms, 0u);
  // The shader has several bases, whose subobjects may lie at different addresses, so each tree's
  // back pointer is compared with the address of the base it refers to.
  EXPECT_EQ(s.pointTree.shader, static_cast<VolumeShader*>(&s));
  EXPECT_EQ(s.sphereTree.owner, static_cast<ParticleShaderCommon*>(&s));
  EXPECT_EQ(s.getTypeId(), 0x4F5A2931u);
  EXPECT_EQ(s.mode, 3);
  s.points.appendItem(PointPRT{Vector(1, 2, 3), 0.5f});
  ISolvaneFXParticleRendData* host = &s;
  EXPECT_EQ(host->getParticleCount(), 1);
  EXPECT_TRUE(host->hasChannel("radii"));
  EXPECT_FALSE(host->hasChannel("velocities"));
  // A single float is enough as the channel's buffer because only one point has been appended.
  float r = 0;
  EXPECT_TRUE(host->getChannel("radii", &r));
  EXPECT_EQ(r, 0.5f);
}

// Runs the overriding march and the base march on identical records and expects the same result,
// distance and colour bytes. The qualified VolumeShader:: calls bypass virtual dispatch, which
// makes them the reference.
TEST(ParticleShaderLumo, FogModeAnswersTheCoreMarch) {
  for (bool stochastic : {false, true}) {
    Shader s;
    makeFog(s);
    s.mode = 4;
    // Each march gets its own illuminator, so nothing the first run leaves in one can influence
    // the second.
    vstest::TestIlluminator a, b;
    // A transmittance ray: the core march stops at the first sample of the slab.
    RayMarchContext mine = makeRecord(s, Vector(0.5f, 0.5f, -1), Vector(0, 0, 1), 1, 5, 0);
    // The same known bytes in both, so the comparison sees what each march wrote or left.
    std::memset(static_cast<void*>(&mine.emission), 0x5A, sizeof mine.emission);
    std::memset(static_cast<void*>(&mine.opacity), 0x5A, sizeof mine.opacity);
    // The copy is taken after the fill, so both records start with the same pattern in their
    // colours.
    RayMarchContext core = mine;
    int got, want;
    if (stochastic) {
      got = s.marchRayStochastic(mine, a, 0.0f, true);
      want = s.VolumeShader::marchRayStochastic(core, b, 0.0f, true);
    } else {
      got = s.marchRay(mine, a, 0.0f, true, nullptr);
      want = s.VolumeShader::marchRay(core, b, 0.0f, true, nullptr);
    }
    // Pins the reference itself: without this, two marches that both found nothing would also
    // agree. The stochastic result is only compared, not fixed to a value.
    if (!stochastic) {
      EXPECT_EQ(want, 1);
    }
    EXPECT_EQ(got, want) << stochastic;
    EXPECT_EQ(mine.t, core.t) << stochastic;
    EXPECT_TRUE(sameBytes(&mine.opacity, &core.opacity, sizeof mine.opacity)) << stochastic;
    EXPECT_TRUE(sameBytes(&mine.emission, &core.emission, sizeof mine.emission)) << stochastic;
    // The same record in point mode (no points) passes.
    s.mode = 3;
    RayMarchContext points = makeRecord(s, Vector(0.5f, 0.5f, -1), Vector(0, 0, 1), 1, 5, kShading);
    EXPECT_EQ(s.marchRay(points, a, 0.0f, true, nullptr), 0);
    EXPECT_EQ(points.t, 5.0f);
    EXPECT_NE(points.flags & RayMarchContext::kDone, 0u);
  }
}

// For an indirect ray with noscatter set, passing means a return of 0, t moved to the ray's end at
// 5, and kDone set. Fog, a point and a sphere all lie in the ray's way, so each mode has its own
// kind of content there.
TEST(ParticleShaderLumo, ScatterFreeBouncesPassInEveryMode) {
  for (int mode = 0; mode <= 4; ++mode) {
    Shader s;
    makeFog(s);
    s.points.appendItem(PointPRT{Vector(0.5f, 0.5f, 2), 1.0f});
    PRT p;
    p.position = Vector(0.5f, 0.5f, 2);
    p.radius = p.squaredRadius = 1.0f;
    s.spheres.appendItem(p);
    s.mode = mode;
    s.renderParams.noscatter = 1;
    vstest::TestIlluminator illum;
    illum.rayKindFlags = Illum::kRayIndirect;
    RayMarchContext r = makeRecord(s, Vector(0.5f, 0.5f, -1), Vector(0, 0, 1), 1, 5,
                                   kShading | kDeferred | RayMarchContext::kVelocity);
    std::memset(s.threadShadeRecords[0].bytes, 0x5A, sizeof s.threadShadeRecords[0].bytes);
    EXPECT_EQ(s.marchRay(r, illum, 0.0f, true, nullptr), 0) << mode;
    EXPECT_EQ(r.t, 5.0f) << mode;
    // kVelocity was set on entry and is gone here, so the pass-through clears it as well as adding
    // kDone.
    EXPECT_EQ(r.flags, kShading | kDeferred | RayMarchContext::kDone) << mode;
    EXPECT_EQ(s.threadShadeRecords[0].bytes[0], 0x5A) << mode;  // nothing saved
    // Without noscatter the same bounce reaches the mode's march.
    s.renderParams.noscatter = 0;
    RayMarchContext on = makeRecord(s, Vector(0.5f, 0.5f, -1), Vector(0, 0, 1), 1, 5, 0);
    s.marchRay(on, illum, 0.0f, true, nullptr);
    // Only fog mode has an expectation on the distance: its grid is filled with opacity 1, so the
    // march ends before 5. For the particle modes the call is simply made.
    if (mode == 4) {
      EXPECT_LT(on.t, 5.0f);
    }
  }
}

// Slot 1 counts rays with kShading and slot 0 those without. Both entry points count, and a march
// through an empty shader is still a step.
TEST(ParticleShaderLumo, StepsCountedByRayKind) {
  Shader s;
  s.buildParticleTree(&s);  // resets the counters
  vstest::TestIlluminator illum;
  for (int i = 0; i < 5; ++i) {
    RayMarchContext r = makeRecord(s, Vector(0, 0, 0), Vector(0, 0, 1), 0, 1, kShading);
    s.marchRay(r, illum, 0.0f, true, nullptr);
  }
  for (int i = 0; i < 3; ++i) {
    RayMarchContext r = makeRecord(s, Vector(0, 0, 0), Vector(0, 0, 1), 0, 1, 0);
    s.marchRayStochastic(r, illum, 0.0f, true);
  }
  EXPECT_EQ(s.marchSteps[1].load(), 5u);
  EXPECT_EQ(s.marchSteps[0].load(), 3u);
}

// A save needs kShading and kDeferred together and no kReMarch. The last condition matters because
// shadePoint marches again from the saved record, and that march must not overwrite the slot.
TEST(ParticleShaderLumo, RecordSavedOnlyForDeferredShadingRays) {
  struct Case {
    uint32_t flags;
    bool saved;
  } cases[] = {
      {kShading | kDeferred, true},
      {kShading | kDeferred | RayMarchContext::kVelocity, true},
      {kShading, false},
      {kDeferred, false},
      {kShading | kDeferred | kReMarch, false},
  };
  for (bool moving : {false, true}) {
    for (const Case& c : cases) {
      Shader s;
      addSpheres(s, moving);
      vstest::TestIlluminator illum;
      illum.threadIndex = 17;
      // The fill pattern and the time -1 are marks the march would not write here: a save leaves 0
      // or 0.625 as the time, so an untouched slot is easy to recognise.
      std::memset(s.threadShadeRecords[17].bytes, 0x5A, sizeof s.threadShadeRecords[17].bytes);
      s.threadMarchTimes[17] = -1.0f;
      // Made in place over zeroed bytes, as the save is compared byte by byte, padding too; a
      // later step continues what the ray's first step left: outside every sphere.
      RayMarchContext r;
      std::memset(static_cast<void*>(&r), 0, sizeof r);
      GridRay ray;
      ray.setRay(Vector(1, 2, 3), Vector(0, 0, 1));
      ray.t = 0.5f;
      ray.tEnd = 4;
      ray.step = 0.0f;
      r.init(ray, &s, true);
      // Assigned after init so that the record carries exactly the flags of the case, whatever
      // init put there.
      r.flags = c.flags;
      r.rayWeight = 1.0f;
      r.insideSphere = r.previousSphere = -1;
      r.velocity = Vector(7, 8, 9);
      RayMarchContext before;
      std::memcpy(&before, &r, sizeof r);  // padding too: the save copies bytes
      before.flags &= ~uint32_t(RayMarchContext::kVelocity);  // cleared before the save
      s.marchRay(r, illum, 0.625f, false, nullptr);
      if (c.saved) {
        // Only the first kRayMarchContextSavedSize bytes belong to the save; what lies beyond them
        // in the record is not compared.
        EXPECT_TRUE(sameBytes(s.threadShadeRecords[17].bytes, &before, kRayMarchContextSavedSize))
            << c.flags;
        // The march above was given false for its first-step argument, and that is what the slot
        // keeps; shadePoint hands it on to the re-march.
        EXPECT_EQ(s.threadMarchFlags[17], 0) << c.flags;
        // The time is the ray's only when the sphere tree moves.
        EXPECT_EQ(s.threadMarchTimes[17], moving ? 0.625f : 0.0f) << c.flags;
      } else {
        EXPECT_EQ(s.threadShadeRecords[17].bytes[5], 0x5A) << c.flags;
        EXPECT_EQ(s.threadMarchTimes[17], -1.0f) << c.flags;
      }
    }
  }
}

// Follows one deferred ray through both halves: marchRay saves the record in slot 3, the caller's
// copy is then spoiled, and shadePoint must restore it, march again and divide colour by opacity.
TEST(ParticleShaderLumo, ShadePointRestoresRemarchesAndDivides) {
  Recorder s;
  addSpheres(s, true);
  vstest::TestIlluminator illum;
  illum.threadIndex = 3;
  RayMarchContext r = makeRecord(s, Vector(1, 2, 3), Vector(0, 0, 1), 0.5f, 4, kShading | kDeferred);
  s.marchRay(r, illum, 0.25f, true, nullptr);
  const RayMarchContext saved = r;
  // The renderer moves on with the record before it asks for the shading.
  r.origin.x = 99.0f;
  r.t = 42.0f;
  r.flags = 0;
  // Set between the two calls, so these are the values the re-march delivers to the division.
  s.colour = AColor(2.0f, -3.0f, 5.0f, 1e30f);
  s.opacity = AColor(0.5f, 1.5f, 0.0f, 1.0f);
  s.shadePoint(r, illum, 0.9f, false);
  EXPECT_EQ(s.calls, 2);
  EXPECT_EQ(s.seenFlags, kShading | kDeferred | kReMarch);
  // The saved time 0.25 and first-step flag true win over the 0.9 and false passed to shadePoint,
  // so the re-march repeats the original step.
  EXPECT_EQ(s.seenTime, 0.25f);
  EXPECT_TRUE(s.seenFirst);
  EXPECT_FALSE(s.seenOut);
  EXPECT_EQ(r.origin.x, 1.0f);
  // A record that kept kReMarch would be taken for a re-march the next time and would not be
  // saved.
  EXPECT_EQ(r.flags & kReMarch, 0u);
  EXPECT_NE(r.flags & kShading, 0u);
  (void)saved;
  // Component by component: 2 / 0.5, -3 / 1.5, 5 / 0 fails the guard, 1e30 / 1 too.
  EXPECT_FLOAT_EQ(r.emission.r, 4.0f);
  EXPECT_FLOAT_EQ(r.emission.g, -2.0f);
  EXPECT_EQ(r.emission.b, 0.0f);
  EXPECT_EQ(r.emission.a, 0.0f);
  // After the division opacity becomes 1 in the checked components, whether it was 0.5, 0 or 1
  // before.
  EXPECT_EQ(r.opacity.r, 1.0f);
  EXPECT_EQ(r.opacity.b, 1.0f);
  EXPECT_EQ(r.opacity.a, 1.0f);

  // Opacity 0 everywhere: colour 0.
  s.colour = AColor(1.0f, 1.0f, 1.0f, 1.0f);
  s.opacity = AColor(0.0f);
  // No new march is needed in between: slot 3 still holds the record, so shading can be asked for
  // again. This is the third recorded call, and the stochastic march below is the fourth.
  s.shadePoint(r, illum, 0.0f, false);
  EXPECT_EQ(r.emission.r, 0.0f);
  EXPECT_EQ(r.emission.g, 0.0f);

  // Non-fog modes run the re-march through the table; stochastic shading goes there too.
  s.marchRayStochastic(r, illum, 0.5f, true);
  EXPECT_FALSE(s.seenOut);
  EXPECT_EQ(s.calls, 4);
}

// With an index that has no slot, the march still returns normally and shadePoint works on the
// caller's record as it is, so the changed origin stays. The division still takes place: 2 / 2 = 1
// in green.
TEST(ParticleShaderLumo, ThreadIndicesOutsideTheSlotsShadeAsTheyStand) {
  ptbind::LogFile log;
  Recorder s;
  addSpheres(s, false);
  for (int t : {256, -1, 1000000}) {
    vstest::TestIlluminator illum;
    illum.threadIndex = t;
    RayMarchContext r = makeRecord(s, Vector(1, 2, 3), Vector(0, 0, 1), 0.5f, 4, kShading | kDeferred);
    EXPECT_EQ(s.marchRay(r, illum, 0.0f, true, nullptr), 0);
    r.origin.x = 99.0f;
    s.colour = AColor(1.0f, 2.0f, 3.0f, 4.0f);
    s.opacity = AColor(2.0f);
    s.shadePoint(r, illum, 0.0f, false);
    EXPECT_EQ(r.origin.x, 99.0f);  // nothing restored
    EXPECT_FLOAT_EQ(r.emission.g, 1.0f);
    EXPECT_EQ(r.flags & kReMarch, 0u);
  }
  // Three bad indices, each used for a march and a shading, leave a single error line, so the
  // message does not repeat for every ray.
  EXPECT_EQ(log.count("[ERROR] ParticleShaderLumo: render thread index"), 1) << log.text();
}

TEST(ParticleShaderLumo, DiffuseColourFromTheColourMap) {
  Shader s;
  s.renderParams.diffuseColor = Color(0.25f, 0.5f, 0.75f);
  // The texture returns its base plus twice the coordinates it is given, which makes the lookup
  // position readable from the result.
  s.setTexture(2, Shader::vector(Vector(0.1f, 0.2f, 0.3f), 2.0f));
  VolumeSample sample{};
  sample.texCoords = Vector(1, 2, 3);
  sample.gridPos = Vector(9, 9, 9);
  Color core, got;
  s.VolumeShader::getDiffuseColor(core, sample);
  s.getDiffuseColor(got, sample);
  EXPECT_EQ(got.r, core.r);
  EXPECT_EQ(got.b, core.b);
  EXPECT_EQ(s.calls(2), 0);
  // Both bases have a member called flags, so the qualifier is needed to choose one. Until this
  // bit is set the core colour is returned and the texture is not evaluated.
  s.ParticleShaderCommon::flags = 0x80;
  s.getDiffuseColor(got, sample);
  // 0.1 + 2 * 1 = 2.1 shows that texCoords was used; gridPos would give 18.1. The map also
  // replaces the diffuse colour, since multiplying by 0.25 would give 0.525.
  EXPECT_FLOAT_EQ(got.r, 2.1f);
  EXPECT_FLOAT_EQ(got.g, 4.2f);
  EXPECT_FLOAT_EQ(got.b, 6.3f);
  EXPECT_EQ(s.calls(2), 1);
}

// The answer is true only if the flag is set and the asked shader is the linked one. A null
// question against a null link is false, though the pointers are equal.
TEST(ParticleShaderLumo, LinkedShaderIsTheLiquidWithTheFlag) {
  Shader s, liquid, other;
  struct Case {
    VolumeShader* linked;
    bool flag;
    const VolumeShader* asked;
    bool answer;
  } cases[] = {
      {&liquid, true, &liquid, true},  {&liquid, false, &liquid, false},
      {&liquid, true, &other, false},  {nullptr, true, nullptr, false},
      {nullptr, true, &liquid, false},
  };
  for (const Case& c : cases) {
    s.liquidShader = c.linked;
    if (c.flag) s.VolumeShader::flags |= VolumeFlag::kLinkedShader;
    else s.VolumeShader::flags &= ~uint32_t(VolumeFlag::kLinkedShader);
    EXPECT_EQ(s.isLinkedShader(c.asked), c.answer);
  }
  // Locals are destroyed in reverse order, so liquid goes before s; the link is cleared so that s
  // does not hold a dangling pointer in its destructor.
  s.liquidShader = nullptr;
}

TEST(ParticleShaderLumo, UpdateBoundsFollowsTheLiquidsNode) {
  Shader s;
  vstest::TestVolumeShaderT<VolumeShaderLumo> liquid;
  liquid.shadeInst.setTransforms(transformOf(2), transformOf(3));
  s.gridBox = LumoUtils::Box(Vector(-1, -2, -3), Vector(4, 5, 6));
  // Starts from a transform that is not the identity, so the reset made by updateBounds without a
  // liquid can be seen; the world box then equals the grid box.
  s.shadeInst.setTransforms(transformOf(5), transformOf(5));
  s.updateBounds();
  EXPECT_EQ(s.worldBBox.pmin.y, -2.0f);
  EXPECT_EQ(s.worldBBox.pmax.z, 6.0f);
  EXPECT_EQ(s.shadeInst.objToWorldOpen.offs.x, 0.0f);
  EXPECT_EQ(s.shadeInst.worldToObjClose.m.f[0].x, 1.0f);
  s.liquidShader = &liquid;
  s.updateBounds();
  EXPECT_TRUE(sameBytes(&s.shadeInst.objToWorldOpen, &liquid.shadeInst.objToWorldOpen, sizeof(Transform)));
  EXPECT_TRUE(sameBytes(&s.shadeInst.worldToObjOpen, &liquid.shadeInst.worldToObjOpen, sizeof(Transform)));
  EXPECT_TRUE(sameBytes(&s.shadeInst.objToWorldClose, &liquid.shadeInst.objToWorldClose, sizeof(Transform)));
  EXPECT_TRUE(sameBytes(&s.shadeInst.worldToObjClose, &liquid.shadeInst.worldToObjClose, sizeof(Transform)));
  // The offset 2 * 3 = 6 comes from the closing transform; the opening one would give 4.
  EXPECT_EQ(s.shadeInst.objToWorldClose.offs.y, 6.0f);
  s.liquidShader = nullptr;
}

// Two references are taken and one is handed to the shader. The first release drops the count to 1
// and clears the pointer, so the second release and the destructor have no frame left to give
// back.
TEST(ParticleShaderLumo, ReleaseTwiceLogsTwiceAndFreesOnce) {
  ptbind::LogFile log;
  const int before = getFrameRegistry()->count;
  SolvaneFrameData* frame = new SolvaneFrameData;
  ASSERT_EQ(acquireFrame(frame, true), frame);
  ASSERT_EQ(acquireFrame(frame, false), frame);  // the test's own reference
  {
    Shader s;
    addSpheres(s, true);
    s.points.appendItem(PointPRT{Vector(0, 0, 0), 1});
    s.ages.appendItem(1.0f);
    s.negDisplacements.appendItem(Vector(0, 0, 1));
    s.liquidFrame = frame;  // one reference handed over
    s.liquidShader = &s;
    // Printed as the second number of the steps pair in the log, after the 0 of slot 0.
    s.marchSteps[1] = 4;
    s.releaseParticles();
    EXPECT_EQ(frame->refCount, 1);
    EXPECT_EQ(s.liquidFrame, nullptr);
    EXPECT_EQ(s.liquidShader, nullptr);
    EXPECT_EQ(s.spheres.count + s.points.count + s.ages.count + s.velocities.count, 0);
    EXPECT_EQ(s.spheres.items, nullptr);
    EXPECT_EQ(s.negDisplacements.items, nullptr);
    // The tree is emptied along with the arrays, so it keeps no entries for spheres that are gone.
    EXPECT_EQ(s.sphereTree.root.count, 0);
    EXPECT_EQ(s.sphereTree.flags.load(), 0);
    s.releaseParticles();
    EXPECT_EQ(frame->refCount, 1);
  }  // the destructor releases once more: a third line
  // The counters stay as they are until the next tree build.
  EXPECT_EQ(log.count("# Particle Shader "), 3) << log.text();
  EXPECT_EQ(log.count(" stats (shadow/direct):\n steps:0/4 collected prt:0/0 cycles:0/0\n"), 3)
      << log.text();
  // Gives up the test's own reference, the last one, which takes the frame out of the registry.
  releaseFrame(frame);
  EXPECT_EQ(getFrameRegistry()->count, before);
}

TEST(ParticleShaderLumo, HandedOverLiquidFrameLeavesTheRegistry) {
  const int before = getFrameRegistry()->count;
  {
    Shader s;
    SolvaneFrameData* frame = new SolvaneFrameData;
    ASSERT_EQ(acquireFrame(frame, true), frame);
    // The shader now owns the only reference, so there is no releaseFrame here: the destructor at
    // the end of the block must drop it.
    s.liquidFrame = frame;
    EXPECT_EQ(getFrameRegistry()->count, before + 1);
  }
  EXPECT_EQ(getFrameRegistry()->count, before);
}
