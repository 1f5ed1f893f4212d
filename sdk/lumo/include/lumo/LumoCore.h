// LumoUtils::LumoCore: the renderer object shading code reaches through the render global
// context: its settings, its camera record, its interfaces by 64-bit id (the render-element
// list among them), and its GI engine (a constant irradiance in this renderer).
// Thread contract: configured while nothing renders; read by all render threads at once.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>
#include "Color3f.h"
#include "PluginBase.h"
#include "RenderElements.h"
#include "Vector.h"

namespace LumoUtils {

class LumoContext;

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

class LumoCore {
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

  bool lightSelectOn() const { return (settings.rendererFlags & RenderSettings::kLightSelect) != 0; }
  // The maximum ray distance, 1e18 when none is set.
  float maxRayDistance() const { return settings.maxRayDistance > 0 ? settings.maxRayDistance : 1e18f; }
  // Registers iface (not owned) under id; null removes the id.
  void setInterface(uint64_t id, PluginInterface* iface);

  RenderSettings settings;
  CameraParams camera;
  RenderElementList elements;

 private:
  std::vector<std::pair<uint64_t, PluginInterface*>> interfaces;
};

}  // namespace LumoUtils
