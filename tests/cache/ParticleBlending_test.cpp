// Particle blending: the ID hash against hand-computed values, the merge by ID (interpolation,
// the keep rules, extrapolation along velocity and age, offsets, the largest ID), selection by
// weight with the transform remap, name matching and the missing-ID report.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cache/FrameTransform.h"
#include "cache/ParticleBlending.h"
#include "cache/SolvaneFrameData.h"
#include "SolvaneFrameDataFixtures.h"

namespace {

using frametest::LogCapture;

// The hash as the formula reads, in 64-bit arithmetic masked to 32 bits.
float referenceHash(int64_t id) {
  const uint64_t mask = 0xFFFFFFFFu;
  const uint64_t x = uint64_t(id) & mask;
  const uint64_t a = ((x ^ (x >> 16)) & mask) >> 7;
  const uint64_t b = (((x ^ ((x << 3) & mask)) & mask) << 10) & mask;
  const uint64_t h = (a ^ b ^ x) & mask;
  const uint64_t m = (h * 1103515245u - 865315532u) & mask;  // wraps mod 2^64, then 2^32
  return float(double(m) / 4294967295.0);
}

struct Particle {
  int64_t id;
  float pos[3];
  float vel[3];
  float age;
  float extra;    // channel 2
  int32_t state;  // channel 12
  float visc;     // channel 17
};

Particle particle(int64_t id, float x, float y = 0, float z = 0) {
  Particle p{};
  p.id = id;
  p.pos[0] = x;
  p.pos[1] = y;
  p.pos[2] = z;
  return p;
}

enum Has { Pos = 1, Vel = 2, Age = 4, Ids = 8, Extra = 16, State = 32, Visc = 64 };

template <class T>
void setChannel(SolvaneFramePartSys& s, int c, const std::vector<T>& v) {
  ASSERT_TRUE(s.setRawChannel(c, v.data(), int64_t(v.size() * sizeof(T))));
  s.channelMask |= 1 << c;
}

void addSystem(SolvaneFrameData& f, const char* name, const std::vector<Particle>& ps,
               int has = Pos | Vel | Ids, int info = 0) {
  const int i = f.particleSystems.count;
  ASSERT_TRUE(f.setPartSysCount(i + 1));
  SolvaneFramePartSys& s = f.particleSystems.items[i];
  s.name = name;
  s.systemInfo = info;
  s.count = int32_t(ps.size());
  if (ps.empty()) return;
  std::vector<float> pos, vel, age, extra, visc;
  std::vector<int64_t> ids;
  std::vector<int32_t> state;
  for (const Particle& p : ps) {
    pos.insert(pos.end(), p.pos, p.pos + 3);
    vel.insert(vel.end(), p.vel, p.vel + 3);
    age.push_back(p.age);
    ids.push_back(p.id);
    extra.push_back(p.extra);
    state.push_back(p.state);
    visc.push_back(p.visc);
  }
  if (has & Pos) setChannel(s, 0, pos);
  if (has & Vel) setChannel(s, 1, vel);
  if (has & Age) setChannel(s, 3, age);
  if (has & Ids) setChannel(s, 10, ids);
  if (has & Extra) setChannel(s, 2, extra);
  if (has & State) setChannel(s, 12, state);
  if (has & Visc) setChannel(s, 17, visc);
}

struct Got {
  int64_t id;
  float pos[3];
};

std::vector<Got> particlesOf(SolvaneFramePartSys& s) {
  std::vector<Got> out;
  for (int i = 0; i < s.count; ++i) {
    Got g{};
    if (!s.getValue(i, 10, &g.id)) g.id = -12345;
    s.getValue(i, 0, g.pos);
    out.push_back(g);
  }
  return out;
}

std::vector<int64_t> idsOf(SolvaneFramePartSys& s) {
  std::vector<int64_t> ids;
  for (const Got& g : particlesOf(s)) ids.push_back(g.id);
  return ids;
}

const int kZero[3] = {0, 0, 0};

// The first ID from `from` whose hash satisfies the test.
template <class Pred>
int64_t findId(int64_t from, Pred pred) {
  for (int64_t id = from;; ++id)
    if (pred(referenceHash(id))) return id;
}

TEST(ParticleIdHash, MatchesHandComputedValues) {
  // x, h = ((x ^ x>>16) >> 7) ^ ((x ^ x<<3) << 10) ^ x, m = h * 1103515245 - 865315532 (mod 2^32),
  // r = m / 4294967295: e.g. ID 1: h = 0 ^ (9 << 10) ^ 1 = 9217, m = 4047108001.
  const struct {
    int64_t id;
    float r;
  } cases[] = {
      {0, 3429651764.0 / 4294967295.0},          // h 0
      {1, 4047108001.0 / 4294967295.0},          // h 9217
      {5, 2221965653.0 / 4294967295.0},          // h 46085
      {1000, 1695085559.0 / 4294967295.0},       // h 7513071
      {0x1234567890ABCDEFLL, 87759461.0 / 4294967295.0},  // low word 0x90ABCDEF
      {-1, 3990277319.0 / 4294967295.0},         // low word 0xFFFFFFFF
      {INT64_MAX, 3990277319.0 / 4294967295.0},  // same low word
  };
  for (const auto& c : cases) {
    EXPECT_EQ(particleIdHash(c.id), c.r) << c.id;
    EXPECT_EQ(particleIdHash(c.id), referenceHash(c.id)) << c.id;
  }
  for (int64_t id = -50000; id < 50000; id += 7) {
    const float r = particleIdHash(id * 7919);
    ASSERT_EQ(r, referenceHash(id * 7919));
    ASSERT_GE(r, 0.0f);
    ASSERT_LE(r, 1.0f);
  }
}

TEST(ParticleBlendById, MatchedParticleIsInterpolated) {
  SolvaneFrameData A, B, C;
  Particle a = particle(7, 0, 4, -2), b = particle(7, 10, 8, 2);
  a.extra = 1.0f, b.extra = 5.0f;
  a.state = 4, b.state = 9;
  a.visc = 2.0f, b.visc = 6.0f;
  addSystem(A, "Liquid", {a}, Pos | Vel | Ids | Extra | State | Visc, 3);
  addSystem(B, "Liquid", {b}, Pos | Vel | Ids | Extra | State | Visc, 5);
  FrameLoadResult r;
  blendParticlesById(&r, &A, &B, &C, 0.25f, kZero, kZero);
  EXPECT_EQ(r.code, 6);
  EXPECT_STREQ(r.message.text(), "");
  ASSERT_EQ(C.particleSystems.count, 1);
  SolvaneFramePartSys& s = C.particleSystems.items[0];
  EXPECT_STREQ(s.getName(), "Liquid");
  EXPECT_EQ(s.systemInfo, 3);
  ASSERT_EQ(s.getCount(), 1);
  std::vector<Got> got = particlesOf(s);
  EXPECT_EQ(got[0].id, 7);
  EXPECT_FLOAT_EQ(got[0].pos[0], 2.5f);
  EXPECT_FLOAT_EQ(got[0].pos[1], 5.0f);
  EXPECT_FLOAT_EQ(got[0].pos[2], -1.0f);
  float extra, visc;
  int32_t state;
  ASSERT_TRUE(s.getValue(0, 2, &extra));
  ASSERT_TRUE(s.getValue(0, 17, &visc));
  ASSERT_TRUE(s.getValue(0, 12, &state));
  EXPECT_FLOAT_EQ(extra, 2.0f);
  EXPECT_FLOAT_EQ(visc, 3.0f);
  EXPECT_EQ(state, 5);  // 0.75 x 4 + 0.25 x 9 = 5.25, blended as an integer
  EXPECT_EQ(s.channelMask, (1 << 0) | (1 << 1) | (1 << 2) | (1 << 10) | (1 << 12) | (1 << 17));
}

TEST(ParticleBlendById, OffsetsShiftPositionsIntoTheBlendedGrid) {
  SolvaneFrameData A, B, C;
  addSystem(A, "s", {particle(1, 3, 0, 0)});
  addSystem(B, "s", {particle(1, 0, 5, 0)});
  const int offA[3] = {3, 0, 0}, offB[3] = {0, 1, -2};
  FrameLoadResult r;
  blendParticlesById(&r, &A, &B, &C, 0.5f, offA, offB);
  std::vector<Got> got = particlesOf(C.particleSystems.items[0]);
  ASSERT_EQ(got.size(), 1u);
  // A: (3,0,0) - (3,0,0) = 0; B: (0,5,0) - (0,1,-2) = (0,4,2).
  EXPECT_FLOAT_EQ(got[0].pos[0], 0.0f);
  EXPECT_FLOAT_EQ(got[0].pos[1], 2.0f);
  EXPECT_FLOAT_EQ(got[0].pos[2], 1.0f);
}

// Particles in one frame only: kept by the hash rules when both systems have velocities,
// dropped otherwise; the kept IDs come in ascending order.
TEST(ParticleBlendById, UnmatchedParticlesFollowTheHashRules) {
  std::vector<Particle> pa, pb;
  for (int64_t id = 300; id > 0; --id) pa.push_back(particle(id * 2, 1));       // even, descending
  for (int64_t id = 1; id <= 300; ++id) pb.push_back(particle(id * 2 + 1, 1));  // odd
  pa.push_back(particle(1001, 1));  // matched, stored out of order
  pb.insert(pb.begin(), particle(1001, 1));
  for (float w : {0.1f, 0.5f, 0.9f}) {
    for (int has : {Pos | Vel | Ids, Pos | Ids}) {
      SolvaneFrameData A, B, C;
      addSystem(A, "s", pa, has);
      addSystem(B, "s", pb, has);
      FrameLoadResult r;
      blendParticlesById(&r, &A, &B, &C, w, kZero, kZero);
      std::vector<int64_t> want;
      for (int64_t id = 2; id <= 601; ++id) {
        const bool inA = id % 2 == 0, inB = id % 2 == 1;
        if ((has & Vel) && inA && referenceHash(id) >= w) want.push_back(id);
        if ((has & Vel) && inB && referenceHash(id) >= 1.0f - w) want.push_back(id);
      }
      want.push_back(1001);
      EXPECT_EQ(idsOf(C.particleSystems.items[0]), want) << "w " << w << " has " << has;
    }
  }
}

// A particle that exists in one frame only moves along its velocity on the missing side.
TEST(ParticleBlendById, ExtrapolatesAlongVelocityAndAge) {
  const float w = 0.25f, ts = 0.5f;
  const int64_t onlyA = findId(100, [&](float r) { return r >= w; });
  const int64_t onlyB = findId(onlyA + 1, [&](float r) { return r >= 1.0f - w; });
  const int64_t onlyB2 = findId(onlyB + 1, [&](float r) { return r >= 1.0f - w; });
  ASSERT_LT(onlyB, onlyB2);
  struct Case {
    const char* what;
    bool reversed;  // A is the later frame
    bool ages;
    float ageB, ageB2;
    float wantA, wantB, wantB2;  // x of each particle in C
  };
  // Positions x = 4, velocity x = 2, A's time scale 0.5, times 1 and 3 (span S = 2).
  const Case cases[] = {
      // Only in A (earlier): missing later side = 4 + 0.5 x 2 = 5; C = 0.75 x 4 + 0.25 x 5.
      // Only in B (later), no age channel: not moved.
      {"plain", false, false, 0, 0, 4.25f, 4.0f, 4.0f},
      // With ages: S - g > S w (2 - 1 > 0.5) not moved; g = 1.75: 0.25 <= 0.5, step 1.75,
      // missing earlier side = 4 - 1.75 x 2 = 0.5; C = 0.75 x 0.5 + 0.25 x 4 = 1.375.
      {"ages", false, true, 1.0f, 1.75f, 4.25f, 4.0f, 1.375f},
      // A later: only-in-A is in the later frame without age: not moved; only-in-B's missing
      // side A is the later one: a = 4 + 0.5 x 2 = 5; C = 0.75 x 5 + 0.25 x 4 = 4.75.
      {"reversed", true, false, 0, 0, 4.0f, 4.75f, 4.75f},
  };
  for (const Case& c : cases) {
    SolvaneFrameData A, B, C;
    A.timeScale = ts;
    B.timeScale = 7.0f;  // not used
    A.simRecord.set<double>(SimRecord::TimeAt, c.reversed ? 3.0 : 1.0);
    B.simRecord.set<double>(SimRecord::TimeAt, c.reversed ? 1.0 : 3.0);
    A.simRecord.set<int32_t>(SimRecord::OrderAt, c.reversed ? 9 : 4);
    B.simRecord.set<int32_t>(SimRecord::OrderAt, c.reversed ? 4 : 9);
    Particle a = particle(onlyA, 4), b = particle(onlyB, 4), b2 = particle(onlyB2, 4);
    a.vel[0] = b.vel[0] = b2.vel[0] = 2.0f;
    b.age = c.ageB;
    b2.age = c.ageB2;
    const int has = Pos | Vel | Ids | (c.ages ? Age : 0);
    addSystem(A, "s", {a}, has);
    addSystem(B, "s", {b, b2}, has);
    FrameLoadResult r;
    blendParticlesById(&r, &A, &B, &C, w, kZero, kZero);
    std::vector<Got> got = particlesOf(C.particleSystems.items[0]);
    ASSERT_EQ(got.size(), 3u) << c.what;
    std::map<int64_t, float> x;
    for (const Got& g : got) x[g.id] = g.pos[0];
    EXPECT_FLOAT_EQ(x[onlyA], c.wantA) << c.what;
    EXPECT_FLOAT_EQ(x[onlyB], c.wantB) << c.what;
    EXPECT_FLOAT_EQ(x[onlyB2], c.wantB2) << c.what;
  }
}

// The largest ID is an ordinary ID: once the other side is used up it does not match the
// exhausted side.
TEST(ParticleBlendById, LargestIdIsAnOrdinaryId) {
  const float w = 0.5f;
  ASSERT_GE(referenceHash(INT64_MAX), w);  // kept when only in A
  {
    SolvaneFrameData A, B, C;
    addSystem(A, "s", {particle(INT64_MAX, 8), particle(5, 0)});
    addSystem(B, "s", {particle(5, 10)});
    FrameLoadResult r;
    blendParticlesById(&r, &A, &B, &C, w, kZero, kZero);
    std::vector<Got> got = particlesOf(C.particleSystems.items[0]);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, 5);
    EXPECT_FLOAT_EQ(got[0].pos[0], 5.0f);
    EXPECT_EQ(got[1].id, INT64_MAX);
    EXPECT_FLOAT_EQ(got[1].pos[0], 8.0f);  // velocity 0: stays
  }
  {
    SolvaneFrameData A, B, C;
    addSystem(A, "s", {particle(INT64_MAX, 0)});
    addSystem(B, "s", {particle(INT64_MIN, 3), particle(INT64_MAX, 10)});
    FrameLoadResult r;
    blendParticlesById(&r, &A, &B, &C, w, kZero, kZero);
    std::vector<Got> got = particlesOf(C.particleSystems.items[0]);
    std::vector<int64_t> want;
    if (referenceHash(INT64_MIN) >= 1.0f - w) want.push_back(INT64_MIN);
    want.push_back(INT64_MAX);
    EXPECT_EQ(idsOf(C.particleSystems.items[0]), want);
    EXPECT_FLOAT_EQ(got.back().pos[0], 5.0f);  // matched: 0 and 10
  }
}

