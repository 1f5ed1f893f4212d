// LumoUtils::LumoCore: the renderer object shading code reaches through the render global
// context: its settings (with the geometry manager), its camera record, its interfaces by
// 64-bit id (the render-element list and the instancing interface among them), its handle
// provider, frame timing, and its GI engine (a constant irradiance in this renderer).
// Thread contract: configured while nothing renders; read by all render threads at once.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>
#include "Color3f.h"
#include "GeometryManager.h"
#include "Instancing.h"
#include "LightSelect.h"
#include <lumo/LightSelectRemap.h>  // differs between the SDKs
#include "PluginBase.h"
#include "RenderElements.h"
#include "Vector.h"

namespace LumoUtils {

class LumoContext;
class SequenceData;

struct RenderSettings {
  enum : uint32_t { kLightSelect = 4 };  // bit 2 of rendererFlags

  int imageWidth = 64;
  int imageHeight = 64;
  int samplesPerPixel = 1;
  uint32_t seed = 1;
  bool shadows = true;
  bool giOn = false;
  simd::Color3f giIrradiance{0, 0, 0, 0};  // what the GI engine answers everywhere
  float maxRayDistance = 1e18f;      // 0: none set
  bool lightCachePass = false;
  uint32_t rendererFlags = 0;
  float gamma_mult = 1;
  // Hits composited along one ray before it stops (a volume reports one hit per visible
  // sample of its march, so this is a guard, not a look).
  int maxTransparencyLevels = 1000;
  // A ray also stops once each colour channel of its transparency is below this (0: only when
  // the channels sum to under 1e-6).
  float transparencyCutoff = 0;
  int numThreads = 1;  // render threads; thread indices run from 0 to numThreads - 1
  int motionBlurOn = 0;
  float motionBlurDuration = 0.5f;  // shutter length in frames
  float motionBlurCenter = 0;       // shutter centre in frames
  int maxRayIntensityOn = 0;        // "Max ray intens"
  float maxRayIntensity = 20;
  int imageSamplerType = 0;
  int drServer = 0;  // non-zero on a distributed-rendering server
  bool hasSceneOffset = false;
  double sceneOffset[3] = {0, 0, 0};  // subtracted from world positions when set
  bool clearGeometry = true;          // what needsClearGeometry answers
  GeometryManager* geometryManager = nullptr;
};

// Shutter times of the current frame (ticks).
struct FrameTiming {
  double shutterOpen = 0;
  double shutterClose = 0;
};

// The camera as shading code reads it: type (0 perspective, 1 orthographic), field of view in
// radians across the image width, the right, up and view axes, position, image width, the
// orthographic scale and the pixel aspect.
struct CameraParams {
  int type = 0;
  float fov = 0.785398f;
  Vector axes[3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  Vector position{0, 0, 0};
  int imageWidth = 64;
  float scale = 1;
  float aspect = 1;
};

class LumoCore : public LightSelectRemap {
 public:
  LumoCore();
  virtual ~LumoCore();
  LumoCore(const LumoCore&) = delete;
  LumoCore& operator=(const LumoCore&) = delete;

  // The interface registered under id (the render-element list while it has elements), or null.
  virtual PluginInterface* newInterface(uint64_t id);
  virtual const RenderSettings& getSettings() const { return settings; }
  virtual const CameraParams& getCameraParams() const { return camera; }
  // Whether the context's ray is a GI sample.
  virtual bool isGISample(const LumoContext& context) const;
  // The irradiance the GI engine gives at the context (zero while GI is off).
  virtual simd::Color3f getIrradiance(const LumoContext& context) const;
  // Operation 7: the handle provider of a kind (0), or null.
  virtual HandleProvider* getHandleProvider(int kind) { return kind == 0 ? handleProvider : nullptr; }
  // The settings object, null when the renderer has none.
  virtual const RenderSettings* findSettings() const { return hasSettings ? &settings : nullptr; }
  // The frame-timing record, null when there is none.
  virtual const FrameTiming* getFrameTiming() const { return hasFrameTiming ? &frameTiming : nullptr; }

  bool lightSelectOn() const { return (settings.rendererFlags & RenderSettings::kLightSelect) != 0; }
  // The maximum ray distance, 1e18 when none is set.
  float maxRayDistance() const { return settings.maxRayDistance > 0 ? settings.maxRayDistance : 1e18f; }
  // Registers iface (not owned) under id; null removes the id.
  void setInterface(uint64_t id, PluginInterface* iface);
  // Instances the scene under one of the four instancing ids: newInterface(id) answers an
  // interface whose transform is tm (the instanced node's). Another id, or off, removes it.
  void setInstancing(uint64_t id, const Transform& tm);
  void clearInstancing();

  RenderSettings settings;
  bool hasSettings = true;
  FrameTiming frameTiming;
  bool hasFrameTiming = false;
  HandleProvider* handleProvider = nullptr;
  SequenceData* sequence = nullptr;  // the render's sequence data, null outside a render
  CameraParams camera;
  RenderElementList elements;
  // Light select: the eight indices (I1 to I6, type 3, type 2; -1 none) and the set-up.
  int lightSelectIndices[kLightSelectIndices] = {-1, -1, -1, -1, -1, -1, -1, -1};
  LightSelectSetup lightSelectSetup;

 private:
  class Instancing final : public InstancingInterface {
   public:
    uint32_t getInterfaceID() const override { return uint32_t(id); }
    const char* getInterfaceName() const override { return "EXT_INSTANCING"; }
    Transform getTransform(double) override { return tm; }
    uint64_t id = 0;
    Transform tm{};
  };

  std::vector<std::pair<uint64_t, PluginInterface*>> interfaces;
  Instancing instancing;
};

}  // namespace LumoUtils
