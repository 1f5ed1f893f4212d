// SolSpline: slopes by the key rules, Hermite continuity, monotone keys without overshoot, the
// inverse, clamp and periodic evaluation, the file record and its refusal of corrupt records.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>
#include "Log.h"
#include "SolSpline.h"
#include "TempDir.h"

using SOLUtils::SolSpline;

namespace {

// The tests drive a spline over evenly spaced keys, where segment i is the cubic a, b, c, d in the
// local parameter t from 0 to 1, d is the key's value and c its slope. Most of them go through
// setKeys, which solves the coefficients, and then check evaluate, inverse and slopeAt against
// hand-worked or independently computed numbers. The record tests build raw bytes with record and
// feed them to read through a memory file or a pipe. The random tests use fixed seeds, so a
// failing case comes back on the next run.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Only the value d of each key is filled in; solveCoefficients derives a, b and c from the values
// and the flags, so both must be in place before it runs. Calling this again on the same spline
// replaces count, flags and keys.
void setKeys(SolSpline& s, const std::vector<float>& values, int32_t flags) {
  s.setCount(int32_t(values.size()));
  s.flags = flags;
  for (size_t i = 0; i < values.size(); ++i) s.keys[i] = {0, 0, 0, values[i]};
  s.solveCoefficients();
}

// The count goes into the header as given and is not tied to the number of floats, which lets the
// corrupt-record tests claim more keys than the bytes hold.
std::vector<uint8_t> record(uint32_t count, uint32_t flags, const std::vector<float>& floats) {
  std::vector<uint8_t> b(8 + 4 * floats.size());
  std::memcpy(b.data(), &count, 4);
  std::memcpy(b.data() + 4, &flags, 4);
  if (!floats.empty()) std::memcpy(b.data() + 8, floats.data(), 4 * floats.size());
  return b;
}

// Reads bytes through a memory file.
int readBytes(SolSpline& s, std::vector<uint8_t> bytes) {
  uint8_t none = 0;
  // POSIX lets fmemopen refuse a size of 0, so an empty input opens one dummy byte instead and the
  // next line reads it off.
  FILE* f = bytes.empty() ? fmemopen(&none, 1, "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
  if (bytes.empty()) std::fgetc(f);  // at the end of an empty file
  const int r = s.read(f);
  std::fclose(f);
  return r;
}

// The slope of segment i at t, from its coefficients.
double slope(const SolSpline::Key& k, double t) { return (3.0 * k.a * t + 2.0 * k.b) * t + k.c; }

TEST(SolSpline, TheWorkedCases) {
  SolSpline s;
  setKeys(s, {0, 1, 2}, 0);
  // Key 1 has the central difference (2 - 0) / 2 = 1 and the ends have the one-sided differences
  // 1, so the spline is a straight line that also continues outside the keys.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.slopeAt(i), 1.0f) << i;
  EXPECT_FLOAT_EQ(s.evaluate(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(s.evaluate(-1), -1.0f);
  EXPECT_FLOAT_EQ(s.evaluate(3), 3.0f);

  // The differences around key 1 are +1 and -1. A change of sign is a turn, so the monotone rule
  // gives slope 0 there.
  setKeys(s, {0, 1, 0}, SolSpline::kMonotone);
  EXPECT_EQ(s.slopeAt(1), 0.0f);

  // Without the flag the line would answer 5 and -5. With it the answer stops 0.001 outside the
  // key range 0 to 2.
  setKeys(s, {0, 1, 2}, SolSpline::kClampInverse);
  EXPECT_FLOAT_EQ(s.inverse(5), 2.001f);
  EXPECT_FLOAT_EQ(s.inverse(-5), -0.001f);

  // Count 0: eight bytes each way.
  SolSpline empty;
  // The flags must survive the round trip even when there are no keys to write.
  empty.flags = 6;
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(empty.write(f), 0);
  EXPECT_EQ(std::ftell(f), 8);
  std::rewind(f);
  SolSpline back;
  EXPECT_EQ(back.read(f), 0);
  EXPECT_EQ(std::ftell(f), 8);
  EXPECT_EQ(back.count, 0);
  EXPECT_EQ(back.keys, nullptr);
  EXPECT_EQ(back.flags, 6);
  std::fclose(f);
}

TEST(SolSpline, SlopeTable) {
  const int32_t P = SolSpline::kPeriodic, M = SolSpline::kMonotone;
  // For the values 0, 2, 3, 1, 1 the differences are 2, 1, -2, 0, so the inner central slopes are
  // 1.5, -0.5 and -1. Wrapping adds the difference 0 - 1 = -1 from the last key to the first: key
  // 0 gets (-1 + 2) / 2 = 0.5 and key 4 gets (0 - 1) / 2 = -0.5. Under the monotone rule key 1
  // takes 1, the smaller of 2 and 1, and key 2 sits between 1 and -2, hence 0.
  const struct {
    std::vector<float> v;
    int32_t flags;
    std::vector<float> slopes;
  } cases[] = {
      // Central differences; the ends take the one-sided difference.
      {{0, 2, 3, 1, 1}, 0, {2, 1.5f, -0.5f, -1, 0}},
      // Periodic: the ends wrap.
      {{0, 2, 3, 1, 1}, P, {0.5f, 1.5f, -0.5f, -1, -0.5f}},
      // Monotone: the smaller of two rising differences, 0 at a turn, the one nearer 0 otherwise.
      {{0, 2, 3, 1, 1}, M, {2, 1, 0, 0, 0}},
      {{0, 2, 3, 1, 1}, M | P, {0, 1, 0, 0, 0}},
      {{5, 4, 2, 1.5f}, M, {-1, -1, -0.5f, -0.5f}},
      {{5, 4, 2, 1.5f}, M | P, {0, -1, -0.5f, 0}},
      {{1, 4}, M, {3, 3}},
      {{7}, 0, {1}},
      {{7}, M | P, {1}},
  };
  for (const auto& c : cases) {
    SolSpline s;
    setKeys(s, c.v, c.flags);
    // Exact comparison is possible because every expected slope is a multiple of one half, which a
    // float holds without rounding.
    for (size_t i = 0; i < c.v.size(); ++i) EXPECT_EQ(s.slopeAt(int(i)), c.slopes[i]) << "flags " << c.flags << " key " << i;
  }
  // A spline without keys has slope 0, whereas a single key has slope 1 in the table above.
  SolSpline s;
  EXPECT_EQ(s.slopeAt(0), 0.0f);
}

TEST(SolSpline, HermiteSegmentsJoinAtTheKeys) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> unit(-10, 10);
  for (int k = 0; k < 200; ++k) {
    const int n = 2 + int(rng() % 30);
    const int32_t flags = int32_t(rng() % 4);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = unit(rng);
    SolSpline s;
    setKeys(s, v, flags);
    const bool periodic = flags & SolSpline::kPeriodic;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(s.keys[i].d, v[size_t(i)]);
      EXPECT_EQ(s.keys[i].c, s.slopeAt(i));
      // Key 0 ends a segment only when the spline is periodic; then the index below wraps to the
      // last key, whose segment closes the loop.
      if (i == 0 && !periodic) continue;
      const SolSpline::Key& p = s.keys[(i + n - 1) % n];  // the segment that ends at key i
      // The four coefficients can be large and cancel in the sum, so the allowed error grows with
      // their sizes and not with the result.
      const float tol = 2e-5f * (std::fabs(p.a) + std::fabs(p.b) + std::fabs(p.c) + std::fabs(p.d) + 1);
      EXPECT_NEAR(p.a + p.b + p.c + p.d, v[size_t(i)], tol) << n << " " << i;
      // At t = 1 the derivative is 3a + 2b + c, which must equal the slope c that the next segment
      // starts with.
      EXPECT_NEAR(slope(p, 1), s.keys[i].c, tol) << n << " " << i;
    }
    if (!periodic) {  // after the last key a straight line with the last slope
      const SolSpline::Key& e = s.keys[n - 1];
      EXPECT_EQ(e.a, 0.0f);
      EXPECT_NEAR(e.b, 0.0f, 4 * FLT_EPSILON * std::fabs(e.c));  // 3g - 2g - g, 3g rounded
      // The parameter n + 2.5 lies 3.5 past the last key, which has index n - 1.
      EXPECT_NEAR(s.evaluate(float(n) + 2.5f), v[size_t(n - 1)] + 3.5f * e.c, 1e-4f * (1 + std::fabs(e.c)));
    }
  }
}

TEST(SolSpline, MonotoneKeysDoNotOvershoot) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int k = 0; k < 200; ++k) {
    const int n = 2 + int(rng() % 25);
    const float sign = k % 2 ? 1.0f : -1.0f;
    std::vector<float> v(static_cast<size_t>(n));
    float x = 10 * (unit(rng) - 0.5f);
    for (float& y : v) {
      y = x;
      const float r = unit(rng);
      // The steps come out between 1 and 2.5 and the creeps between 0.005 and 0.01. Large steps
      // beside tiny or zero ones are where averaged slopes would carry the curve past a key.
      x += sign * (r < 0.2f ? 0.0f : r < 0.5f ? 5 * r : 0.01f * r);  // plateaus, steps and creeps
    }
    SolSpline s;
    setKeys(s, v, SolSpline::kMonotone);
    for (int i = 0; i + 1 < n; ++i) {
      const float lo = std::min(v[size_t(i)], v[size_t(i + 1)]), hi = std::max(v[size_t(i)], v[size_t(i + 1)]);
      // Only rounding is allowed for: a few float epsilons of the two key values that bound the
      // segment.
      const float tol = 4 * FLT_EPSILON * (std::fabs(lo) + std::fabs(hi) + 1);
      for (int j = 1; j < 64; ++j) {
        const float y = s.evaluate(float(i) + float(j) / 64);
        EXPECT_GE(y, lo - tol) << n << " " << i << " " << j;
        EXPECT_LE(y, hi + tol) << n << " " << i << " " << j;
      }
    }
  }
}

