// The demo image through the renderer stand-in: the sample shader fill on the volume primitive,
// the render-begin steps and the self-illumination pass, a camera that frames the grid's world
// box from the front and a little above, one distant light from the upper left and the ground
// under the grid; every render thread of the registered manager; then the PNG and the EXR. Lit
// by its fire, the fire's gathered lights light its smoke and the ground instead of the
// self-illumination map.
#include "DemoImage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <lumostub/ImageFiles.h>
#include <lumostub/Renderer.h>
#include "DemoFireLights.h"
#include "DemoProgress.h"
#include "DefaultThreadCount.h"
#include "GlobalThreadManager.h"
#include "SampleShaderFill.h"
#include "VolumeCamera.h"
#include "VolumeRenderBegin.h"
#include "lumo/VolumeShaderLumo.h"

namespace demo {

namespace {

// The demo's shader: the pre-render passes report into one progress callback.
class DemoShader : public VolumeShaderLumo {
 public:
  DemoProgress progress;
  int64_t lastTotal = 0;

  LumoUtils::ProgressCallback* startProgress() override { return &progress; }
  void setProgressText(const char* text) override { progress.setTitle(text); }
  void endProgress() override { lastTotal = progress.getTotal(); }
};

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The lighting preparation's self-illumination pass on every thread, with its line.
void prepareSelfIllumination(DemoShader& shader, float multiplier) {
  if (!shader.renderParams.selfIllumLookup || !shader.renderChannels[VolumeShader::kSlotEmission].isPresent())
    return;
  const auto start = std::chrono::steady_clock::now();
  shader.progress.clearTotal();
  const bool cancelled = shader.calcSelfIllumination(shader.renderParams.gridreduct, multiplier, -1);
  const double ms = msSince(start);
  if (cancelled || !shader.selfIllumMap.isPresent()) {
    std::printf("self-illumination: no map (%s, %.0f ms)\n", cancelled ? "cancelled" : "no source cell", ms);
    return;
  }
  std::printf("self-illumination: %lld source cells, map %d x %d x %d, %.0f ms\n", (long long)shader.lastTotal,
              shader.selfIllumMapSize[0], shader.selfIllumMapSize[1], shader.selfIllumMapSize[2], ms);
}

// The lighting preparation's fire lights: the emitting cells gathered on every thread into
// light, with its line.
bool prepareFireLights(DemoShader& shader, DemoFireLights& light, int threads) {
  const auto start = std::chrono::steady_clock::now();
  SOLUtils::SolArray<FireLightProps> gathered;
  if (shader.calcAdditionalLights(0, gathered, threads)) {
    std::printf("fire lights: cancelled\n");
    return false;
  }
  FireLightSettings settings;
  settings.lightsmult = kFireLightMultiplier;
  settings.lightsmultself = kFireLightMultiplier;
  if (!light.fill(gathered, settings)) return false;
  std::printf("fire lights: %d lights in %d packs, %.0f ms\n", light.lights.count, light.packs.count, msSince(start));
  return true;
}

}  // namespace

bool renderFrameImage(SolvaneFrameData& frame, const std::string& path, bool shortRun, bool litByFire) {
  const int w = shortRun ? kShortImageWidth : kImageWidth, h = shortRun ? kShortImageHeight : kImageHeight;
  const auto start = std::chrono::steady_clock::now();
  host::SampleShaderFill::Settings fillSettings;
  // The fire's own light reaches its smoke through its fire lights, not through the map.
  if (litByFire) fillSettings.selfIllumLookup = false;
  host::SampleShaderFill fill(fillSettings);
  DemoShader shader;
  if (!fill.fill(shader, frame)) {
    std::fprintf(stderr, "image: the frame has no grid to render\n");
    return false;
  }
  LumoUtils::ThreadManager* manager = SOLUtils::getGlobalThreadManager();
  const int threads = manager ? std::max(1, getDefaultThreadCount()) : 1;
  prepareSelfIllumination(shader, kSelfIllumMultiplier);
  DemoFireLights fireLights(&shader, shader.renderParams.selfIllumLookup != 0);
  if (litByFire && !prepareFireLights(shader, fireLights, threads)) {
    std::fprintf(stderr, "image: %s not written: no fire lights\n", path.c_str());
    shader.release();
    return false;
  }
  LumoUtils::Transform g2w;
  shader.getGridToWorld(0.0f, g2w);
  LumoUtils::Vector corners[8];
  float ground = 1e30f;
  for (int i = 0; i < 8; ++i) {
    const LumoUtils::Vector& lo = shader.gridBox.pmin;
    const LumoUtils::Vector& hi = shader.gridBox.pmax;
    const LumoUtils::Vector g((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
    const LumoUtils::Vector* c = g2w.m.f;
    corners[i] = LumoUtils::Vector(c[0].x * g.x + c[1].x * g.y + c[2].x * g.z + g2w.offs.x,
                                   c[0].y * g.x + c[1].y * g.y + c[2].y * g.z + g2w.offs.y,
                                   c[0].z * g.x + c[1].z * g.y + c[2].z * g.z + g2w.offs.z);
    ground = std::fmin(ground, corners[i].z);
  }
  const float fovDegrees = 30.0f;
  const host::VolumeCamera framed = host::VolumeCamera::framing(
      corners, 8, LumoUtils::Vector(0.0f, 1.0f, -0.3f), LumoUtils::Vector(0.0f, 0.0f, 1.0f), fovDegrees, w, h);

  // The node at the world origin; the primitive's box from the grid.
  const LumoUtils::Transform identity = VolumeShader::identityTransform();
  shader.shadeInst.setTransforms(identity, identity);
  shader.computeMotionBBox(false);

  lumostub::Renderer renderer;
  LumoUtils::RenderSettings& settings = renderer.settings();
  settings.imageWidth = w;
  settings.imageHeight = h;
  settings.numThreads = threads;
  lumostub::CameraSetup camera;
  camera.position = framed.position();
  camera.target = LumoUtils::Vector(framed.position().x + framed.viewAxis().x, framed.position().y + framed.viewAxis().y,
                                    framed.position().z + framed.viewAxis().z);
  camera.up = LumoUtils::Vector(0.0f, 0.0f, 1.0f);
  // The stand-in's field of view runs across the width.
  camera.fov = 2.0f * std::atan(std::tan(fovDegrees * 0.5f * 3.14159265f / 180.0f) * float(w) / float(h));
  camera.aspect = float(w) / float(h);
  renderer.setCamera(camera);
  lumostub::DistantLight light;
  light.direction = LumoUtils::Vector(0.6f, 0.5f, -1.0f);
  light.color = LumoUtils::simd::Color3f(1.0f, 0.95f, 0.9f, 1.0f);
  renderer.addLight(light);
  lumostub::GroundPlane plane;
  plane.enabled = true;
  plane.height = ground;
  plane.albedo = LumoUtils::simd::Color3f(0.3f, 0.3f, 0.32f, 1.0f);
  renderer.setGroundPlane(plane);
  if (litByFire) renderer.addLight(&fireLights);

  bool rendered = host::beginVolumeRender(shader, &renderer.core(), threads);
  if (rendered && litByFire && !fireLights.allocateShadowSamplers(threads)) {
    std::fprintf(stderr, "image: %s not written: no fire-light samplers\n", path.c_str());
    host::endVolumeRender(shader);
    rendered = false;
  }
  if (rendered) {
    renderer.addGenerator(&shader.geomGenerator);
    rendered = renderer.render(manager, threads);
    renderer.removeGenerator(&shader.geomGenerator);
    host::endVolumeRender(shader);
  }
  shader.release();
  std::string error = rendered ? std::string() : renderer.lastError();
  const std::string exr = path.size() > 4 ? path.substr(0, path.size() - 4) + ".exr" : path + ".exr";
  if (!rendered || !lumostub::writePng(path, renderer.beauty().view(), &error) ||
      !lumostub::writeExr(exr, renderer.beauty().view(), &error)) {
    std::fprintf(stderr, "image: %s not written: %s\n", path.c_str(), error.c_str());
    return false;
  }
  const double ms = msSince(start);
  std::printf("image: %s (%d x %d, %d threads, %.0f ms)\n", path.c_str(), w, h, threads, ms);
  return true;
}

}  // namespace demo
