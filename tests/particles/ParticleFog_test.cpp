// Fog splatting: the grid resolution and the volume part's set-up over a box, shells against a
// literal reference of the splat rule (amount, shell band, clipping, motion steps), the empty
// list, the allocation and light-cache failures, the skip map after an abort, progress, and
// unusable voxel sizes and particles.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Log.h"
#include "RecordingProgress.h"
#include "TempDir.h"
#include "TestVolumeShader.h"
#include "particles/ParticleShaderCommon.h"
#include "volume/ISolGridLightCache.h"

using LumoUtils::Transform;
using LumoUtils::Vector;

namespace {

// Builds fog grids from short particle lists and compares them voxel by voxel with a plain
// reimplementation of the splat rule. A test first calls setup, which sizes the grid and writes
// the world-to-grid transforms into the volume shader, and then build, which splats into that
// grid; the order matters because both build and the reference depend on what setup stored.
// Results are read from the shader's fogGrid and the volume's render settings, while failures are
// observed through the log file and a recording progress callback. Other cases cover aborts,
// extreme motion and input that cannot be used.
constexpr float kNaN = NAN;
constexpr float kInf = INFINITY;
const double kLn2 = std::log(2.0);

struct Particle {
  Vector p;
  float size;
  Vector v{0.0f, 0.0f, 0.0f};
};

// Holds the particle lists that buildFog reads as parallel arrays. The arrays are appended to and
// not cleared, so a second build on the same object would splat the earlier particles again.
struct FogShader : ParticleShaderCommon {
  FogShader() : ParticleShaderCommon(nullptr) {}
  SOLUtils::SolArray<Vector, int64_t> pos, vel;
  SOLUtils::SolArray<float, int64_t> size;