TEST(ParticleBlend, SystemsAreMatchedByName) {
  for (int method = 0; method < 2; ++method) {
    SolvaneFrameData A, B, C;
    addSystem(A, "Foam", {particle(1, 0)});
    addSystem(A, "OnlyA", {particle(2, 0)});
    addSystem(A, "Liquid", {particle(3, 0)});
    addSystem(B, "OnlyB", {particle(4, 0)});
    addSystem(B, "Liquid", {particle(3, 4)});
    addSystem(B, "Foam", {particle(1, 8)});
    FrameLoadResult r;
    if (method == 0)
      blendParticlesById(&r, &A, &B, &C, 0.5f, kZero, kZero);
    else
      blendParticlesBySelection(&r, &A, &B, &C, 0.5f);
    EXPECT_EQ(r.code, 6);
    ASSERT_EQ(C.particleSystems.count, 2);
    EXPECT_STREQ(C.particleSystems.items[0].getName(), "Foam");
    EXPECT_STREQ(C.particleSystems.items[1].getName(), "Liquid");
    if (method == 0) {
      EXPECT_FLOAT_EQ(particlesOf(C.particleSystems.items[0])[0].pos[0], 4.0f);
      EXPECT_FLOAT_EQ(particlesOf(C.particleSystems.items[1])[0].pos[0], 2.0f);
    }
  }
}