TEST(SolSpline, InverseUndoesEvaluate) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int k = 0; k < 120; ++k) {
    const int n = 2 + int(rng() % 99);
    const float sign = k % 2 ? 1.0f : -1.0f;
    std::vector<float> v(static_cast<size_t>(n));
    float x = 20 * (unit(rng) - 0.5f);
    for (float& y : v) {
      y = x;
      // Each step is at least 0.05, so the values are strictly rising or falling and a value
      // between the ends has a single parameter.
      x += sign * (0.05f + unit(rng));
    }
    SolSpline s;
    setKeys(s, v, SolSpline::kMonotone);
    double scale = 0;
    for (float y : v) scale = std::max(scale, double(std::fabs(y)));
    const double evalErr = 8 * FLT_EPSILON * (scale + 1);
    for (int j = 0; j < 50; ++j) {
      const float u = float(n - 1) * unit(rng);
      const float y = s.evaluate(u);
      // Rounding can bring u up to n - 1, the last key, where no inner segment starts; the minimum
      // keeps to the segment before it.
      const int seg = std::min(int(u), n - 2);
      const double local = std::fabs(slope(s.keys[seg], u - seg));
      // An error in y becomes an error in u after division by the local slope, so flat stretches
      // get more room. The first term covers the rounding of u itself, which can be as large as n
      // - 1.
      const double tol = (n - 1) * std::ldexp(1.0, -24) + 2 * evalErr / local;
      EXPECT_NEAR(s.inverse(y), u, tol) << n << " " << u;
    }
    // Past the ends: the line through the end key with its slope.
    const double s0 = v[1] - v[0], s1 = v[size_t(n - 1)] - v[size_t(n - 2)];
    // The offset runs against the direction of the keys at the start and along it at the end, so
    // both values lie outside the key range whether the keys rise or fall. With a first step of
    // 0.5 the expected parameter below is -3 / 0.5 = -6.
    const float below = v[0] - sign * 3, above = v[size_t(n - 1)] + sign * 3;
    EXPECT_NEAR(s.inverse(below), (below - v[0]) / s0, 1e-4 * (1 + 3 / std::fabs(s0)));
    EXPECT_NEAR(s.inverse(above), (above - v[size_t(n - 1)]) / s1 + (n - 1), 1e-4 * (n + 3 / std::fabs(s1)));
    // inverse looks at this flag when it is called, so the coefficients need no new solve.
    s.flags |= SolSpline::kClampInverse;
    EXPECT_FLOAT_EQ(s.inverse(below), -0.001f);
    EXPECT_FLOAT_EQ(s.inverse(above), float(n - 1) + 0.001f);
  }
  SolSpline one;
  // With one key the answer tells only the side: 0 on the key's value and 0.001 to either side of
  // it, even though the clamp flag is not set.
  setKeys(one, {4}, 0);
  EXPECT_EQ(one.inverse(3), -0.001f);
  EXPECT_EQ(one.inverse(4), 0.0f);
  EXPECT_EQ(one.inverse(5), 0.001f);
  EXPECT_EQ(SolSpline().inverse(1), 0.0f);
}

