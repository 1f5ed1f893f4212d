// Setting up a ray march context from a grid ray.
#include "RayMarchContext.h"

#include <cmath>

#include "VolumeShader.h"

// Loads a grid ray and a shader into a march context and hands the ray part back as a record. The
// direction need not have unit length: its length, inverse length and world scale are derived here
// so that a march can turn ray parameters into distances.
void RayMarchContext::init(const GridRay& ray, VolumeShader* forShader, bool clear) {
  origin = ray.origin;
  direction = ray.direction;
  invDirection = ray.invDirection;
  dirSigns = ray.dirSigns;
  t = ray.t;
  tEnd = ray.tEnd;
  step = ray.step;
  shader = forShader;
  flags = 0;
  const float dx = direction.x, dy = direction.y, dz = direction.z;
  dirLength = std::sqrt(dx * dx + dy * dy + dz * dz);
  // A zero direction gets the clamp of the inverse directions, so a march never divides by 0.
  invDirLength = dirLength > 0.0f ? 1.0f / dirLength : 1e18f;
  // With direction (0, 2, 0) and gridUnitWorldSize (1, 3, 1), sy is 2 x 0.5 x 3, so worldScale is
  // 3; a null shader or a zero direction leaves it 0.
  worldScale = 0.0f;
  if (dirLength > 0.0f && forShader) {
    const float* unit = forShader->renderParams.gridUnitWorldSize;
    const float sx = dx * invDirLength * unit[0];
    const float sy = dy * invDirLength * unit[1];
    const float sz = dz * invDirLength * unit[2];
    worldScale = std::sqrt(sx * sx + sy * sy + sz * sz);
  }
  if (clear) {
    threshold = 0.0f;
    transmittance = LumoUtils::Color(0.0f);
    samplePos = LumoUtils::Vector(0.0f, 0.0f, 0.0f);
    stepLength = 0.0f;
    fireOpacityUsed = 0.0f;
    invOpacity = 0.0f;
    time = 0.0f;
  }
}

GridRay RayMarchContext::gridRay() const {
  GridRay r;
  r.origin = origin;
  r.direction = direction;
  r.invDirection = invDirection;
  r.dirSigns = dirSigns;
  r.t = t;
  r.tEnd = tEnd;
  r.step = step;
  return r;
}
