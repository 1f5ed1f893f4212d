// The white BRDFs and their per-thread pools: blocks of ten, last in first out, the counts, the
// loan's colour and scattering, the light-sample response, the scattered direction, the other
// slots, and an out-of-range thread index.
#include <gtest/gtest.h>

#include <cmath>
#include <lumo/ExceptionMsg.h>
#include <lumo/LumoCore.h>
#include <lumo/lumalloc.h>
#include <vector>

#include "BindingHelpers.h"
#include "VolumeRenderBegin.h"
#include "lumo/MyWhiteBRDF.h"
#include "lumo/ThreadBuffer.h"

using LumoUtils::Vector;
using LumoUtils::simd::Color3f;
using bindtest::StubContext;
using bindtest::TestLumoShader;

namespace {
using Element = LumoUtils::PoolElement<VolumeShaderLumo::MyWhiteBRDF2>;
// One pool block is a header followed by ten elements, so bytesAllocated should grow by exactly
// this much for each block.
const int64_t kBlockBytes = 10 * int64_t(sizeof(Element)) + int64_t(sizeof(VolumeShaderLumo::ThreadBuffer::PoolBlock));

// Compares red, green and blue within gtest's float tolerance. Alpha is not compared, so a test
// that cares about it must check it separately.
void expectColour(const Color3f& c, float r, float g, float b, const char* what) {
  EXPECT_FLOAT_EQ(c.r, r) << what;
  EXPECT_FLOAT_EQ(c.g, g) << what;
  EXPECT_FLOAT_EQ(c.b, b) << what;
}

// A context that spawns one child for the scattered-direction slot.
struct SpawningContext : StubContext {
  StubContext child;
  // Hands out the same member on each call, so a second spawn overwrites the first and the
  // returned pointer lives only as long as this context. The integer arguments and the colour are
  // ignored.
  LumoContext* spawn(int, const Color3f&, uint64_t flags, const Vector& d, int) override {
    child.parent = this;
    child.rayFlags = flags;
    child.rayDirection = d;
    return &child;
  }
};
}  // namespace

