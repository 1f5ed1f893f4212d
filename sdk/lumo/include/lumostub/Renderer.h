// lumostub::Renderer: the small renderer behind the renderer SDK face. It holds the renderer
// object (LumoCore), the registry that generators add their primitives to, point and distant
// lights, a camera and a diffuse ground plane; render traces camera rays on the threads of the
// thread manager it is handed and keeps the beauty image and one float image per render
// element. Random numbers are a pure function of the seed, the sample state and the
// dimension, so an image does not depend on the thread count.
// Thread contract: configure, render and read the images from one thread; during render the
// primitives are called from every render thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <lumo/Color3f.h>
#include <lumo/LightInterface.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/Medium.h>
#include <lumo/Primitive.h>
#include <lumo/ThreadManager.h>
#include <lumo/Vector.h>
#include <max/maxtypes.h>
#include "ImageFiles.h"

class Atmospheric;

namespace lumostub {

struct PointLight {
  LumoUtils::Vector position{0, 0, 0};
  LumoUtils::simd::Color3f color{1, 1, 1, 1};
  float intensity = 1;  // the light gives color * intensity / distance^2
  int lightSelect = -1;  // light-select channel, -1 none
};

struct DistantLight {
  LumoUtils::Vector direction{0, 0, -1};  // the way the light travels
  LumoUtils::simd::Color3f color{1, 1, 1, 1};
  float intensity = 1;
  int lightSelect = -1;
};

// The plane z = height, lit as a Lambertian surface of albedo.
struct GroundPlane {
  bool enabled = false;
  float height = 0;
  LumoUtils::simd::Color3f albedo{0.5f, 0.5f, 0.5f, 0.5f};
};

// Camera: position looking at target; fov (radians) across the image width; type 0 perspective,
// 1 orthographic (the view is 2 tan(fov/2) * scale * aspect wide).
struct CameraSetup {
  LumoUtils::Vector position{0, -10, 0};
  LumoUtils::Vector target{0, 0, 0};
  LumoUtils::Vector up{0, 0, 1};
  float fov = 0.785398f;
  int type = 0;
  float scale = 1;
  float aspect = 1;
};

// A float RGBA image in the stand-in's heap.
struct Image {
  int width = 0;
  int height = 0;
  float* rgba = nullptr;
  ImageView view() const { return ImageView{width, height, rgba}; }
  const float* pixel(int x, int y) const { return rgba + (size_t(y) * size_t(width) + size_t(x)) * 4; }
};

// What a render did, for tests.
struct RenderStats {
  int64_t cameraRays = 0;
  int64_t shadowRays = 0;
  int64_t bsdfLent = 0;
  int64_t bsdfReturned = 0;
  int64_t lightSamplersLent = 0;  // light samplers of SDK lights
  int64_t lightSamplersReturned = 0;
  int64_t tracedRays = 0;  // traces of a context (camera, shadow and secondary rays)
  int threads = 0;  // thread render data in use
};

class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  LumoUtils::LumoCore& core();
  LumoUtils::RenderSettings& settings() { return core().settings; }
  // The registry primitives are added to (the scene target of the generators' slots 19, 20).
  LumoUtils::SceneTarget& sceneTarget();
  // Registers and unregisters a generator through its own addToScene / removeFromScene.
  int addGenerator(LumoUtils::GeometryGenerator* generator, void* value = nullptr);
  int removeGenerator(LumoUtils::GeometryGenerator* generator, void* value = nullptr);
  int primitiveCount() const;
  // Drops every registered primitive (the renderer discarding a frame's geometry).
  void clearPrimitives();
  // Where the geometry manager records its operations (null: nowhere).
  void setCallLog(std::vector<std::string>* log);

  void addLight(const PointLight& light);
  void addLight(const DistantLight& light);
  // A light of the SDK's light interface (not owned); asked for direct light at every lit point.
  void addLight(LumoUtils::LightInterface* light);
  // Takes an SDK light out of the scene; false when it was not in it.
  bool removeLight(LumoUtils::LightInterface* light);
  // On: the SDK's lights light a point through the light sampler each hands out for it
  // (newLightSampler, the sampler's evaluation, releaseLightSampler); a light that hands out
  // none gives its direct light. Off (the default): always their direct light.
  void setLightSamplers(bool on);
  void setGroundPlane(const GroundPlane& plane);
  void setCamera(const CameraSetup& camera);
  // Adds a render element; its image is element(i) in the order added.
  void addRenderElement(int type, const char* name);
  // Makes m one of the renderer's media (not owned): rays that cross a face whose BSDF names it
  // enter or leave it. A global medium fills the scene: the global media list (interface
  // 0x77B17DE1 of the renderer object) names it and every camera ray starts inside it.
  void addMedium(LumoUtils::Medium* m, bool global = false);
  // The atmospheric effects that shade every camera ray's segment, in order, at the frame time
  // t (not owned; empty: none). Each gets the segment from the camera to the opaque surface the
  // ray ends at, or to the far distance, with the surface's colour; what it covers is
  // composited into the pixel's alpha.
  void setAtmospherics(const std::vector<::Atmospheric*>& effects, TimeValue t);
  // Builds the render-channel layout and the camera as render does, for shading sessions.
  void prepare();

  // Renders the image: threads 0 means the manager's default count; a null manager renders on
  // the calling thread. False, with lastError() set and the images freed, when the render
  // failed (no image memory, an exception from shading).
  bool render(LumoUtils::ThreadManager* manager, int threads = 0);

  const Image& beauty() const;
  int elementCount() const;
  const Image& element(int i) const;
  const std::string& lastError() const;
  RenderStats stats() const;
  // Frees the images.
  void clearImages();

  struct Impl;

 private:
  friend class ShadingSession;
  std::unique_ptr<Impl> impl;
};

// Shading outside a render, on the calling thread as render thread `index`: camera-ray contexts
// for tests and benchmarks. Make sessions after Renderer::prepare, while nothing renders.
// Thread contract: a session belongs to one thread; sessions of distinct indices run at once.
class ShadingSession {
 public:
  ShadingSession(Renderer& renderer, int index);
  ~ShadingSession();
  ShadingSession(const ShadingSession&) = delete;
  ShadingSession& operator=(const ShadingSession&) = delete;

  // A camera-ray context from origin along direction (the pass value 2, trace depth 0), to be
  // given back with its release; null when memory runs out.
  LumoUtils::LumoContext* cameraRay(const LumoUtils::Vector& origin,
                                    const LumoUtils::Vector& direction, int sampleIndex = 0);
  // What this session's contexts did.
  RenderStats stats() const;

  struct State;

 private:
  State* state;
};

// The sampler: a value in [0, 1) for (seed, sample index, counters, dimension).
float samplerValue(uint32_t seed, int sampleIndex, const int counters[4], int dimension);

// The renderer's log lines since the last clear ("[ERROR] ..." and the like).
std::string renderLog();
void clearRenderLog();

}  // namespace lumostub
