// The gamma compensation of a shaded volume hit and its clamped exponential.
#include "GammaCompensation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "volume/FastMath.h"

namespace {

float expLane(float x) {
  x = std::min(std::max(x, -GammaCompensation::kExpLimit), GammaCompensation::kExpLimit);
  // 1.442695 is 1 / ln 2, so n is x / ln 2 rounded to nearest. For x = 1, n = 1 and r is about
  // 0.307; e^r is about 1.359, and doubled it gives 2.718.
  const float y = x * 1.442695f + 0.5f;
  float n = float(int32_t(y));
  // The cast truncates towards zero, so negative values need a step down to reach the floor: -0.94
  // becomes 0, then -1.
  if (n > y) n -= 1.0f;
  // Subtracting ln 2 in two parts keeps the remainder accurate for large n.
  const float r = x - n * 0.6933594f - n * -0.00021219444f;
  const float p =
      (((((0.00019875691f * r + 0.0013981999f) * r + 0.008333452f) * r + 0.041665796f) * r +
        0.16666666f) * r + 0.5f);
  const float m = p * r * r + r + 1.0f;
  // 2^n from the exponent bits; n = 128 (the top of the clamp) in two halves.
  const int32_t k = int32_t(n);
  if (k <= -127) return 0.0f;
  auto pow2 = [](int32_t e) {
    const int32_t bits = (e + 127) << 23;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  };
  return k > 127 ? m * pow2(k - 1) * 2.0f : m * pow2(k);
}

}  // namespace

LumoUtils::AColor GammaCompensation::clampedExp(const LumoUtils::AColor& x) {
  return LumoUtils::AColor(expLane(x.r), expLane(x.g), expLane(x.b), expLane(x.a));
}

void GammaCompensation::raise(LumoUtils::simd::Color3f& colour,
                              const LumoUtils::simd::Color3f& alpha, float g) {
  const LumoUtils::AColor q(colour.r / alpha.r, colour.g / alpha.g, colour.b / alpha.b, 1.0f);
  const LumoUtils::AColor l = fastLog(q);
  const LumoUtils::AColor e = clampedExp(LumoUtils::AColor(g * l.r, g * l.g, g * l.b, 0.0f));
  // With alpha 0.5, colour 0.125 and g = 0.5, the quotient 0.25 becomes 0.5 and the colour 0.25.
  colour.r = q.r == 0.0f ? 0.0f : alpha.r * e.r;
  colour.g = q.g == 0.0f ? 0.0f : alpha.g * e.g;
  colour.b = q.b == 0.0f ? 0.0f : alpha.b * e.b;
}
