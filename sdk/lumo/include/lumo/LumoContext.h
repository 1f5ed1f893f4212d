// LumoUtils::LumoContext: the renderer's shading context of one ray: what the ray is (flags,
// depth, time, history), where it hit, its weights and sample state, its shade result, its
// render-channel results and light-select part; with the operations that spawn, trace and
// release contexts for new rays, hand a surface to a context and light it through a BRDF.
// The renderer's contexts derive from it.
// Thread contract: a context belongs to the render thread that traces its ray.
#pragma once
#include <cstdint>
#include "Color3f.h"
#include <lumo/ContextSpawn.h>  // differs between the SDKs
#include "LightSelect.h"
#include "LightingResult.h"
#include "Medium.h"
#include "Ray.h"
#include "Vector.h"

struct ShadeResult;

namespace LumoUtils {

class LumoCore;
class LumoShadeContext;
class Resource;
class Shadeable;
class BRDFSampler;
class RayServer;
class SequenceData;

// The per-thread data of a render thread.
struct ThreadRenderData {
  int index = 0;  // 0 .. render thread count - 1
  LightingResultsAllocator* allocator = nullptr;
};

// The surface a context shades, as set-surface hands it over.
struct SurfaceRecord {
  Resource* owner = nullptr;
  Shadeable* shadeable = nullptr;
  LumoShadeInstance* shadeInstance = nullptr;
  LumoShadeData* shadeData = nullptr;
  void* instanceData = nullptr;
  Vector point{0, 0, 0};
  Vector normal{0, 0, 1};
};

// The fields of a context; LumoContext adds the operations.
struct LumoContextFields {
  enum { kCounters = 4 };

  // flagsByte bits.
  enum : uint8_t {
    kFlagShadowRay = 0x08,    // a shadow ray
    kFlagLightSample = 0x20,  // the ray evaluates a light
  };

  // What the ray is.
  uint64_t rayFlags = 0;
  uint8_t flagsByte = 0;
  int passValue = 0;
  int rayKind = 0;  // 3: a ray that takes no direct-light samples
  int traceDepth = 0;
  int giDepth = 0;
  double motionTime = 0;
  double timeValues[2] = {-1, -1};  // the renderer's two time values of the ray
  LumoContext* previous = nullptr;  // the context whose ray spawned this one (history)
  LumoContext* parent = nullptr;
  GenericPrimitive* currentObject = nullptr;  // the volume this context is shading, or null
  Vector marker{0, 0, 0};
  uint32_t rayKey = 0;  // nonzero per ray path
  ThreadRenderData* threadData = nullptr;
  int* traceDepthHolder = nullptr;  // where the ray's trace depth is kept, or null
  // Set when a shadow ray already runs from the light towards the point it shadows.
  LumoContext* link = nullptr;
  int index64 = 0;  // 0 .. 63
  LumoCore* core = nullptr;
  RayServer* rayServer = nullptr;
  LumoShadeContext* maxContext = nullptr;  // the 3ds Max shading context holding this one, or null

  // The ray.
  Vector startPoint{0, 0, 0};
  Vector rayOrigin{0, 0, 0};
  Vector rayDirection{0, 0, 1};
  Vector unitDirection{0, 0, 1};
  float tMin = 0;
  float tMax = 1e18f;

  // Where it hit.
  HitRecord hit;
  Vector hitPoint{0, 0, 0};
  Vector normal{0, 0, 1};
  Vector geometricNormal{0, 0, 1};
  bool backFace = false;  // the ray met the surface from behind
  Vector surfaceVectors[2] = {{1, 0, 0}, {0, 1, 0}};

  // The camera at the hit: the view direction and the two camera-plane vectors, each the sum
  // of its two parts.
  Vector viewDirection{0, 0, 1};
  Vector cameraRight[2] = {{1, 0, 0}, {0, 0, 0}};
  Vector cameraUp[2] = {{0, 1, 0}, {0, 0, 0}};

  // Weights and sampling.
  simd::Color3f rayWeight{1, 1, 1, 1};
  simd::Color3f colorWeight{1, 1, 1, 1};
  simd::Color3f color{0, 0, 0, 0};
  float passWeight = 1;
  int sampleIndex = 0;
  int sampleCounters[kCounters] = {0, 0, 0, 0};

