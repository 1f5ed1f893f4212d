// Affine 4x3 matrices: identity flags, products, point transforms and the inverse.
#include "max/matrix3.h"

#include <cmath>

// Builds, multiplies and inverts matrices of four rows that act on row vectors, with the
// translation in row 3. Flags record which parts are known to be identity, and each operation here
// that changes rows also updates them. In a product the left matrix applies first.
void Matrix3::IdentityMatrix() {
  m[0] = Point3(1, 0, 0);
  m[1] = Point3(0, 1, 0);
  m[2] = Point3(0, 0, 1);
  m[3] = Point3(0, 0, 0);
  flags = MAT_IDENT;
}

void Matrix3::Zero() {
  for (Point3& r : m) r = Point3();
  flags = 0;
}

void Matrix3::SetRow(int i, const Point3& p) {
  m[i] = p;
  // Writing a row clears its flags without looking at the values: row 3 affects position, rows 0
  // to 2 both rotation and scale.
  flags &= i == 3 ? ~POS_IDENT : ~(ROT_IDENT | SCL_IDENT);
}

Point3 Matrix3::VectorTransform(const Point3& v) const {
  return Point3(v.x * m[0].x + v.y * m[1].x + v.z * m[2].x, v.x * m[0].y + v.y * m[1].y + v.z * m[2].y,
                v.x * m[0].z + v.y * m[1].z + v.z * m[2].z);
}

Point3 Matrix3::PointTransform(const Point3& p) const { return VectorTransform(p) + m[3]; }

Matrix3 Matrix3::operator*(const Matrix3& b) const {
  Matrix3 r(b.VectorTransform(m[0]), b.VectorTransform(m[1]), b.VectorTransform(m[2]), b.PointTransform(m[3]));
  // A part stays identity only if it is identity in both factors.
  r.flags = flags & b.flags;
  return r;
}

Matrix3 Inverse(const Matrix3& m) {
  double a[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = m[i][j];
  // Cofactors, transposed: inv[i][j] = cof[j][i] / det.
  double inv[3][3];
  inv[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  inv[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
  inv[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
  inv[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  inv[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
  inv[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
  inv[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  inv[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
  inv[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
  const double det = a[0][0] * inv[0][0] + a[0][1] * inv[1][0] + a[0][2] * inv[2][0];
  Point3 rows[4];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rows[i][j] = float(inv[i][j] / det);
  // Since p' = p*A + t, the inverse's translation is -t*inv(A). With a scale of 2 and t = (4, 0,
  // 0), the cofactor is 4 and det is 8, giving -(4*4)/8 = -2.
  const Point3 t = m.GetTrans();
  for (int j = 0; j < 3; ++j)
    rows[3][j] = float(-(t.x * inv[0][j] + t.y * inv[1][j] + t.z * inv[2][j]) / det);
  Matrix3 r(rows[0], rows[1], rows[2], rows[3]);
  r.SetIdentFlags(m.GetIdentFlags());
  return r;
}

// The axis must have unit length. For the z axis and a quarter turn, row 0 becomes (0, 1, 0), so x
// turns into y.
Matrix3 RotAngleAxisMatrix(const Point3& axis, float angle) {
  const double c = std::cos(double(angle)), s = std::sin(double(angle)), t = 1.0 - c;
  const double x = axis.x, y = axis.y, z = axis.z;
  // Rows of cI + t kk^T - s[k]x: the transpose of the column-vector rotation.
  Matrix3 r(Point3(float(c + t * x * x), float(t * x * y + s * z), float(t * x * z - s * y)),
            Point3(float(t * x * y - s * z), float(c + t * y * y), float(t * y * z + s * x)),
            Point3(float(t * x * z + s * y), float(t * y * z - s * x), float(c + t * z * z)), Point3());
  r.SetIdentFlags(POS_IDENT);
  return r;
}