TEST(WhiteBRDFPool, BlocksOfTenLastInFirstOutAndCounts) {
  // Counted before the inner scope opens, so that the shader and core are already destroyed when
  // the count is compared at the end.
  const int64_t live = lumostub::liveBlocks();
  {
    TestLumoShader sh;
    LumoUtils::LumoCore core;
    // Two threads make index 1 valid and leave buffer 0 untouched, which shows later that loans
    // are counted per thread.
    ASSERT_TRUE(host::beginVolumeRender(sh, &core, 2));
    StubContext ctx(1);
    VolumeShaderLumo::ThreadBuffer& tb = sh.threadBuffers[1];
    std::vector<LumoUtils::BSDFSampler*> taken;
    for (int i = 0; i < 10; ++i) taken.push_back(sh.newBSDF(ctx));
    EXPECT_EQ(tb.pool.bytesAllocated, kBlockBytes);
    EXPECT_EQ(tb.pool.firstBlock, tb.pool.currentBlock);
    taken.push_back(sh.newBSDF(ctx));  // the eleventh: a second block after the first
    EXPECT_EQ(tb.pool.bytesAllocated, 2 * kBlockBytes);
    EXPECT_EQ(tb.pool.firstBlock->next, tb.pool.currentBlock);
    EXPECT_EQ(tb.pool.currentBlock->previous, tb.pool.firstBlock);
    EXPECT_EQ(tb.pool.taken, 11);
    EXPECT_EQ(tb.inUse, 11);
    for (auto* b : taken) ASSERT_NE(b, nullptr);

    // Returned elements go on a free list whose last entry is lent first: 3 then 7 go back, so 7
    // then 3 come out. inUse drops to 9 and climbs back to 11, while pool.taken stays at 11
    // because no new element is drawn from a block.
    sh.deleteBSDF(ctx, taken[3]);
    sh.deleteBSDF(ctx, taken[7]);
    EXPECT_EQ(tb.inUse, 9);
    EXPECT_EQ(sh.newBSDF(ctx), taken[7]);
    EXPECT_EQ(sh.newBSDF(ctx), taken[3]);
    EXPECT_EQ(tb.inUse, 11);
    EXPECT_EQ(tb.pool.taken, 11);
    sh.deleteBSDF(ctx, nullptr);
    EXPECT_EQ(tb.inUse, 11);
    EXPECT_EQ(sh.threadBuffers[0].inUse, 0);

    // Eleven loans are still out here. The buffers go with them, so neither tb nor the pointers in
    // taken may be used after this call.
    sh.resetThreadBuffers();
    EXPECT_EQ(sh.threadBuffers, nullptr);
    EXPECT_EQ(sh.newBSDF(ctx), nullptr);  // no buffers
    host::endVolumeRender(sh);
  }
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

TEST(WhiteBRDFPool, LoansTakeTheContextsColourAndTheShadersScattering) {
  TestLumoShader sh;
  LumoUtils::LumoCore core;
  ASSERT_TRUE(host::beginVolumeRender(sh, &core, 1));
  StubContext ctx(0);
  // Alpha is set to 9 so that it differs from blue; the loan's alpha of 0.6 can then only have
  // come from the blue component.
  ctx.color = Color3f(0.2f, 0.4f, 0.6f, 9.0f);
  for (int noscatter : {0, 1, 2}) {
    sh.renderParams.noscatter = noscatter;
    auto* brdf = static_cast<VolumeShaderLumo::MyWhiteBRDF2*>(sh.newBSDF(ctx));
    ASSERT_NE(brdf, nullptr);
    EXPECT_EQ(brdf->colour.r, 0.2f);
    EXPECT_EQ(brdf->colour.b, 0.6f);
    EXPECT_EQ(brdf->colour.a, 0.6f);  // blue repeated
    EXPECT_EQ(brdf->scatter, noscatter == 0 ? 1.0f : 0.0f);
    EXPECT_EQ(brdf->frameObject, &core);
    EXPECT_EQ(brdf->getBRDF(), static_cast<LumoUtils::BRDFSampler*>(brdf));
    EXPECT_EQ(brdf->getMedium(), &core);
    // Returning the loan each round lets the pool lend the same element again, so the checks also
    // show that scatter is rewritten on each loan and not left from the previous round.
    sh.deleteBSDF(ctx, brdf);
  }
  // Thread indices outside the buffers get nothing.
  for (int bad : {-1, 1, 64}) {
    StubContext other(bad);
    EXPECT_EQ(sh.newBSDF(other), nullptr) << bad;
  }
  // Index 0 would be valid, so the null result comes from the missing thread data alone.
  StubContext noThread(0);
  noThread.threadData = nullptr;
  EXPECT_EQ(sh.newBSDF(noThread), nullptr);
  host::endVolumeRender(sh);
  sh.resetThreadBuffers();
}

TEST(WhiteBRDF, LightSampleResponse) {
  LumoUtils::LumoCore core;
  StubContext ctx;
  ctx.core = &core;
  ctx.normal = Vector(0, 0, 1);
  VolumeShaderLumo::MyWhiteBRDF brdf;
  brdf.colour = Color3f(0.5f, 1.0f, 2.0f);
  // The two scattering factors differ so that the result tells which was used: 0.8 with GI on, 0.3
  // with it off.
  brdf.scatter = 0.8f;
  brdf.scatterNoGI = 0.3f;
  GrowableTable<LightSampleRecord> records;
  brdf.samples = &records;
  // Both are unit vectors, one on each side of the surface. The expected output holds no cosine
  // term, so the direction matters only for its side and for the record.
  const Vector up(0, 0.6f, 0.8f), down(0, 0.6f, -0.8f);

  struct Row {
    bool giOn, giSample, backFace, flag20;
    int flags;
    float s;        // the scattering factor, 0 for no diffuse output
    bool recorded;  // a light sample appended
    bool zeroed;    // the colour inputs zeroed
  };
  // With d = 0.5 this is 0.25 / (0.25 + 0.25) = 0.5, so a GI sample scatters 0.8 * 0.5 = 0.4
  // instead of 0.8.
  const float d = 0.5f, gi = d * d / (d * d + 0.25f);
  // In flags, bit 1 asks for the diffuse output and bit 2 for a record. A back-facing light is
  // skipped entirely, leaving even its inputs alone, unless ray flag 0x20 is set, which makes it
  // count like a front-facing one.
  const Row rows[] = {
      {true, false, false, false, 1, 0.8f, false, true},  {false, false, false, false, 1, 0.3f, false, true},
      {true, true, false, false, 1, 0.8f * gi, false, true}, {true, false, false, false, 2, 0, true, true},
      {true, false, false, false, 3, 0.8f, true, true},   {true, false, false, false, 0, 0, false, true},
      {true, false, true, false, 3, 0, false, false},     {true, false, true, true, 3, 0.8f, true, true},
  };
  for (const Row& r : rows) {
    core.settings.giOn = r.giOn;
    ctx.giDepth = r.giSample ? 1 : 0;  // a GI sample of the renderer
    ctx.rayFlags = r.flag20 ? 0x20 : 0;
    // Only the count is reset; the table keeps its storage across rows and it is freed once after
    // the loop.
    records.count = 0;
    brdf.shadowSum = Color3f(0.0f);
    // Built anew for each row because eval takes them by reference and zeroes them.
    Color3f shadowed(1, 2, 3), unshadowed(2, 4, 6);
    const Color3f out = brdf.eval(ctx, r.backFace ? down : up, shadowed, unshadowed, d, r.flags);
    expectColour(out, r.s * 1 * 0.5f, r.s * 2 * 1.0f, r.s * 3 * 2.0f, "output");
    const float f = (r.flags & 1) ? r.s : 0;
    // The shadow sum leaves out the BRDF's colour: in the first row it is 0.8, 1.6, 2.4, while the
    // output is 0.4, 1.6, 4.8.
    expectColour(brdf.shadowSum, f * 1, f * 2, f * 3, "shadow sum");
    ASSERT_EQ(records.count, r.recorded ? 1 : 0);
    if (r.recorded) {
      EXPECT_EQ(records.items[0].colour[1], 2.0f);
      EXPECT_FLOAT_EQ(records.items[0].direction[2], (r.backFace ? -0.8f : 0.8f) * 6);
    }
    EXPECT_EQ(shadowed.r == 0 && unshadowed.b == 0, r.zeroed);
  }
  lufree(records.items);

  // Slots 5 and 6 with and without accumulation.
  for (bool acc : {false, true}) {
    brdf.accumulate = acc;
    brdf.shadowSum = Color3f(2.0f);
    brdf.shadowTotal = Color3f(1.0f);
    brdf.lightWeight(0.5f);
    brdf.lightEnd();
    expectColour(brdf.shadowSum, acc ? 0 : 2, acc ? 0 : 2, acc ? 0 : 2, "sum");
    expectColour(brdf.shadowTotal, acc ? 2 : 1, acc ? 2 : 1, acc ? 2 : 1, "total");
  }
}

TEST(WhiteBRDF, ScatteredDirectionsAreUniformOverTheSphere) {
  LumoUtils::LumoCore core;
  VolumeShaderLumo::MyWhiteBRDF brdf;
  struct SampledContext : SpawningContext {
    float phiSample = 0;
    float getSample(int) const override { return phiSample; }
  } ctx;
  ctx.core = &core;
  ctx.child.startPoint = Vector(1, 2, 3);
  double mx = 0, my = 0, mz = 0, mz2 = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    // Multiples of the golden ratio's fraction, taken modulo 1, spread evenly (0, 0.618, 0.236,
    // ...). Paired with the stratified second sample they make the averages repeatable without a
    // random generator.
    ctx.phiSample = float((i * 0.6180339887) - std::floor(i * 0.6180339887));
    // sampleDirection is called directly and spawn never runs here, so the parent link has to be
    // set by hand.
    ctx.child.parent = &ctx;
    EXPECT_EQ(brdf.sampleDirection(ctx, ctx.child, (float(i) + 0.5f) / n), 1);
    const Vector& d = ctx.child.rayDirection;
    ASSERT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1.0f, 1e-5f);
    mx += d.x;
    my += d.y;
    mz += d.z;
    mz2 += d.z * d.z;
  }
  EXPECT_NEAR(mx / n, 0, 0.02);
  EXPECT_NEAR(my / n, 0, 0.02);
  EXPECT_NEAR(mz / n, 0, 0.02);
  // Zero means alone would also fit other symmetric distributions. A uniform sphere has a mean z
  // squared of 1/3, whereas a cosine-weighted one over both hemispheres would give 1/2.
  EXPECT_NEAR(mz2 / n, 1.0 / 3, 0.02);
  EXPECT_EQ(ctx.child.passWeight, 0.5f);
  EXPECT_EQ(ctx.child.tMin, 0.0f);
  EXPECT_EQ(ctx.child.tMax, 1e18f);  // the renderer sets no maximum
  EXPECT_EQ(ctx.child.rayOrigin.y, 2.0f);
  core.settings.maxRayDistance = 500;
  brdf.sampleDirection(ctx, ctx.child, 0.3f);
  EXPECT_EQ(ctx.child.tMax, 500.0f);
}

