// Test scaffolding for the host's particle displacement: a liquid shader with a vector
// displacement texture (world to grid: x 2 + (1, 0, 0)), a source of plain positions and a
// shader that collects spheres through the displacement.
// Thread contract: configure on the test's thread; collection jobs only read them.
#pragma once
#include <cstdint>
#include <vector>

#include "LiquidDisplacement.h"
#include "TestVolumeShader.h"
#include "particles/ParticleShaderCommon.h"
#include "particles/ParticleSource.h"
#include "volume/VolumeFlags.h"

namespace lqtest {
using LumoUtils::Transform;
using LumoUtils::Vector;
using vstest::TestVolumeShader;

// World to grid: x 2 + (1, 0, 0); so grid to world halves.
struct Liquid : TestVolumeShader {
  explicit Liquid(const Texture& tex, float displmul = 1.5f) {
    const int size[3] = {16, 16, 16};
    setGridSize(size);
    Transform t;
    t.m.f[0] = Vector(2, 0, 0);
    t.m.f[1] = Vector(0, 2, 0);
    t.m.f[2] = Vector(0, 0, 2);
    t.offs = Vector(1, 0, 0);
    setTransforms(t, t, t);
    renderParams.displ2d = 3;
    renderParams.displmul = displmul;
    setTexture(TextureId::kDisplacement, tex);
    flags |= VolumeFlag::kDisplaced;
  }
};

struct Points : ParticleSource {
  std::vector<Vector> p;
  void preparePositions(double, SOLUtils::SolParallel*) override {}
  void prepareSizes(double, SOLUtils::SolParallel*) override {}
  void prepareVelocities(double, SOLUtils::SolParallel*) override {}
  void prepareIds(double) override {}
  void prepareAges(double) override {}
  int prepareCollection(void*, int, int, bool*, SOLUtils::SolArray<int>*) override { return int(p.size()); }
  bool isValid() override { return true; }
  bool hasVelocities() override { return false; }
  bool hasAges() override { return false; }
  void name(SOLUtils::SolString*) override {}
  void position(int i, float out[3]) override {
    out[0] = p[size_t(i)].x;
    out[1] = p[size_t(i)].y;
    out[2] = p[size_t(i)].z;
  }
  void size(int, float* out) override { *out = 0.1f; }
  void velocity(int, float out[3]) override { out[0] = out[1] = out[2] = 0.0f; }
  void identity(int, int32_t*) override {}
  bool age(int, float*) override { return false; }
  void beginCollection() override {}
  void endCollection() override {}
};

struct Collector : ParticleShaderCommon {
  Collector() : ParticleShaderCommon(nullptr) {}
  ParticleSource* source = nullptr;
  LiquidDisplacement* displacement = nullptr;
  VolumeRenderParams params;
  void doParallelJob(SOLUtils::Job* job) override {
    const Vector zero(0, 0, 0);
    collectParticles(job, &params, 0.0, source, displacement->enabled != 0, 0.0f, displacement, 1.0f,
                     nullptr, &zero, false, 2, 1.0f, 0.0f, false, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                     1.0f, false, 1.0f, 1);
  }
  void run(int n, int jobs) {
    mode = 0;
    initThreads(jobs);
    splitRange(n);
    runJobs(0, nullptr);
  }
};

}  // namespace lqtest
