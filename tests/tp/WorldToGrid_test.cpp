// The world-to-grid pair: Q = inverse(N) x F maps world points to grid coordinates as the
// double-precision F(N^-1(p)) does, G undoes Q, and singular transforms give no frame.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <random>

#include "WorldToGrid.h"

namespace {

// A 4x3 affine map in double: rows x, y, z axis and translation; p' = p x M.
struct Affine {
  double r[4][3];
  void apply(const double p[3], double out[3]) const {
    for (int j = 0; j < 3; ++j) out[j] = p[0] * r[0][j] + p[1] * r[1][j] + p[2] * r[2][j] + r[3][j];
  }
  // Solves q x M3 = p - t by Cramer's rule.
  void applyInverse(const double p[3], double out[3]) const {
    const double b[3] = {p[0] - r[3][0], p[1] - r[3][1], p[2] - r[3][2]};
    // q x M3 = b  <=>  M3^T q^T = b^T.
    double a[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) a[i][j] = r[j][i];
    const double d = det(a);
    for (int k = 0; k < 3; ++k) {
      double m[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = j == k ? b[i] : a[i][j];
      out[k] = det(m) / d;
    }
  }
  static double det(const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  }
  Matrix3 toMatrix() const {
    Point3 p[4];
    for (int i = 0; i < 4; ++i) p[i] = Point3(float(r[i][0]), float(r[i][1]), float(r[i][2]));
    return Matrix3(p[0], p[1], p[2], p[3]);
  }
};

// Rotation about a random axis, per-axis scale and a shear, then a translation: a map whose
// product with another does not commute and whose transposed use fails.
Affine randomAffine(std::mt19937& rng, double scaleLo, double scaleHi, double reach) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), s(scaleLo, scaleHi);
  double axis[3] = {u(rng), u(rng), u(rng)};
  const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  for (double& a : axis) a /= len;
  const double ang = 3.0 * u(rng), c = std::cos(ang), sn = std::sin(ang), k = 1.0 - c;
  const double x = axis[0], y = axis[1], z = axis[2];
  const double rot[3][3] = {{c + x * x * k, x * y * k + z * sn, x * z * k - y * sn},
                            {y * x * k - z * sn, c + y * y * k, y * z * k + x * sn},
                            {z * x * k + y * sn, z * y * k - x * sn, c + z * z * k}};
  const double sc[3] = {s(rng), s(rng), s(rng)};
  const double shear = 0.6 * u(rng);
  // rows of (scale x shear) x rot
  double pre[3][3] = {{sc[0], 0, 0}, {shear * sc[1], sc[1], 0}, {0, 0.4 * shear * sc[2], sc[2]}};
  Affine m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int l = 0; l < 3; ++l) m.r[i][j] += pre[i][l] * rot[l][j];
  for (int j = 0; j < 3; ++j) m.r[3][j] = reach * u(rng);
  return m;
}

void toFloats(const Affine& a, float out[12]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) out[3 * i + j] = float(a.r[i][j]);
}

// The float inputs as doubles, so that the reference sees what the code sees.
Affine rounded(const Affine& a) {
  Affine r = a;
  for (auto& row : r.r)
    for (double& v : row) v = double(float(v));
  return r;
}

double size3(const double p[3]) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }

TEST(WorldToGrid, QMapsWorldPointsToGridCoordinatesAndGUndoesIt) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    // A node of moderate scale and a grid of 20 to 50 cells per unit, half a grid away.
    const Affine n = rounded(randomAffine(rng, 0.5, 3.0, 50.0));
    const Affine f = rounded(randomAffine(rng, 20.0, 50.0, 40.0));
    float F[12];
    toFloats(f, F);
    Matrix3 Q, G;
    ASSERT_TRUE(worldToGridMatrices(n.toMatrix(), F, &Q, &G)) << trial;

    for (int k = 0; k < 5; ++k) {
      const double world[3] = {60 * u(rng), 60 * u(rng), 60 * u(rng)};
      double object[3], grid[3];
      n.applyInverse(world, object);
      f.apply(object, grid);
      const Point3 got = Point3(float(world[0]), float(world[1]), float(world[2])) * Q;
      // Float tolerance over the sizes the sums run through.
      const double tol = 2e-5 * (size3(grid) + 50.0 * (size3(world) + 60.0));
      EXPECT_NEAR(got.x, grid[0], tol) << trial;
      EXPECT_NEAR(got.y, grid[1], tol) << trial;
      EXPECT_NEAR(got.z, grid[2], tol) << trial;

      // G's 3x3 turns a grid direction into the world direction between the two world points.
      const double gd[3] = {u(rng), u(rng), u(rng)};
      const double grid2[3] = {grid[0] + gd[0], grid[1] + gd[1], grid[2] + gd[2]};
      double object2[3], world2[3];
      f.applyInverse(grid2, object2);
      n.apply(object2, world2);
      const Point3 wd = G.VectorTransform(Point3(float(gd[0]), float(gd[1]), float(gd[2])));
      const double dtol = 1e-4 * (size3(world) + 60.0) / 20.0 + 1e-5;
      EXPECT_NEAR(wd.x, world2[0] - world[0], dtol) << trial;
      EXPECT_NEAR(wd.y, world2[1] - world[1], dtol) << trial;
      EXPECT_NEAR(wd.z, world2[2] - world[2], dtol) << trial;
    }

    const Matrix3 id = G * Q;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(id[i][j], i == j ? 1.0f : 0.0f, 2e-5f) << trial;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(id[3][j], 0.0f, 2e-2f) << trial;  // grid units over ~4000 cells
  }
}