TEST(WhiteBRDF, RemainingSlotsOfBothKinds) {
  VolumeShaderLumo::MyWhiteBRDF one;
  VolumeShaderLumo::MyWhiteBRDF2 two;
  one.colour = two.colour = Color3f(0.5f, 0.25f, 2.0f);
  SpawningContext ctx;
  ctx.passWeight = 0.8f;
  ctx.colorWeight = Color3f(1, 2, 3);
  ctx.normal = Vector(0, 1, 0);
  Color3f w(2, 2, 2);
  // The argument is multiplied by the colour, 2 * (0.5, 0.25, 2), and then cleared in place, which
  // is why w is refilled before the next call.
  expectColour(one.getDiffuseColor(w), 1, 0.5f, 4, "slot 1");
  expectColour(w, 0, 0, 0, "slot 1 input");
  w = Color3f(1.0f);
  expectColour(one.getLightMult(w), 0.5f, 0.25f, 2, "slot 3");
  EXPECT_EQ(one.getNumSamples(), 10);
  EXPECT_EQ(one.getBRDFFlags(), 0);
  expectColour(one.getTransparency(ctx), 0.5f, 0.5f, 0.5f, "slot 10");
  expectColour(two.getTransparency(ctx), 0.5f, 0.5f, 0.5f, "slot 10, w > 0");
  // The second kind depends on the pass weight: at 0 it is fully transparent with no opacity,
  // above 0 it is half transparent.
  ctx.passWeight = 0;
  expectColour(two.getTransparency(ctx), 1, 1, 1, "slot 10, w = 0");
  expectColour(two.getOpacity(ctx), 0, 0, 0, "slot 12");
  ctx.passWeight = 0.8f;
  expectColour(one.getOpacity(ctx), 0.5f, 0.5f, 0.5f, "slot 12");
  expectColour(one.filterColor(Color3f(3, 4, 5)), 3, 4, 5, "slot 11");
  EXPECT_EQ(one.spawnRay(ctx, 1, Vector(1, 0, 0)), nullptr);
  ASSERT_EQ(one.spawnRay(ctx, 2, Vector(1, 0, 0)), &ctx.child);
  EXPECT_EQ(ctx.child.rayFlags, 0x8210u);
  // The direction passed in was (1, 0, 0); it is dropped in favour of the normal.
  EXPECT_EQ(ctx.child.rayDirection.y, 1.0f);  // along the context's normal
  expectColour(one.getSpecularColor(ctx), 0, 0, 0, "slot 18");
  // Half the pass weight times the colour weight: 0.5 * 0.8 * (1, 2, 3). The BRDF's own colour
  // does not enter.
  expectColour(two.getSpecularColor(ctx), 0.4f, 0.8f, 1.2f, "slot 18");
  // Starting from 7 shows that the call writes zeros to both.
  float in = 7, out = 7;
  EXPECT_EQ(one.getIOR(in, out), 0);
  EXPECT_EQ(in + out, 0.0f);
  EXPECT_EQ(one.reservedBRDF15() + one.reservedBRDF16() + one.reservedBRDF17() + one.reservedBRDF20(), 0);
  // The value 9 is a marker: the first kind must leave it, the second must overwrite it.
  ctx.resultColor = Color3f(9.0f);
  one.traceForward(ctx, 0);
  EXPECT_EQ(ctx.resultColor.r, 9.0f);
  two.traceForward(ctx, 0);
  expectColour(ctx.resultColor, 0, 0, 0, "slot 8");
  expectColour(ctx.resultTransparency, 0.5f, 0.5f, 0.5f, "slot 8");
  expectColour(ctx.resultAlphaTransparency, 0.5f, 0.5f, 0.5f, "slot 8");
  expectColour(one.getBSDFTransparency(ctx), 0, 0, 0, "BSDF slot 3");
  two.frameObject = &ctx;
  EXPECT_EQ(one.getMedium(), nullptr);
  EXPECT_EQ(two.getMedium(), &ctx);
  EXPECT_EQ(one.dimensionBase, 0);
  EXPECT_EQ(one.sampleId, -1);
}

TEST(WhiteBRDFPool, AFailedBlockThrowsTheRendererMessage) {
  const int64_t live = lumostub::liveBlocks();
  {
    TestLumoShader sh;
    LumoUtils::LumoCore core;
    ASSERT_TRUE(host::beginVolumeRender(sh, &core, 1));
    StubContext ctx(0);
    // Set only after the render has begun, so that its setup allocates normally. A block asks for
    // ten elements plus a header, which is above this threshold.
    lumostub::failAllocationsFrom(size_t(10) * sizeof(Element));
    try {
      sh.newBSDF(ctx);
      ADD_FAILURE() << "no exception";
    } catch (const LumoUtils::ExceptionMsg& e) {
      EXPECT_STREQ(e.message(), "[SequenceDetail::Block] Could not allocate memory");
    }
    // The hooks must be reset before the cleanup and the tests that follow allocate again.
    lumostub::resetAllocationHooks();
    // A block that could not be allocated must not be counted.
    EXPECT_EQ(sh.threadBuffers[0].pool.bytesAllocated, 0);
    host::endVolumeRender(sh);
    sh.resetThreadBuffers();
  }
  EXPECT_EQ(lumostub::liveBlocks(), live);
}