TEST(ParticleBlend, SystemsWithoutIdsGiveCodeThreeAndTheirNames) {
  for (int method = 0; method < 2; ++method) {
    SolvaneFrameData A, B, C;
    addSystem(A, "Foam", {particle(1, 0)}, Pos | Vel);
    addSystem(A, "Liquid", {particle(3, 0)});
    addSystem(A, "Splash", {particle(5, 0)});
    addSystem(A, "Empty", {});
    addSystem(B, "Foam", {particle(1, 2)});
    addSystem(B, "Liquid", {particle(3, 4)});
    addSystem(B, "Splash", {particle(5, 6)}, Pos);
    addSystem(B, "Empty", {particle(9, 6)});
    FrameLoadResult r;
    if (method == 0)
      blendParticlesById(&r, &A, &B, &C, 0.5f, kZero, kZero);
    else
      blendParticlesBySelection(&r, &A, &B, &C, 0.5f);
    EXPECT_EQ(r.code, 3);
    EXPECT_STREQ(r.message.text(), "Foam, Splash");
    ASSERT_EQ(C.particleSystems.count, 4);
    EXPECT_STREQ(C.particleSystems.items[0].getName(), "Foam");
    EXPECT_EQ(C.particleSystems.items[0].count, 0);
    EXPECT_EQ(C.particleSystems.items[0].channelMask, 0);
    EXPECT_STREQ(C.particleSystems.items[2].getName(), "Splash");
    EXPECT_EQ(C.particleSystems.items[2].count, 0);
    EXPECT_EQ(C.particleSystems.items[1].getCount(), 1);  // the matched ID, chosen from one side
  }
}