TEST(SolSpline, InversePastAFlatEndStaysFinite) {
  const int32_t P = SolSpline::kPeriodic, M = SolSpline::kMonotone;
  // Dividing by an end slope of 0 would give an infinite parameter, so the answer falls back to
  // 0.001 outside the keys. In the periodic case 1, 0, 2, 0 the slope at key 0 is (0 - 0) / 2 = 0.
  // In the last case the slope is 1, so the line gives -1e38 itself, which is finite and kept.
  const struct {
    std::vector<float> v;
    int32_t flags;
    float y, expect;
  } cases[] = {
      {{0, 0, 1, 2}, 0, -1, -0.001f},         // the first two keys equal
      {{0, 1, 2, 2}, 0, 3, 3.001f},           // the last two
      {{0, 1, 2, 3}, P | M, -1, -0.001f},     // a periodic monotone spline turns at its ends
      {{0, 1, 2, 3}, P | M, 5, 3.001f},       //
      {{1, 0, 2, 0}, P, 2, -0.001f},          // a periodic end whose neighbours are equal
      {{0, 1, 2}, 0, -kInf, -0.001f},         // an infinite value
      {{0, 1, 2}, 0, kInf, 2.001f},           //
      {{0, 1, 2}, 0, -1e38f, -1e38f},         // large but finite answers stay
  };
  for (const auto& c : cases) {
    SolSpline s;
    setKeys(s, c.v, c.flags);
    EXPECT_EQ(s.inverse(c.y), c.expect) << c.flags << " " << c.y;
  }
}