TEST(WorldToGrid, SingularTransformsGiveNoFrame) {
  const float unitGrid[12] = {10, 0, 0, 0, 10, 0, 0, 0, 10, 5, 5, 5};
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const Matrix3 unit;
  struct Case {
    const char* what;
    Matrix3 n;
    float f[12];
  };
  Matrix3 flat = unit;
  flat.SetRow(2, Point3(0, 0, 0));  // node scaled to zero along z
  Matrix3 zero;
  zero.Zero();
  Matrix3 parallel = unit;
  parallel.SetRow(1, Point3(1, 1e-8f, 0));  // y axis along x
  Matrix3 infinite = unit;
  infinite.SetRow(0, Point3(inf, 0, 0));
  Matrix3 tiny = unit;  // regular, but its inverse times the grid overflows float
  for (int i = 0; i < 3; ++i) tiny.SetRow(i, unit[i] * 1e-30f);
  Matrix3 notANumber = unit;
  notANumber.SetTrans(Point3(nan, 0, 0));
  const Case cases[] = {
      {"zero node scale along one axis", flat, {10, 0, 0, 0, 10, 0, 0, 0, 10, 5, 5, 5}},
      {"zero node scale", zero, {10, 0, 0, 0, 10, 0, 0, 0, 10, 5, 5, 5}},
      {"node axes dependent", parallel, {10, 0, 0, 0, 10, 0, 0, 0, 10, 5, 5, 5}},
      {"infinite node axis", infinite, {10, 0, 0, 0, 10, 0, 0, 0, 10, 5, 5, 5}},
      {"NaN node translation", notANumber, {10, 0, 0, 0, 10, 0, 0, 0, 10, 5, 5, 5}},
      {"zero grid axis", unit, {10, 0, 0, 0, 0, 0, 0, 0, 10, 5, 5, 5}},
      {"zero grid", unit, {0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5}},
      {"grid axes dependent", unit, {10, 0, 0, 20, 0, 0, 0, 0, 10, 5, 5, 5}},
      {"NaN grid origin", unit, {10, 0, 0, 0, 10, 0, 0, 0, 10, nan, 5, 5}},
      {"world-to-grid overflowing", tiny, {1e10f, 0, 0, 0, 1e10f, 0, 0, 0, 1e10f, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Matrix3 Q, G;
    Q.SetTrans(Point3(7, 7, 7));
    G.SetTrans(Point3(8, 8, 8));
    EXPECT_FALSE(worldToGridMatrices(c.n, c.f, &Q, &G)) << c.what;
    EXPECT_EQ(Q.GetTrans().x, 7) << c.what << ": Q untouched";
    EXPECT_EQ(G.GetTrans().x, 8) << c.what << ": G untouched";
  }
  Matrix3 Q, G;
  EXPECT_TRUE(worldToGridMatrices(unit, unitGrid, &Q, &G));
  EXPECT_EQ(Point3(0, 0, 0) * Q, Point3(5, 5, 5));
  EXPECT_EQ(Point3(5, 5, 5) * G, Point3(0, 0, 0));

  // A tiny but regular node scale is no singularity.
  Matrix3 small = unit;
  for (int i = 0; i < 3; ++i) small.SetRow(i, unit[i] * 1e-3f);
  EXPECT_TRUE(worldToGridMatrices(small, unitGrid, &Q, &G));
  EXPECT_NEAR((Point3(1e-3f, 0, 0) * Q).x, 15.0f, 1e-3f);
}

TEST(WorldToGrid, NoNodeOrNoFrameGivesNoFrame) {
  maxstub::Node node(u"sim", 1);
  EXPECT_FALSE(worldToGrid(nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_FALSE(worldToGrid(&node, 0, nullptr, nullptr, nullptr)) << "no frame";
}

}  // namespace
