// Scene set-up and the camera reference shared by the renderer tests: a camera looking down
// the z axis at the ground plane, and the direction of a pixel's centre ray as the renderer's
// pinhole model defines it.
#pragma once
#include <cmath>
#include <lumo/VectorMath.h>
#include <lumostub/Renderer.h>

namespace lumotest {

// The centre ray of pixel (x, y) of a w x h image: the view axis plus the right and up axes
// scaled by tan(fov / 2) across the width (and h / w of it up the height).
inline LumoUtils::Vector pixelDirection(const lumostub::CameraSetup& c, int w, int h, int x, int y) {
  using namespace LumoUtils;
  const Vector f = normalize(c.target - c.position);
  const Vector r = normalize(cross(f, c.up));
  const Vector u = cross(r, f);
  const float t = std::tan(c.fov * 0.5f);
  const float sx = (2 * (x + 0.5f) / w - 1) * t;
  const float sy = (1 - 2 * (y + 0.5f) / h) * t * h / w;
  return normalize(f + r * sx + u * sy);
}

// A camera on the -y side looking along +y at the origin.
inline lumostub::CameraSetup frontCamera() {
  lumostub::CameraSetup c;
  c.position = LumoUtils::Vector(0, -10, 0);
  c.target = LumoUtils::Vector(0, 0, 0);
  c.up = LumoUtils::Vector(0, 0, 1);
  c.fov = 0.5f;
  return c;
}

// A camera above the origin looking down.
inline lumostub::CameraSetup topCamera() {
  lumostub::CameraSetup c;
  c.position = LumoUtils::Vector(0, 0, 10);
  c.target = LumoUtils::Vector(0, 0, 0);
  c.up = LumoUtils::Vector(0, 1, 0);
  c.fov = 1.0f;
  return c;
}

inline void setSize(lumostub::Renderer& r, int w, int h, int spp = 1) {
  r.settings().imageWidth = w;
  r.settings().imageHeight = h;
  r.settings().samplesPerPixel = spp;
}

}  // namespace lumotest