TEST(SolSpline, ClampAndPeriodicModes) {
  const std::vector<float> v = {1, 3, 2, 5, 4};
  SolSpline c;
  setKeys(c, v, SolSpline::kClamp);
  for (float u : {-1e30f, -2.0f, -kInf}) EXPECT_EQ(c.evaluate(u), 1.0f) << u;
  for (float u : {4.0f, 4.5f, 100.0f, kInf}) EXPECT_FLOAT_EQ(c.evaluate(u), 4.0f) << u;
  // Clamping does not hide a NaN parameter by turning it into one of the end values.
  EXPECT_TRUE(std::isnan(c.evaluate(kNaN)));

  SolSpline p;
  setKeys(p, v, SolSpline::kPeriodic);
  for (float u : {0.0f, 0.3f, 1.7f, 3.2f, 4.9f}) {
    // The period is 5, the number of keys, and not 4: the segment from key 4 back to key 0 takes
    // one unit as well. The parameter 4.9 lies in it.
    for (int k : {-3, -1, 1, 2}) EXPECT_NEAR(p.evaluate(u + float(k * 5)), p.evaluate(u), 1e-5) << u << " " << k;
  }
  EXPECT_FLOAT_EQ(p.evaluate(5), 1.0f);
  // A tiny negative parameter reduces to 5 after rounding: still the last segment's end, key 0.
  EXPECT_NEAR(p.evaluate(-1e-30f), 1.0f, 1e-6);
  EXPECT_NEAR(p.evaluate(-1e-7f), 1.0f, 1e-5);
  // An infinite parameter has no position within a period, so the result is NaN, as it is for a
  // NaN parameter.
  for (float u : {kNaN, kInf, -kInf}) EXPECT_TRUE(std::isnan(p.evaluate(u))) << u;

  SolSpline plain;
  setKeys(plain, v, 0);
  EXPECT_TRUE(std::isnan(plain.evaluate(kNaN)));
  EXPECT_EQ(plain.evaluate(-kInf), -kInf);  // slope 2 at key 0
  EXPECT_EQ(SolSpline().evaluate(1), 0.0f);
}

