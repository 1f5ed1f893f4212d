// The particle pictures: the settings into the particle shader, one collection pass over the
// host's particle source on every thread, the mode's tree with a margin around its box (fog: the
// gather pass, count multiplication and the fog grid), the primitive's bounds and the render-begin steps; then a camera
// framing the box from the front, one distant light and the ground under the particles.
#include "DemoParticles.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <lumostub/ImageFiles.h>
#include <lumostub/Renderer.h>
#include "CachedParticleSource.h"
#include "DefaultThreadCount.h"
#include "DemoImage.h"
#include "GlobalThreadManager.h"
#include "VolumeCamera.h"
#include "VolumeRenderBegin.h"
#include "cache/SolvaneFrameData.h"
#include "lumo/ParticleShaderLumo.h"

namespace demo {

namespace {

using LumoUtils::Vector;

// The fog's voxel size ("fogres").
constexpr float kFogVoxelSize = 0.1f;
// The fog's density multiplier ("fogmult").
constexpr float kFogMultiplier = 0.05f;
// The fog's count multiplication ("cntmul").
constexpr float kFogCountMultiplier = 4.0f;

LumoUtils::Transform identity() { return VolumeShader::identityTransform(); }

// The particle shader with the bridge's collection job: no displacement, base size 1, no
// multiplication or variation.
class DemoParticleShader : public ParticleShaderLumo {
 public:
  ParticleSource* source = nullptr;

