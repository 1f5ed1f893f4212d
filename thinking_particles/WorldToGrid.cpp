// Affine inversion in double precision and the world-to-grid pair Q and G.
#include "WorldToGrid.h"

#include <cmath>

#include "AffineCofactors.h"
#include "FrameFields.h"

namespace {
// |det| at most this times the product of the axis row lengths counts as singular: the axes
// are then (nearly) dependent and the float inverse would be noise.
constexpr double kSingularRatio = 1e-6;

bool finiteRows(const Matrix3& m) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j)
      if (!std::isfinite(m[i][j])) return false;
  return true;
}
}  // namespace

bool invertAffine(const Matrix3& m, Matrix3* out) {
  double a[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = m[i][j];
  double inv[3][3];
  const double det = LumoUtils::transposedCofactors(a, inv);
  double rowLengths = 1.0;
  for (int i = 0; i < 3; ++i) rowLengths *= std::sqrt(a[i][0] * a[i][0] + a[i][1] * a[i][1] + a[i][2] * a[i][2]);
  if (!std::isfinite(det) || !std::isfinite(rowLengths) || !(std::fabs(det) > kSingularRatio * rowLengths))
    return false;

  Point3 rows[4];
  double t[3] = {m[3].x, m[3].y, m[3].z};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) inv[i][j] /= det;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rows[i][j] = float(inv[i][j]);
  for (int j = 0; j < 3; ++j) rows[3][j] = float(-(t[0] * inv[0][j] + t[1] * inv[1][j] + t[2] * inv[2][j]));
  const Matrix3 r(rows[0], rows[1], rows[2], rows[3]);
  if (!finiteRows(r)) return false;
  *out = r;
  return true;
}

bool worldToGridMatrices(const Matrix3& N, const float F[12], Matrix3* Q, Matrix3* G) {
  Matrix3 Ninv;
  if (!invertAffine(N, &Ninv)) return false;
  const Matrix3 grid(Point3(F[0], F[1], F[2]), Point3(F[3], F[4], F[5]), Point3(F[6], F[7], F[8]),
                     Point3(F[9], F[10], F[11]));
  const Matrix3 q = Ninv * grid;
  Matrix3 g;
  if (!finiteRows(q) || !invertAffine(q, &g)) return false;
  *Q = q;
  *G = g;
  return true;
}

bool worldToGrid(INode* node, TimeValue time, SolvaneFrameData* frame, Matrix3* Q, Matrix3* G) {
  if (!node || !frame) return false;
  return worldToGridMatrices(node->GetObjTMAfterWSM(time, nullptr), frameGridTransform(frame), Q, G);
}
