// The camera rays: world ray to grid space, the ray record clipped to the grid box, marchRay
// calls composited front to back (C += T x emission, T *= 1 - opacity) until the segment ends
// or the transmittance drops below stoptransp, then the background behind what is left.
#include "VolumeImageRender.h"

#include <algorithm>

#include "GridRayClip.h"
#include "volume/RayMarchContext.h"

namespace host {

namespace {

using LumoUtils::Color;
using LumoUtils::Vector;

Vector applyPoint(const LumoUtils::Transform& t, const Vector& p) {
  const Vector* c = t.m.f;
  return Vector(c[0].x * p.x + c[1].x * p.y + c[2].x * p.z + t.offs.x,
                c[0].y * p.x + c[1].y * p.y + c[2].y * p.z + t.offs.y,
                c[0].z * p.x + c[1].z * p.y + c[2].z * p.z + t.offs.z);
}
Vector applyVector(const LumoUtils::Transform& t, const Vector& d) {
  const Vector* c = t.m.f;
  return Vector(c[0].x * d.x + c[1].x * d.y + c[2].x * d.z, c[0].y * d.x + c[1].y * d.y + c[2].y * d.z,
                c[0].z * d.x + c[1].z * d.y + c[2].z * d.z);
}

}  // namespace

VolumeImageRender::VolumeImageRender(VolumeShader& s, const VolumeCamera& c, const DistantLight& l,
                                     const Color& bg)
    : shader(s), camera(c), light(l), background(bg) {}

uint32_t VolumeImageRender::pixelSeed(int x, int y) {
  uint32_t h = uint32_t(x) * 0x9E3779B1u ^ (uint32_t(y) + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

Color VolumeImageRender::renderPixel(int x, int y, Color* transmittance) {
  LumoUtils::Transform w2g;
  shader.getWorldToGrid(0.0f, w2g);
  GridRay ray;
  ray.setRay(applyPoint(w2g, camera.position()), applyVector(w2g, camera.pixelDirection(x, y)));
  ray.t = 0.0f;
  ray.tEnd = 3.0e38f;
  ray.step = 0.0f;
  Color C(0.0f), T(1.0f);
  if (clipGridRay(shader.gridBox, ray)) {
    DistantLightIlluminator illum(light, shader);
    illum.seed = pixelSeed(x, y);
    illum.rayTypeFlags = VolumeShader::Illuminator::kTypeCamera;
    illum.screenX = float(x);
    illum.screenY = float(y);
    illum.setShader(&shader);
    RayMarchContext ctx;
    ctx.init(ray, &shader, true);
    ctx.flags = RayMarchContext::kShading;
    // Without the light cache the core leaves camera samples unlit: the camera lights them, as
    // a renderer does, from the diffuse colour output.
    const uint32_t f = shader.flags;
    const bool lightHere = (f & VolumeFlag::kDiffuse) && !(f & (VolumeFlag::kLightCache | VolumeFlag::kNotGeometry));
    LumoUtils::AColor* diffuseOut = illum.output(0x100);
    if (lightHere) illum.elementFlags |= 0x100;
    const float stop = shader.renderParams.stoptransp;
    bool start = true;
    for (;;) {
      if (std::max(T.r, std::max(T.g, T.b)) < stop) break;
      if (lightHere) *diffuseOut = LumoUtils::AColor(0.0f, 0.0f, 0.0f, 0.0f);
      if (!shader.marchRay(ctx, illum, 0.0f, start, nullptr)) break;
      start = false;
      if (lightHere) {
        const Color d(diffuseOut->r, diffuseOut->g, diffuseOut->b);
        if (d.r != 0.0f || d.g != 0.0f || d.b != 0.0f)
          VolumeShader::computeLighting(&shader, false, ctx.samplePos, illum, ctx, d, ctx.emission);
      }
      const LumoUtils::AColor& e = ctx.emission;
      const LumoUtils::AColor& o = ctx.opacity;
      C = Color(C.r + T.r * e.r, C.g + T.g * e.g, C.b + T.b * e.b);
      T = Color(T.r * (1.0f - o.r), T.g * (1.0f - o.g), T.b * (1.0f - o.b));
    }
  }
  if (transmittance) *transmittance = T;
  return Color(C.r + T.r * background.r, C.g + T.g * background.g, C.b + T.b * background.b);
}

void VolumeImageRender::doParallelJob(SOLUtils::Job* job) {
  const int w = camera.width();
  // Rows interleaved over the jobs, so that a dense band of the volume is shared out.
  const int jobs = std::max(threadCount, 1);
  for (int y = job->index; y < camera.height(); y += jobs) {
    if (isAborted()) return;
    for (int x = 0; x < w; ++x) {
      const Color c = renderPixel(x, y);
      float* p = target + (size_t(y) * size_t(w) + size_t(x)) * 4;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = 1.0f;
    }
  }
}

bool VolumeImageRender::render(int threads, std::vector<float>& rgba) {
  rgba.assign(size_t(camera.width()) * size_t(camera.height()) * 4, 0.0f);
  target = rgba.data();
  initThreads(threads);
  splitRange(std::max(threadCount, 1));
  if (!jobs) return false;
  runJobs(0, nullptr);
  target = nullptr;
  return true;
}

}  // namespace host
