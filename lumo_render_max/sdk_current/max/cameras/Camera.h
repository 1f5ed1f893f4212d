// LumoUtils::Camera: the base of the renderer's camera models. Each model turns an image point
// into a world ray; some also project a world point back to the image. Vectors are stored as
// four floats, the fourth unused. The virtual table keeps the renderer SDK's slot order, which
// opens with the destructor in the current SDK.
// Thread contract: unchanged after set-up; rays and projections may run on any number of threads.
#pragma once
#include <cstddef>
#include <new>
#include <lumo/Vector.h>

namespace LumoUtils {

struct CameraVector {
  float x, y, z, w;

  CameraVector() = default;
  CameraVector(const Vector& v) : x(v.x), y(v.y), z(v.z), w(0.0f) {}
  Vector xyz() const { return Vector(x, y, z); }
};

// A camera ray: origin and direction.
struct CameraRay {
  CameraVector origin, direction;
};

// Derivatives of a camera ray's origin and direction along image x and y.
struct CameraRayDerivatives {
  CameraVector originDx, originDy, directionDx, directionDy;
};

class Camera {
 public:
  // Position (0, 0, 0) looking along +y with up +z and right +x, image 320 x 240.
  Camera();
  // Slot 0.
  virtual ~Camera() = default;
  // Slot 1: the ray through image point (x, y) with lens sample (u, v); derivatives, when asked
  // for, are written as zero.
  virtual bool getScreenRay(double x, double y, float u, float v, CameraRay& ray,
                            CameraRayDerivatives* derivatives) const = 0;
  // Slot 2: image coordinates of a world point; only the pinhole model reads the lens sample.
  virtual bool mapToScreen(const Vector& q, float& x, float& y, float u, float v) const = 0;
  // Slot 3: an orthonormal frame looking from position at target.
  virtual void setTransform(const Vector& position, const Vector& target, const Vector& up);
  // Slot 4: the four vectors as given.
  virtual void setFrame(const Vector& position, const Vector& direction, const Vector& up, const Vector& right);
  // Slot 5: stored only.
  virtual void setTimeParams(int i, float a, float b);
  // Slot 6: (p - position) . direction.
  virtual float getDepth(const Vector& p) const;
  // Slot 7: the point unchanged (fourth value 1).
  virtual CameraVector toScreenSpace(const Vector& p) const;

  // Cleared blocks of the renderer allocator; null when it fails, and no constructor runs.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

  // normalise(r*right + u*up + d*direction), in double.
  Vector unitAlongAxes(double r, double u, double d) const;

  CameraVector position, right, up, direction;
  float width, height;
  // Inverse of the basis with rows right, up, direction.
  CameraVector inverseBasis[3];
  int timeParamInt = 0;
  float timeParam0 = 0.0f, timeParam1 = 0.0f;

 protected:
  void updateInverseBasis();
  // Coefficients of l on right, up and direction: l through the inverse basis.
  Vector throughInverseBasis(const Vector& l) const;
  // The projection of the models without an inverse: (0, 0) and true.
  static bool mapWithoutInverse(float& x, float& y);
  static void clearDerivatives(CameraRayDerivatives* derivatives);
};

}  // namespace LumoUtils
