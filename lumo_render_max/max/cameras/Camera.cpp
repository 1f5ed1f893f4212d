// LumoUtils::Camera: frames, the inverse basis, depth and allocation over the renderer allocator.
#include "max/cameras/Camera.h"
#include <cmath>
#include "CameraMath.h"
#include "Matrix43.h"
#include "sol_alloc.h"

namespace LumoUtils {

using namespace cammath;

Camera::Camera()
    : position(Vector(0, 0, 0)),
      right(Vector(1, 0, 0)),
      up(Vector(0, 0, 1)),
      direction(Vector(0, 1, 0)),
      width(320.0f),
      height(240.0f) {
  updateInverseBasis();
}

void Camera::setTransform(const Vector& pos, const Vector& target, const Vector& upVec) {
  position = pos;
  const Vector d = normalise(sub(target, pos));
  const Vector r = normalise(cross(d, upVec));
  direction = d;
  right = r;
  up = normalise(cross(r, d));
  updateInverseBasis();
}

void Camera::setFrame(const Vector& pos, const Vector& dir, const Vector& upVec, const Vector& rightVec) {
  position = pos;
  direction = dir;
  up = upVec;
  right = rightVec;
  updateInverseBasis();
}

void Camera::setTimeParams(int i, float a, float b) {
  timeParamInt = i;
  timeParam0 = a;
  timeParam1 = b;
}

float Camera::getDepth(const Vector& p) const { return dot(sub(p, position.xyz()), direction.xyz()); }

CameraVector Camera::toScreenSpace(const Vector& p) const {
  CameraVector out(p);
  out.w = 1.0f;
  return out;
}

void Camera::updateInverseBasis() {
  const Vector rows[3] = {right.xyz(), up.xyz(), direction.xyz()};
  Vector inv[3];
  invertRows3(rows, inv);
  for (int i = 0; i < 3; ++i) inverseBasis[i] = inv[i];
}

Vector Camera::throughInverseBasis(const Vector& l) const {
  return add(add(scale(inverseBasis[0].xyz(), l.x), scale(inverseBasis[1].xyz(), l.y)),
             scale(inverseBasis[2].xyz(), l.z));
}

Vector Camera::unitAlongAxes(double r, double u, double d) const {
  const double v[3] = {r * right.x + u * up.x + d * direction.x, r * right.y + u * up.y + d * direction.y,
                       r * right.z + u * up.z + d * direction.z};
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double k = len > 0.0 && std::isfinite(len) ? 1.0 / len : 1.0;
  return Vector(float(v[0] * k), float(v[1] * k), float(v[2] * k));
}

bool Camera::mapWithoutInverse(float& x, float& y) {
  x = 0.0f;
  y = 0.0f;
  return true;
}

void Camera::clearDerivatives(CameraRayDerivatives* derivatives) {
  if (derivatives) *derivatives = CameraRayDerivatives{Vector(0, 0, 0), Vector(0, 0, 0), Vector(0, 0, 0), Vector(0, 0, 0)};
}

void* Camera::operator new(size_t size, const std::nothrow_t&) noexcept { return lucalloc(1, size); }
void Camera::operator delete(void* p) noexcept { lufree(p); }
void Camera::operator delete(void* p, const std::nothrow_t&) noexcept { lufree(p); }

}  // namespace LumoUtils