  void setup(VolumeShader& vs, Vector lo, Vector hi, float voxel) {
    // Local copies are needed because setupFogGrid grows the box in place; the caller's corners
    // stay as they were.
    float mn[3] = {lo.x, lo.y, lo.z}, mx[3] = {hi.x, hi.y, hi.z};
    setupFogGrid(&vs, "fog", mn, mx, voxel, 0.79999995f);
  }
  bool build(VolumeShader& vs, const std::vector<Particle>& ps, float voxel, float mult,
             LumoUtils::ProgressCallback* progress = nullptr, bool skipMap = false,
             bool withVelocities = true) {
    for (const Particle& q : ps) {
      pos.appendItem(q.p);
      size.appendItem(q.size);
      if (withVelocities) vel.appendItem(q.v);
    }
    return buildFog(&vs, "fog", voxel, mult, pos, vel, size, progress, skipMap, -1);
  }
};

// The splat rule as stated, over a plain vector grid: every voxel of the cube trunc(g - D) to
// trunc(g + D) that lies inside the grid, e = | |voxel - g| - D |, (1 - e) x amount when e < 1;
// motion in n = max(ceil(|L|), 1) steps.
std::vector<float> reference(const VolumeShader& vs, const std::vector<Particle>& ps, float voxel,
                             float mult, float* lo = nullptr, float* hi = nullptr) {
  // Size and transform are taken from the volume shader, so setup must have run on it first. The
  // particles must be finite and of moderate size, since the cube bounds are converted to int
  // without a range check.
  const int nx = vs.gridSize[0], ny = vs.gridSize[1], nz = vs.gridSize[2];
  std::vector<float> grid(size_t(nx) * ny * nz, 0.0f);
  const Transform& w = vs.worldToGrid[0];
  const VolumeRenderParams& rp = vs.renderParams;
  float mn = 0.0f, mx = 0.0f;
  for (const Particle& q : ps) {
    const float D = q.size / voxel;
    // The smoke setting is -ln 2, so the two minus signs cancel. For D = 0.5 the first factor is
    // 0.25 / 1.25 = 0.2, and 0.2 / ln 2 gives about 0.289 before the multiplier.
    float amount = -(D * D) / (D * D + 1.0f) * (1.0f / rp.smoketransp) * mult;
    auto lin = [&](const Vector& v) {
      return Vector(w.m.f[0].x * v.x, w.m.f[1].y * v.y, w.m.f[2].z * v.z);  // W is diagonal
    };
    Vector g = lin(q.p);
    // The offset applies to positions only; motion vectors go through the scale alone.
    g = Vector(g.x + w.offs.x, g.y + w.offs.y, g.z + w.offs.z);
    int n = 1;
    Vector inc(0, 0, 0);
    if (rp.moblur) {
      const float m = rp.mbmult, d = rp.shutterLength;
      const Vector L = lin(Vector(q.v.x * d * m, q.v.y * d * m, q.v.z * d * m));
      const float len = std::sqrt(L.x * L.x + L.y * L.y + L.z * L.z);
      // A path of 3.2 voxels takes 4 steps of 0.8, so no step is longer than one voxel, and a
      // particle at rest still gets one.
      n = std::max(int(std::ceil(len)), 1);
      inc = Vector(L.x / float(n), L.y / float(n), L.z / float(n));
      // Moves the start to the opening of the shutter: with centre 0 and length 1 the factor is
      // -0.5, half the motion back.
      const float b = m * (rp.shutterCentre - 0.5f * d);
      const Vector o = lin(Vector(q.v.x * b, q.v.y * b, q.v.z * b));
      g = Vector(g.x + o.x, g.y + o.y, g.z + o.z);
      // The amount is shared among the steps, so a moving particle adds about as much fog as a
      // still one.
      amount = float(amount / double(n));
    }
    for (int s = 0; s < n; ++s) {
      for (int k = int(std::trunc(g.z - D)); k <= int(std::trunc(g.z + D)); ++k)
        for (int j = int(std::trunc(g.y - D)); j <= int(std::trunc(g.y + D)); ++j)
          for (int i = int(std::trunc(g.x - D)); i <= int(std::trunc(g.x + D)); ++i) {
            // Cells outside are skipped one at a time, so a shell that crosses the border keeps
            // the part that lies inside.
            if (i < 0 || j < 0 || k < 0 || i >= nx || j >= ny || k >= nz) continue;
            const float dx = float(i) - g.x, dy = float(j) - g.y, dz = float(k) - g.z;
            // Zero on the sphere's surface and growing both inwards and outwards, which makes the
            // splat a hollow shell and not a filled ball.
            const float e = std::fabs(std::sqrt(dx * dx + (dy * dy + dz * dz)) - D);
            if (e < 1.0f) {
              float& c = grid[(size_t(k) * ny + j) * nx + i];
              c += (1.0f - e) * amount;
              // The extremes start at 0 and follow the running sums, so the minimum stays 0 as
              // long as the amounts are positive.
              mn = std::min(mn, c);
              mx = std::max(mx, c);
            }
          }
      g = Vector(g.x + inc.x, g.y + inc.y, g.z + inc.z);
    }
  }
  if (lo) *lo = mn;
  if (hi) *hi = mx;
  return grid;
}

// Needs a successful build first, because the holder is dereferenced without a check.
std::vector<float> cells(const ParticleShaderCommon& s) {
  const auto& v = s.fogGrid.holder->values;
  return std::vector<float>(v.items, v.items + v.count);
}

// The tolerance has a fixed and a relative part, so empty voxels and strongly filled ones are both
// judged sensibly. A failed assertion ends this helper but not the test that called it.
void expectGrid(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 1e-6f * (1.0f + std::fabs(want[i]))) << what << " voxel " << i;
}

// Reports failure directly from the allocation call, so the light cache can fail while the grid's
// own memory is granted.
struct FailingLightCache : VolumeShader::ISolGridLightCache {
  void clear() override {}
  bool allocateGridLightCache(VolumeShader*, const int*) override { return false; }
  LumoUtils::Color& lookup(LumoUtils::Color& out, VolumeShader*, const Vector&,
                           VolumeShader::Illuminator&) override {
    return out;
  }
};

struct NoCacheShader : vstest::TestVolumeShader {
  ISolGridLightCache* createLightCache() override { return new FailingLightCache; }
};

// The static makes the temporary directory once; later calls in the same process return the same
// file.
std::string logPath() {
  static const std::string path = soltest::makeTempDir("fog") + "/fog.log";
  return path;
}

}  // namespace