TEST(SolSpline, WriteThenReadIsBitExact) {
  SolSpline s;
  setKeys(s, {0.25f, -3, 7, 1e-30f, 2}, SolSpline::kMonotone | SolSpline::kClampInverse);
  uint32_t bits = 0x7FC01234u;  // a NaN with a payload
  // The payload is copied in as raw bits, and the keys are compared with memcmp later, because a
  // NaN compares unequal to itself.
  std::memcpy(&s.keys[2].a, &bits, 4);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(s.write(f), 0);
  EXPECT_EQ(std::ftell(f), 8 + 5 * 16);
  std::rewind(f);
  SolSpline back;
  // The target already holds two keys, so read has to replace storage and not just fill an empty
  // spline.
  back.setCount(2);
  ASSERT_EQ(back.read(f), 0);
  std::fclose(f);
  ASSERT_EQ(back.count, 5);
  EXPECT_EQ(back.capacity, 5);
  EXPECT_EQ(back.flags, s.flags);
  EXPECT_EQ(std::memcmp(back.keys, s.keys, 5 * sizeof(SolSpline::Key)), 0);

  // The bytes: count, flags, then the keys in order, little-endian.
  std::vector<uint8_t> bytes(8 + 5 * 16 + 1);  // room for the terminator that fmemopen adds
  FILE* m = fmemopen(bytes.data(), bytes.size(), "wb");
  ASSERT_EQ(s.write(m), 0);
  std::fclose(m);
  bytes.pop_back();
  std::vector<float> floats;
  for (int i = 0; i < 5; ++i) floats.insert(floats.end(), {s.keys[i].a, s.keys[i].b, s.keys[i].c, s.keys[i].d});
  const std::vector<uint8_t> expect = record(5, uint32_t(s.flags), floats);
  EXPECT_EQ(bytes, expect);

  // A stream that takes fewer bytes than the record reports failure.
  std::vector<uint8_t> small(20);
  m = fmemopen(small.data(), small.size(), "wb");
  // Without a buffer the short write shows up inside write; with one it could stay unnoticed until
  // fclose. The 20 bytes hold the header and 12 of the first key's 16 bytes.
  setvbuf(m, nullptr, _IONBF, 0);
  EXPECT_NE(s.write(m), 0);
  std::fclose(m);
  EXPECT_NE(s.write(nullptr), 0);
}

TEST(SolSpline, BorrowedKeysAreNeverFreed) {
  // The array lives on the stack, so freeing it would be an error. Each key has slope 1 and its
  // index as value, which makes evaluate(2.5) equal 2.5.
  SolSpline::Key buffer[4] = {{0, 0, 1, 0}, {0, 0, 1, 1}, {0, 0, 1, 2}, {0, 0, 1, 3}};
  {
    SolSpline s;
    s.keys = buffer;
    s.count = 4;
    // A capacity of -1 marks keys that the spline does not own.
    s.capacity = -1;
    EXPECT_FLOAT_EQ(s.evaluate(2.5f), 2.5f);
  }  // destructor
  {
    SolSpline s;
    s.keys = buffer;
    s.count = 4;
    s.capacity = -1;
    // Even a smaller count moves the spline to storage of its own instead of reusing the borrowed
    // array.
    ASSERT_NE(s.setCount(3), nullptr);
    EXPECT_NE(s.keys, buffer);
    EXPECT_EQ(s.capacity, 3);
  }
  {
    SolSpline s;
    s.keys = buffer;
    s.count = 4;
    s.capacity = -1;
    EXPECT_EQ(readBytes(s, record(1, 0, {0, 0, 0, 9})), 0);
    EXPECT_NE(s.keys, buffer);
    EXPECT_EQ(s.keys[0].d, 9.0f);
  }
  // The read above stored 9 in the spline's own key, and the borrowed array still has its values.
  EXPECT_EQ(buffer[3].d, 3.0f);
}

