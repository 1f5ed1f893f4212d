// Matrix3: row vectors (p x M), the order of products, the inverse of an affine map and the
// identity flags.
#include <gtest/gtest.h>
#include <cmath>
#include <max/matrix3.h>

namespace {

// A failure is reported at these shared lines, so the label tells which check it came from. A
// tolerance of 0 demands exact equality.
void expectNear(const Point3& a, const Point3& b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Scale (2, 3, 0.5), then 30 degrees about z, then translation (4, -5, 6).
Matrix3 scaledRotatedTranslated() {
  // The angle is pi / 6. Each of the first three rows is the image of one axis, so row 0 is (2, 0,
  // 0) turned to about (1.732, 1, 0). The translation comes last and is neither scaled nor turned.
  const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
  return Matrix3(Point3(2 * c, 2 * s, 0), Point3(-3 * s, 3 * c, 0), Point3(0, 0, 0.5f), Point3(4, -5, 6));
}

TEST(Matrix3, RowVectorsAndProductOrder) {
  // For (1, 1, 1) the x of the point is 1 + 4 + 7 - 1 = 11. VectorTransform leaves out row 3,
  // which gives 12.
  const Matrix3 m(Point3(1, 2, 3), Point3(4, 5, 6), Point3(7, 8, 10), Point3(-1, -2, -3));
  // p x M = x row0 + y row1 + z row2 + row3.
  expectNear(Point3(1, 1, 1) * m, Point3(11, 13, 16), 0, "point");
  expectNear(m.VectorTransform(Point3(1, 1, 1)), Point3(12, 15, 19), 0, "vector");

  // A translates by (1, 0, 0), B scales x by 10: A x B first translates, then scales.
  Matrix3 a, b;
  // Default matrices are the identity, so setting one row is enough. For p.x = 2, A first gives (2
  // + 1) * 10 = 30 and B first gives 2 * 10 + 1 = 21.
  a.SetTrans(Point3(1, 0, 0));
  b.SetRow(0, Point3(10, 0, 0));
  const Point3 p(2, 3, 4);
  expectNear(p * (a * b), Point3(30, 3, 4), 0, "A x B applies A first");
  expectNear(p * (b * a), Point3(21, 3, 4), 0, "B x A applies B first");
  expectNear(p * (a * b), (p * a) * b, 0, "(p x A) x B");
}

TEST(Matrix3, InverseUndoesAScaledRotatedTranslatedMap) {
  const Matrix3 m = scaledRotatedTranslated();
  const Matrix3 inv = Inverse(m);
  // Both orders are checked because the scale is uneven and the translation has to be carried
  // through the inverse of the upper rows.
  for (const Matrix3& id : {m * inv, inv * m}) {
    expectNear(id[0], Point3(1, 0, 0), 1e-6f, "row 0");
    expectNear(id[1], Point3(0, 1, 0), 1e-6f, "row 1");
    expectNear(id[2], Point3(0, 0, 1), 1e-6f, "row 2");
    // Looser than the axis rows, since this row sums products with translation parts as large as 6
    // and rounding grows with them.
    expectNear(id[3], Point3(0, 0, 0), 1e-5f, "translation");
  }
  const Point3 p(0.3f, -7, 2);
  expectNear((p * m) * inv, p, 1e-5f, "round trip");
}

TEST(Matrix3, RotAngleAxisTurnsRowVectorsRightHanded) {
  struct Case {
    Point3 axis;
    float angle;
    Point3 p, want;
  };
  // Gives the diagonal axis (h, h, 0) unit length. A half turn about it swaps x and y, so (1, 0,
  // 0) becomes (0, 1, 0).
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {Point3(0, 0, 1), 1.5707963f, Point3(1, 0, 0), Point3(0, 1, 0)},
      {Point3(1, 0, 0), 1.5707963f, Point3(0, 1, 0), Point3(0, 0, 1)},
      {Point3(0, 1, 0), 1.5707963f, Point3(0, 0, 1), Point3(1, 0, 0)},
      {Point3(0, 0, 1), -1.5707963f, Point3(1, 0, 0), Point3(0, -1, 0)},
      {Point3(h, h, 0), 3.1415927f, Point3(1, 0, 0), Point3(0, 1, 0)},
      {Point3(h, h, 0), 0.7f, Point3(2, 2, 0), Point3(2, 2, 0)},  // the axis stays
      {Point3(0, 0, 1), 0, Point3(3, -4, 5), Point3(3, -4, 5)},
  };
  for (const Case& c : cases) {
    const Matrix3 r = RotAngleAxisMatrix(c.axis, c.angle);
    expectNear(c.p * r, c.want, 1e-6f, "p x R");
    // Exact: a rotation about an axis through the origin must leave the translation row at zero.
    expectNear(r.GetTrans(), Point3(), 0, "no translation");
  }
  // R x A turns first, then applies A.
  Matrix3 a = scaledRotatedTranslated();
  const Matrix3 r = RotAngleAxisMatrix(Point3(0, 0, 1), 1.5707963f);
  // In the other order the translation of A would be turned as well, so the two orders can't be
  // confused here.
  expectNear(Point3(1, 0, 0) * (r * a), Point3(0, 1, 0) * a, 1e-5f, "R applied first");
}

// Each flag says that one part is known to be the identity. Setting the translation clears
// POS_IDENT alone; setting an axis row clears the rotation and scale flags together, even though
// (0, 2, 0) is a pure scale.
TEST(Matrix3, IdentityFlags) {
  struct Case {
    const char* what;
    Matrix3 m;
    DWORD flags;
  };
  Matrix3 trans, rot, both;
  trans.SetTrans(Point3(1, 2, 3));
  rot.SetRow(1, Point3(0, 2, 0));
  // A product keeps only the flags both factors have: trans holds rotation and scale, rot holds
  // position, so nothing is left.
  both = trans * rot;
  Matrix3 noTrans = both;
  // Dropping the translation brings POS_IDENT back, while the flags lost in the product stay lost.
  noTrans.NoTrans();
  const Case cases[] = {
      {"identity", Matrix3(), MAT_IDENT},
      {"translated", trans, ROT_IDENT | SCL_IDENT},
      {"axis row set", rot, POS_IDENT},
      {"product keeps the common flags", both, 0},
      {"identity product", Matrix3() * trans, ROT_IDENT | SCL_IDENT},
      {"translation dropped", noTrans, POS_IDENT},
      {"inverse keeps them", Inverse(trans), ROT_IDENT | SCL_IDENT},
      {"rows as given", scaledRotatedTranslated(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.m.GetIdentFlags(), c.flags) << c.what;
  EXPECT_TRUE(Matrix3().IsIdentity());
  EXPECT_FALSE(trans.IsIdentity());
  expectNear(Inverse(trans).GetTrans(), Point3(-1, -2, -3), 0, "inverse translation");
}

}  // namespace
