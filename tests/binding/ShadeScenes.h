// Scenes of the shading tests through the renderer: a uniform emissive box seen along an axis,
// and an absorbing smoke slab between a point light above and the ground below, seen from
// above; with the closed forms of their middle pixels.
#pragma once
#include <cmath>

#include <lumostub/Renderer.h>

#include "IntersectHelpers.h"

namespace shadetest {

using isecttest::Slab;
using isecttest::Vector;

constexpr float kPi = 3.14159265358979f;

// The slab's 8 cells crossed along an axis: 13 samples a step apart, each passing q.
inline double slabTransmittance(const Slab& slab) { return std::pow(slab.q(slab.step), 13); }

// The volume over [-2, 2]^3 (the real shading), its renderer and camera; emissive, or a pure
// absorber (no emission) over the ground at z = -4 under a point light at (0, 0, 6).
struct BoxScene {
  Slab slab;
  bindtest::TestLumoShader sh;
  lumostub::Renderer r;
  float albedo = 0.6f, intensity = 50.0f;

  explicit BoxScene(bool smoke, int size = 25) {
    if (smoke) slab.E = LumoUtils::Color(0.0f);
    sh.setSize(slab.n, slab.n, slab.n);
    EXPECT_TRUE(sh.bindChannel(VolumeShader::kSlotOpacity, [&](int, int, int) { return slab.density; }));
    sh.bindChannel(VolumeShader::kSlotRed, [&](int, int, int) { return slab.E.r; });
    sh.bindChannel(VolumeShader::kSlotGreen, [&](int, int, int) { return slab.E.g; });
    sh.bindChannel(VolumeShader::kSlotBlue, [&](int, int, int) { return slab.E.b; });
    sh.flags = VolumeFlag::kGridBound | VolumeFlag::kEmission;
    sh.objectFlags = 0;
    sh.renderParams.sampler = 1;
    sh.renderParams.smoketransp = slab.sigma;
    sh.renderParams.rendstep = sh.renderParams.rendshadstep = slab.step;
    sh.renderParams.shadingRequest = 0x71;
    bindtest::setGrid(sh, bindtest::scaling(2.0f, Vector(4, 4, 4)),
                      bindtest::scaling(2.0f, Vector(4, 4, 4)), false);
    sh.computeMotionBBox(false);

    r.settings().imageWidth = r.settings().imageHeight = size;
    lumostub::CameraSetup cam;
    if (smoke) {
      cam.position = Vector(0, 0, 10);
      cam.up = Vector(0, 1, 0);
      lumostub::PointLight light;
      light.position = Vector(0, 0, 6);
      light.intensity = intensity;
      r.addLight(light);
      lumostub::GroundPlane ground;
      ground.enabled = true;
      ground.height = -4;
      ground.albedo = LumoUtils::simd::Color3f(albedo, albedo, albedo, albedo);
      r.setGroundPlane(ground);
    }
    cam.fov = 0.6f;
    r.setCamera(cam);
  }

  bool render(LumoUtils::ThreadManager* manager, int threads) {
    if (!host::beginVolumeRender(sh, &r.core(), threads)) return false;
    r.addGenerator(&sh.geomGenerator);
    const bool ok = r.render(manager, threads);
    r.removeGenerator(&sh.geomGenerator);
    host::endVolumeRender(sh);
    return ok;
  }

  // The ground under the slab, seen through it: albedo / pi I / 10^2, through the slab twice.
  double groundPixel() const {
    const double T = slabTransmittance(slab);
    return albedo / kPi * intensity / 100.0 * T * T;
  }
};

}  // namespace shadetest
