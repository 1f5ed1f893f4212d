// The renderer's 3ds Max shading context: its class id, and the point, normal, view and the
// reflected and refracted directions taken from the ray's context.
#include <gtest/gtest.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoShadeContext.h>
#include <cmath>
#include "RaylessContext.h"

namespace {

using RayContext = soltest::RaylessContext;

void expectNear(const Point3& got, const Point3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-6f);
  EXPECT_NEAR(got.y, want.y, 1e-6f);
  EXPECT_NEAR(got.z, want.z, 1e-6f);
}

TEST(LumoShadeContext, AnswersFromTheRaysContext) {
  const float h = std::sqrt(0.5f);
  RayContext ray;
  ray.hitPoint = {1, 2, 3};
  ray.normal = {0, 0, 1};
  ray.unitDirection = {h, 0, -h};
  LumoUtils::LumoShadeContext sc;
  sc.lumoContext = &ray;
  EXPECT_EQ(sc.ClassID(), Class_ID(0x777f469e, 0x4b0675f2));
  expectNear(sc.P(), Point3(1, 2, 3));
  expectNear(sc.ReflectVector(), Point3(h, 0, h));
  expectNear(sc.RefractVector(1.0f), Point3(h, 0, -h));
  // Into glass of 1.5: sin t = sin i / 1.5.
  const Point3 t = sc.RefractVector(1.5f);
  EXPECT_NEAR(t.x, h / 1.5f, 1e-6f);
  EXPECT_NEAR(t.z, -std::sqrt(1 - 0.5f / 2.25f), 1e-6f);
  // Out of glass at 45 degrees: beyond the critical angle, the reflection.
  ray.unitDirection = {h, 0, h};
  expectNear(sc.RefractVector(1.5f), Point3(h, 0, -h));
  sc.SetNormal(Point3(1, 0, 0));
  expectNear(sc.Normal(), Point3(1, 0, 0));
}

}  // namespace
