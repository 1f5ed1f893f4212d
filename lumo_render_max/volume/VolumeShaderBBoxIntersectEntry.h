// One volume instance that a ray crosses, as the instance tree lists it: the instance's
// shader, its wrapping box primitive and the ray in that grid's space, clipped to the box.
#pragma once
#include "GridRay.h"

class VolumeShader;
class VolumeShaderWrappingBox;

struct VolumeShaderBBoxIntersectEntry {
  VolumeShader* shader;
  const VolumeShaderWrappingBox* wrappingBox;  // null when the core clips by itself
  GridRay ray;                                 // t and tEnd: entry and exit
};
