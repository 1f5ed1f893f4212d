// Affine 4x3 matrices of the 3ds Max SDK: three axis rows and a translation row, applied to
// row vectors (p' = p x M), and a flags word telling which parts are known to be the identity.
#pragma once
#include <windows.h>
#include "point3.h"

#define POS_IDENT 1u  // the translation row is zero
#define ROT_IDENT 2u  // together with SCL_IDENT: the 3x3 part is the identity
#define SCL_IDENT 4u
#define MAT_IDENT (POS_IDENT | ROT_IDENT | SCL_IDENT)

class Matrix3 {
 public:
  // The identity.
  Matrix3() { IdentityMatrix(); }
  // Rows as given; no identity flags.
  Matrix3(const Point3& xAxis, const Point3& yAxis, const Point3& zAxis, const Point3& trans)
      : m{xAxis, yAxis, zAxis, trans} {}

  void IdentityMatrix();
  // All rows zero; no identity flags.
  void Zero();

  const Point3& operator[](int i) const { return m[i]; }
  Point3 GetRow(int i) const { return m[i]; }
  // Setting a row clears the flags of the part it belongs to.
  void SetRow(int i, const Point3& p);
  Point3 GetTrans() const { return m[3]; }
  void SetTrans(const Point3& p) { SetRow(3, p); }
  void NoTrans() {
    m[3] = Point3();
    flags |= POS_IDENT;
  }

  DWORD GetIdentFlags() const { return flags; }
  void SetIdentFlags(DWORD f) { flags = f & MAT_IDENT; }
  void ClearIdentFlag(DWORD f) { flags &= ~f; }
  BOOL IsIdentity() const { return (flags & MAT_IDENT) == MAT_IDENT; }

  // A x B applies A first, then B.
  Matrix3 operator*(const Matrix3& b) const;
  Matrix3& operator*=(const Matrix3& b) { return *this = *this * b; }

  // The point or direction (without the translation) in the matrix's target space.
  Point3 PointTransform(const Point3& p) const;
  Point3 VectorTransform(const Point3& v) const;

 private:
  Point3 m[4];
  DWORD flags = 0;
};

inline Point3 operator*(const Point3& p, const Matrix3& m) { return m.PointTransform(p); }
inline Point3 VectorTransform(const Matrix3& m, const Point3& v) { return m.VectorTransform(v); }

// The inverse affine map, flags kept. The 3x3 part is inverted in double precision; a singular
// matrix gives non-finite rows.
Matrix3 Inverse(const Matrix3& m);

// The rotation by angle radians about a unit axis, right-handed: p x R turns p counterclockwise
// as seen from the axis's tip. The translation row is zero.
Matrix3 RotAngleAxisMatrix(const Point3& axis, float angle);
