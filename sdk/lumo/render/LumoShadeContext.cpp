// The renderer's 3ds Max shading context: the queries that come from the ray's context.
#include <lumo/LumoContext.h>
#include <lumo/LumoShadeContext.h>
#include <cmath>

namespace LumoUtils {

namespace {
Point3 point(const Vector& v) { return Point3(v.x, v.y, v.z); }
bool isZero(const Point3& p) { return p.x == 0 && p.y == 0 && p.z == 0; }
}  // namespace

Point3 LumoShadeContext::Normal() {
  if (!isZero(normal)) return normal;
  return lumoContext ? point(lumoContext->normal) : Point3(0, 0, 1);
}

Point3 LumoShadeContext::GNormal() { return lumoContext ? point(lumoContext->geometricNormal) : Normal(); }

Point3 LumoShadeContext::V() {
  if (!isZero(view)) return view;
  return lumoContext ? point(lumoContext->unitDirection) : Point3(0, 0, 1);
}

Point3 LumoShadeContext::P() { return lumoContext ? point(lumoContext->hitPoint) : Point3(); }

Point3 LumoShadeContext::ReflectVector() {
  const Point3 v = V(), n = Normal();
  return v - n * (2 * DotProd(v, n));
}

// Snell's law across the normal, entering when the view runs against it; the reflection under
// total internal reflection.
Point3 LumoShadeContext::RefractVector(float ior) {
  const Point3 v = V();
  Point3 n = Normal();
  float cosI = -DotProd(v, n);
  float eta = ior > 0 ? 1 / ior : 1;
  if (cosI < 0) {
    n = -n;
    cosI = -cosI;
    eta = 1 / eta;
  }
  const float k = 1 - eta * eta * (1 - cosI * cosI);
  if (k < 0) return ReflectVector();
  return v * eta + n * (eta * cosI - std::sqrt(k));
}

}  // namespace LumoUtils