TEST(ParticleFog, GridAndVolumeSetUpFollowTheBox) {
  for (bool liquid : {false, true}) {
    vstest::TestVolumeShader vs;
    vs.flags = VolumeFlag::kIdentityTransforms | VolumeFlag::kNotGeometry | VolumeFlag::kAtmosphere;
    FogShader s;
    VolumeShader other;
    // The atmosphere flag is set at the start in both rounds and must survive only when a liquid
    // shader is bound.
    s.liquidShader = liquid ? &other : nullptr;
    float mn[3] = {-2.0f, 1.0f, 4.0f}, mx[3] = {7.5f, 4.0f, 4.2f};  // extents 9.5, 3, 0.2
    s.setupFogGrid(&vs, "fog", mn, mx, 1.0f, 0.79999995f);
    EXPECT_EQ(vs.gridSize[0], 12);  // ceil(10.5) + 1
    // The box first grows by one voxel at its upper corner: y covers 3 + 1 = 4, so ceil(4) + 1 = 5
    // cells, and z covers 1.2, so 2 + 1 = 3.
    EXPECT_EQ(vs.gridSize[1], 5);
    EXPECT_EQ(vs.gridSize[2], 3);
    EXPECT_FLOAT_EQ(mx[0], 8.5f);
    EXPECT_FLOAT_EQ(mx[2], 5.2f);
    EXPECT_EQ(vs.flags & VolumeFlag::kIdentityTransforms, 0u);
    EXPECT_NE(vs.flags & VolumeFlag::kDiffuse, 0u);
    EXPECT_EQ((vs.flags & VolumeFlag::kAtmosphere) != 0, liquid);
    EXPECT_EQ(vs.renderParams.rendstep, 0.79999995f);
    EXPECT_EQ(vs.renderParams.rendshadstep, 3.0f);
    EXPECT_FLOAT_EQ(vs.renderParams.smoketransp, float(-kLn2));
    EXPECT_FLOAT_EQ(vs.renderParams.skiptransp, 0.001f);
    EXPECT_EQ(s.fogVoxelSize, 1.0f);
    // The box's corners land on grid coordinates 0 and the resolution.
    for (int t = 0; t < 2; ++t) {
      // Both shutter times must give the same mapping, since the box does not move.
      Transform w;
      vs.getWorldToGrid(float(t), w);
      const float* lo = mn;
      const float* hi = mx;
      const float* f[3] = {&w.m.f[0].x, &w.m.f[1].y, &w.m.f[2].z};
      const float* o = &w.offs.x;
      for (int a = 0; a < 3; ++a) {
        // On x the scale is 12 / 10.5, about 1.143, and the offset 2.286, which takes -2 to 0 and
        // the grown corner 8.5 to 12.
        EXPECT_NEAR(*f[a] * lo[a] + o[a], 0.0f, 1e-5f);
        EXPECT_NEAR(*f[a] * hi[a] + o[a], float(vs.gridSize[a]), 1e-4f);
      }
    }
    EXPECT_EQ(vs.frameTransform.offs.x, 0.0f);
    EXPECT_EQ(vs.frameTransform.m.f[0].x, vs.worldToGrid[0].m.f[0].x);
    EXPECT_EQ(s.fogTransforms.transforms[0].m[0][0], vs.worldToGrid[0].m.f[0].x);
    // The 4x4 form keeps its translation in row 3.
    EXPECT_EQ(s.fogTransforms.transforms[0].m[3][1], vs.worldToGrid[0].offs.y);
    // This entry is checked to carry no translation, unlike the first.
    EXPECT_EQ(s.fogTransforms.transforms[2].m[3][1], 0.0f);
  }
}

