// The 4x3 affine transform of the mesher cameras: rows X, Y, Z and the translation T; a point
// p maps to p.x*X + p.y*Y + p.z*Z + T, a direction without T. Plain data.
#pragma once
#include <lumo/Vector.h>

struct Matrix43 {
  LumoUtils::Vector row[4];

  static Matrix43 identity();
  LumoUtils::Vector mapPoint(const LumoUtils::Vector& p) const;
  LumoUtils::Vector mapDirection(const LumoUtils::Vector& d) const;
};

// Inverse of the 3x3 matrix with the given rows: cofactors over the determinant, the
// determinant and its reciprocal in double, each entry rounded to float. A singular matrix
// gives infinities or NaNs; nothing checks it.
void invertRows3(const LumoUtils::Vector rows[3], LumoUtils::Vector out[3]);

// Inverse of an affine transform: the inverted 3x3 part, and -(T mapped through it).
Matrix43 inverseOf(const Matrix43& m);
