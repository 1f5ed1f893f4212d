// The host's particle source over a cached particle system: what it reads per channel, what it
// answers for missing channels and particles, and a collection through it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "CachedParticleSource.h"
#include "SolString.h"
#include "cache/ParticleChannels.h"
#include "particles/ParticleShaderCommon.h"

namespace {

// Channels as byte tables, elementBytes per particle.
struct TableSystem : ISolCacheParticleSystem {
  int n = 0;
  std::map<int, std::vector<unsigned char>> channels;
  // Calls to getValue per channel, counted before the checks there, so reads of a missing channel
  // or particle count too.
  std::map<int, int> reads;
  const char* getName() const override { return "Water"; }
  // Without positions (channel 0) the system reports no particles, whatever n says.
  int getCount() const override { return channels.count(0) ? n : 0; }
  int getValue(int index, int channel, void* dest) override {
    reads[channel]++;
    auto it = channels.find(channel);
    // A failed read returns 0 and leaves dest as it was, so what the caller then sees is the
    // source's own answer or its preset value.
    if (it == channels.end() || index < 0 || index >= n) return 0;
    const int b = ParticleChannels::elementBytes(channel);
    std::memcpy(dest, it->second.data() + size_t(index) * b, size_t(b));
    return 1;
  }
  bool hasChannel(int c) const override { return channels.count(c) != 0; }
  int getElementBytes(int c) const override { return ParticleChannels::elementBytes(c); }
  int findById(int64_t) override { return -1; }
  int getTypeCode(int c) const override { return ParticleChannels::typeCode(c); }
  int getComponentCount(int c) const override { return ParticleChannels::components(c); }
  template <class T>
  void put(int c, const std::vector<T>& v) {
    // The table's size comes from the values alone and is not checked against n. The caller must
    // supply n times elementBytes(c) bytes, or getValue reads past the end: two particles need six
    // floats in channel 0.
    channels[c].resize(v.size() * sizeof(T));
    std::memcpy(channels[c].data(), v.data(), channels[c].size());
  }
};

}  // namespace

TEST(CachedParticleSource, ReadsChannelsAndAnswersForMissingOnes) {
  TableSystem sys;
  sys.n = 2;
  sys.put<float>(0, {1, 2, 3, 4, 5, 6});
  sys.put<float>(2, {0.5f, 0.25f});
  // The first id is 2^32 + 7. The source hands ids out as 32 bits, and the check below expects the
  // low half, 7.
  sys.put<int64_t>(10, {int64_t(0x100000007), 9});
  CachedParticleSource src(&sys, 2);
  EXPECT_TRUE(src.isValid());
  EXPECT_FALSE(src.hasVelocities());
  EXPECT_FALSE(src.hasAges());
  EXPECT_EQ(src.prepareCollection(nullptr, 0, 0, nullptr, nullptr), 2);
  SOLUtils::SolString name;
  src.name(&name);
  EXPECT_TRUE(name == "Water");
  float p[3];
  src.position(1, p);
  EXPECT_EQ(p[2], 6.0f);
  src.position(2, p);  // beyond the count: not finite, collection drops it
  EXPECT_TRUE(std::isnan(p[0]));
  float s = 7.0f;
  src.size(1, &s);
  EXPECT_EQ(s, 0.25f);
  // Preset to 9 so that the 0 expected below must have been written by the source: a missing
  // velocity is answered with zero, while a missing age is answered with false.
  float v[3] = {9, 9, 9};
  src.velocity(0, v);
  EXPECT_EQ(v[0], 0.0f);
  int32_t id = 1;
  src.identity(0, &id);
  EXPECT_EQ(id, 7);
  float a = -1.0f;
  EXPECT_FALSE(src.age(0, &a));
  // With -1 in place of the size channel 2, size() writes nothing and the caller's 7 stays.
  CachedParticleSource noSizes(&sys, -1);
  s = 7.0f;
  noSizes.size(0, &s);
  EXPECT_EQ(s, 7.0f);
  // A source over no system can still be asked: it is invalid and prepares 0 particles.
  CachedParticleSource none(nullptr, 2);
  EXPECT_FALSE(none.isValid());
  EXPECT_EQ(none.prepareCollection(nullptr, 0, 0, nullptr, nullptr), 0);
}

namespace {
// Runs collectParticles as the parallel job with fixed arguments, so that the source is the one
// input a test changes. The source is not owned and must be set before runJobs.
struct Collector : ParticleShaderCommon {
  Collector() : ParticleShaderCommon(nullptr) {}
  ParticleSource* source = nullptr;
  VolumeRenderParams params;
  void doParallelJob(SOLUtils::Job* job) override {
    const LumoUtils::Vector zero(0, 0, 0);
    collectParticles(job, &params, 0.0, source, false, 0.0f, nullptr, 1.0f, nullptr, &zero,
                     false, 2, 1.0f, 0.0f, false, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, false,
                     1.0f, 1);
  }
};
}  // namespace

TEST(CachedParticleSource, FeedsCollection) {
  TableSystem sys;
  sys.n = 3;
  sys.put<float>(0, {0, 0, 0, 1, 1, 1, 2, 2, 2});
  sys.put<float>(2, {0.5f, 0.75f, 1.5f});
  CachedParticleSource src(&sys, 2);
  Collector c;
  c.mode = 0;
  c.source = &src;
  c.initThreads(1);
  // The range of 3 matches the particle count. It is split after the threads are set up and before
  // the jobs run. With a single thread the spheres come out in particle order, which lets the
  // checks below index them.
  c.splitRange(3);
  c.runJobs(0, nullptr);
  ASSERT_EQ(c.spheres.count, 3);
  EXPECT_EQ(c.spheres.items[1].radius, 0.75f);
  EXPECT_EQ(c.spheres.items[2].position.x, 2.0f);
  EXPECT_GE(sys.reads[0], 4);  // prepared once, then one read per particle
}
