// The volume shader's transform services: world-to-grid and its inverse at shutter open and
// close, the grid's own motion over the shutter, the cutter transforms and the blends at a
// ray time.
#include <cmath>

#include "Log.h"
#include "VolumeShader.h"

namespace {

using LumoUtils::Matrix;
using LumoUtils::Transform;
using LumoUtils::Vector;

Vector add(const Vector& a, const Vector& b) { return Vector(a.x + b.x, a.y + b.y, a.z + b.z); }
Vector sub(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }
Vector scale(const Vector& a, float s) { return Vector(a.x * s, a.y * s, a.z * s); }
float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector cross(const Vector& a, const Vector& b) {
  return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
float length(const Vector& a) { return std::sqrt(dot(a, a)); }

bool finite(const Vector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool finite(const Transform& t) {
  return finite(t.m.f[0]) && finite(t.m.f[1]) && finite(t.m.f[2]) && finite(t.offs);
}

// M p for the 3x3 part held as columns.
Vector apply(const Matrix& m, const Vector& p) {
  return add(add(scale(m.f[0], p.x), scale(m.f[1], p.y)), scale(m.f[2], p.z));
}

// Mean length of the three columns, so an uneven scale collapses to one number: column lengths 1,
// 2 and 3 give 2.
float columnScale(const Transform& t) {
  return (length(t.m.f[0]) + length(t.m.f[1]) + length(t.m.f[2])) * 0.33333334f;
}

// The matrix of the cofactor columns, turned so that it keeps orientation.
Matrix normalMatrix(const Matrix& m) {
  const Vector& c0 = m.f[0];
  const Vector& c1 = m.f[1];
  const Vector& c2 = m.f[2];
  Matrix n;
  n.f[0] = cross(c1, c2);
  n.f[1] = cross(c2, c0);
  n.f[2] = cross(c0, c1);
  // The sign of this dot product is the sign of the determinant. For a mirroring matrix such as
  // diag(1, 1, -1) the raw cofactors are diag(-1, -1, 1), and the flip turns them into diag(1, 1,
  // -1). There is no division, so a singular matrix is accepted, but the columns carry scale and
  // results need normalizing.
  if (dot(n.f[2], c2) < 0.0f)
    for (Vector& c : n.f) c = scale(c, -1.0f);
  return n;
}

// A transform that can be inverted: a non-finite one becomes the identity, with a log line.
Transform usable(const Transform& t, const char* what) {
  if (finite(t)) return t;
  logMessage("[ERROR] VolumeShader::%s: a transform that is not finite, using the identity\n",
             what);
  return VolumeShader::identityTransform();
}

Transform inverseOrLog(const Transform& t, const char* what) {
  Transform inv;
  if (!VolumeShader::invertTransform(t, inv))
    logMessage("[ERROR] VolumeShader::%s: singular transform, its inverse keeps the translation "
               "only\n",
               what);
  return inv;
}

}  // namespace

// The result applies b first, then a. With a scaling by 2 and moving x by 1, and b moving x by 3,
// the combined x offset is 2 * 3 + 1 = 7.
Transform VolumeShader::composeTransforms(const Transform& a, const Transform& b) {
  // a's linear part applied to v, summed in the order x, y, z.
  auto linear = [&a](const LumoUtils::Vector& v) {
    const LumoUtils::Vector* m = a.m.f;
    return LumoUtils::Vector(m[0].x * v.x + m[1].x * v.y + m[2].x * v.z,
                             m[0].y * v.x + m[1].y * v.y + m[2].y * v.z,
                             m[0].z * v.x + m[1].z * v.y + m[2].z * v.z);
  };
  Transform out;
  for (int c = 0; c < 3; ++c) out.m.f[c] = linear(b.m.f[c]);
  const LumoUtils::Vector o = linear(b.offs);
  out.offs = LumoUtils::Vector(o.x + a.offs.x, o.y + a.offs.y, o.z + a.offs.z);
  return out;
}

Transform VolumeShader::identityTransform() {
  Transform t;
  t.m.f[0] = Vector(1.0f, 0.0f, 0.0f);
  t.m.f[1] = Vector(0.0f, 1.0f, 0.0f);
  t.m.f[2] = Vector(0.0f, 0.0f, 1.0f);
  t.offs = Vector(0.0f, 0.0f, 0.0f);
  return t;
}

bool VolumeShader::invertTransform(const Transform& m, Transform& out) {
  const Vector& a = m.m.f[0];
  const Vector& b = m.m.f[1];
  const Vector& c = m.m.f[2];
  const double det = double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                     double(b.x) * (double(a.y) * c.z - double(a.z) * c.y) +
                     double(c.x) * (double(a.y) * b.z - double(a.z) * b.y);
  if (det != 0.0 && std::isfinite(det)) {
    // Rows of the inverse are the cofactor vectors over the determinant.
    const float s = float(1.0 / det);
    const Vector r0 = scale(cross(b, c), s);
    const Vector r1 = scale(cross(c, a), s);
    const Vector r2 = scale(cross(a, b), s);
    Transform inv;
    inv.m.f[0] = Vector(r0.x, r1.x, r2.x);
    inv.m.f[1] = Vector(r0.y, r1.y, r2.y);
    inv.m.f[2] = Vector(r0.z, r1.z, r2.z);
    // Solves x = M p + o for p, which gives an offset of -(inverse M) o: scale 2 with offset 6
    // inverts to scale 0.5 with offset -3.
    inv.offs = scale(apply(inv.m, m.offs), -1.0f);
    // A tiny determinant can pass the test above and still overflow the float entries, so the
    // finished inverse is checked before out is touched.
    if (finite(inv)) {
      out = inv;
      return true;
    }
  }
  out = identityTransform();
  out.offs = finite(m.offs) ? scale(m.offs, -1.0f) : Vector(0.0f, 0.0f, 0.0f);
  return false;
}

// The inverses must be stored first, since both motion terms below are derived from gridToWorld.
void VolumeShader::setTransforms(const Transform& open, const Transform& close,
                                 const Transform& frame) {
  const Transform A = usable(open, "setTransforms");
  const Transform B = usable(close, "setTransforms");
  worldToGrid[0] = A;
  gridToWorld[0] = inverseOrLog(A, "setTransforms");
  worldToGrid[1] = B;
  gridToWorld[1] = inverseOrLog(B, "setTransforms");
  gridScale[0] = columnScale(A);
  gridScale[1] = columnScale(B);
  frameTransform = frame;
  gridLinearMotion = sub(gridToWorld[1].offs, gridToWorld[0].offs);

  // The rotation from open to close as an axis times an angle.
  const Vector* p = gridToWorld[0].m.f;
  const Vector* q = gridToWorld[1].m.f;
  Vector w(0.0f, 0.0f, 0.0f);
  // For a rotation by angle a about a unit axis n, these cross products add up to 2 sin(a) n, and
  // the halving below leaves sin(a) n. Dividing by the squared length cancels a uniform scale
  // shared by both ends; a zero column is skipped.
  for (int i = 0; i < 3; ++i) {
    const float qq = dot(q[i], q[i]);
    if (qq > 0.0f) w = add(w, scale(cross(p[i], q[i]), 1.0f / qq));
  }
  w = scale(w, 0.5f);
  const float wl = length(w);
  // Below this length w is kept as it is, which avoids dividing by a vanishing length; for a small
  // angle the sine is already close to the angle.
  if (wl >= 0.0001f) {
    const Vector n = scale(w, 1.0f / wl);
    float sinSum = 0.0f, cosSum = 0.0f;
    // The sine alone can't tell 30 degrees from 150, so the angle is measured again in the plane
    // across the axis. At 150 degrees with unit columns the sums are 1 and -1.732, and atan2 gives
    // 2.618 radians. Column lengths weight both sums alike.
    for (int i = 0; i < 3; ++i) {
      const Vector pi = sub(p[i], scale(n, dot(n, p[i])));
      const Vector qi = sub(q[i], scale(n, dot(n, q[i])));
      sinSum += dot(n, cross(pi, qi));
      cosSum += dot(pi, qi);
    }
    w = scale(n, std::atan2(sinSum, cosSum));
  }
  // Each column is the first-order world displacement of a grid axis over the whole shutter, taken
  // from its position at shutter open.
  for (int i = 0; i < 3; ++i) gridAngularMotion.f[i] = cross(w, p[i]);
}

void VolumeShader::setCutterTransforms(const Transform& open, const Transform& close) {
  const Transform A = usable(open, "setCutterTransforms");
  const Transform B = usable(close, "setCutterTransforms");
  cutterInverse[0] = inverseOrLog(A, "setCutterTransforms");
  cutterInverse[1] = inverseOrLog(B, "setCutterTransforms");
  cutterNormalMatrix[0] = normalMatrix(A.m);
  cutterNormalMatrix[1] = normalMatrix(B.m);
}

namespace {

// This form gives exactly a at t = 0 and b at t = 1 for finite input.
Vector mix(const Vector& a, const Vector& b, float t) {
  return Vector((1.0f - t) * a.x + t * b.x, (1.0f - t) * a.y + t * b.y,
                (1.0f - t) * a.z + t * b.z);
}

// Element-wise, not a rotation interpolation: t outside [0, 1] extrapolates.
void blend(const Transform& a, const Transform& b, float t, Transform& out) {
  for (int i = 0; i < 3; ++i) out.m.f[i] = mix(a.m.f[i], b.m.f[i], t);
  out.offs = mix(a.offs, b.offs, t);
}

}  // namespace

void VolumeShader::getGridToWorld(float t, Transform& out) const {
  if (flags & VolumeFlag::kIdentityTransforms)
    out = identityTransform();
  else if (renderParams.moblur)
    blend(gridToWorld[0], gridToWorld[1], t, out);
  else
    out = gridToWorld[0];
}

// Between the shutter ends this is not the exact inverse of getGridToWorld, because each matrix is
// blended on its own. With a grid-to-world scale going from 1 to 3, t = 0.5 gives 2 there but
// about 0.667 here, not 0.5.
void VolumeShader::getWorldToGrid(float t, Transform& out) const {
  if (flags & VolumeFlag::kIdentityTransforms)
    out = identityTransform();
  else if (renderParams.moblur)
    blend(worldToGrid[0], worldToGrid[1], t, out);
  else
    out = worldToGrid[0];
}
