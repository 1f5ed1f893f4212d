// The KD tree over the sphere-mode particles: boxes around the spheres, or, moving with their
// velocities over the shutter, the ellipsoids they sweep; the ray-sphere test with the motion
// offset of a ray's time.
// Thread contract: built and cleared by the render preparation; read by any number of threads.
#pragma once
#include <cstdint>

#include "SolKDTree.h"

class ParticleShaderCommon;
class VolumeShader;

class SphereTree : public SOLUtils::SolKDTree {
 public:
  enum { kMiss = 0, kEnter = 1, kLeave = 2 };

  SphereTree(ParticleShaderCommon* owner, VolumeShader* shader) : owner(owner), shader(shader) {}

  void getBox(int index, LumoUtils::Box& box) const override;
  // The sphere swept by half the shutter's motion on either side, as an ellipsoid: the unit
  // sphere under this transform.
  void getTransform(int index, LumoUtils::Transform& tm) const override;
  // The ray against sphere index at motion time in [0, 1); narrows ray.tmax to the hit.
  int intersect(int index, Ray& ray, float time) const override;
  bool progress(int unitsDone) override;

  // Two unit vectors perpendicular to v (rows[0], rows[1]) and v itself (rows[2]).
  static void perpendicularFrame(const LumoUtils::Vector& v, LumoUtils::Vector rows[3]);
  // The moving sphere's transform for half-motion h (velocity x half the shutter), centre c,
  // radius r and the centre's motion offset.
  static void movingTransform(const LumoUtils::Vector& c, float r, const LumoUtils::Vector& h,
                              const LumoUtils::Vector& offset, LumoUtils::Transform& tm);
  // Ray o + v d against the sphere of squared radius r2 at the origin (o relative to the
  // centre): the hit kind, with v stored in tmax. acceptFarExit keeps leaving hits beyond tmax.
  static int intersectSphere(const LumoUtils::Vector& o, const LumoUtils::Vector& d, float r2,
                             float tmin, float& tmax, bool acceptFarExit);

  uint8_t acceptFarExit = 0;  // 1 exactly in render mode 0
  ParticleShaderCommon* owner;  // holds the spheres and their velocities
  VolumeShader* shader;
};