TEST(ParticleBlend, SystemsWithoutLoadedChannelsGetTheMeanCount) {
  SolvaneFrameData A, B, C;
  addSystem(A, "s", {particle(1, 0), particle(2, 0), particle(3, 0), particle(4, 0), particle(5, 0)}, 0);
  addSystem(B, "s", std::vector<Particle>(8, particle(1, 0)));
  FrameLoadResult r;
  blendParticlesById(&r, &A, &B, &C, 0.5f, kZero, kZero);
  EXPECT_EQ(r.code, 6);
  ASSERT_EQ(C.particleSystems.count, 1);
  EXPECT_EQ(C.particleSystems.items[0].count, 6);  // (5 + 8) / 2
  EXPECT_EQ(C.particleSystems.items[0].channelMask, 0);
  EXPECT_EQ(C.particleSystems.items[0].getCount(), 0);
}

// Selection: A's particles with w < r, then B's with w >= r, each in its system's order.
TEST(ParticleBlendBySelection, PicksBySubsetAtEveryWeight) {
  std::vector<Particle> pa, pb;
  for (int64_t id = 0; id < 400; ++id) {
    Particle p = particle(id * 3 + 1, float(id), 1, 2);
    p.visc = 5;
    p.extra = float(id) * 0.5f;
    (id % 2 ? pa : pb).push_back(p);
  }
  std::reverse(pb.begin(), pb.end());
  for (float w : {0.0f, 0.3f, 0.7f, 1.0f}) {
    SolvaneFrameData A, B, C;
    addSystem(A, "s", pa, Pos | Ids | Extra | Visc, 2);
    addSystem(B, "s", pb, Pos | Ids | Extra | Visc);
    FrameLoadResult r;
    blendParticlesBySelection(&r, &A, &B, &C, w);
    EXPECT_EQ(r.code, 6);
    std::vector<int64_t> want;
    std::vector<float> extras;
    for (const Particle& p : pa)
      if (w < referenceHash(p.id)) want.push_back(p.id), extras.push_back(p.extra);
    for (const Particle& p : pb)
      if (w >= referenceHash(p.id)) want.push_back(p.id), extras.push_back(p.extra);
    if (w == 0.0f) {
      EXPECT_EQ(want.size(), pa.size());  // no hash of these IDs is 0
    }
    if (w == 1.0f) {
      EXPECT_EQ(want.size(), pb.size());
    }
    SolvaneFramePartSys& s = C.particleSystems.items[0];
    EXPECT_EQ(s.systemInfo, 2);
    EXPECT_EQ(idsOf(s), want) << w;
    for (size_t k = 0; k < want.size(); ++k) {
      float e;
      ASSERT_TRUE(s.getValue(int(k), 2, &e));
      EXPECT_EQ(e, extras[k]);
    }
    EXPECT_FALSE(s.hasChannel(17));  // viscosity is not carried
    EXPECT_EQ(s.channelMask, (1 << 0) | (1 << 2) | (1 << 10));
  }
}

