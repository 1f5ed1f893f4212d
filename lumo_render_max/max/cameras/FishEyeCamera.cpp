// LumoUtils::FishEyeCamera: parameters, frames and the mirror-sphere ray.
#include "FishEyeCamera.h"
#include <algorithm>
#include <cmath>
#include "CameraMath.h"

namespace LumoUtils {

using namespace cammath;

namespace {
// Builds the rays of a camera that looks along +y of its own frame at a unit mirror sphere. The
// parameters fix the pixel scale and the sphere's distance; each ray is then solved in double
// within that frame, reflected off the sphere, and carried to world space by the stored axes and
// position. Because right and direction are stored negated, both frame setters must keep that sign
// convention, or the reflected image would turn round.
const float kTwoPi = 6.2831853f;
}

FishEyeCamera::FishEyeCamera() {
  right = Vector(-1, 0, 0);
  direction = Vector(0, -1, 0);
  setParams(320.0f, 240.0f, 60.0f, 60.0f, false, 2.0f, 1.0f, 0.0f, 1.0f);
}

void FishEyeCamera::setParams(float w, float h, float fovH, float fovV, bool autoFit, float distance,
                              float curve_, float aperture_, float spare_) {
  halfWidth = w * 0.5f;
  halfHeight = h * 0.5f;
  sx = 2.0f * std::tan(fovH) / w;
  sy = 2.0f * std::tan(fovV) / w;
  // For auto-fit, a smaller angle of 0.5236 gives 1 / sin = 2, so the centre lies at (0, 2, 0).
  // The lower bound of 1 keeps the lens plane y = 0 from cutting into the unit sphere.
  const float c = autoFit ? std::max(1.0f / std::sin(std::min(fovH, fovV)), 1.0f) : std::max(distance, 1.0f);
  mirrorCentre = Vector(0, c, 0);
  curve = curve_;
  aperture = aperture_;
  spare = spare_;
}

void FishEyeCamera::setTransform(const Vector& pos, const Vector& target, const Vector& upVec) {
  position = pos;
  const Vector d = normalise(sub(pos, target));
  // With d reversed, this cross product yields the negated right: looking along +y with up +z
  // gives d = (0, -1, 0) and r = (-1, 0, 0), the constructor's values.
  const Vector r = normalise(cross(d, upVec));
  direction = d;
  right = r;
  up = normalise(cross(r, d));
}

void FishEyeCamera::setFrame(const Vector& pos, const Vector& dir, const Vector& upVec, const Vector& rightVec) {
  position = pos;
  right = neg(rightVec);
  up = upVec;
  direction = neg(dir);
}

bool FishEyeCamera::getScreenRay(double x, double y, float u, float v, CameraRay& ray,
                                 CameraRayDerivatives* derivatives) const {
  clearDerivatives(derivatives);
  // The square root spreads uniform u evenly over the lens area; an aperture of 0 puts every
  // origin at the centre.
  const float lens = std::sqrt(u) * aperture;
  const Vector o(std::cos(kTwoPi * v) * lens, 0.0f, std::sin(kTwoPi * v) * lens);
  const Vector q(-float(x - double(halfWidth)) * sx, 1.0f, -float(y - double(halfHeight)) * sy);
  ray.origin = o;
  ray.direction = q;

  const double oc[3] = {double(o.x) - mirrorCentre.x, double(o.y) - mirrorCentre.y, double(o.z) - mirrorCentre.z};
  const double qd[3] = {q.x, q.y, q.z};
  const double k = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - 1.0;
  if (k < 0.0) return false;  // the lens lies inside the mirror
  const double b = oc[0] * qd[0] + oc[1] * qd[1] + oc[2] * qd[2];
  const double qq = qd[0] * qd[0] + qd[1] * qd[1] + qd[2] * qd[2];
  const double disc = b * b - k * qq;
  // The negated comparison also rejects NaN, and the small threshold drops grazing hits.
  if (!(disc >= 1e-6)) return false;  // misses the mirror
  // The smaller root is the near side. With the centre at distance 2 and q = (0, 1, 0), k = 3, b =
  // -2 and disc = 1, so t = 1 and n = (0, -1, 0).
  const double t = (-b - std::sqrt(disc)) / qq;
  double n[3];
  for (int a = 0; a < 3; ++a) n[a] = oc[a] + t * qd[a];  // hit - C: the unit normal
  const double nq = n[0] * qd[0] + n[1] * qd[1] + n[2] * qd[2];
  const double B = curve;
  double r[3];
  for (int a = 0; a < 3; ++a) r[a] = B * qd[a] - 2.0 * (2.0 - B) * nq * n[a];

  // Model x, y, z lie along the stored right, direction and up.
  ray.direction = unitAlongAxes(r[0], r[2], r[1]);
  const Vector origin(float(n[0] * right.x + n[1] * direction.x + n[2] * up.x + position.x),
                      float(n[0] * right.y + n[1] * direction.y + n[2] * up.y + position.y),
                      float(n[0] * right.z + n[1] * direction.z + n[2] * up.z + position.z));
  ray.origin = origin;
  return true;
}

bool FishEyeCamera::mapToScreen(const Vector&, float& x, float& y, float, float) const {
  return mapWithoutInverse(x, y);
}

}  // namespace LumoUtils
