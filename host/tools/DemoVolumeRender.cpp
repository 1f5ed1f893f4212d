// The demo's volume pictures: the library loaded and set up as the host does it, the sample
// settings, and one scene render of a node at several scene times with a camera that frames the
// grid's world box from the front and a little above, a distant light from the upper left and
// the ground under the grid.
#include "DemoVolumeRender.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include <HostGlobals.h>
#include <UIThreadIds.h>
#include <lumo/VectorMath.h>
#include <lumostub/ImageFiles.h>
#include <lumostub/Renderer.h>
#include <lumostub/SceneRender.h>
#include <max/imtl.h>
#include <max/inode.h>
#include <max/object.h>

#include "DefaultThreadCount.h"
#include "GlobalThreadManager.h"
#include "LumoLibrary.h"
#include "SimulatorNode.h"
#include "VolumeCamera.h"
#include "VolumeRenderHost.h"
#include "cache/FrameDataArray.h"
#include "cache/SolvaneFrameData.h"

namespace demo {

// The library is given the addresses of globals and threads, so they live here on the heap for as
// long as it is set up. Members are destroyed in reverse order, which makes the library itself the
// last to go.
struct DemoRenderLibrary::State {
  host::LumoLibrary library;
  HostGlobals globals;
  UIThreadIds threads{};
  bool ready = false;
};

// Opens the library, checks the set-up exports, passes the globals and then runs the library's own
// initialisation. ready becomes true only after all of that; an early return leaves it false, and
// exports() then gives null.
DemoRenderLibrary::DemoRenderLibrary() : state(new State) {
  if (!state->library.open(SOL_LUMO_LIBRARY)) {
    std::fprintf(stderr, "cannot load the render-side library: %s\n", state->library.error().c_str());
    return;
  }
  const host::LumoExports& e = state->library.exports();
  // Checked together before the first call, including the release export that the destructor will
  // need.
  if (!e.solLumoPassGlobals || !e.solLumoInitLumoSpecificGlobals || !e.solLumoReleaseLumoSpecificGlobals) {
    std::fprintf(stderr, "the render-side library lacks its set-up exports\n");
    return;
  }
  // No UI thread: messages go to the log and the renderer's progress.
  e.solLumoPassGlobals(nullptr, &state->globals, getFrameRegistry(), &state->threads);
  e.solLumoInitLumoSpecificGlobals();
  state->ready = true;
}

// Undoes the set-up in reverse: release first, while the globals are still passed, then null
// pointers so that the library no longer refers to them, and only then the delete. Without a
// finished set-up there is nothing to undo, and the exports may be null.
DemoRenderLibrary::~DemoRenderLibrary() {
  if (state->ready) {
    state->library.exports().solLumoReleaseLumoSpecificGlobals();
    state->library.exports().solLumoPassGlobals(nullptr, nullptr, nullptr, nullptr);
  }
  delete state;
}

const host::LumoExports* DemoRenderLibrary::exports() const {
  return state->ready ? &state->library.exports() : nullptr;
}

// Shades by the angle to the viewer alone, without the scene's lights: k is 1 where the surface
// faces the eye and 0.25 at a grazing edge. The absolute value treats both sides of a face alike,
// and the black transparency makes it opaque.
void PlainMaterial::Shade(ShadeContext& sc) {
  const Point3 n = sc.Normal(), v = sc.V();
  const float facing = std::fabs(n.x * v.x + n.y * v.y + n.z * v.z);
  const float k = 0.25f + 0.75f * facing;
  sc.out.c = ::Color(0.2f * k, 0.45f * k, 0.8f * k);
  sc.out.t = ::Color(0, 0, 0);
}

void fireRenderSettings(host::SimulatorNode& node) {
  host::NodeSettings& s = node.settings;
  s.setInt("rendMode", 1);
  s.setInt("earg", 1);  // Temperature
  s.setFloat("emult", 1.0f);
  s.setInt("darg", 2);  // Smoke
  s.setInt("targ", 0);  // Smoke, as it is
  s.setInt("sarg", 2);
  s.setTriple("simple_color", 0.55f, 0.55f, 0.6f);
  s.setFloat("smoketransp", 0.5f);
  s.setFloat("skiptransp", 0.99f);
  // The smoke scatters a quarter of the light that reaches it, with GI and without.
  s.setFloat("brdfscatter", 0.25f);
  s.setFloat("brdfscatternogi", 0.25f);
  s.setInt("sampler", 1);  // trilinear
  s.setInt("rendstep", 50);
  s.setInt("rendshadstep", 100);
  s.setInt("jitter", 1);
  s.setInt("lightcache", 1);
  // The fire's light on its smoke through the self-illumination map.
  s.setInt("al_enable", 1);
  s.setInt("selfshadow", 2);
  s.setFloat("gridreduct", 100.0f);
  s.setFloat("radmult", 1.0f);
  s.setFloat("lightsmultself", 0.3f);
}

// The fire settings have to come first, because the lines below override some of them: selfshadow
// goes from 2 to 0 and lightsmultself from 0.3 to 1.
void fireLitRenderSettings(host::SimulatorNode& node) {
  fireRenderSettings(node);
  host::NodeSettings& s = node.settings;
  s.setInt("selfshadow", 0);
  s.setFloat("lightsmult", 1.0f);
  s.setFloat("lightsmultself", 1.0f);
  s.setInt("subdivs", 4);
  s.setInt("csubdivs", 4);
  s.setFloat("al_cutoff", 0.01f);
  s.setInt("al_decay", 2);
}

// Writes just the settings it needs. Others that the fire functions set, such as al_enable and
// lightcache, are not written here.
void liquidRenderSettings(host::SimulatorNode& node) {
  host::NodeSettings& s = node.settings;
  s.setInt("rendMode", 3);
  s.setInt("sarg", 1);
  s.setFloat("surflevel", 0.5f);
  s.setInt("sampler", 1);
  s.setInt("rendstep", 25);
  s.setFloat("gridreduct", 100.0f);
  s.setInt("darg", 2);
  s.setFloat("skiptransp", 0.99f);
}

namespace {

using LumoUtils::Vector;

// Fractional milliseconds from a to b; negative if b is the earlier one.
double msBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The world corners of frame's grid: cell = world x M + origin, with the rows of its transform.
bool gridCorners(const SolvaneFrameData& f, Vector corners[8]) {
  // The first nine values are the matrix, row by row, and the last three the origin. The matrix is
  // inverted through its cofactors in double precision, then each corner is taken back from cells
  // to world.
  const float* t = f.transform;
  const double a = t[0], b = t[1], c = t[2], d = t[3], e = t[4], g = t[5], h = t[6], i = t[7], k = t[8];
  const double det = a * (e * k - g * i) - b * (d * k - g * h) + c * (d * i - e * h);
  // The negated comparison also rejects a NaN determinant. A cell size of 0.1 gives a determinant
  // of 1000, far above the limit.
  if (!(std::fabs(det) > 1e-20) || !std::isfinite(det)) return false;
  // Rows of the inverse.
  const double inv[9] = {(e * k - g * i) / det, (c * i - b * k) / det, (b * g - c * e) / det,
                         (g * h - d * k) / det, (a * k - c * h) / det, (c * d - a * g) / det,
                         (d * i - e * h) / det, (b * h - a * i) / det, (a * e - b * d) / det};
  for (int n = 0; n < 8; ++n) {
    const double cell[3] = {double((n & 1) ? f.resolution[0] : 0), double((n & 2) ? f.resolution[1] : 0),
                            double((n & 4) ? f.resolution[2] : 0)};
    // The origin comes off before the inverse is applied, the reverse of the forward order. With
    // 16 x 16 x 24 cells of 0.1 and the origin at (8, 8, 0), corner 0 is (-0.8, -0.8, 0) and
    // corner 7 is (0.8, 0.8, 2.4).
    const double r[3] = {cell[0] - t[9], cell[1] - t[10], cell[2] - t[11]};
    corners[n] = Vector(float(r[0] * inv[0] + r[1] * inv[3] + r[2] * inv[6]),
                        float(r[0] * inv[1] + r[1] * inv[4] + r[2] * inv[7]),
                        float(r[0] * inv[2] + r[1] * inv[5] + r[2] * inv[8]));
  }
  return true;
}

// The first picture carries the plain stem and later ones their frame number: "fire.png", then
// "fire_f12.png". An empty dir means the current directory, as "/fire.png" would point to the
// root.
std::string picturePath(const std::string& dir, const std::string& stem, int frame, bool first) {
  const std::string d = dir.empty() ? std::string(".") : dir;
  return first ? d + "/" + stem + ".png" : d + "/" + stem + "_f" + std::to_string(frame) + ".png";
}

}  // namespace

// Frames the camera on the first frame's grid, renders all frames in one scene run with that fixed
// camera, and then writes the pictures. Past the grid check, failures of the set-up and of the run
// go through the same clean-up before false is returned.
bool renderVolumeImages(const host::LumoExports& library, host::SimulatorNode& node, const std::vector<int>& frames,
                        int ticksPerFrame, const std::string& dir, const std::string& stem, bool shortRun) {
  // Nothing to do counts as success; the code below relies on frames[0] being there.
  if (frames.empty()) return true;
  const int w = shortRun ? 120 : 480, h = shortRun ? 90 : 360;
  // The camera frames the grid of the first scene time.
  const host::FrameStep loaded = node.loadFrameForRenderTime(frames[0] * ticksPerFrame, ticksPerFrame);
  Vector corners[8];
  // Two cases end here: no frame was loaded, or its transform can't be inverted. The loader's code
  // and message are printed for both.
  if (!node.loader.currentFrame || !gridCorners(*node.loader.currentFrame, corners)) {
    std::fprintf(stderr, "image: %s has no grid to render at frame %d (code %d: %s)\n", stem.c_str(), frames[0],
                 loaded.code, loaded.message.c_str());
    return false;
  }
  float ground = 1e30f;
  for (const Vector& c : corners) ground = std::fmin(ground, c.z);
  const float fovDegrees = 30.0f;
  const host::VolumeCamera framed =
      host::VolumeCamera::framing(corners, 8, Vector(0.0f, 1.0f, -0.3f), Vector(0.0f, 0.0f, 1.0f), fovDegrees, w, h);
  // A 3ds Max camera looks down its negative z axis with y up; its field of view runs across
  // the width.
  const Vector view = framed.viewAxis();
  // The view is tilted and not vertical, so the cross product with z has a length to normalise. A
  // view along (0, 1, -0.3) gives right (1, 0, 0) and an up along (0, 0.3, 1).
  const Vector right = LumoUtils::normalize(LumoUtils::cross(view, Vector(0.0f, 0.0f, 1.0f)));
  const Vector up = LumoUtils::cross(right, view);
  const float fov = 2.0f * std::atan(std::tan(fovDegrees * 0.5f * 3.14159265f / 180.0f) * float(w) / float(h));
  maxstub::CameraObject cameraObject(fov);
  maxstub::Node camera(u"DemoCamera", 9001);
  camera.setObjectRef(&cameraObject);
  const Vector& p = framed.position();
  camera.setObjTM(Matrix3(Point3(right.x, right.y, right.z), Point3(up.x, up.y, up.z), Point3(-view.x, -view.y, -view.z),
                          Point3(p.x, p.y, p.z)));

  PlainMaterial material;
  auto* sceneNode = static_cast<maxstub::Node*>(node.sceneNode());
  // A node without a material borrows the local one for the render. The old pointer is kept so
  // that it can be put back before material goes out of scope.
  Mtl* before = sceneNode->material;
  if (!before) sceneNode->material = &material;

  LumoUtils::ThreadManager* manager = SOLUtils::getGlobalThreadManager();
  const int threads = manager ? std::max(1, getDefaultThreadCount()) : 1;
  lumostub::Renderer renderer;
  renderer.settings().imageWidth = w;
  renderer.settings().imageHeight = h;
  lumostub::DistantLight light;
  light.direction = Vector(0.6f, 0.5f, -1.0f);
  light.color = LumoUtils::simd::Color3f(1.0f, 0.95f, 0.9f, 1.0f);
  renderer.addLight(light);
  lumostub::GroundPlane plane;
  plane.enabled = true;
  plane.height = ground;
  plane.albedo = LumoUtils::simd::Color3f(0.3f, 0.3f, 0.32f, 1.0f);
  renderer.setGroundPlane(plane);

  host::VolumeRenderHost host(library);
  // A failure here only skips the run; the function still goes on to the release and the
  // material's restoration.
  bool ok = host.addNode(node);
  host.applySettings(renderer, {threads, false});
  std::vector<std::chrono::steady_clock::time_point> marks, starts;
  lumostub::SceneRender run(renderer);
  lumostub::SceneRenderSetup setup;
  setup.camera = &camera;
  setup.threadManager = manager;
  setup.threads = threads;
  setup.frames.clear();
  for (int f : frames) setup.frames.push_back(f * ticksPerFrame);
  const auto start = std::chrono::steady_clock::now();
  // Both callbacks hold references to locals of this function, which is enough because they are
  // called during run.run below.
  setup.frameStart = [&](TimeValue) { starts.push_back(std::chrono::steady_clock::now()); };
  setup.hostFrameSteps = [&](TimeValue t) {
    // The mark is taken before anything is printed, so the printing stays out of the frame's
    // preparation time.
    marks.push_back(std::chrono::steady_clock::now());
    // The instances' frame begin prepared the frame: its lighting passes among the rest.
    const double ms = starts.empty() ? 0.0 : msBetween(starts.back(), marks.back());
    for (const host::VolumeFrameStep& s : host.frameSteps(t)) {
      if (s.selfIllumination) {
        // An empty map has two causes, told apart in the message: the pass was cancelled, or there
        // was no light to store.
        if (s.selfIllumCancelled || s.mapSize[0] == 0)
          std::printf("self-illumination: no map (%s, %.0f ms)\n", s.selfIllumCancelled ? "cancelled" : "no light", ms);
        else
          std::printf("self-illumination: map %d x %d x %d, %lld lit cells, %.0f ms\n", s.mapSize[0], s.mapSize[1],
                      s.mapSize[2], (long long)s.litCells, ms);
      }
      // A negative count prints nothing, while a count of 0 still gets its line.
      if (s.fireLights >= 0)
        std::printf("fire lights: %d lights in %d packs, %.0f ms\n", s.fireLights, s.fireLightPacks, ms);
    }
  };
  if (ok && !run.run(setup)) {
    std::fprintf(stderr, "image: %s not rendered: %s\n", stem.c_str(), run.lastError().c_str());
    ok = false;
  }
  // Taken before the release and the file writing, so neither counts towards the last frame's
  // time.
  const auto end = std::chrono::steady_clock::now();
  // Runs after success and failure alike, and has to stay ahead of the return below: the node must
  // not keep a pointer to the local material.
  host.release();
  sceneNode->material = before;
  if (!ok) return false;
  const std::vector<std::vector<float>>& images = run.frameImages();
  for (size_t k = 0; k < frames.size(); ++k) {
    const std::string path = picturePath(dir, stem, frames[k], k == 0);
    std::string error = "no image";
    // The image must exist and have exactly four floats per pixel. Otherwise the view has no data,
    // no writer is called, and error still reads "no image".
    const bool have = k < images.size() && images[k].size() == size_t(w) * size_t(h) * 4;
    const lumostub::ImageView view{w, h, have ? images[k].data() : nullptr};
    // picturePath always ends in ".png", so cutting four characters is right for every path here.
    const std::string exr = path.substr(0, path.size() - 4) + ".exr";
    // The EXR is written for the first frame only. The first failure ends the loop; pictures
    // already written stay.
    if (!have || !lumostub::writePng(path, view, &error) || (k == 0 && !lumostub::writeExr(exr, view, &error))) {
      std::fprintf(stderr, "image: %s not written: %s\n", path.c_str(), error.c_str());
      return false;
    }
    // From the frame's host steps to the next frame's (the last one to the end of the render).
    const auto from = k < marks.size() ? marks[k] : start;
    // With marks at 100 and 400 ms and the end at 650, the two frames show 300 and 250 ms. A
    // frame's time therefore includes the preparation of the frame after it, and the first frame's
    // own preparation is in none of them.
    const auto to = k + 1 < marks.size() ? marks[k + 1] : end;
    std::printf("image: %s (%d x %d, %d threads, %.0f ms)\n", path.c_str(), w, h, threads, msBetween(from, to));
  }
  return true;
}

}  // namespace demo