TEST(ParticleBlendBySelection, PositionsAreRemappedWhenTransformsDiffer) {
  const float w = 0.5f;
  const int64_t fromA = findId(1, [&](float r) { return w < r; });
  const int64_t fromB = findId(1, [&](float r) { return w >= r; });
  struct Case {
    float a[12], b[12], c[12];
    float wantA[3], wantB[3];
  };
  const Case cases[] = {
      // Equal transforms: copied unchanged, whatever C's transform is.
      {{2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 1, 1},
       {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 1, 1},
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9, 9},
       {3, 5, 7},
       {4, 6, 8}},
      // A: grid = 2 p + (1,1,1); B: grid = 2 p + (5,1,1); C: grid = 2 p + (3,3,3).
      // A's (3,5,7) is world (1,2,3), in C (5,7,9); B's (4,6,8) is world (-0.5,2.5,3.5),
      // in C (2,8,10).
      {{2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 1, 1},
       {2, 0, 0, 0, 2, 0, 0, 0, 2, 5, 1, 1},
       {2, 0, 0, 0, 2, 0, 0, 0, 2, 3, 3, 3},
       {5, 7, 9},
       {2, 8, 10}},
      // B rotated a quarter turn about Z (X axis (0,1,0), Y axis (-1,0,0)), cell size 1:
      // B's (4,6,8) is world (6,-4,8); C = A: grid = 2 world + 1 = (13,-7,17).
      {{2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 1, 1},
       {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0},
       {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 1, 1},
       {3, 5, 7},
       {13, -7, 17}},
  };
  for (const Case& c : cases) {
    SolvaneFrameData A, B, C;
    std::memcpy(A.transform, c.a, sizeof c.a);
    std::memcpy(B.transform, c.b, sizeof c.b);
    std::memcpy(C.transform, c.c, sizeof c.c);
    addSystem(A, "s", {particle(fromA, 3, 5, 7), particle(fromB, 100, 100, 100)}, Pos | Ids);
    addSystem(B, "s", {particle(fromA, 100, 100, 100), particle(fromB, 4, 6, 8)}, Pos | Ids);
    FrameLoadResult r;
    blendParticlesBySelection(&r, &A, &B, &C, w);
    std::vector<Got> got = particlesOf(C.particleSystems.items[0]);
    ASSERT_EQ(got.size(), 2u);
    for (int m = 0; m < 3; ++m) {
      EXPECT_NEAR(got[0].pos[m], c.wantA[m], 1e-5f);
      EXPECT_NEAR(got[1].pos[m], c.wantB[m], 1e-5f);
    }
  }
}

