// Screen velocity: with V and U the position differentials at the sample and N = V x U, a
// vector v = a V + b U + c N comes out as (a, -b).
#include "ScreenVelocity.h"

#include <cmath>

#include <lumo/VectorMath.h>

float* computeScreenVelocity(float out[2], const RayMarchContext& ctx,
                             VolumeShader::Illuminator& illuminator, const LumoUtils::Vector& v) {
  using LumoUtils::Vector;
  Vector P(0, 0, 0), Q(0, 0, 0), R(0, 0, 0), S(0, 0, 0);
  illuminator.projectToScreen(P, Q, R, S);
  const Vector V = P + R * ctx.t;
  const Vector U = Q + S * ctx.t;
  const Vector N = LumoUtils::cross(V, U);
  const float nn = LumoUtils::dot(N, N);
  out[0] = out[1] = 0.0f;
  if (!(nn > 0.0f) || !std::isfinite(nn)) return out;
  out[0] = LumoUtils::dot(LumoUtils::cross(v, U), N) / nn;
  out[1] = LumoUtils::dot(LumoUtils::cross(v, V), N) / nn;
  return out;
}
