// Fire-light samplers at a shade point: the candidates gathered with their pack culls, weights
// and running totals; the pick; one shadowed sample on the half-radius sphere; the loop over
// every light against the mean of many samples.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <lumo/LumoCore.h>

#include "FireLightSamplerHelpers.h"
#include "lumo/FireLightsPointSampler.h"

namespace {

using namespace fltest;
using Sampler = FireLightsLumo::PointSampler;

int volumeObject = 0;  // stands for a volume the point lies in

// The sampler keeps its own copy of decay, taken here, so a test that changes fl.decay must do so
// before it places the sampler. The light is held by pointer and has to outlive it.
void place(Sampler& s, FireLightsLumo& fl, Vector p) {
  s.owner = &fl;
  s.position = p;
  s.decay = fl.decay;
}

// Only the address counts. The int is no primitive, so nothing may read through this pointer; it
// just gives the context a current object, which makes the point a volume point.
void inVolume(LightContext& c) { c.currentObject = reinterpret_cast<LumoUtils::GenericPrimitive*>(&volumeObject); }

// A cluster of lights around centre, one pack.
void cluster(FireLightsLumo& fl, Vector centre, int n, float spread, float intensity) {
  for (int i = 0; i < n; ++i) {
    // Lights step 0.7 rad around a circle while z runs through five layers from -spread to
    // +spread. With spread 2, lights 0 to 4 lie at z offsets -2, -1, 0, 1 and 2. The colour's mean
    // is intensity x 1.75 / 3.
    const float a = float(i) * 0.7f;
    addLight(fl, {intensity, intensity * 0.5f, intensity * 0.25f},
             centre + Vector(spread * std::cos(a), spread * std::sin(a), spread * float(i % 5 - 2) / 2.0f), 0.2f);
  }
}

// Both points face the same impossible cutoff, so the position alone decides. The inside point
// keeps all 20 lights, while the one at x = 10, well beyond the cluster's reach of 2, loses the
// pack as a whole and its total stays exactly 0.
TEST(FireLightGather, APointInsideAPackBoxNeverCullsIt) {
  TestFireLights fl;
  cluster(fl, {0, 0, 0}, 20, 2.0f, 1.0f);
  build(fl);
  fl.cutoff = 1e6f;  // every corner and the pack's brightness fail the cutoff
  LightContext c;
  inVolume(c);
  Sampler inside;
  place(inside, fl, {0.1f, 0.1f, 0.0f});
  inside.gatherLights(c);
  EXPECT_EQ(inside.candidates.count, 20);
  Sampler outside;
  place(outside, fl, {10, 0, 0});
  outside.gatherLights(c);
  EXPECT_EQ(outside.candidates.count, 0);
  EXPECT_EQ(outside.total, 0.0);
}

// At distance 1000 a radius of 0.2 gives a squared falloff of about 0.04 / 1000000 = 4e-8, far
// under the cutoff of 0.01. With decay 0 the falloff is 1 at that same distance, so each weight is
// just otherMult, 1.5. The decay is changed between the two place calls because each sampler
// copies it there.
TEST(FireLightGather, DecayZeroCullsNothingByDistanceAndGivesFalloffOne) {
  TestFireLights fl;
  cluster(fl, {0, 0, 1000}, 10, 1.0f, 1.0f);
  build(fl);
  fl.cutoff = 0.01f;
  fl.otherMult = 1.5f;
  LightContext c;
  inVolume(c);
  fl.decay = 2;
  Sampler far2;
  place(far2, fl, {0, 0, 0});
  far2.gatherLights(c);
  EXPECT_EQ(far2.candidates.count, 0);  // too weak at every corner
  fl.decay = 0;
  Sampler far0;
  place(far0, fl, {0, 0, 0});
  far0.gatherLights(c);
  ASSERT_EQ(far0.candidates.count, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(far0.candidates.items[i].weight, 1.5f);
}

// The cutoff of 0 takes brightness out of the question, leaving the side of the surface as the
// only reason to cull. The lights lie around z = -5 under a normal of +z. The volume context
// carries the same normals, which shows that it is the current object, not an unset normal, that
// turns the test off.
TEST(FireLightGather, CornersBehindTheSurfaceCullForSurfacePointsOnly) {
  TestFireLights fl;
  cluster(fl, {0, 0, -5}, 10, 1.0f, 1.0f);
  build(fl);
  fl.cutoff = 0.0f;
  LightContext surface;
  surface.geometricNormal = surface.normal = Vector(0, 0, 1);
  Sampler s;
  place(s, fl, {0, 0, 0});
  s.gatherLights(surface);
  EXPECT_EQ(s.candidates.count, 0);
  LightContext volume;
  volume.geometricNormal = volume.normal = Vector(0, 0, 1);
  inVolume(volume);
  Sampler v;
  place(v, fl, {0, 0, 0});
  v.gatherLights(volume);
  EXPECT_EQ(v.candidates.count, 10);
}

TEST(FireLightGather, ABrightnessBelowTheScaledCutoffCullsThePack) {
  TestFireLights fl;
  cluster(fl, {0, 0, 5}, 10, 1.0f, 1.0f);  // mean intensity 0.5833
  build(fl);
  fl.decay = 0;
  fl.cutoff = 1.0f;
  LumoUtils::SequenceData seq;
  LightContext c;
  inVolume(c);
  c.sequence = &seq;
  for (const auto& k : {std::pair<float, int>{1.0f, 0}, {1.6f, 0}, {1.8f, 10}}) {
    seq.cutoffScale = k.first;  // h = 1 / (J x 0.5833): culls while J < 1.714
    Sampler s;
  place(s, fl, {0, 0, 0});
    s.gatherLights(c);
    EXPECT_EQ(s.candidates.count, k.second) << k.first;
  }
}

// The candidates of a volume point against the formulas, in pack order.
TEST(FireLightGather, WeightsEstimatesAndCumulativesFollowTheFormulas) {
  for (int decay : {0, 1, 2}) {
    TestFireLights fl;
    std::mt19937 rng(7 + decay);
    std::uniform_real_distribution<float> pos(-3.0f, 3.0f), col(0.0f, 2.0f), rad(0.05f, 1.5f);
    // The z offset puts every light in [1, 7) while the point is at z = 0, so the distance is at
    // least 1 and the divisions below need no zero case. Radii up to 1.5 can still exceed the
    // distance, which exercises the clamp of the falloff to 1.
    for (int i = 0; i < 250; ++i)
      addLight(fl, {col(rng), col(rng), col(rng)}, {pos(rng), pos(rng), pos(rng) + 4.0f}, rad(rng));
    build(fl);
    ASSERT_GT(fl.packs.count, 1);
    fl.cutoff = 0.0f;
    fl.decay = decay;
    fl.selfMult = 3.0f;
    fl.otherMult = 0.5f;
    int self = 0;
    // The light's identity and the context's current object are the same address, so selfMult (3)
    // must be used and not otherMult (0.5). The two differ so that a mix-up shows in every weight.
    fl.self = &self;
    LightContext c;
    c.currentObject = reinterpret_cast<LumoUtils::GenericPrimitive*>(&self);  // the fire's own volume
    const Vector p(0.5f, -0.25f, 0.0f);
    Sampler s;
  place(s, fl, p);
    s.gatherLights(c);
    ASSERT_EQ(s.candidates.count, 250);
    double total = 0.0;
    int next = 0;
    // Pack ranges include their last index. With a cutoff of 0 no light is dropped, so next
    // advances by one per light and candidate and light stay in step over all the packs.
    for (int k = 0; k < fl.packs.count; ++k) {
      for (int i = fl.packs.items[k].first; i <= fl.packs.items[k].last; ++i, ++next) {
        const FireLightProps& l = fl.lights.items[i];
        const LightCandidate& cand = s.candidates.items[next];
        ASSERT_EQ(cand.light, &l);
        const float tx = l.position.x - p.x, ty = l.position.y - p.y, tz = l.position.z - p.z;
        const float d2 = tx * tx + ty * ty + tz * tz;
        const float d = std::sqrt(d2);
        // For radius 0.5 at distance 2, decay 2 gives 0.25 / 4 = 0.0625 and decay 1 gives 0.25.
        // Within its own radius a light counts as 1, so a weight cannot exceed the multiplier.
        float falloff = 1.0f;
        if (decay == 2) falloff = std::fmin(l.radius * l.radius / d2, 1.0f);
        if (decay == 1) falloff = std::fmin(l.radius / d, 1.0f);
        const float weight = falloff * 3.0f;
        const float estimate = (l.colour.g + l.colour.r + l.colour.b) * 0.33333334f * weight;
        EXPECT_FLOAT_EQ(cand.direction[0], tx / d);
        EXPECT_FLOAT_EQ(cand.direction[2], tz / d);
        EXPECT_FLOAT_EQ(cand.distance, d);
        EXPECT_FLOAT_EQ(cand.weight, weight);
        EXPECT_FLOAT_EQ(cand.estimate, estimate);
        // The running sum is kept in double and only the stored cumulative is rounded to float.
        // Summing in float would let rounding errors build up over 250 lights.
        total += estimate;
        EXPECT_FLOAT_EQ(cand.cumulative, float(total));
      }
    }
    EXPECT_NEAR(s.total, total, 1e-9 * total);
  }
}

// Dividing the offset by its length would be 0 / 0 here, so the direction needs a fixed fallback.
// The falloff would divide by zero too; the expected weight of 1 is its clamped value.
TEST(FireLightGather, AVolumePointOnALightCentreGetsDirectionUpAndDistanceZero) {
  TestFireLights fl;
  addLight(fl, {1, 1, 1}, {1, 2, 3}, 0.5f);
  build(fl);
  LightContext c;
  inVolume(c);
  Sampler s;
  place(s, fl, {1, 2, 3});
  s.gatherLights(c);
  ASSERT_EQ(s.candidates.count, 1);
  const LightCandidate& cand = s.candidates.items[0];
  EXPECT_EQ(cand.direction[0], 0.0f);
  EXPECT_EQ(cand.direction[1], 0.0f);
  EXPECT_EQ(cand.direction[2], 1.0f);
  EXPECT_EQ(cand.distance, 0.0f);
  EXPECT_EQ(cand.weight, 1.0f);
}

TEST(FireLightGather, ACandidateListThatCannotGrowLeavesNoCandidates) {
  TestFireLights fl;
  cluster(fl, {0, 0, 3}, 30, 1.0f, 1.0f);
  build(fl);
  fl.cutoff = 0.0f;
  LightContext c;
  inVolume(c);
  Sampler s;
  place(s, fl, {0, 0, 0});
  // The next allocation fails, which is the one for the candidate list. The hooks are reset before
  // the second gather, which shows that the same sampler recovers and that no partial list or
  // total was left behind.
  lumostub::failNthAllocation(1);
  s.gatherLights(c);
  lumostub::resetAllocationHooks();
  EXPECT_EQ(s.candidates.count, 0);
  EXPECT_EQ(s.total, 0.0);
  EXPECT_EQ(s.pickCandidate(0.5f), nullptr);
  s.gatherLights(c);
  EXPECT_EQ(s.candidates.count, 30);
  EXPECT_EQ(s.candidates.capacity, 30);  // exactly the number of lights
}

// Builds the table that pickCandidate searches, without any light: the total in double, each
// cumulative its float rounding. Estimates 0.2, 0 and 0.3 give cumulatives 0.2, 0.2 and 0.5. The
// cleared candidates have no light, so they serve for picking only.
void setCandidates(Sampler& s, const std::vector<float>& estimates) {
  ASSERT_TRUE(s.candidates.setCount(int(estimates.size())));
  s.total = 0.0;
  for (size_t i = 0; i < estimates.size(); ++i) {
    s.total += estimates[i];
    s.candidates.items[i] = LightCandidate{};
    s.candidates.items[i].estimate = estimates[i];
    s.candidates.items[i].cumulative = float(s.total);
  }
}

TEST(FireLightPick, OneCandidateIsAlwaysPickedAndAZeroTotalPicksNone) {
  Sampler s;
  EXPECT_EQ(s.pickCandidate(0.5f), nullptr);
  setCandidates(s, {0.3f});
  for (float u : {0.0f, 0.3f, 0.999f, 1.0f}) EXPECT_EQ(s.pickCandidate(u), s.candidates.items) << u;
  setCandidates(s, {0.0f, 0.0f, 0.0f});
  EXPECT_EQ(s.pickCandidate(0.5f), nullptr);
  setCandidates(s, {0.0f, 4e-11f, 4e-11f});
  EXPECT_EQ(s.pickCandidate(0.5f), nullptr);  // total below 1e-10
}

TEST(FireLightPick, BinarySearchMatchesALinearScanOverRandomTables) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  for (int table = 0; table < 200; ++table) {
    const int n = 1 + int(rng() % 40);
    std::vector<float> est(static_cast<size_t>(n));
    // A zero estimate repeats the cumulative before it, and the first of equal entries must win so
    // that a light without weight is not picked. With cumulatives 0.2, 0.2 and 0.5, u = 0.5 gives
    // x = 0.25 and index 2.
    for (float& e : est) e = (rng() % 4 == 0) ? 0.0f : uni(rng);  // zero estimates make ties
    // Keeps the first estimate above zero, so that u = 0 lands on a light with weight and the
    // total stays clear of the limit below which nothing is picked.
    est[0] += 1e-3f;
    Sampler s;
    setCandidates(s, est);
    for (int k = 0; k < 50; ++k) {
      const float u = k == 0 ? 0.0f : k == 1 ? 1.0f : uni(rng);
      // Scaled in double and then rounded, as the cumulatives are, so that u = 1 meets the last
      // cumulative exactly instead of missing it by a rounding step.
      const float x = float(double(u) * s.total);
      int expect = n - 1;
      for (int i = 0; i < n; ++i)
        if (x <= s.candidates.items[i].cumulative) {
          expect = i;
          break;
        }
      EXPECT_EQ(s.pickCandidate(u) - s.candidates.items, expect) << table << " " << u;
    }
  }
}

using Shadow = FireLightsLumo::PointShadowSampler;

// One light, one shade point and the shadow child that its samples trace through. The members
// point at each other, so an instance must not be copied or moved. The light is declared before
// the sampler and is therefore destroyed after it.
struct OneSample {
  TestFireLights fl;
  Shadow s;
  LightContext c;
  LightContext* shadow = nullptr;
  TwoPartBRDF brdf;
  FixedValues values;
  LumoUtils::SequenceData seq;
  Occluders occluders;