TEST(FrameTransform, InverseAndComposition) {
  const float t[12] = {0, 2, 0, -2, 0, 0, 0, 0, 4, 1, -3, 5};
  float inv[12], both[12], p[3] = {1.5f, -2, 0.25f}, q[3], back[3];
  ASSERT_TRUE(invertFrameTransform(t, inv));
  applyFrameTransform(t, p, q);
  // x (0,2,0) + y (-2,0,0) + z (0,0,4) + (1,-3,5) = (1 + 4, -3 + 3, 5 + 1)
  EXPECT_FLOAT_EQ(q[0], 5.0f);
  EXPECT_FLOAT_EQ(q[1], 0.0f);
  EXPECT_FLOAT_EQ(q[2], 6.0f);
  applyFrameTransform(inv, q, back);
  composeFrameTransforms(t, inv, both);
  for (int m = 0; m < 3; ++m) EXPECT_NEAR(back[m], p[m], 1e-6f);
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(both[k], k % 4 == 0 && k < 9 ? 1.0f : 0.0f, 1e-6f);
  const float singular[12] = {1, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_FALSE(invertFrameTransform(singular, inv));
}

}  // namespace

namespace {

// Values from a damaged file (NaN and infinite positions, velocities and ages) are carried
// through the arithmetic and never converted to integers.
TEST(ParticleBlend, NonFiniteValuesAreCarriedWithoutHarm) {
  const float nan = std::nanf(""), inf = INFINITY;
  const float w = 0.5f;
  const int64_t onlyA = findId(10, [&](float r) { return r >= w; });
  const int64_t onlyB = findId(onlyA + 1, [&](float r) { return r >= 1.0f - w; });
  Particle a = particle(1, nan, 0, 0), b = particle(1, inf, 1, 1);
  a.vel[0] = inf;
  Particle oa = particle(onlyA, 1e38f, -inf, 0), ob = particle(onlyB, 0, 0, nan);
  oa.vel[1] = nan;
  ob.vel[0] = -inf;
  ob.age = inf;
  ob.state = INT32_MAX;
  a.state = b.state = INT32_MIN;
  for (int method = 0; method < 2; ++method) {
    SolvaneFrameData A, B, C;
    A.timeScale = 1e38f;
    B.simRecord.set<double>(SimRecord::TimeAt, 1e300);
    B.transform[9] = nan;  // differs from A's: the selection remaps
    addSystem(A, "s", {a, oa}, Pos | Vel | Age | Ids | State);
    addSystem(B, "s", {b, ob}, Pos | Vel | Age | Ids | State);
    FrameLoadResult r;
    if (method == 0)
      blendParticlesById(&r, &A, &B, &C, w, kZero, kZero);
    else
      blendParticlesBySelection(&r, &A, &B, &C, w);
    EXPECT_EQ(r.code, 6);
    SolvaneFramePartSys& s = C.particleSystems.items[0];
    if (method == 0) {
      ASSERT_EQ(s.getCount(), 3);
      const std::vector<Got> got = particlesOf(s);
      EXPECT_TRUE(std::isnan(got[0].pos[0]));  // NaN and infinity blend to NaN
      int32_t state;
      ASSERT_TRUE(s.getValue(0, 12, &state));
      EXPECT_EQ(state, INT32_MIN);
    } else {
      EXPECT_EQ(s.getCount(), 2);
    }
  }
}

}  // namespace
