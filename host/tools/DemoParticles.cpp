// The particle pictures: a particle shader node whose settings the demo gives and whose system
// is the simulator node's, its shader and render object from the library, a camera node framing
// the particles' box from the front, one distant light and the ground under the particles, and
// the scene run over the current renderer set to Lumo.
#include "DemoParticles.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <lumo/LumoRenderObject.h>
#include <lumo/VectorMath.h>
#include <lumostub/ImageFiles.h>
#include <lumostub/SceneRender.h>
#include <max/maxapi.h>
#include <max/object.h>
#include <max/render.h>

#include "CachedParticleSource.h"
#include "DefaultThreadCount.h"
#include "DemoImage.h"
#include "GlobalThreadManager.h"
#include "Log.h"
#include "ParticleShaderHost.h"
#include "ParticleShaderRender.h"
#include "SimulatorNode.h"
#include "VolumeCamera.h"
#include "cache/ParticleChannels.h"
#include "cache/SolvaneFrameData.h"
#include "max/IParticleShader3dsMax.h"
#include "particles/ISolvaneFXParticleRendData.h"
#include "volume/ISolvaneFXVolRendSampler.h"

namespace demo {

namespace {

using LumoUtils::Vector;

// The fog's voxel size ("fogres"), density multiplier ("fogmult") and count multiplication
// ("cntmul").
constexpr float kFogVoxelSize = 0.1f;
constexpr float kFogMultiplier = 0.05f;
constexpr float kFogCountMultiplier = 4.0f;
// The vertical field of view of the framing camera.
constexpr float kFovDegrees = 30.0f;
constexpr ULONG kShaderNodeHandle = 9301, kCameraNodeHandle = 9302;

// The settings of a particle shader node as the demo gives them.
void applySettings(host::ParticleShaderHost& node, const ParticlePictureSetup& setup) {
  node.ints["mode"] = setup.mode;
  node.ints["geommode"] = setup.geommode;
  node.ints["bounces"] = 0;
  node.floats["ri"] = 1.33f;
  node.floats["minw"] = 0.01f;
  node.floats["szmul"] = kParticleRadius;
  // Only mode 4 multiplies its particles, by 4; every other mode passes 1.
  node.floats["cntmul"] = setup.mode == 4 ? kFogCountMultiplier : 1.0f;
  node.ints["cntmul_inc_meth"] = 1;
  node.ints["cntmul_inc_nbrs"] = 6;
  node.floats["ptAlpha"] = 0.6f;
  node.floats["ptSize"] = 1.0f;
  node.floats["ptShadStren"] = 1.0f;
  node.floats["difmul"] = 1.0f;
  node.floats["subred"] = 1.0f;
  node.colors["color"] = Point3(kParticleColour[0], kParticleColour[1], kParticleColour[2]);
  node.floats["fogres"] = kFogVoxelSize;
  node.floats["fogmult"] = kFogMultiplier;
  node.floats["fogmult_legacy"] = 1.0f;
  node.readyForPrepare = 1;
  node.readyForBuild = 1;
}

// The box of the system's particles with their radius; false without a finite position.
bool particleBox(ISolCacheParticleSystem& system, Vector& lo, Vector& hi) {
  // The box starts inside out, so the first accepted particle replaces both ends. With the radius
  // of 1, a lone particle at x = 2 gives 1 to 3. If no particle is accepted, lo stays above hi,
  // and the return value tells the caller so.
  lo = Vector(1e30f, 1e30f, 1e30f);
  hi = Vector(-1e30f, -1e30f, -1e30f);
  const float r = kParticleRadius;
  for (int i = 0; i < system.getCount(); ++i) {
    float p[3];
    // One test covers three coordinates: a NaN or an infinity in any of them makes the sum
    // non-finite, since opposite infinities add up to NaN. Such a particle is left out, as is one
    // whose position can't be read; it would otherwise spoil the whole box.
    if (!system.getValue(i, ParticleChannels::Position, p) || !std::isfinite(p[0] + p[1] + p[2])) continue;
    lo = Vector(std::fmin(lo.x, p[0] - r), std::fmin(lo.y, p[1] - r), std::fmin(lo.z, p[2] - r));
    hi = Vector(std::fmax(hi.x, p[0] + r), std::fmax(hi.y, p[1] + r), std::fmax(hi.z, p[2] + r));
  }
  return lo.x <= hi.x;
}

// The camera node of a framing: 3ds Max cameras look down their negative z axis with y up.
Matrix3 cameraMatrix(const host::VolumeCamera& framed) {
  // Builds a right-handed frame from the view axis f: right is f x z, and up is right x f. For f =
  // (0, 1, 0) this gives right (1, 0, 0) and up (0, 0, 1).
  const Vector f = framed.viewAxis();
  Vector r(f.y, -f.x, 0.0f);  // f x (0, 0, 1)
  const float rl = std::sqrt(r.x * r.x + r.y * r.y);
  // Looking straight up or down leaves no horizontal part to normalise, so the x axis stands in
  // and the division by zero is avoided.
  r = rl > 0.0f ? Vector(r.x / rl, r.y / rl, 0.0f) : Vector(1.0f, 0.0f, 0.0f);
  const Vector u(r.y * f.z - r.z * f.y, r.z * f.x - r.x * f.z, r.x * f.y - r.y * f.x);
  const Vector& p = framed.position();
  // The rows are the node's x, y and z axes and its position. The third row is the negated view
  // axis, which makes the camera's negative z point at the particles.
  return Matrix3(Point3(r.x, r.y, r.z), Point3(u.x, u.y, u.z), Point3(-f.x, -f.y, -f.z), Point3(p.x, p.y, p.z));
}

// The particle count of the last fog the library built, from its log line (-1: none).
int lastFogParticleCount() {
  // The call is used for its return value, the path of the log to read. If the file does not open,
  // the loop ends at once and -1 is returned.
  std::ifstream in(setLogFilePath(nullptr, 0));
  std::string line;
  int count = -1;
  while (std::getline(in, line)) {
    // "Particles:" counts only after the fog marker on the same line, so other log lines that
    // mention particles are passed over. Each match overwrites the one before, which leaves the
    // count of the last fog. The 10 added below is the length of "Particles:", and atoi skips the
    // blanks that follow it.
    const size_t at = line.find(" - Fog Voxel Size:");
    const size_t p = at == std::string::npos ? at : line.find("Particles:", at);
    if (p != std::string::npos) count = std::atoi(line.c_str() + p + 10);
  }
  return count;
}

// Makes the Lumo renderer 3ds Max's current one for a scope.
class LumoCurrentRenderer {
 public:
  // The current renderer is read in the initialiser, before the body replaces it; the other way
  // round, the destructor would put back its own member.
  LumoCurrentRenderer() : previous(GetCOREInterface()->GetRenderer(RS_Production, false)) {
    maxstub::setRenderer(RS_Production, &lumo);
  }
  // A destructor's body runs before its members are destroyed, so the previous renderer is current
  // again before lumo goes away.
  ~LumoCurrentRenderer() { maxstub::setRenderer(RS_Production, previous); }
  // A copy would restore the previous renderer a second time, at the end of its own scope.
  LumoCurrentRenderer(const LumoCurrentRenderer&) = delete;
  LumoCurrentRenderer& operator=(const LumoCurrentRenderer&) = delete;