TEST(SolSpline, CorruptRecordsLeaveAnEmptySpline) {
  const std::vector<float> twoKeys = {0, 0, 1, 0, 0, 0, 1, 1};
  std::vector<uint8_t> inKeys = record(2, 0, twoKeys);
  // The full record is 8 + 2 * 16 = 40 bytes; the 35 that remain end inside the second key.
  inKeys.resize(inKeys.size() - 5);
  std::vector<uint8_t> inFlags = record(2, 0, {});
  inFlags.resize(6);
  // A count of 2^31 or more does not fit a positive int32_t. A count of 3 needs 56 bytes where 40
  // are present, and 300000000 keys would take 4.8e9 bytes, more than 32 bits can express.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"inside the count", {2, 0, 0}},
      {"inside the flags", inFlags},
      {"inside the keys", inKeys},
      {"count 2^31", record(0x80000000u, 0, twoKeys)},
      {"count 2^32 - 1", record(0xFFFFFFFFu, 0, twoKeys)},
      {"count larger than the file", record(3, 0, twoKeys)},
      {"count far larger than the file", record(300000000u, 0, twoKeys)},
  };
  const std::string log = soltest::makeTempDir("splinelog") + "/s.log";
  setLogFilePath(log.c_str(), 1);
  for (const auto& c : cases) {
    SolSpline s;
    // The spline starts with three solved keys, so the checks show that a failed read empties it
    // and does not leave the old curve behind.
    setKeys(s, {1, 2, 3}, SolSpline::kPeriodic);
    EXPECT_NE(readBytes(s, c.bytes), 0) << c.what;
    EXPECT_EQ(s.count, 0) << c.what;
    EXPECT_EQ(s.keys, nullptr) << c.what;
    EXPECT_EQ(s.evaluate(0.5f), 0.0f);
    EXPECT_EQ(s.inverse(0.5f), 0.0f);
  }
  EXPECT_NE(soltest::readFile(log).find("[ERROR] SolSpline::read"), std::string::npos);
  SolSpline s;
  EXPECT_NE(s.read(nullptr), 0);
}

TEST(SolSpline, ACountAboveTheCapIsRefusedOnAStream) {
  // A pipe cannot tell how much is left: the fixed cap and the item counts still hold.
  for (uint32_t n : {SolSpline::kMaxReadCount + 1, 1000u}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::vector<uint8_t> bytes = record(n, 0, {0, 0, 1, 0, 0, 0, 1, 1});
    // The 40 bytes fit into the pipe's buffer, so this write finishes before anyone reads. Closing
    // the write end afterwards lets the reader see the end of the data.
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fds[1]);
    FILE* f = fdopen(fds[0], "rb");
    SolSpline s;
    EXPECT_NE(s.read(f), 0) << n;
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.keys, nullptr);
    std::fclose(f);
  }
}

TEST(SolSpline, NaNKeysReadAndEvaluateInBounds) {
  // The sixteen values cover every combination of the four lowest flag bits.
  for (int32_t flags = 0; flags < 16; ++flags) {
    SolSpline s;
    ASSERT_EQ(readBytes(s, record(3, uint32_t(flags), std::vector<float>(12, kNaN))), 0);
    ASSERT_EQ(s.count, 3);
    for (float u : {-kInf, -1e30f, -1.0f, -1e-30f, 0.0f, 1.5f, 2.0f, 2.5f, 3.0f, 1e30f, kInf, kNaN}) {
      (void)s.evaluate(u);
      const float r = s.inverse(u);
      // A result that is a number must lie within 0.001 of the key range 0 to 2, unless the value
      // asked for is infinite.
      EXPECT_TRUE(std::isnan(r) || (r >= -0.001f && r <= 2.001f) || std::isinf(u)) << flags << " " << u;
    }
    // The keys were read with NaN in all four fields; solving now derives the coefficients from
    // the NaN values, which is a second way to reach evaluate. The results are dropped, since only
    // the calls completing matters.
    s.solveCoefficients();
    for (float u : {-1.0f, 0.5f, 2.5f, kNaN}) (void)s.evaluate(u);
  }
}

}  // namespace
