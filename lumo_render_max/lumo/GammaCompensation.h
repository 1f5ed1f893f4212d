// The colour compensation of a shaded volume hit for the renderer's colour-mapping gamma, with
// the clamped four-lane exponential it raises the colour by.
#pragma once
#include <lumo/AColor.h>
#include <lumo/Color3f.h>

namespace GammaCompensation {

// The arguments' clamp: e^x stays finite and above 0 inside it.
constexpr float kExpLimit = 88.37626f;

// e^x of each lane, x clamped to [-kExpLimit, kExpLimit]: a degree-5 fit of e^r on the remainder
// of x by n ln 2, scaled by 2^n (0 from n = -127 on).
LumoUtils::AColor clampedExp(const LumoUtils::AColor& x);

// colour = alpha (colour / alpha)^g per colour channel; a channel whose quotient is 0 becomes 0.
// The fourth lane is kept.
void raise(LumoUtils::simd::Color3f& colour, const LumoUtils::simd::Color3f& alpha, float g);

// raise when g != 1 and the alpha channels sum to at least 1e-6; else the colour stays.
inline void apply(LumoUtils::simd::Color3f& colour, const LumoUtils::simd::Color3f& alpha,
                  float g) {
  if (g == 1.0f || !(alpha.r + alpha.g + alpha.b >= 1e-6f)) return;
  raise(colour, alpha, g);
}

}  // namespace GammaCompensation