  OneSample(Vector light, float radius, LumoUtils::Color colour = {1.0f, 0.5f, 0.25f}) {
    addLight(fl, colour, light, radius);
    build(fl);
    seq.lightSampler = &values;
    c.sequence = &seq;
    c.rayServer = &occluders;
    c.normal = c.geometricNormal = Vector(0, 0, 1);
    s.owner = &fl;
    s.brdf = &brdf;
    s.decay = fl.decay;
    // Spawned last because spawn copies the ray server and sequence into the child at that moment.
    // A child made before they were set would have no occluders to trace against.
    shadow = static_cast<LightContext*>(c.spawn(1, Color3f(1.0f), 8, c.normal, -1));
  }
  // Gathers again on each call, so a test can change the light, the normal or the scripted values
  // between runs.
  Color3f run(float u) {
    s.gatherLights(c);
    return s.sample(u, c, *shadow);
  }
};

// With radius 0 the sampled point is the centre, which is the shade point itself, so there is no
// length to normalise by. The direction falls back to +z and the shadow ray has length 0.
TEST(FireLightSample, ACentreOnTheShadePointWithZeroRadiusTakesDirectionUp) {
  OneSample t({0, 0, 0}, 0.0f);
  inVolume(t.c);
  t.run(0.5f);
  ASSERT_EQ(t.brdf.calls.size(), 1u);
  EXPECT_EQ(t.brdf.calls[0].direction.x, 0.0f);
  EXPECT_EQ(t.brdf.calls[0].direction.y, 0.0f);
  EXPECT_EQ(t.brdf.calls[0].direction.z, 1.0f);
  EXPECT_EQ(t.shadow->tMax, 0.0f);
}

TEST(FireLightSample, SplitAddsToDiffuseAndSpecularApartElseDiffuseOnly) {
  for (int split : {1, 0}) {
    OneSample t({0, 0, 5}, 2.0f);
    t.values.dim1 = 0.0f;  // the top of the half-radius sphere: L straight up
    t.s.split = uint8_t(split);
    const Color3f r = t.run(0.5f);
    // One candidate: c = colour x weight (total / estimate = 1 / weight), weight = 4 / 25.
    const float w = 4.0f / 25.0f;
    // With w = 0.16 and n . L = 1, the diffuse part is 0.08 and the specular part 0.04. Both modes
    // return 0.12; split only decides whether the BRDF is asked twice, with flags 1 and 2, or once
    // with both bits set.
    if (split) {
      ASSERT_EQ(t.brdf.calls.size(), 2u);
      EXPECT_EQ(t.brdf.calls[0].flags, 1);
      EXPECT_EQ(t.brdf.calls[1].flags, 2);
      EXPECT_FLOAT_EQ(t.s.diffuse.r, w * 0.5f);
      // The test BRDF zeroes the colours handed to it, so a second call given the same variables
      // would yield black. A specular sum above zero shows that the second call got fresh values.
      EXPECT_FLOAT_EQ(t.s.specular.r, w * 0.25f);
      EXPECT_FLOAT_EQ(r.r, w * 0.75f);
    } else {
      ASSERT_EQ(t.brdf.calls.size(), 1u);
      EXPECT_EQ(t.brdf.calls[0].flags, 3);
      EXPECT_FLOAT_EQ(t.s.diffuse.r, w * 0.75f);
      EXPECT_EQ(t.s.specular.r, 0.0f);
      EXPECT_FLOAT_EQ(r.r, w * 0.75f);
    }
    EXPECT_FLOAT_EQ(t.brdf.calls[0].unshadowed.g, 0.5f * w);
    EXPECT_EQ(t.brdf.calls[0].distance, 1e18f);
  }
}

TEST(FireLightSample, RawIsScaledByTheCosineAndShadowedByOccluders) {
  OneSample t({0, 0, 5}, 2.0f);
  t.values.dim1 = 0.0f;
  const float a = 0.6f;
  t.c.normal = Vector(0, std::sin(a), std::cos(a));
  // The sphere sits on the vertical ray and lets a quarter through, so raw red is 0.16 x 0.25 x
  // cos(0.6), about 0.033. The tilted normal makes the cosine visible in the result.
  t.occluders.spheres.push_back({{0, 0, 2}, 0.5f, 0.75f});
  t.run(0.5f);
  const float w = 4.0f / 25.0f;
  EXPECT_NEAR(t.s.raw.r, w * 0.25f * std::cos(a), 1e-6f);
  EXPECT_NEAR(t.s.raw.b, 0.25f * w * 0.25f * std::cos(a), 1e-6f);
  EXPECT_EQ(t.occluders.traces, 1);
  // The shadow ray: from the point up to the sampled point, the light colour x otherMult.
  EXPECT_FLOAT_EQ(t.shadow->tMax, 6.0f);
  EXPECT_EQ(t.shadow->tMin, 0.0f);
  EXPECT_FLOAT_EQ(t.shadow->unitDirection.z, 1.0f);
  EXPECT_FLOAT_EQ(t.shadow->color.g, 0.5f);
}

TEST(FireLightSample, APresetSecondValueReplacesTheSamplers) {
  OneSample t({0, 0, 5}, 2.0f);
  t.values.dim1 = 1.0f;  // the bottom of the sphere: E = (0, 0, 4)
  t.run(0.5f);
  EXPECT_FLOAT_EQ(t.shadow->tMax, 4.0f);
  // Zero has to count as a preset value and not as unset: the ray length changes from 4 to 6
  // although the scripted sampler still returns 1.
  t.s.presetSecond = 0.0f;  // the top: E = (0, 0, 6)
  t.run(0.5f);
  EXPECT_FLOAT_EQ(t.shadow->tMax, 6.0f);
}

TEST(FireLightSample, ShadowsOffTraceNothing) {
  OneSample t({0, 0, 5}, 2.0f);
  LumoUtils::LumoCore core;
  core.settings.shadows = false;
  // The core is set on the shade context after the child was spawned, so the child still holds the
  // earlier pointer. The opaque sphere on the ray would leave the result black if it were traced.
  t.c.core = &core;
  t.occluders.spheres.push_back({{0, 0, 2}, 1.0f, 1.0f});
  const Color3f r = t.run(0.5f);
  EXPECT_EQ(t.occluders.traces, 0);
  EXPECT_GT(r.r, 0.0f);
}

TEST(FireLightSample, AZeroEstimateGivesBlack) {
  OneSample t({0, 0, 5}, 2.0f, {0, 0, 0});
  t.fl.cutoff = 0.0f;
  t.s.gatherLights(t.c);
  ASSERT_EQ(t.s.candidates.count, 1);
  t.s.total = 1.0;  // a pick that lands on the black light
  t.s.candidates.items[0].cumulative = 1.0f;
  const Color3f r = t.s.sample(0.0f, t.c, *t.shadow);
  EXPECT_EQ(r.r, 0.0f);
  EXPECT_TRUE(t.brdf.calls.empty());
}

TEST(FireLightSample, ScaleScalesTheBRDFAndTheAccumulators) {
  Shadow s;
  TwoPartBRDF brdf;
  s.brdf = &brdf;
  s.raw = Color3f(1, 2, 3, 0);
  s.diffuse = Color3f(4, 5, 6, 0);
  s.specular = Color3f(7, 8, 9, 0);
  s.scale(0.5f);
  EXPECT_EQ(brdf.scales, std::vector<float>{0.5f});
  EXPECT_EQ(s.raw.b, 1.5f);
  EXPECT_EQ(s.diffuse.r, 2.0f);
  EXPECT_EQ(s.specular.g, 4.0f);
}

// Small lights far from a surface point: the loop over every light and the mean of stratified
// samples estimate the same light, with and without an occluder.
TEST(FireLightEvalLights, MatchesTheMeanOfManySamples) {
  // Unoccluded red result for each split mode. The open pass runs first and fills both entries
  // before the occluded pass reads them.
  float open[2] = {0, 0};
  for (bool occluded : {false, true}) {
    TestFireLights fl;
    // The same seed in both passes gives the same 40 lights, so the occluder is the only
    // difference between them.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-2.0f, 2.0f), col(0.1f, 1.0f);
    for (int i = 0; i < 40; ++i)
      addLight(fl, {col(rng), col(rng), col(rng)}, {pos(rng), pos(rng), 6.0f + pos(rng)}, 0.01f);
    build(fl);
    fl.cutoff = 1e-9f;
    fl.decay = 0;
    for (int split : {0, 1}) {
      FixedValues values;
      LumoUtils::SequenceData seq;
      seq.lightSampler = &values;
      Occluders occ;
      if (occluded) occ.spheres.push_back({{1.0f, 0.0f, 3.0f}, 1.0f, 0.6f});
      LightContext c;
      c.sequence = &seq;
      c.rayServer = &occ;
      c.normal = c.geometricNormal = normalize(Vector(0.2f, 0.1f, 1.0f));
      TwoPartBRDF brdf;
      Shadow loop;
      loop.owner = &fl;
      loop.brdf = &brdf;
      loop.decay = 0;
      loop.split = uint8_t(split);
      LumoUtils::LumoContext* sc = c.spawn(1, Color3f(1.0f), 8, c.normal, -1);
      const Color3f exact = loop.evalLights(c, *sc);

      Shadow sampled;
      sampled.owner = &fl;
      sampled.brdf = &brdf;
      sampled.decay = 0;
      sampled.split = uint8_t(split);
      sampled.gatherLights(c);
      ASSERT_EQ(sampled.candidates.count, 40);
      const int n = 20000;
      Color3f sum(0.0f);
      for (int i = 0; i < n; ++i) {
        // Both multipliers are primes that do not divide n = 20000, so each dimension visits every
        // multiple of 1 / n once, in a different order. The products are int: 19999 x 104729 is
        // about 2.09e9, just under the limit, so a larger n soon needs a wider type.
        values.dim1 = float((i * 7919) % n) / float(n);
        values.dim2 = float((i * 104729) % n) / float(n);
        sum += sampled.sample((float(i) + 0.5f) / float(n), c, *sc);
      }
      // The accumulators hold sums over all the samples, so they are divided by n once, after the
      // loop, before they can be compared with those of evalLights. The returned colours are
      // averaged separately in mean.
      sampled.scale(1.0f / float(n));
      const Color3f mean = sum * (1.0f / float(n));
      EXPECT_NEAR(mean.r, exact.r, 0.01f * exact.r) << occluded << split;
      EXPECT_NEAR(mean.b, exact.b, 0.01f * exact.b) << occluded << split;
      EXPECT_NEAR(sampled.raw.g, loop.raw.g, 0.01f * loop.raw.g) << occluded << split;
      // Without split both specular sums are 0, and a purely relative tolerance would then be 0 as
      // well; the constant keeps it positive.
      EXPECT_NEAR(sampled.specular.r, loop.specular.r, 0.01f * loop.specular.r + 1e-7f);
      if (!occluded) open[split] = exact.r;
      if (occluded) {
        EXPECT_LT(exact.r, 0.95f * open[split]);  // the occluder took some light
      }
    }
  }
}

}  // namespace
