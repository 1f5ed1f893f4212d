// A fire light over the renderer's ground plane: each pixel's light against the closed form of
// a small spherical light with inverse-square decay seen by a Lambertian plane.
#include <gtest/gtest.h>

#include <cmath>

#include <lumostub/Renderer.h>

#include "FireLightSamplerHelpers.h"

namespace {

using namespace fltest;

struct FireOverPlane {
  lumostub::Renderer r;
  TestFireLights fl;
  SamplersFor samplers{fl, 16};
  static constexpr float kHeight = 2.0f;
  static constexpr float kRadius = 0.2f;
  static constexpr int kSize = 16;

  FireOverPlane() {
    addLight(fl, {1.0f, 0.5f, 0.25f}, {0, 0, kHeight}, kRadius);
    build(fl);
    fl.cutoff = 1e-6f;
    fl.subdivs = 8;
    r.settings().imageWidth = r.settings().imageHeight = kSize;
    lumostub::CameraSetup cam;
    cam.position = Vector(0, 0, 10);
    cam.target = Vector(0, 0, 0);
    cam.up = Vector(0, 1, 0);
    cam.fov = 1.2f;
    r.setCamera(cam);
    r.setGroundPlane(lumostub::GroundPlane{true, 0, Color3f(1, 1, 1, 1)});
    r.addLight(&fl);
  }

  // The plane's light at pixel (x, y): colour x min(r^2 / d^2, 1) x cos / pi. The camera looks
  // straight down from 10 above the light's foot, so the pixel sees the plane point at
  // 10 x (sx, sy) from it.
  float expected(int x, int y, float channel) const {
    const float h = std::tan(0.6f);
    const float sx = (2.0f * (float(x) + 0.5f) / kSize - 1.0f) * h;
    const float sy = (1.0f - 2.0f * (float(y) + 0.5f) / kSize) * h;
    const float rho2 = 100.0f * (sx * sx + sy * sy);
    const float d2 = rho2 + kHeight * kHeight;
    const float falloff = std::fmin(kRadius * kRadius / d2, 1.0f);
    return channel * falloff * (kHeight / std::sqrt(d2)) * 0.31830988f;
  }
};

TEST(FireLightRender, OneLightOverTheGroundPlaneGivesTheClosedFormOfASphericalLight) {
  for (int useRenderer : {1, 0}) {
    FireOverPlane s;
    s.fl.useRendererSampling = useRenderer;
    ASSERT_TRUE(s.r.render(nullptr)) << s.r.lastError();
    const lumostub::Image& img = s.r.beauty();
    for (int y = 0; y < FireOverPlane::kSize; y += 3)
      for (int x = 0; x < FireOverPlane::kSize; x += 3) {
        const float* p = img.pixel(x, y);
        const float e = s.expected(x, y, 1.0f);
        EXPECT_NEAR(p[0], e, 0.01f * e) << x << "," << y << " " << useRenderer;
        EXPECT_NEAR(p[2], 0.25f * e, 0.0025f * e) << x << "," << y << " " << useRenderer;
      }
  }
}

}  // namespace
