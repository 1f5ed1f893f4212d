// Affine frame transforms: axes are columns, the origin is added last.
#include "cache/FrameTransform.h"

#include <cmath>

// Loads the point into locals before the first write, which is what lets out be p. Column c of t
// lies at t[3 * c] and the origin at t[9], so the point (1, 0, 0) gives the X axis plus the
// origin.
void applyFrameTransform(const float t[12], const float p[3], float out[3]) {
  const float x = p[0], y = p[1], z = p[2];
  for (int r = 0; r < 3; ++r) out[r] = t[r] * x + t[3 + r] * y + t[6 + r] * z + t[9 + r];
}

// Inverts the 3x3 part by cofactors, then derives the origin. out must not be t: out[9 + r] is
// stored while later rows still read t[9..11].
bool invertFrameTransform(const float t[12], float out[12]) {
  double m[3][3];  // m[row][column]
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[r][c] = t[3 * c + r];
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  // The three cofactors serve twice, here for the determinant and below as the first column of the
  // inverse.
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (!std::isfinite(det) || det == 0.0) return false;
  double inv[3][3];
  inv[0][0] = c00 / det;
  inv[1][0] = c01 / det;
  inv[2][0] = c02 / det;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  for (int r = 0; r < 3; ++r) {
    double o = 0.0;
    for (int c = 0; c < 3; ++c) {
      out[3 * c + r] = float(inv[r][c]);
      // The new origin is minus the inverse matrix times the old one: scale 2 with origin 4 gives
      // 0.5 and -2.
      o -= inv[r][c] * t[9 + c];
    }
    out[9 + r] = float(o);
  }
  return true;
}

void composeFrameTransforms(const float first[12], const float second[12], float out[12]) {
  // Collected in a local so that out may be first or second.
  float r[12];
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row)
      r[3 * c + row] = second[row] * first[3 * c] + second[3 + row] * first[3 * c + 1] +
                       second[6 + row] * first[3 * c + 2];
  applyFrameTransform(second, first + 9, r + 9);
  for (int i = 0; i < 12; ++i) out[i] = r[i];
}