  // The shade result.
  simd::Color3f resultColor{0, 0, 0, 0};
  simd::Color3f resultTransparency{1, 1, 1, 1};
  simd::Color3f resultAlpha{0, 0, 0, 0};
  simd::Color3f resultAlphaTransparency{1, 1, 1, 1};
  ShadeResult* channels = nullptr;   // the render-channel result, or null
  ShadeResult* channels2 = nullptr;  // the second render-channel result, or null

  // Light select.
  LightingResult lightSelect;
  simd::Color3f lightSelectFilter{1, 1, 1, 1};
  uint64_t lightSelectSummary = 0;  // channels contributed to without a render-channel result
  // Per-light tables: the root node of each light-select entry, or null.
  const LightTableNode* lightTables = nullptr;
  int lightTableCount = 0;

  // Lights and photons.
  SequenceData* sequence = nullptr;  // the render thread's sampling state
  void* light = nullptr;             // the light whose evaluation or photon this context carries
  simd::Color3f photonColor{0, 0, 0, 0};
  // Set for photon rays of flag bit 26.
  float photonScale = 0;
  float photonBias = 0;
  simd::Color3f photonFilter{0, 0, 0, 0};

  // Media.
  MediumStack* media = nullptr;  // the media the ray is inside; null: the renderer keeps none
  // The transmittance through those media from the ray origin to the reference distance (the
  // current hit), by which the renderer scales what the hit returns.
  float mediumDistance = 0;
  simd::Color3f mediumTransmittance{1, 1, 1, 1};
  int evalCounters[2] = {0, 0};  // counters of a light evaluation's sampling
};

class LumoContext : public LumoContextSpawn<LumoContextFields> {
 public:
  // The data of the render thread that traces this context's ray, or null.
  ThreadRenderData* getThreadData() const { return threadData; }
  // A context placed at point carrying colour, for light evaluation there.
  virtual LumoContext* spawnAt(int kind, const Vector& point, const simd::Color3f& colour) = 0;
  // Gives a spawned context back.
  virtual void release() = 0;
  // Makes the record the surface this context shades (mode 2: a point inside a volume).
  virtual void setSurface(const SurfaceRecord& surface, int mode) = 0;
  // Lights the hit point through brdf: every light's response is added to resultColor.
  virtual void computeLighting(BRDFSampler& brdf, int mode) = 0;
  // The renderer's sampler value in [0, 1) for this context's sample state and dimension.
  virtual float getSample(int dimension) const = 0;
  // Enters a medium (as a BSDF's getMedium answers it) count times into the medium stack;
  // false when the renderer does not know it or keeps no stack for this context.
  virtual bool enterMedium(void* medium, int count, int flags) {
    (void)medium;
    (void)count;
    (void)flags;
    return false;
  }

  // Sets this context's ray: origin, direction, time and distance range, with its weight.
  virtual void setupRay(const Vector& origin, const Vector& direction, double time, float minDistance,
                        float maxDistance, const simd::Color3f& weight) {
    rayOrigin = startPoint = origin;
    rayDirection = unitDirection = direction;
    motionTime = time;
    tMin = minDistance;
    tMax = maxDistance;
    rayWeight = weight;
  }

  // Traces this context's ray through its ray server.
  void trace();
  // What blocks the traced ray, per channel: 1 - the result's transparency.
  simd::Color3f occlusion() const {
    return simd::Color3f(1.0f - resultTransparency.r, 1.0f - resultTransparency.g, 1.0f - resultTransparency.b,
                         1.0f - resultTransparency.a);
  }

  // Sets the shade result fully transparent.
  void clearResult() {
    resultColor = simd::Color3f(0.0f);
    resultTransparency = simd::Color3f(1.0f);
    resultAlpha = simd::Color3f(0.0f);
    resultAlphaTransparency = simd::Color3f(1.0f);
  }
};

// The renderer's ray server: traces contexts through the scene.
class RayServer {
 public:
  // The nearest hit along the context's ray between its tMin and tMax, filled into the context
  // (hit record, hit point, normals, current object); false on a miss.
  virtual bool findNextHit(LumoContext& context) = 0;
  // Traces the context's ray: its shade result is what the ray sees, composited front to back.
  virtual void traceContext(LumoContext& context) = 0;

 protected:
  ~RayServer() = default;
};

inline void LumoContext::trace() {
  if (rayServer) rayServer->traceContext(*this);
}

}  // namespace LumoUtils
