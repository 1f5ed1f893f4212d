// Conversions and the checked inverse of grid transforms.
#include "max/GridTransforms.h"

#include <cmath>

#include "AffineCofactors.h"

// Carries affine transforms between twelve floats, 3ds Max matrices and the renderer's transform,
// and inverts them with a check. Rows keep their order throughout: 0 to 2 are the axes and 3 is
// the origin, so the conversions neither transpose nor test values. Only checkedInverse refuses
// bad input.
Matrix3 matrixFromRows(const float g[12]) {
  return Matrix3(Point3(g[0], g[1], g[2]), Point3(g[3], g[4], g[5]), Point3(g[6], g[7], g[8]),
                 Point3(g[9], g[10], g[11]));
}

bool isFiniteMatrix(const Matrix3& m) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j)
      if (!std::isfinite(m[i][j])) return false;
  return true;
}

// Divides the transposed cofactors by the determinant, then sends the negated origin through that
// inverse. For a uniform scale of 2 with origin (4, 0, 0), det is 8 and each diagonal cofactor 4,
// giving 0.5 on the diagonal and -(4 * 4) / 8 = -2 as the new x origin.
bool checkedInverse(const Matrix3& m, Matrix3& out) {
  if (!isFiniteMatrix(m)) return false;
  double a[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = m[i][j];
  double inv[3][3];
  const double det = LumoUtils::transposedCofactors(a, inv);
  if (det == 0.0 || !std::isfinite(det)) return false;
  Point3 rows[4];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rows[i][j] = float(inv[i][j] / det);
  const Point3 o = m.GetTrans();
  for (int j = 0; j < 3; ++j)
    rows[3][j] = float(-(double(o.x) * inv[0][j] + double(o.y) * inv[1][j] + double(o.z) * inv[2][j]) / det);
  const Matrix3 r(rows[0], rows[1], rows[2], rows[3]);
  // A tiny determinant can give quotients that are finite in double but overflow float, so the
  // narrowed result is tested before out is written.
  if (!isFiniteMatrix(r)) return false;
  out = r;
  return true;
}

LumoUtils::Transform rendererTransform(const Matrix3& m) {
  LumoUtils::Transform t;
  for (int i = 0; i < 3; ++i) t.m.f[i] = LumoUtils::Vector(m[i].x, m[i].y, m[i].z);
  t.offs = LumoUtils::Vector(m[3].x, m[3].y, m[3].z);
  return t;
}

Matrix3 maxMatrix(const LumoUtils::Transform& t) {
  auto p = [](const LumoUtils::Vector& v) { return Point3(v.x, v.y, v.z); };
  return Matrix3(p(t.m.f[0]), p(t.m.f[1]), p(t.m.f[2]), p(t.offs));
}

LumoUtils::Transform identityTransform() { return rendererTransform(Matrix3()); }
