// The 4x3 affine transform: mapping points and directions, and the inverse by cofactors.
#include "Matrix43.h"

using LumoUtils::Vector;

// Applies and inverts affine transforms that treat vectors as rows multiplied from the left.
// Points go through the direction mapping and then gain the translation, and both inverses share
// one cofactor routine kept in double until the final rounding.
Matrix43 Matrix43::identity() {
  return Matrix43{{Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(0, 0, 0)}};
}

Vector Matrix43::mapDirection(const Vector& d) const {
  return Vector(d.x * row[0].x + d.y * row[1].x + d.z * row[2].x,
                d.x * row[0].y + d.y * row[1].y + d.z * row[2].y,
                d.x * row[0].z + d.y * row[1].z + d.z * row[2].z);
}

Vector Matrix43::mapPoint(const Vector& p) const {
  const Vector d = mapDirection(p);
  return Vector(d.x + row[3].x, d.y + row[3].y, d.z + row[3].z);
}

namespace {
// The inverse in double, before rounding.
void inverseRowsDouble(const Vector rows[3], double inv[3][3]) {
  const double a[3][3] = {{rows[0].x, rows[0].y, rows[0].z},
                          {rows[1].x, rows[1].y, rows[1].z},
                          {rows[2].x, rows[2].y, rows[2].z}};
  double cof[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Cyclic indices carry the cofactor's sign, so no separate sign factor is needed: i = 0, j =
      // 1 gives a12*a20 - a10*a22, already negated.
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      cof[i][j] = a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1];
    }
  }
  const double det = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
  const double r = 1.0 / det;
  // The swapped indices transpose the cofactors, as the inverse requires.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) inv[i][j] = cof[j][i] * r;
}
}  // namespace

void invertRows3(const Vector rows[3], Vector out[3]) {
  double inv[3][3];
  inverseRowsDouble(rows, inv);
  // Written only after the whole inverse is known, so out may be the same array as rows.
  for (int i = 0; i < 3; ++i) out[i] = Vector(float(inv[i][0]), float(inv[i][1]), float(inv[i][2]));
}

Matrix43 inverseOf(const Matrix43& m) {
  double inv[3][3];
  inverseRowsDouble(m.row, inv);
  Matrix43 out;
  for (int i = 0; i < 3; ++i) out.row[i] = Vector(float(inv[i][0]), float(inv[i][1]), float(inv[i][2]));
  const double t[3] = {m.row[3].x, m.row[3].y, m.row[3].z};
  double o[3];
  // Uses the unrounded inverse. A uniform scale of 2 with T = (4, 0, 0) gives a translation of
  // (-2, 0, 0).
  for (int j = 0; j < 3; ++j) o[j] = -(t[0] * inv[0][j] + t[1] * inv[1][j] + t[2] * inv[2][j]);
  out.row[3] = Vector(float(o[0]), float(o[1]), float(o[2]));
  return out;
}
