// Particles through the renderer stand-in: one sphere in mode 0 before the camera, each pixel's
// alpha against the projected disc and the dielectric reflectance of the ray's two surfaces; a
// point cluster in mode 3 on the view axis against its footprint opacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ParticleSphereScene.h"

using spheretest::fresnel;
using spheretest::SphereRender;
using LumoUtils::Vector;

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

TEST(ParticleSphereRender, APointClusterOnTheViewAxisHasTheOpacityOfItsFootprints) {
  // Three points of radius 0.03 on the view axis at depths 9.95, 10 and 10.05. The footprint
  // grows from 0 at the camera by a pixel (fov / width) per unit of depth: f = 0.3 / 33 x depth,
  // each point's opacity m = (r / f)^2 x ptAlpha, the centre pixel's alpha 1 - prod(1 - m).
  // Pixels more than three pixels off the axis see nothing.
  const int n = 33;
  ParticleShaderLumo sh;
  const float ys[3] = {-0.05f, 0.0f, 0.05f};
  for (float y : ys) sh.points.appendItem(PointPRT{Vector(0, y, 0), 0.03f});
  LCprt unlit;
  for (int i = 0; i < 3; ++i) sh.pointLightSlots.appendItem(unlit);
  sh.mode = 3;
  sh.ptAlpha = 0.5f;
  sh.ptSize = 1.0f;
  sh.VolumeShader::flags = VolumeFlag::kGridBound;
  sh.objectFlags = 0;
  bindtest::setGrid(sh, VolumeShader::identityTransform(), VolumeShader::identityTransform(),
                    false);
  sh.buildParticleTree(&sh);
  sh.gridBox.pmin = Vector(-1, -1, -1);
  sh.gridBox.pmax = Vector(1, 1, 1);
  sh.updateBounds();
  lumostub::Renderer r;
  r.settings().imageWidth = r.settings().imageHeight = n;
  lumostub::CameraSetup cam;
  cam.position = Vector(0, -10, 0);
  cam.fov = 0.3f;
  r.setCamera(cam);
  ASSERT_TRUE(host::beginVolumeRender(sh, &r.core(), 1));
  r.addGenerator(&sh.geomGenerator);
  ASSERT_TRUE(r.render(nullptr, 1)) << r.lastError();
  r.removeGenerator(&sh.geomGenerator);
  host::endVolumeRender(sh);

  double T = 1;
  for (float y : ys) {
    const double f = 0.3 / n * (10.0 + y), q = 0.03 / f;
    T *= 1 - std::min(1.0, q * q) * 0.5;
  }
  const lumostub::ImageView v = r.beauty().view();
  EXPECT_NEAR(v.rgba[(16 * n + 16) * 4 + 3], 1 - T, 1e-3);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (std::abs(x - 16) > 3 || std::abs(y - 16) > 3) {
        EXPECT_EQ(v.rgba[(y * n + x) * 4 + 3], 0.0f) << x << " " << y;
      }
}