  void doParallelJob(SOLUtils::Job* job) override {
    const Vector origin(0.0f, 0.0f, 0.0f);
    collectParticles(job, &renderParams, 0.0, source, false, 0.0f, nullptr, 1.0f, nullptr, &origin, false, 2, 1.0f,
                     0.0f, false, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, false, 1.0f, 1);
  }
};

// The settings of a particle shader node as the demo gives them.
void applySettings(DemoParticleShader& shader, int mode) {
  shader.mode = mode;
  shader.ri = 1.33f;
  shader.bounces = 0;
  shader.minw = 0.01f;
  shader.ptAlpha = 0.6f;
  shader.ptSize = 1.0f;
  shader.ptShadStren = 1.0f;
  shader.ptSizeExtra = 0.0f;
  shader.VolumeShader::flags = VolumeFlag::kGridBound;
  shader.objectFlags = 0;
  shader.renderParams.moblur = 0;
  const LumoUtils::Transform identity = VolumeShader::identityTransform();
  shader.setTransforms(identity, identity, identity);
  shader.sphereTree.acceptFarExit = mode == 0 ? 1 : 0;
}

// The box of the collected particles with their radii, grown by a tenth of its largest side:
// a march segment ends a hundredth of a step inside the box, which would cut the outermost
// particles' far surfaces.
bool particleBox(const DemoParticleShader& shader, Vector& lo, Vector& hi) {
  lo = Vector(1e30f, 1e30f, 1e30f);
  hi = Vector(-1e30f, -1e30f, -1e30f);
  auto add = [&](const Vector& p, float r) {
    lo = Vector(std::fmin(lo.x, p.x - r), std::fmin(lo.y, p.y - r), std::fmin(lo.z, p.z - r));
    hi = Vector(std::fmax(hi.x, p.x + r), std::fmax(hi.y, p.y + r), std::fmax(hi.z, p.z + r));
  };
  if (shader.mode == 3)
    for (int i = 0; i < shader.points.count; ++i) add(shader.points.items[i].position, shader.points.items[i].radius);
  else
    for (int i = 0; i < shader.spheres.count; ++i) add(shader.spheres.items[i].position, shader.spheres.items[i].radius);
  if (!(lo.x <= hi.x)) return false;
  const float margin = 0.1f * std::fmax(hi.x - lo.x, std::fmax(hi.y - lo.y, hi.z - lo.z)) + 1e-3f;
  lo = Vector(lo.x - margin, lo.y - margin, lo.z - margin);
  hi = Vector(hi.x + margin, hi.y + margin, hi.z + margin);
  return true;
}

}  // namespace

bool renderParticleImage(SolvaneFrameData& frame, const char* systemName, int mode, const std::string& path,
                         bool shortRun) {
  const int w = shortRun ? kShortImageWidth : kImageWidth, h = shortRun ? kShortImageHeight : kImageHeight;
  const auto start = std::chrono::steady_clock::now();
  ISolCacheParticleSystem* system = frame.partSysByName(systemName);
  CachedParticleSource source(system, -1);
  const int n = source.isValid() ? source.prepareCollection(nullptr, 0, 0, nullptr, nullptr) : 0;
  if (n <= 0) {
    std::fprintf(stderr, "image: %s not written: no particles in %s\n", path.c_str(), systemName);
    return false;
  }
  LumoUtils::ThreadManager* manager = SOLUtils::getGlobalThreadManager();
  const int threads = manager ? std::max(1, getDefaultThreadCount()) : 1;

  DemoParticleShader shader;
  applySettings(shader, mode);
  shader.source = &source;
  source.beginCollection();
  shader.initThreads(-1);
  shader.splitRange(n);
  // Fog gathers the particles for the splat; the other modes collect them directly.
  shader.runJobs(mode == 4 ? 1 : 0, nullptr);
  source.endCollection();
  Vector lo, hi;
  int collected = 0;
  if (mode == 4) {
    collected = int(shader.multPositions.count);
    float justBelow08;
    const uint32_t bits = 0x3F4CCCCCu;
    std::memcpy(&justBelow08, &bits, sizeof(justBelow08));
    bool built = !shader.outOfMemory && collected > 0;
    // About kFogCountMultiplier particles among the neighbours of each gathered one.
    const int multiplied = built ? shader.multiplyCount(kFogCountMultiplier, shader.multPositions,
                                                        shader.multVelocities, shader.multSizes, shader.multAges,
                                                        shader.multIds, nullptr)
                                 : 0;
    built = built && multiplied > 0 && !shader.outOfMemory;
    if (built) {
      shader.setupFogGrid(&shader, systemName, shader.bboxMin, shader.bboxMax, kFogVoxelSize, justBelow08);
      built = shader.buildFog(&shader, systemName, kFogVoxelSize, kFogMultiplier, shader.multPositions,
                              shader.multVelocities, shader.multSizes, nullptr, false, -1);
    }
    if (built)
      std::printf("fog: %d particles multiplied to %d, grid %d x %d x %d\n", collected, multiplied, shader.gridSize[0],
                  shader.gridSize[1], shader.gridSize[2]);
    shader.multPositions.clearAndFree();
    shader.multVelocities.clearAndFree();
    shader.multSizes.clearAndFree();
    shader.multAges.clearAndFree();
    shader.multIds.clearAndFree();
    if (!built) {
      std::fprintf(stderr, "image: %s not written: no fog grid\n", path.c_str());
      shader.releaseParticles();
      return false;
    }
    shader.shadeInst.setTransforms(identity(), identity());
    shader.computeMotionBBox(true);
    lo = Vector(shader.bboxMin[0], shader.bboxMin[1], shader.bboxMin[2]);
    hi = Vector(shader.bboxMax[0], shader.bboxMax[1], shader.bboxMax[2]);
  } else {
    shader.buildParticleTree(&shader);
    if (shader.outOfMemory || !particleBox(shader, lo, hi)) {
      std::fprintf(stderr, "image: %s not written: the particles could not be collected\n", path.c_str());
      shader.releaseParticles();
      return false;
    }
    shader.gridBox.pmin = lo;
    shader.gridBox.pmax = hi;
    shader.updateBounds();
    collected = mode == 3 ? shader.points.count : shader.spheres.count;
  }

  Vector corners[8];
  for (int i = 0; i < 8; ++i)
    corners[i] = Vector((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
  const float fovDegrees = 30.0f;
  const host::VolumeCamera framed =
      host::VolumeCamera::framing(corners, 8, Vector(0.0f, 1.0f, -0.3f), Vector(0.0f, 0.0f, 1.0f), fovDegrees, w, h);
  lumostub::Renderer renderer;
  LumoUtils::RenderSettings& settings = renderer.settings();
  settings.imageWidth = w;
  settings.imageHeight = h;
  settings.numThreads = threads;
  lumostub::CameraSetup camera;
  camera.position = framed.position();
  camera.target = Vector(framed.position().x + framed.viewAxis().x, framed.position().y + framed.viewAxis().y,
                         framed.position().z + framed.viewAxis().z);
  camera.up = Vector(0.0f, 0.0f, 1.0f);
  // The stand-in's field of view runs across the width.
  camera.fov = 2.0f * std::atan(std::tan(fovDegrees * 0.5f * 3.14159265f / 180.0f) * float(w) / float(h));
  camera.aspect = float(w) / float(h);
  renderer.setCamera(camera);
  lumostub::DistantLight light;
  light.direction = Vector(0.6f, 0.5f, -1.0f);
  light.color = LumoUtils::simd::Color3f(1.0f, 0.95f, 0.9f, 1.0f);
  renderer.addLight(light);
  lumostub::GroundPlane plane;
  plane.enabled = true;
  plane.height = lo.z;
  plane.albedo = LumoUtils::simd::Color3f(0.3f, 0.3f, 0.32f, 1.0f);
  renderer.setGroundPlane(plane);

  bool rendered = host::beginVolumeRender(shader, &renderer.core(), threads);
  if (rendered) {
    renderer.addGenerator(&shader.geomGenerator);
    rendered = renderer.render(manager, threads);
    renderer.removeGenerator(&shader.geomGenerator);
    host::endVolumeRender(shader);
  }
  shader.releaseParticles();
  std::string error = rendered ? std::string() : renderer.lastError();
  const std::string exr = path.size() > 4 ? path.substr(0, path.size() - 4) + ".exr" : path + ".exr";
  if (!rendered || !lumostub::writePng(path, renderer.beauty().view(), &error) ||
      !lumostub::writeExr(exr, renderer.beauty().view(), &error)) {
    std::fprintf(stderr, "image: %s not written: %s\n", path.c_str(), error.c_str());
    return false;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("image: %s (%d x %d, %d threads, %d particles, %.0f ms)\n", path.c_str(), w, h, threads, collected, ms);
  return true;
}

}  // namespace demo
