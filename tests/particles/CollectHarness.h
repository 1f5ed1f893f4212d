// Test scaffolding for particle collection: a particle source over plain vectors that counts its
// calls (and names the job that prepared each channel), a shader that runs collectParticles as
// its job body with a table of settings, and a reference of the random helpers.
// Thread contract: configure on the test's thread; the reads and counters are safe from jobs.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "particles/ParticleDisplacement.h"
#include "particles/ParticleShaderCommon.h"
#include "particles/ParticleSource.h"

namespace ptest {

inline thread_local int currentJob = -1;

struct VectorSource : ParticleSource {
  enum { kPositions, kSizes, kVelocities, kIds, kAges, kChannels };
  std::vector<LumoUtils::Vector> positions, velocities;
  std::vector<float> sizes, agesV;  // agesV < 0: no age
  std::vector<int32_t> ids;
  bool withVelocities = true;
  std::atomic<int> prepared[kChannels] = {};
  std::atomic<int> preparedBy[kChannels] = {{-1}, {-1}, {-1}, {-1}, {-1}};
  std::atomic<int> sizeReads{0};

  void add(const LumoUtils::Vector& p, float s, int32_t id,
           LumoUtils::Vector v = LumoUtils::Vector(0, 0, 0), float age = -1.0f) {
    positions.push_back(p);
    sizes.push_back(s);
    ids.push_back(id);
    velocities.push_back(v);
    agesV.push_back(age);
  }
  void mark(int c) {
    prepared[c]++;
    preparedBy[c] = currentJob;
  }
  void preparePositions(double, SOLUtils::SolParallel*) override { mark(kPositions); }
  void prepareSizes(double, SOLUtils::SolParallel*) override { mark(kSizes); }
  void prepareVelocities(double, SOLUtils::SolParallel*) override { mark(kVelocities); }
  void prepareIds(double) override { mark(kIds); }
  void prepareAges(double) override { mark(kAges); }
  int prepareCollection(void*, int, int, bool*, SOLUtils::SolArray<int>*) override {
    return int(positions.size());
  }
  bool isValid() override { return true; }
  bool hasVelocities() override { return withVelocities; }
  bool hasAges() override { return true; }
  void name(SOLUtils::SolString*) override {}
  void position(int i, float out[3]) override {
    out[0] = positions[i].x;
    out[1] = positions[i].y;
    out[2] = positions[i].z;
  }
  void size(int i, float* out) override {
    sizeReads++;
    *out = sizes[i];
  }
  void velocity(int i, float out[3]) override {
    out[0] = velocities[i].x;
    out[1] = velocities[i].y;
    out[2] = velocities[i].z;
  }
  void identity(int i, int32_t* id) override { *id = ids[i]; }
  bool age(int i, float* out) override {
    if (agesV[i] < 0.0f) return false;
    *out = agesV[i];
    return true;
  }
  void beginCollection() override {}
  void endCollection() override {}
  int count() const { return int(positions.size()); }
};

// Collection settings with the render preparation's fixed values.
struct CollectSettings {
  double time = 0.0;
  bool displace = false;
  float vertoffs = 0.0f;
  ParticleDisplacement* displacement = nullptr;
  float baseSize = 1.0f;
  SOLUtils::SolArray<int>* indexList = nullptr;
  LumoUtils::Vector originOffset{0.0f, 0.0f, 0.0f};
  bool collectAges = false;
  int upAxis = 2;
  float ageScale = 1.0f;
  float szlimit = 0.0f;
  bool szmulPa = false;
  float szmul = 1.0f;
  float szadd = 0.0f;
  float cntmul = 1.0f;
  float pvar = 0.0f;
  float szvar = 0.0f;
  float szdist = 1.0f;
  bool ignoresize = false;
  float mbstep = 1.0f;
  int mblimit = 1;
};

class CollectingShader : public ParticleShaderCommon {
 public:
  CollectingShader() : ParticleShaderCommon(nullptr) {}
  VectorSource* source = nullptr;
  VolumeRenderParams params;
  CollectSettings settings;

  void doParallelJob(SOLUtils::Job* job) override {
    currentJob = job->index;
    const CollectSettings& s = settings;
    collectParticles(job, &params, s.time, source, s.displace, s.vertoffs, s.displacement,
                     s.baseSize, s.indexList, &s.originOffset, s.collectAges, s.upAxis,
                     s.ageScale, s.szlimit, s.szmulPa, s.szmul, s.szadd, s.cntmul, s.pvar,
                     s.szvar, s.szdist, s.ignoresize, s.mbstep, s.mblimit);
  }

  // One pass over count particles (default: the source's) on `jobs` jobs.
  void run(int pass, int jobs, int64_t count = -1) {
    initThreads(jobs);
    splitRange(count < 0 ? source->count() : count);
    runJobs(pass, nullptr);
  }
};

// The hash and unit value as the rule states them, in 32-bit unsigned arithmetic.
inline uint32_t refHash(uint32_t s) {
  uint32_t a = s ^ (s >> 16);
  a >>= 7;
  uint32_t b = s ^ (s << 3);
  b <<= 10;
  return (a ^ b ^ s) * 1103515245u - 865315532u;
}
inline uint32_t refLcg(uint32_t x) { return x * 1103515245u + 12345u; }
inline double refUnit(uint32_t x) { return std::ldexp(double(x), -32); }

}  // namespace ptest