TEST(ParticleFog, HalfVoxelShellAddsItsAmountWithinOneVoxelOfTheShell) {
  vstest::TestVolumeShader vs;
  vs.renderParams.moblur = 0;
  FogShader s;
  s.setup(vs, Vector(0, 0, 0), Vector(9, 9, 9), 1.0f);
  const std::vector<Particle> ps = {{Vector(4.3f, 4.6f, 5.1f), 0.5f}};
  ASSERT_TRUE(s.build(vs, ps, 1.0f, 2.0f));
  float lo = 0, hi = 0;
  expectGrid(cells(s), reference(vs, ps, 1.0f, 2.0f, &lo, &hi), "shell");
  const Transform& w = vs.worldToGrid[0];
  // The box grows to 10 and gets 11 cells, so the scale is 1.1 and the centre lands near (4.73,
  // 5.06, 5.61).
  const Vector g(w.m.f[0].x * 4.3f + w.offs.x, w.m.f[1].y * 4.6f + w.offs.y, w.m.f[2].z * 5.1f + w.offs.z);
  // The factor 0.2 follows from a radius of half a voxel, 0.25 / 1.25; with multiplier 2 the peak
  // amount is about 0.577.
  const double amount = 0.2 * 2.0 / kLn2;
  int touched = 0;
  const std::vector<float> c = cells(s);
  for (int k = 0; k < vs.gridSize[2]; ++k)
    for (int j = 0; j < vs.gridSize[1]; ++j)
      for (int i = 0; i < vs.gridSize[0]; ++i) {
        const float v = c[(size_t(k) * vs.gridSize[1] + j) * vs.gridSize[0] + i];
        // Recomputed in double from the centre, apart from the float reference, so an error shared
        // by splat and reference would still show.
        const double d = std::sqrt(std::pow(i - g.x, 2) + std::pow(j - g.y, 2) + std::pow(k - g.z, 2));
        const double e = std::fabs(d - 0.5);
        if (v == 0.0f) continue;
        ++touched;
        EXPECT_LT(e, 1.0) << i << " " << j << " " << k;
        EXPECT_NEAR(v, (1.0 - e) * amount, 1e-5) << i << " " << j << " " << k;
      }
  EXPECT_GT(touched, 0);
  EXPECT_EQ(s.fogGrid.min, 0.0f);
  EXPECT_FLOAT_EQ(s.fogGrid.max, hi);
  EXPECT_EQ(s.fogGrid.holder->max, s.fogGrid.max);
  // A single shell adds at most its full amount to a voxel, reached when the voxel lies exactly on
  // the surface.
  EXPECT_LE(hi, amount + 1e-6);
  EXPECT_TRUE(vs.renderChannels[VolumeShader::kSlotOpacity].isPresent());
  // The opacity slot shares the grid's holder, so the renderer reads the same values that were
  // splatted.
  EXPECT_EQ(vs.renderChannels[VolumeShader::kSlotOpacity].holder, s.fogGrid.holder);
  EXPECT_EQ(vs.channelRemap[2].offset, 0.0f);
  EXPECT_EQ(vs.channelRemap[2].scale, 1.0f);
}

