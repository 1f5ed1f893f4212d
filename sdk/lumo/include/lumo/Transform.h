// The renderer SDK's affine transform: a 3x3 matrix held as three column vectors, and an
// offset; a point p maps to f[0]*p.x + f[1]*p.y + f[2]*p.z + offs. Twelve floats of plain data.
#pragma once
#include "Vector.h"

namespace LumoUtils {

struct Matrix {
  Vector f[3];
};

struct Transform {
  Matrix m;
  Vector offs;
};

}  // namespace LumoUtils
