// Particles through the renderer stand-in: one sphere in mode 0 before the camera, each pixel's
// alpha against the projected disc and the dielectric reflectance of the ray's two surfaces.
#include <gtest/gtest.h>

#include <cmath>

#include "ParticleSphereScene.h"

using spheretest::fresnel;
using spheretest::SphereRender;

TEST(ParticleSphereRender, OneSphereCoversItsDiscWithTheReflectanceOfBothSurfaces) {
  // Camera at (0, -10, 0) towards the origin, fov 0.3 across the width: the pixel (x, y) ray
  // runs along (sx, 1, sy), s = (2 (i + 0.5) / n - 1) tan(0.15). It meets the unit sphere when
  // its distance from the centre is below 1, at incidence cosine a = sqrt(1 - d^2) on the way
  // in and again on the way out (mode 0, ri 1.5 at both): alpha = 1 - (1 - F(a))^2.
  SphereRender s(0);
  ASSERT_TRUE(s.render(1)) << s.r.lastError();
  const lumostub::ImageView v = s.r.beauty().view();
  ASSERT_EQ(v.width, s.size);
  const double h = std::tan(0.15);
  int inside = 0, outside = 0;
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x) {
      const double sx = (2 * (x + 0.5) / v.width - 1) * h, sy = (1 - 2 * (y + 0.5) / v.height) * h;
      const double len2 = sx * sx + 1 + sy * sy;
      const double d2 = 100 - 100 / len2;  // squared distance of the centre from the ray
      const float alpha = v.rgba[(y * v.width + x) * 4 + 3];
      if (d2 > 1.02) {
        EXPECT_EQ(alpha, 0.0f) << x << " " << y;
        ++outside;
      } else if (d2 < 0.9) {
        const double F = fresnel(std::sqrt(1 - d2), 1.5);
        EXPECT_NEAR(alpha, 1 - (1 - F) * (1 - F), 2e-3) << x << " " << y;
        ++inside;
      }
    }
  EXPECT_GT(inside, 300);
  EXPECT_GT(outside, 300);
}