TEST(ParticleFog, SplatsClipToTheGridAndMotionSplitsIntoSteps) {
  struct Case {
    const char* name;
    std::vector<Particle> ps;
    bool moblur;
  };
  const float c = 10.0f / 11.0f;  // the cell size over a box of extent 9 at voxel 1
  // The cases cover shells cut by the border, particles whose shells miss the grid entirely, a
  // radius above half the grid beside a tiny one, and motion that enters or leaves the box.
  const std::vector<Case> cases = {
      {"corner", {{Vector(0.2f, 0.1f, 9.8f), 1.7f}, {Vector(9.9f, 0.0f, 0.3f), 2.3f}}, false},
      {"outside", {{Vector(-20.0f, 3.0f, 3.0f), 1.0f}, {Vector(3.0f, 40.0f, 3.0f), 2.0f}}, false},
      {"large", {{Vector(5.0f, 5.0f, 5.0f), 6.0f}, {Vector(2.0f, 5.0f, 7.0f), 0.01f}}, false},
      {"moving 3.2 voxels", {{Vector(4.0f, 5.0f, 5.0f), 1.2f, Vector(3.2f * c, 0.0f, 0.0f)}}, true},
      {"moving out of the grid",
       {{Vector(2.0f, 5.0f, 5.0f), 0.8f, Vector(30.0f, 4.0f, -2.0f)}, {Vector(-30.0f, 5.0f, 5.0f), 0.8f, Vector(60.0f, 0.0f, 0.0f)}},
       true},
  };
  for (const Case& k : cases) {
    vstest::TestVolumeShader vs;
    vs.renderParams.moblur = k.moblur ? 1 : 0;
    vs.renderParams.mbmult = 1.0f;
    vs.renderParams.shutterLength = 1.0f;
    vs.renderParams.shutterCentre = 0.0f;
    FogShader s;
    s.setup(vs, Vector(0, 0, 0), Vector(9, 9, 9), 1.0f);
    ASSERT_EQ(vs.gridSize[0], 11);
    ASSERT_TRUE(s.build(vs, k.ps, 1.0f, 1.0f));
    // Build leaves moblur at 0, so it is set again; otherwise the reference would splat a moving
    // particle once, at its centre.
    vs.renderParams.moblur = k.moblur ? 1 : 0;  // the reference reads the setting
    expectGrid(cells(s), reference(vs, k.ps, 1.0f, 1.0f), k.name);
    EXPECT_EQ(vs.renderParams.moblur, k.moblur ? 1 : 0);
  }
  // The 3.2-voxel move: four shells a quarter each, 0.8 voxels apart from 1.6 voxels back.
  vstest::TestVolumeShader vs;
  vs.renderParams.moblur = 1;
  vs.renderParams.mbmult = 1.0f;
  vs.renderParams.shutterLength = 1.0f;
  vs.renderParams.shutterCentre = 0.0f;
  FogShader moving, still;
  moving.setup(vs, Vector(0, 0, 0), Vector(9, 9, 9), 1.0f);
  ASSERT_TRUE(moving.build(vs, {{Vector(4.0f, 5.0f, 5.0f), 1.2f, Vector(3.2f * c, 0.0f, 0.0f)}}, 1.0f, 1.0f));
  // The motion is already spread into the grid, and the volume's own motion blur is off after the
  // build.
  EXPECT_EQ(vs.renderParams.moblur, 0);
  vstest::TestVolumeShader vs2;
  vs2.renderParams.moblur = 0;
  still.setup(vs2, Vector(0, 0, 0), Vector(9, 9, 9), 1.0f);
  std::vector<Particle> four;
  // The copies sit at -1.6, -0.8, 0 and 0.8 voxels. The last is not at 1.6, because a step splats
  // first and then advances.
  for (int i = 0; i < 4; ++i) four.push_back({Vector(4.0f + (-1.6f + 0.8f * float(i)) * c, 5.0f, 5.0f), 1.2f});
  // A multiplier of 0.25 stands for the division of the amount by four steps.
  ASSERT_TRUE(still.build(vs2, four, 1.0f, 0.25f));
  const std::vector<float> a = cells(moving), b = cells(still);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 2e-5f) << i;
}

TEST(ParticleFog, AnEmptyListBindsAZeroedGrid) {
  vstest::TestVolumeShader vs;
  FogShader s;
  // A box with its lower corner above its upper one is the state before any particle has widened
  // it.
  float mn[3] = {1e20f, 1e20f, 1e20f}, mx[3] = {-1e20f, -1e20f, -1e20f};
  s.setupFogGrid(&vs, "fog", mn, mx, 1.0f, 0.8f);
  EXPECT_EQ(vs.gridSize[0], 2);  // the point (0, 0, 0) grown by 1
  EXPECT_EQ(mx[1], 1.0f);
  ASSERT_TRUE(s.build(vs, {}, 1.0f, 1.0f));
  ASSERT_TRUE(s.fogGrid.isPresent());
  for (float v : cells(s)) EXPECT_EQ(v, 0.0f);
  // Two cells on each axis: ceil(1) + 1 = 2, so 2 * 2 * 2 = 8.
  EXPECT_EQ(cells(s).size(), 8u);
  EXPECT_EQ(s.fogGrid.min, 0.0f);
  EXPECT_EQ(s.fogGrid.max, 0.0f);
  EXPECT_TRUE(vs.renderChannels[VolumeShader::kSlotOpacity].isPresent());
}

