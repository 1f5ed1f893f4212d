// Particle scenes through the renderer stand-in: one sphere of radius 1 at the origin before a
// camera at (0, -10, 0) with fov 0.3, and the reflectance of a dielectric surface.
#pragma once
#include <cmath>

#include <lumostub/Renderer.h>

#include "BindingHelpers.h"
#include "VolumeRenderBegin.h"
#include "lumo/ParticleShaderLumo.h"

namespace spheretest {

using LumoUtils::Vector;

struct SphereRender {
  ParticleShaderLumo sh;
  lumostub::Renderer r;
  int size;
  explicit SphereRender(int mode, int n = 33) : size(n) {
    PRT p;
    p.position = Vector(0, 0, 0);
    p.radius = 1.0f;
    p.squaredRadius = 1.0f;
    p.weight = 1.0f;
    sh.spheres.appendItem(p);
    sh.mode = mode;
    sh.ri = 1.5f;
    sh.bounces = 0;
    sh.VolumeShader::flags = VolumeFlag::kGridBound;
    sh.objectFlags = 0;
    bindtest::setGrid(sh, VolumeShader::identityTransform(), VolumeShader::identityTransform(),
                      false);
    sh.sphereTree.acceptFarExit = mode == 0 ? 1 : 0;
    sh.buildParticleTree(&sh);
    // A margin around the spheres: a march segment ends a hundredth of a step inside the box.
    sh.gridBox.pmin = Vector(-1.2f, -1.2f, -1.2f);
    sh.gridBox.pmax = Vector(1.2f, 1.2f, 1.2f);
    sh.updateBounds();
    r.settings().imageWidth = r.settings().imageHeight = n;
    lumostub::CameraSetup cam;
    cam.position = Vector(0, -10, 0);
    cam.fov = 0.3f;
    r.setCamera(cam);
  }
  bool render(int threads, LumoUtils::ThreadManager* manager = nullptr) {
    if (!host::beginVolumeRender(sh, &r.core(), threads)) return false;
    r.addGenerator(&sh.geomGenerator);
    const bool ok = r.render(manager, threads);
    r.removeGenerator(&sh.geomGenerator);
    host::endVolumeRender(sh);
    return ok;
  }
};

// The unpolarised reflectance of a dielectric of index n at incidence cosine a.
inline double fresnel(double a, double n) {
  const double s2 = (1 - a * a) / (n * n);
  if (s2 >= 1) return 1;
  const double c = std::sqrt(1 - s2);
  const double rp = (c - a * n) / (a * n + c), rs = (a - c * n) / (c * n + a);
  return (rp * rp + rs * rs) / 2;
}

}  // namespace spheretest
