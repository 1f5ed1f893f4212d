// The noise hash: a seed from the position, then four rounds of a 48-bit linear congruential
// step mixed with the sine of the state, all in wrap-around 64-bit arithmetic.
#include "cache/SmoothingAddNoiseFunc.h"

#include <cmath>
#include <cstring>

#include "cache/FrameTransform.h"

namespace {

constexpr uint64_t kMul = 25214903917ull;

// The upper 32 bits of sin(m >> 16) as an IEEE double, read as a signed word.
int64_t sineWord(int64_t m) {
  const double s = std::sin(double(m >> 16));
  int64_t bits;
  std::memcpy(&bits, &s, sizeof bits);
  return bits >> 32;
}

int64_t wrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t step(int64_t m) { return int64_t(uint64_t(m) * kMul + 11u); }

}  // namespace

SmoothingAddNoiseFunc::SmoothingAddNoiseFunc(float amount, const float gridToSim[12]) : amount_(amount) {
  std::memcpy(transform_, gridToSim, sizeof transform_);
}

int64_t SmoothingAddNoiseFunc::seedOf(const float p[3]) {
  const float v = (p[1] * 13757.0f + p[0] * 79367.0f) + p[2] * 609221.0f;
  if (!std::isfinite(v)) return 0;
  const double t = std::trunc(double(v));
  if (t >= -2147483648.0 && t < 2147483648.0) return int64_t(int32_t(t));
  // Far from the origin: keep the low 32 bits of the integer part (|v| < 2^128 fits exactly).
  const double low = std::fmod(t, 4294967296.0);
  return int64_t(int32_t(uint32_t(int64_t(low))));
}

float SmoothingAddNoiseFunc::noiseAt(const float p[3]) {
  int64_t m = step(seedOf(p));
  for (int i = 0; i < 3; ++i) m = step(wrapAdd(sineWord(m), m) & ((int64_t(1) << 48) - 1));
  const int64_t bits = (wrapAdd(sineWord(m), m) >> 18) & 0x3FFFFFFF;
  return float(double(bits) * (1.0 / 1073741824.0));
}

float SmoothingAddNoiseFunc::operator()(const int32_t cell[3], float value) const {
  const float c[3] = {float(cell[0]), float(cell[1]), float(cell[2])};
  float p[3];
  applyFrameTransform(transform_, c, p);
  const float r = noiseAt(p);
  return value * (1.0f + (r - 0.5f) * amount_);
}