TEST(ParticleFog, FailuresReportTheirMessages) {
  setLogFilePath(logPath().c_str(), 1);
  {  // the grid's allocation
    vstest::TestVolumeShader vs;
    FogShader s;
    // Gives 101 x 51 x 21 cells, or 432684 bytes of floats, well over the 65536 set as the failure
    // threshold below.
    s.setup(vs, Vector(0, 0, 0), Vector(99, 49, 19), 1.0f);
    soltest::RecordingProgress progress;
    lumostub::failAllocationsFrom(1 << 16);
    const bool ok = s.build(vs, {{Vector(1, 1, 1), 1.0f}}, 1.0f, 1.0f, &progress);
    // The hooks come off before the log is read and the results are checked.
    lumostub::resetAllocationHooks();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(s.fogGrid.isPresent());
    char want[256];
    std::snprintf(want, sizeof want, "Particle Shader fog - Insufficient Memory! Trying to allocate %.1fMB, Fog disabled.",
                  double(101 * 51 * 21) * 4.0 / 1048576.0);
    EXPECT_NE(soltest::readFile(logPath()).find(want), std::string::npos) << want;
    ASSERT_EQ(progress.lines.size(), 2u);
    EXPECT_EQ(progress.lines[0], std::to_string(LumoUtils::kLevelInfo) +
                                     ":Particle Shader fog - Fog Voxel Size:1.000000 Particles:1");
    EXPECT_EQ(progress.lines[1], std::to_string(LumoUtils::kLevelError) + ":" + want);
  }
  for (bool fails : {false, true}) {  // the light cache's
    setLogFilePath(nullptr, 1);
    NoCacheShader failing;
    vstest::TestVolumeShader fine;
    // The cast gives both branches the common base type, so the reference binds to the chosen
    // object and not to a copy.
    VolumeShader& vs = fails ? static_cast<VolumeShader&>(failing) : fine;
    vs.flags |= VolumeFlag::kLightCache;
    FogShader s;
    s.setup(vs, Vector(0, 0, 0), Vector(3, 3, 3), 1.0f);
    // Losing the light cache is not fatal: build still succeeds, and only the flag and the log
    // tell the two rounds apart.
    ASSERT_TRUE(s.build(vs, {{Vector(1, 1, 1), 1.0f}}, 1.0f, 1.0f));
    EXPECT_EQ((vs.flags & VolumeFlag::kLightCache) == 0, fails);
    EXPECT_EQ(soltest::readFile(logPath()).find("Particle Shader fog - Insufficient Memory for Volume Light Cache! "
                                                "Fog Light Cache disabled.") != std::string::npos,
              fails);
  }
}

TEST(ParticleFog, AnAbortSkipsTheSkipMap) {
  for (bool abort : {true, false}) {
    vstest::TestVolumeShader vs;
    vs.flags &= ~VolumeFlag::kLightCache;
    vs.renderParams.optvolpass = 1;
    vs.renderParams.sampler = 1;
    FogShader s;
    // An extent of 170 grows to 171 and gets 171 + 1 = 172 cells on each axis.
    s.setup(vs, Vector(0, 0, 0), Vector(170, 170, 170), 1.0f);  // 172^3 cells: the pass runs
    soltest::RecordingProgress progress;
    if (abort) {
      progress.abortValue = 1;
      // The abort is raised at the first query, while particles are still being splatted.
      progress.abortAfterQueries = 1;
    }
    std::vector<Particle> ps(150, Particle{Vector(50, 60, 70), 3.0f});
    // An aborted build still returns true; what it leaves out is the optimisation pass.
    ASSERT_TRUE(s.build(vs, ps, 1.0f, 1.0f, &progress, true));
    const std::vector<std::string> texts = vs.progressTexts();
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Optimizing Volumetrics") != texts.end(), !abort);
    // Progress is reported at particles 0 and 100 of the 150, so a full run ends at 100 and an
    // aborted one stays at 0.
    EXPECT_EQ(progress.lastProgress.load(), abort ? 0 : 100);
  }
}

TEST(ParticleFog, ProgressEveryHundredParticles) {
  vstest::TestVolumeShader vs;
  FogShader s;
  s.setup(vs, Vector(0, 0, 0), Vector(5, 5, 5), 1.0f);
  soltest::RecordingProgress progress;
  std::vector<Particle> ps(250, Particle{Vector(2, 2, 2), 0.5f});
  ASSERT_TRUE(s.build(vs, ps, 1.0f, 1.0f, &progress));
  EXPECT_EQ(progress.getTotal(), 250);
  EXPECT_EQ(progress.progressCalls.load(), 4);  // 0 at the start, then particles 0, 100, 200
  // There is no closing report, so the last value is 200 and not the total of 250.
  EXPECT_EQ(progress.lastProgress.load(), 200);
  // The call at the start sets progress without an update; the three reports from the particle
  // loop bring one each.
  EXPECT_EQ(progress.updates.load(), 3);
}

