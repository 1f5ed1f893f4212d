// LumoUtils::PinholeCamera: parameters, the thin-lens ray and the projection through the lens.
#include "PinholeCamera.h"
#include <algorithm>
#include <cmath>
#include "CameraMath.h"

namespace LumoUtils {

using namespace cammath;

namespace {
const float kTwoPi = 6.2831853f;
}

// Relies on the in-class defaults of fov and w: 2 * tan(0.3927) / 320 gives sx of about 0.00259.
// The sign of sy is flipped because image y grows downwards while the up axis points upwards.
PinholeCamera::PinholeCamera() {
  width = 320.0f;
  height = 400.0f;
  sx = 2.0f * std::tan(fov * 0.5f) / w;
  sy = -sx;
}

void PinholeCamera::setParams(float width_, float height_, float fov_, float pixelAspect, float aperture_,
                              float focusDistance_, float centreBias, bool bladesOn_, int bladeCount_,
                              float bladeRotation_, float anisotropy_, float zoom) {
  if (!(pixelAspect > 0.0f) || !std::isfinite(pixelAspect)) pixelAspect = 1.0f;
  w = width_;
  h = height_;
  width = width_;
  height = height_;
  fov = fov_;
  // Zoom multiplies the pixel size, so a zoom of 2 doubles the width seen at unit distance, while
  // fov keeps the unzoomed angle. The width must not be 0.
  sx = 2.0f * std::tan(fov_ * 0.5f) * zoom / width_;
  sy = -sx / pixelAspect;
  aperture = aperture_;
  focusDistance = focusDistance_;
  // Maps the bias to the exponent used by lensOffsets: bias 0 gives 1, bias 1 gives 0.5 and bias
  // -1 gives 2. For u = 0.25 the radius is then 0.5, about 0.71 or 0.25, so a positive bias pushes
  // samples to the rim and a negative one draws them to the centre.
  lensPower = centreBias > 0.0f ? 1.0f / (centreBias + 1.0f) : 1.0f - centreBias;
  bladesOn = bladesOn_ ? 1 : 0;
  bladeCount = bladeCount_;
  bladeRotation = bladeRotation_;
  // At |g| = 1 the anisotropy factor is infinite.
  anisotropy = std::isfinite(anisotropy_) ? std::clamp(anisotropy_, -0.999f, 0.999f) : 0.0f;
}

void PinholeCamera::lensOffsets(float u, float v, float& ox, float& oy) const {
  const float r = u == 0.0f ? 0.0f : std::sqrt(std::pow(u, lensPower));
  if (r == 0.0f) {  // the lens centre: no offset, whatever the blades and the anisotropy
    ox = 0.0f;
    oy = 0.0f;
    return;
  }
  float e, d;
  if (bladesOn && bladeCount > 0) {
    // v picks an edge of the polygon and a place along it. With 6 blades and v = 0.75, t is 4.5:
    // edge 4, from 240 to 300 degrees plus the rotation, at its midpoint. Blending the two corners
    // linearly keeps the point on the straight edge.
    const float n = float(bladeCount);
    const float t = n * v;
    const float k = std::floor(t);
    const float f = t - k;
    const float theta0 = kTwoPi * k / n + bladeRotation;
    const float theta1 = (kTwoPi * k + kTwoPi) / n + bladeRotation;
    e = (std::sin(theta1) * f + std::sin(theta0) * (1.0f - f)) * r;
    d = (std::cos(theta0) * (1.0f - f) + std::cos(theta1) * f) * r;
  } else {
    e = std::sin(kTwoPi * v) * r;
    d = std::cos(kTwoPi * v) * r;
  }
  const float g = anisotropy;
  // The two axes get reciprocal factors, so the lens area is unchanged: g = 0.5 doubles ox and
  // halves oy, g = -0.5 does the opposite.
  ox = aperture * d * (g > 0.0f ? 1.0f / (1.0f - g) : 1.0f + g);
  oy = g > 0.0f ? (1.0f - g) * aperture * e : aperture * e / (1.0f + g);
}

bool PinholeCamera::getScreenRay(double x, double y, float u, float v, CameraRay& ray,
                                 CameraRayDerivatives* derivatives) const {
  float ox, oy;
  lensOffsets(u, v, ox, oy);
  const Vector P = position.xyz(), R = right.xyz(), U = up.xyz(), D = direction.xyz();
  const float px = float(x - double(w) * 0.5), py = float(y - double(h) * 0.5);
  // The origin moves by the lens offset and the direction takes the same offset back at the focus
  // distance, so all lens samples of one pixel meet in one point of the focus plane, where the
  // image is sharp.
  ray.origin = add(P, add(scale(R, ox), scale(U, oy)));
  ray.direction = normalise(add(add(scale(R, px * sx * focusDistance - ox), scale(U, py * sy * focusDistance - oy)),
                                scale(D, focusDistance)));
  clearDerivatives(derivatives);
  return true;
}

bool PinholeCamera::mapToScreen(const Vector& q, float& x, float& y, float u, float v) const {
  const Vector P = position.xyz(), R = right.xyz(), U = up.xyz(), D = direction.xyz();
  // Rejects points behind the camera or almost side-on to it before the division by depth below.
  if (dot(normalise(sub(q, P)), D) <= 0.001f) {
    x = y = 0.0f;
    return false;
  }
  float ox, oy;
  lensOffsets(u, v, ox, oy);
  const Vector m = add(P, add(scale(R, ox), scale(U, oy)));
  const Vector qm = sub(q, m);
  // Follows the line from the lens point through q to the focus plane, then takes the hit relative
  // to the camera position. With focus distance 2 and q at depth 4, qm is halved. This is the
  // point getScreenRay aims at for the same (u, v).
  const Vector l = sub(add(scale(qm, focusDistance / dot(qm, D)), m), P);
  const Vector c = throughInverseBasis(l);
  if (c.z < 0.0f) {
    x = y = 0.0f;
    return false;
  }
  x = c.x / c.z / sx + w * 0.5f;
  y = c.y / c.z / sy + h * 0.5f;
  return true;
}

// Projects through the camera position without a lens offset. The depth is signed and not tested,
// so a point behind the camera yields a negative 1/z.
CameraVector PinholeCamera::toScreenSpace(const Vector& p) const {
  const Vector v = sub(p, position.xyz());
  const float z = dot(v, direction.xyz());
  CameraVector out;
  out.x = dot(v, right.xyz()) / (z * sx) + w * 0.5f;
  out.y = dot(v, up.xyz()) / (z * sy) + h * 0.5f;
  out.z = 1.0f / z;
  out.w = 1.0f / z;
  return out;
}

}  // namespace LumoUtils
