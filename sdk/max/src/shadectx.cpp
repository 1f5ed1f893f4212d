// The shading context's defaults that take more than a line: the diffuse light of its lights
// and the vector conversions that keep a length.
#include "max/shadectx.h"

#include <cmath>

Color ShadeContext::DiffuseIllum() {
  Color sum;
  Point3 n = Normal();
  for (int i = 0; i < nLights; ++i) {
    LightDesc* light = Light(i);
    if (!light) continue;
    Color c;
    Point3 dir;
    float dotNL = 0.0f, diffuseCoef = 0.0f;
    if (light->Illuminate(*this, n, c, dir, dotNL, diffuseCoef)) sum += c * (dotNL * diffuseCoef);
  }
  return sum;
}

Point3 ShadeContext::sameLength(const Point3& v, const Point3& like) {
  const float lv = std::sqrt(DotProd(v, v));
  if (!(lv > 0.0f)) return v;
  return v * (std::sqrt(DotProd(like, like)) / lv);
}