TEST(ParticleFog, UnusableVoxelSizesAndParticlesAreRefused) {
  setLogFilePath(logPath().c_str(), 1);
  // Zero, negative and non-finite sizes give no usable resolution, and 1e-30 asks for far more
  // cells than an integer can count.
  for (float voxel : {0.0f, -1.0f, kNaN, kInf, 1e-30f}) {
    setLogFilePath(nullptr, 1);
    vstest::TestVolumeShader vs;
    FogShader s;
    s.setup(vs, Vector(0, 0, 0), Vector(9, 9, 9), voxel);
    EXPECT_FALSE(s.build(vs, {{Vector(1, 1, 1), 1.0f}}, voxel, 1.0f)) << voxel;
    EXPECT_FALSE(s.fogGrid.isPresent());
    EXPECT_NE(soltest::readFile(logPath()).find("Fog disabled."), std::string::npos) << voxel;
  }
  {  // a box no grid can cover
    vstest::TestVolumeShader vs;
    FogShader s;
    // The x extent of 6e38 is beyond the float range although both corners are finite.
    s.setup(vs, Vector(-3e38f, 0, 0), Vector(3e38f, 1e30f, 1), 1.0f);
    // The list is empty, so the refusal comes from the box alone.
    EXPECT_FALSE(s.build(vs, {}, 1.0f, 1.0f));
  }
  // Particles that are not finite, or huge, are skipped or finish quickly.
  vstest::TestVolumeShader vs;
  vs.renderParams.moblur = 1;
  vs.renderParams.mbmult = 1.0f;
  vs.renderParams.shutterLength = 1.0f;
  FogShader s;
  s.setup(vs, Vector(0, 0, 0), Vector(20, 20, 20), 1.0f);
  const std::vector<Particle> ps = {{Vector(kNaN, 1, 1), 1.0f},
                                    {Vector(1, 1, 1), kNaN},
                                    {Vector(1, 1, 1), 1.0f, Vector(kInf, 0, 0)},
                                    {Vector(1, 1, 1), 1e30f},
                                    {Vector(1, 1, 1), 3e6f, Vector(1e9f, 1e8f, 0)},
                                    {Vector(10, 10, 10), 1.0f, Vector(1e30f, 0, 1e30f)},
                                    {Vector(-1e30f, 10, 10), 1.0f, Vector(2e30f, 0, 0)},
                                    {Vector(5, 5, 5), 2.0f, Vector(-1e7f, 3e6f, 0)}};
  ASSERT_TRUE(s.build(vs, ps, 1.0f, 1.0f));
  // One NaN or infinite amount would stay in its cell through all later additions, so a single bad
  // particle would show here.
  for (float v : cells(s)) ASSERT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(s.fogGrid.max));
  // About 10^18 motion steps, the grid reached only past 2^53 of them (step indices a double
  // cannot count one by one).
  vstest::TestVolumeShader far;
  far.renderParams.moblur = 1;
  // The two extreme factors multiply to about 0.98, so the path is some 7.2e17 units long. At a
  // scale of 42 / 20.5, about 2.05, that is roughly 1.5e18 voxels.
  far.renderParams.mbmult = -4.2036835e37f;
  far.renderParams.shutterLength = -2.3325494e-38f;
  far.renderParams.shutterCentre = 0.0f;
  FogShader f;
  f.setup(far, Vector(0, 0, 0), Vector(20, 20, 20), 0.5f);
  // The path is centred on the particle, so the grid is reached after about 7.4e17 steps, far past
  // 2^53, or 9.0e15. Walking there step by step would not finish in useful time, so the build has
  // to jump to the part that crosses the grid.
  ASSERT_TRUE(f.build(far, {{Vector(0, 1e-19f, 1e-19f), 1e-19f, Vector(0, 7.385948e17f, 0)}}, 0.5f, 2.0f));
}