 private:
  ::Renderer* previous;
  maxstub::Renderer lumo{Class_ID(0x73bab286, 0x77f8fd0c)};
};

}  // namespace

// Loads the frame first and only then looks the system up, because the lookup goes through the
// loader's current frame. The result is false without a frame, without the system, with zero
// particles, or when no particle has a finite position; lo and hi hold a usable box only when it
// is true.
bool particleBoxAt(host::SimulatorNode& simulator, const char* systemName, TimeValue t, Vector& lo, Vector& hi) {
  simulator.loadFrameForRenderTime(t, GetTicksPerFrame());
  SolvaneFrameData* frame = simulator.loader.currentFrame;
  ISolCacheParticleSystem* system = frame ? frame->partSysByName(systemName) : nullptr;
  return system && system->getCount() > 0 && particleBox(*system, lo, hi);
}

// Finds the particles' box, sets up node, camera, light and ground, runs the scene for one time
// and reads the shader's counts before its frame is released. The helpers are locals whose order
// matters: render comes last of those it depends on, so it is destroyed before the node, the scene
// object and the renderer switch. On failure error is set and rgba stays empty, while the counts
// found so far are kept.
ParticlePicture renderParticlePicture(host::SimulatorNode& simulator, const char* systemName,
                                      const host::LumoExports& library, const ParticlePictureSetup& setup) {
  ParticlePicture out;
  // The system's particles are those of the simulator's frame at the scene time.
  Vector lo, hi;
  const bool found = particleBoxAt(simulator, systemName, setup.time, lo, hi);
  // particleBoxAt has just loaded this frame, so its system can be looked up without another load.
  // The count is stored before the check on found, so that a system whose positions are all
  // unusable still reports its size.
  SolvaneFrameData* frame = simulator.loader.currentFrame;
  ISolCacheParticleSystem* system = frame ? frame->partSysByName(systemName) : nullptr;
  out.particles = system ? system->getCount() : 0;
  if (!found) {
    out.error = std::string("no particles in ") + systemName;
    return out;
  }
  // Only x is compared to tell whether a box was given. The defaults, lo 1 and hi 0, fail the test
  // and keep the particles' box.
  if (setup.frameLo.x <= setup.frameHi.x) {
    lo = setup.frameLo;
    hi = setup.frameHi;
  }
  LumoUtils::ThreadManager* manager = SOLUtils::getGlobalThreadManager();
  // Without a thread manager the count is 1 whatever the setup asks for. With one, a positive
  // request wins, and 0 or less takes the default, raised to at least 1.
  out.threads = !manager ? 1 : setup.threads > 0 ? setup.threads : std::max(1, getDefaultThreadCount());

  // The particle shader node: its system is the simulator node's.
  host::ParticleShaderHost node;
  applySettings(node, setup);
  INode* systemNode = simulator.sceneNode();
  node.nodes["part_systems"] = {systemNode};
  // The system is looked up at each call instead of being captured, so the source follows the
  // frame the loader then holds. A node other than the simulator's, a missing frame or a missing
  // system gives null. The name is captured as a pointer and must stay valid as long as node can
  // call this.
  node.sourceFactory = [&simulator, systemNode, systemName](INode* n) -> ParticleSource* {
    SolvaneFrameData* f = n == systemNode ? simulator.loader.currentFrame : nullptr;
    ISolCacheParticleSystem* s = f ? f->partSysByName(systemName) : nullptr;
    return s ? new CachedParticleSource(s, -1) : nullptr;
  };
  maxstub::Object object(GEOMOBJECT_CLASS_ID);
  maxstub::Node shaderNode(u"LiquidParticles", kShaderNodeHandle);
  shaderNode.setObjectRef(&object);
  // Made before render, so the Lumo renderer is the current one from the creation of the shader
  // until after render is destroyed.
  LumoCurrentRenderer lumo;

  Vector corners[8];
  // The three bits of i pick low or high for x, y and z: corner 5 is (hi.x, lo.y, hi.z).
  for (int i = 0; i < 8; ++i)
    corners[i] = Vector((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
  const int w = setup.width, h = setup.height;
  const host::VolumeCamera framed =
      host::VolumeCamera::framing(corners, 8, Vector(0.0f, 1.0f, -0.3f), Vector(0.0f, 0.0f, 1.0f), kFovDegrees, w, h);
  // 3ds Max's field of view runs across the width.
  const float fov = 2.0f * std::atan(std::tan(kFovDegrees * 0.5f * 3.14159265f / 180.0f) * float(w) / float(h));
  // The angle is in radians. At 120 x 90 the vertical 30 degrees become 2 atan(tan 15 x 4/3),
  // about 39.3 degrees or 0.686.
  maxstub::CameraObject cameraObject(fov);
  maxstub::Node cameraNode(u"ParticleCamera", kCameraNodeHandle);
  cameraNode.setObjectRef(&cameraObject);
  cameraNode.setObjTM(cameraMatrix(framed));
  out.camera.position = framed.position();
  out.camera.target = framed.position() + framed.viewAxis();
  out.camera.up = Vector(0.0f, 0.0f, 1.0f);
  out.camera.fov = fov;

  lumostub::Renderer renderer;
  renderer.settings().imageWidth = w;
  renderer.settings().imageHeight = h;
  renderer.settings().numThreads = out.threads;
  lumostub::DistantLight light;
  light.direction = Vector(0.6f, 0.5f, -1.0f);
  light.color = LumoUtils::simd::Color3f(kLightColour[0], kLightColour[1], kLightColour[2], 1.0f);
  renderer.addLight(light);
  if (setup.ground) {
    lumostub::GroundPlane plane;
    plane.enabled = true;
    // The plane lies at the bottom of the framed box. When that is the particles' own box, the
    // radius is already included, so the lowest sphere just touches the ground.
    plane.height = lo.z;
    plane.albedo = LumoUtils::simd::Color3f(0.3f, 0.3f, 0.32f, 1.0f);
    renderer.setGroundPlane(plane);
  }

  host::ParticleShaderRender render(node, library, &shaderNode);
  LumoUtils::LumoRenderObject* renderObject = render.renderObject();
  if (!renderObject) {
    out.error = "the library made no particle shader or render object";
    return out;
  }
  // The render object is reached through the scene object under this interface id, so it has to be
  // attached before the run.
  object.addInterface(LumoUtils::kLumoRenderObjectInterfaceId, renderObject);
  // Outside the geometry modes the renderer makes no instance: the host builds the frame.
  if (setup.geommode == 0) render.atmosphericFrame(setup.time);
  lumostub::SceneRender run(renderer);
  lumostub::SceneRenderSetup scene;
  scene.camera = &cameraNode;
  scene.frames = {setup.time};
  scene.threadManager = manager;
  scene.threads = out.threads;
  // One scene time was asked for, so anything but exactly one image counts as a failure.
  if (run.run(scene) && run.frameImages().size() == 1)
    out.rgba = run.frameImages()[0];
  else
    out.error = run.lastError().empty() ? std::string("the scene render made no image") : run.lastError();
  // Detached here because object outlives render and would otherwise keep a pointer to a render
  // object that is gone.
  object.addInterface(LumoUtils::kLumoRenderObjectInterfaceId, nullptr);
  IParticleShader3dsMax* shader = render.shader();
  // The counts are read before releaseFrame, while the shader still has the frame's data. The grid
  // size is asked for in fog mode only; in the other modes it stays at zeros.
  out.held = shader->getParticleRendData()->getParticleCount();
  if (setup.mode == 4) shader->getVolRendSampler()->getGridSize(out.fogGrid);
  render.releaseFrame();
  return out;
}

bool renderParticleImage(host::SimulatorNode& simulator, const char* systemName, const host::LumoExports& library,
                         int mode, TimeValue t, const std::string& path, bool shortRun, const Vector& frameLo,
                         const Vector& frameHi) {
  // The clock covers loading, rendering and writing both files, as it is read again only after the
  // writers are done.
  const auto start = std::chrono::steady_clock::now();
  ParticlePictureSetup setup;
  setup.mode = mode;
  setup.time = t;
  setup.frameLo = frameLo;
  setup.frameHi = frameHi;
  setup.width = shortRun ? kShortImageWidth : kImageWidth;
  setup.height = shortRun ? kShortImageHeight : kImageHeight;
  const ParticlePicture picture = renderParticlePicture(simulator, systemName, library, setup);
  std::string error = picture.error;
  // The multiplied count comes from the log, where the last fog line wins, so it is read straight
  // after the render. A missing count or an empty grid becomes an error and takes the same way out
  // as a failed render.
  if (error.empty() && mode == 4) {
    const int multiplied = lastFogParticleCount();
    if (multiplied <= 0 || picture.fogGrid[0] <= 0)
      error = "no fog grid";
    else
      std::printf("fog: %d particles multiplied to %d, grid %d x %d x %d\n", picture.particles, multiplied,
                  picture.fogGrid[0], picture.fogGrid[1], picture.fogGrid[2]);
  }
  const lumostub::ImageView view{setup.width, setup.height, picture.rgba.data()};
  // The last four characters are taken to be the extension: "out/a.png" gives "out/a.exr". A path
  // of four characters or fewer gets ".exr" appended instead.
  const std::string exr = path.size() > 4 ? path.substr(0, path.size() - 4) + ".exr" : path + ".exr";
  // The order of the tests matters: after an error rgba may be empty, and the short circuit keeps
  // the writers from seeing that view. If only the EXR fails, the PNG is already on disk but the
  // result is still false.
  if (!error.empty() || !lumostub::writePng(path, view, &error) || !lumostub::writeExr(exr, view, &error)) {
    std::fprintf(stderr, "image: %s not written: %s\n", path.c_str(), error.c_str());
    return false;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Fog holds no spheres or points, so its line shows the system's own count; the other modes show
  // what the shader held.
  std::printf("image: %s (%d x %d, %d threads, %d particles, %.0f ms)\n", path.c_str(), setup.width, setup.height,
              picture.threads, mode == 4 ? picture.particles : picture.held, ms);
  return true;
}

}  // namespace demo
