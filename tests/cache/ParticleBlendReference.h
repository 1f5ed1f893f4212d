// Particle blending by ID written out particle by particle (both sides sorted by ID, one merge,
// the keep, move and blend rules), and a table of system pairs: shuffled and ascending IDs,
// either frame the later one, with and without velocity, integer and colour channels, offsets.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cache/ParticleBlending.h"
#include "cache/SolvaneFrameData.h"

namespace partref {

// One frame's particles as parallel arrays: index i is the same particle in each. pos, vel and
// colour hold three floats per particle, age and state one value. The arrays are filled even when
// a has flag is off; the flags decide what put stores and what reference reads.
struct Side {
  std::vector<int64_t> ids;
  std::vector<float> pos, vel, age, colour;
  std::vector<int32_t> state;  // channel 12
  bool hasVel = true, hasAge = true, hasExtra = false;
};

// n particles whose IDs start at first, shuffled by seed (0: ascending), with values made from
// the ID so that each side differs.
inline Side makeSide(int n, int64_t first, unsigned seed, float scale) {
  Side s;
  s.ids.resize(size_t(n));
  std::iota(s.ids.begin(), s.ids.end(), first);
  if (seed) {
    std::mt19937 rng(seed);
    std::shuffle(s.ids.begin(), s.ids.end(), rng);
  }
  for (int64_t id : s.ids) {
    for (int m = 0; m < 3; ++m) {
      // ID 100 gives 3, 3.25, 3.5 at scale 1 and 6, 6.25, 6.5 at scale 2.
      s.pos.push_back(scale * float(id % 97) + 0.25f * float(m));
      s.vel.push_back(std::sin(float(id) * 0.01f + float(m)) * scale);
      s.colour.push_back(float((id * 7 + m) % 13) / 13.0f);
    }
    // Ages run from 0 to 0.1, on both sides of the 0.04 between the frames, so the age rule in
    // reference goes both ways.
    s.age.push_back(float(id % 11) * 0.01f);
    // The two scales give opposite signs, so integer blends also cross zero.
    s.state.push_back(int32_t(id % 1000) * (scale > 1.0f ? 3 : -2));
  }
  return s;
}

// Fills the frame's single system. The count is set before the channels because setRawChannel gets
// a pointer here and no length. An ASSERT inside the lambda leaves only the lambda.
inline void put(SolvaneFrameData& f, const Side& s) {
  ASSERT_TRUE(f.setPartSysCount(1));
  SolvaneFramePartSys& sys = f.particleSystems.items[0];
  sys.name = "Liquid";
  sys.count = int32_t(s.ids.size());
  auto set = [&](int c, const void* p) {
    ASSERT_TRUE(sys.setRawChannel(c, p));
    sys.channelMask |= 1 << c;
  };
  set(0, s.pos.data());
  set(10, s.ids.data());
  if (s.hasVel) set(1, s.vel.data());
  if (s.hasAge) set(3, s.age.data());
  if (s.hasExtra) {
    set(4, s.colour.data());
    set(12, s.state.data());
  }
}

struct Case {
  std::string name;
  Side a, b;
  int orderA, orderB;  // simRecord order: the larger is the later frame
  // Subtracted from the positions of their own side before blending.
  int offsetA[3], offsetB[3];
  // The share of b: 0 gives a, 1 gives b.
  float w;
};

// B's IDs start later than A's, so each case has A-only, shared and B-only particles: with n = 300
// the first case shares 30 to 299. The failed-allocation test picks index 4, so new cases belong
// at the end.
inline std::vector<Case> cases(int n) {
  std::vector<Case> r;
  r.push_back({"shuffled, B later", makeSide(n, 0, 1, 1.0f), makeSide(n, n / 10, 2, 2.0f), 1, 2, {0, 0, 0}, {0, 0, 0}, 0.4f});
  r.push_back({"shuffled, A later", makeSide(n, 0, 3, 1.0f), makeSide(n, n / 5, 4, 2.0f), 5, 2, {0, 0, 0}, {0, 0, 0}, 0.7f});
  Case noVel{"no velocity", makeSide(n, 0, 5, 1.0f), makeSide(n, n / 3, 6, 2.0f), 1, 2, {0, 0, 0}, {0, 0, 0}, 0.3f};
  // One side without velocity is enough to turn extrapolation off, which drops the unmatched
  // particles.
  noVel.b.hasVel = false;
  r.push_back(noVel);
  Case noAge{"ascending, no age", makeSide(n, 0, 0, 1.0f), makeSide(n, n / 2, 0, 2.0f), 1, 2, {0, 0, 0}, {0, 0, 0}, 0.6f};
  noAge.a.hasAge = noAge.b.hasAge = false;
  r.push_back(noAge);
  Case extra{"colour and integers, offsets", makeSide(n, 0, 7, 1.0f), makeSide(n, n / 4, 8, 2.0f), 2, 1, {1, -2, 3}, {0, 1, 0}, 0.55f};
  extra.a.hasExtra = extra.b.hasExtra = true;
  r.push_back(extra);
  return r;
}

// The times stay 0.5 and 0.54 even where A is the later frame; reference takes only their
// distance, and the order values alone decide which is later.
inline void setFrames(SolvaneFrameData& A, SolvaneFrameData& B, const Case& c) {
  put(A, c.a);
  put(B, c.b);
  A.timeScale = 1.0f / 24;
  A.simRecord.set<int32_t>(SimRecord::OrderAt, c.orderA);
  B.simRecord.set<int32_t>(SimRecord::OrderAt, c.orderB);
  A.simRecord.set<double>(SimRecord::TimeAt, 0.5);
  B.simRecord.set<double>(SimRecord::TimeAt, 0.54);
}

// C's expected system: its IDs and the words of channels 0, 1, 3, 4 and 12 (those both sides
// hold), in merge order.
struct Expected {
  std::vector<int64_t> ids;
  // Indexed by channel and kept as raw bits, so the comparison is exact. An empty entry means C
  // must not have that channel.
  std::vector<uint32_t> words[18];
};

inline Expected reference(const Case& c) {
  const Side& A = c.a;
  const Side& B = c.b;
  const float w = c.w;
  std::vector<int> ia(A.ids.size()), ib(B.ids.size());
  std::iota(ia.begin(), ia.end(), 0);
  std::iota(ib.begin(), ib.end(), 0);
  // Sorts indices, not particles, so one index still reaches all the values of a particle.
  std::sort(ia.begin(), ia.end(), [&](int x, int y) { return A.ids[size_t(x)] < A.ids[size_t(y)]; });
  std::sort(ib.begin(), ib.end(), [&](int x, int y) { return B.ids[size_t(x)] < B.ids[size_t(y)]; });
  const bool extrapolate = A.hasVel && B.hasVel;
  std::vector<std::pair<int, int>> kept;
  size_t i = 0, j = 0;
  while (i < ia.size() || j < ib.size()) {
    // INT64_MAX only fills in for a side that has run out; the index checks below decide, not this
    // value.
    const int64_t x = i < ia.size() ? A.ids[size_t(ia[i])] : INT64_MAX;
    const int64_t y = j < ib.size() ? B.ids[size_t(ib[j])] : INT64_MAX;
    if (i < ia.size() && j < ib.size() && x == y) {
      kept.push_back({ia[i++], ib[j++]});
    } else if (j >= ib.size() || (i < ia.size() && x < y)) {
      // A larger w keeps fewer A-only and more B-only particles. With w = 0.4, a hash of 0.5 keeps
      // an A-only particle but drops a B-only one, which needs 0.6. The -1 marks the missing side.
      if (extrapolate && particleIdHash(x) >= w) kept.push_back({ia[i], -1});
      ++i;
    } else {
      if (extrapolate && particleIdHash(y) >= 1.0f - w) kept.push_back({-1, ib[j]});
      ++j;
    }
  }
  Expected e;
  // Equal orders count as B later.
  const bool laterIsB = !(c.orderA > c.orderB);
  // Each time is narrowed to float before subtracting; subtracting in double first could change
  // the last bits.
  const float span = std::fabs(float(0.54) - float(0.5));
  auto bits = [](float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
  };
  for (const auto& k : kept) {
    e.ids.push_back(k.first >= 0 ? A.ids[size_t(k.first)] : B.ids[size_t(k.second)]);
    // Position.
    float a[3], b[3];
    for (int m = 0; m < 3; ++m) {
      if (k.first >= 0) a[m] = A.pos[size_t(3 * k.first + m)] - float(c.offsetA[m]);
      if (k.second >= 0) b[m] = B.pos[size_t(3 * k.second + m)] - float(c.offsetB[m]);
    }
    // The missing side starts as a copy of the known position, then moves along the velocity if
    // extrapolation allows: forward by 1/24 from the earlier frame, back by the particle's age
    // from the later one.
    if (k.first < 0 || k.second < 0) {
      const bool inA = k.first >= 0;
      const Side& s = inA ? A : B;
      const int idx = inA ? k.first : k.second;
      float* have = inA ? a : b;
      float* missing = inA ? b : a;
      for (int m = 0; m < 3; ++m) missing[m] = have[m];
      if (extrapolate) {
        const bool inLater = inA != laterIsB;
        bool move = true;
        float step = 1.0f / 24;
        if (inLater) {
          if (!s.hasAge) {
            move = false;
          } else {
            const float g = s.age[size_t(idx)];
            // With span 0.04 and w = 0.4 the limit is 0.016: age 0.02 leaves 0.02, so the particle
            // stays put, while age 0.03 leaves 0.01 and it steps back by 0.03.
            if (span - g > span * w)
              move = false;
            else
              step = g;
          }
        }
        if (move)
          for (int m = 0; m < 3; ++m)
            missing[m] = have[m] + (inLater ? -1.0f : 1.0f) * step * s.vel[size_t(3 * idx + m)];
      }
    }
    // Keep this form: a + w * (b - a) rounds differently and would break the bitwise comparison.
    for (int m = 0; m < 3; ++m) e.words[0].push_back(bits((1.0f - w) * a[m] + w * b[m]));
    // Other channels: a one-sided particle uses its one value for both.
    auto blendFloats = [&](int ch, const std::vector<float> Side::*values, int words) {
      for (int m = 0; m < words; ++m) {
        const float va = k.first >= 0 ? (A.*values)[size_t(words * k.first + m)] : (B.*values)[size_t(words * k.second + m)];
        const float vb = k.second >= 0 ? (B.*values)[size_t(words * k.second + m)] : va;
        e.words[ch].push_back(bits((1.0f - w) * va + w * vb));
      }
    };
    if (A.hasVel && B.hasVel) blendFloats(1, &Side::vel, 3);
    if (A.hasAge && B.hasAge) blendFloats(3, &Side::age, 1);
    if (A.hasExtra && B.hasExtra) {
      blendFloats(4, &Side::colour, 3);
      const int32_t sa = k.first >= 0 ? A.state[size_t(k.first)] : B.state[size_t(k.second)];
      const int32_t sb = k.second >= 0 ? B.state[size_t(k.second)] : sa;
      // Blended in double and rounded to nearest, halves away from zero: -10 and 15 at w = 0.55
      // give 3.75, stored as 4.
      e.words[12].push_back(uint32_t(int32_t(std::llround((1.0 - w) * double(sa) + double(w) * double(sb)))));
    }
  }
  return e;
}

// Blends every case by ID and checks C's system word for word against the reference.
inline void checkEveryCase(int n) {
  for (const Case& c : cases(n)) {
    SolvaneFrameData A, B, C;
    setFrames(A, B, c);
    FrameLoadResult r;
    blendParticlesById(&r, &A, &B, &C, c.w, c.offsetA, c.offsetB);
    ASSERT_EQ(r.code, ParticleBlendOk) << c.name;
    ASSERT_EQ(C.particleSystems.count, 1) << c.name;
    SolvaneFramePartSys& s = C.particleSystems.items[0];
    const Expected e = reference(c);
    ASSERT_EQ(s.count, int32_t(e.ids.size())) << c.name;
    const int64_t* ids = reinterpret_cast<const int64_t*>(s.channelData(10, false));
    ASSERT_NE(ids, nullptr) << c.name;
    EXPECT_TRUE(std::equal(e.ids.begin(), e.ids.end(), ids)) << c.name << ": IDs";
    for (int ch = 0; ch < 18; ++ch) {
      // IDs are 64-bit and were compared above.
      if (ch == 10) continue;
      if (e.words[ch].empty()) {
        EXPECT_FALSE(s.hasChannel(ch)) << c.name << " channel " << ch;
        continue;
      }
      const uint32_t* got = reinterpret_cast<const uint32_t*>(s.channelData(ch, false));
      ASSERT_NE(got, nullptr) << c.name << " channel " << ch;
      // The size must match first, or the loop below could read past the end of got.
      ASSERT_EQ(s.decodedBytes(ch), int64_t(e.words[ch].size()) * 4) << c.name << " channel " << ch;
      size_t bad = 0;
      while (bad < e.words[ch].size() && got[bad] == e.words[ch][bad]) ++bad;
      EXPECT_EQ(bad, e.words[ch].size()) << c.name << " channel " << ch << ": first difference at word " << bad;
    }
  }
}

}  // namespace partref
