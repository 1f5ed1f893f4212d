// Probes of the renderer calls whose argument lists differ between the renderer SDKs: each
// drives one of the library's openings of a secondary shading context (or the fire lights'
// light evaluation) on a camera-ray context of the renderer stand-in and returns what the
// stand-in recorded.
#pragma once
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

#include <lumo/LumoContext.h>
#include <lumo/ShadeData.h>
#include <lumo/ShadeInstance.h>
#include <lumostub/Renderer.h>
#include <lumostub/SdkCalls.h>

#include "lumo/DiffuseBRDF.h"
#include "lumo/FireLightsLightSampler.h"
#include "lumo/FireLightsLumo.h"
#include "lumo/FireLightsShadowSampler.h"
#include "lumo/MyWhiteBRDF.h"
#include "lumo/RayData.h"
#include "lumo/VolumeShadeData.h"
#include "lumo/VolumeShaderLumo.h"
#include "sol_alloc.h"
#include "volume/GridHandle.h"
#include "volume/VolumeFlags.h"

namespace soltest {

using LumoUtils::Vector;
using LumoUtils::simd::Color3f;

struct RecordedCalls {
  const LumoUtils::LumoContext* context = nullptr;  // the camera-ray context driven
  std::vector<lumostub::SecondaryContextCall> opened;
  std::vector<lumostub::LightEvaluationCall> evaluated;
};

// What the renderer recorded while drive ran on a camera-ray context whose hit is the origin
// with normal (0, 0, 1); the context is that of render thread 0 of a one-thread render.
inline RecordedCalls recordedWhileShading(const std::function<void(LumoUtils::LumoContext&)>& drive) {
  lumostub::Renderer renderer;
  renderer.settings().numThreads = 1;
  renderer.prepare();
  RecordedCalls out;
  lumostub::ShadingSession session(renderer, 0);
  LumoUtils::LumoContext* context = session.cameraRay(Vector(0, -5, 0), Vector(0, 1, 0));
  if (!context) return out;
  context->hitPoint = Vector(0, 0, 0);
  context->normal = Vector(0, 0, 1);
  out.context = context;
  {
    lumostub::RecordSdkCalls recording;
    drive(*context);
    std::lock_guard<std::mutex> hold(lumostub::sdkCalls().lock);
    out.opened = lumostub::sdkCalls().secondaryContexts;
    out.evaluated = lumostub::sdkCalls().lightEvaluations;
  }
  context->release();
  return out;
}

inline bool sameColour(const Color3f& a, const Color3f& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// Whether the first opening came from the driven context with these values (the direction as
// an address when given, else by value), and a sample index, where the SDK takes one, of -1.
inline bool firstOpenedWith(const RecordedCalls& r, int kind, const Color3f& weight, uint64_t flags,
                            const void* directionAt, const Vector& direction = Vector(0, 0, 0)) {
  if (r.opened.empty()) return false;
  const lumostub::SecondaryContextCall& c = r.opened[0];
  const bool where = directionAt ? c.directionAt == directionAt
                                 : c.direction.x == direction.x && c.direction.y == direction.y &&
                                       c.direction.z == direction.z;
  const bool trailing = c.argCount == 5 ? c.sampleIndex == -1 : c.argCount == 4;
  return c.from == r.context && c.kind == kind && sameColour(c.weight, weight) && c.rayFlags == flags && where &&
         trailing;
}

// A fire light of one light above the shade point, with its owner object.
class ProbeFireLights : public FireLightsLumo {
 public:
  ProbeFireLights() {
    lights.appendItem(FireLightProps{LumoUtils::Color(1, 1, 1), Vector(0, 0, 2), 0.5f});
    buildLightPacks();
    buildLightProbabilities();
    subdivs = 2;
  }
  PluginBase* getOwner() override { return nullptr; }
  void* getOwnerObject() override { return &ownerObject; }
  bool isActive(const LumoUtils::LumoContext&) override { return true; }
  int ownerObject = 0;
};

// One shadow sampler of the light's layout (count in front) for render thread 0.
struct OneShadowSampler {
  explicit OneShadowSampler(FireLightsLumo& l) : light(l) {
    block = std::malloc(sizeof(ShadowSamplerArray) + sizeof(FireLightsLumo::PointShadowSampler));
    if (!block) return;
    auto* head = static_cast<ShadowSamplerArray*>(block);
    head->count = 1;
    head->reserved = 0;
    light.shadowSamplers = ::new (static_cast<void*>(head + 1)) FireLightsLumo::PointShadowSampler();
  }
  ~OneShadowSampler() {
    if (light.shadowSamplers) light.shadowSamplers->~PointShadowSampler();
    light.shadowSamplers = nullptr;
    std::free(block);
  }
  OneShadowSampler(const OneShadowSampler&) = delete;
  OneShadowSampler& operator=(const OneShadowSampler&) = delete;
  FireLightsLumo& light;
  void* block = nullptr;
};

// The diffuse response n . L of a white surface.
struct ProbeBRDF : LumoUtils::BRDFSampler {
  Color3f getDiffuseColor(Color3f&) override { return Color3f(0.0f); }
  Color3f getLightMult(Color3f&) override { return Color3f(0.0f); }
  Color3f eval(const LumoUtils::LumoContext& c, const Vector& d, Color3f& shadowed, Color3f&, float, int) override {
    const float nl = c.normal.x * d.x + c.normal.y * d.y + c.normal.z * d.z;
    return shadowed * (nl > 0 ? nl : 0.0f);
  }
};

// The fire lights' direct shade in the given sampling mode.
inline RecordedCalls fireLightDirectShade(int samplingMode) {
  return recordedWhileShading([samplingMode](LumoUtils::LumoContext& context) {
    ProbeFireLights light;
    light.useRendererSampling = samplingMode;
    OneShadowSampler sampler(light);
    ProbeBRDF brdf;
    light.shadeDirect(context, &brdf, 0);
  });
}

// The fire lights' point sampler from the light's pool, through its sampling start.
inline RecordedCalls fireLightPointSampler() {
  return recordedWhileShading([](LumoUtils::LumoContext& context) {
    ProbeFireLights light;
    if (!light.makeSamplerPools(1)) return;
    ProbeBRDF brdf;
    LumoUtils::LightSampler* sampler = light.newLightSampler(context, 0, &brdf);
    if (sampler) {
      int count = 0, flags = 0;
      LumoUtils::LumoContext* shadow = sampler->beginSampling(context, &brdf, &count, &flags);
      if (shadow) shadow->release();
      light.releaseLightSampler(context, sampler);
    }
    light.freeSamplerPools();
  });
}

// The white BRDF's reflection request (kind 2) with colour.
inline RecordedCalls whiteBRDFRequest(const Color3f& colour) {
  return recordedWhileShading([colour](LumoUtils::LumoContext& context) {
    VolumeShaderLumo::MyWhiteBRDF brdf;
    brdf.colour = colour;
    LumoUtils::LumoContext* spawned = brdf.spawnRay(context, 2, Vector(1, 0, 0));
    if (spawned) spawned->release();
  });
}

// The fire lights' diffuse BRDF's reflection request (kind 1) along direction.
inline RecordedCalls diffuseBRDFReflection(const Color3f& reflection, const Vector& direction) {
  return recordedWhileShading([&](LumoUtils::LumoContext& context) {
    LumoUtils::DiffuseBRDF brdf(Color3f(1.0f), reflection, Color3f(0.0f), 0);
    LumoUtils::LumoContext* spawned = brdf.spawnRay(context, 1, direction);
    if (spawned) spawned->release();
  });
}

// A volume shader of n^3 cells with one render channel of a constant value.
struct ProbeVolume : VolumeShaderLumo {
  void setSize(int n) {
    const int size[3] = {n, n, n};
    setGridSize(size);
  }
  bool bindConstant(int slot, float value) {
    FloatGridHandle h;
    if (!h.allocate(gridSize)) return false;
    for (int64_t i = 0; i < h.holder->values.count; ++i) h.holder->values.items[i] = value;
    setChannel(nullptr, slot, h);
    return true;
  }
};

// A volume's secondary ray along direction with weight and flags.
inline RecordedCalls volumeSecondaryRay(const Vector& direction, const Color3f& weight, uint64_t flags) {
  return recordedWhileShading([&](LumoUtils::LumoContext& context) {
    ProbeVolume volume;
    volume.flags |= VolumeFlag::kNotGeometry;
    LumoUtils::Color out;
    volume.traceSecondaryRay(out, context, Vector(0, 0, 0), direction, weight, flags);
  });
}

// A volume with one render thread's ray records, its grid over the world box [-2, 2]^3.
struct ProbeVolumeScene {
  ProbeVolume volume;
  ProbeVolumeScene() {
    volume.setSize(4);
    volume.flags = VolumeFlag::kGridBound | VolumeFlag::kEmission | VolumeFlag::kSingleStep;
    volume.objectFlags = 0;
    LumoUtils::Transform toGrid = VolumeShader::identityTransform();
    toGrid.offs = Vector(2, 2, 2);
    volume.setTransforms(toGrid, toGrid, VolumeShader::identityTransform());
    volume.computeMotionBBox(false);
    volume.renderParams.rendstep = 0.5f;
    volume.renderParams.hhfactor = 1.0f;
    volume.bindConstant(VolumeShader::kSlotSurface, 0.0f);
    for (VolumeShaderLumo::ThreadRayData& slot : volume.rayData) {
      slot.lists = static_cast<VolumeShaderLumo::RayDataList**>(lumalloc(sizeof(VolumeShaderLumo::RayDataList*)));
      if (!slot.lists) continue;
      slot.lists[0] = VolumeShaderLumo::RayDataList::create();
      slot.count = slot.lists[0] ? 1 : 0;
    }
  }
  ~ProbeVolumeScene() {
    for (VolumeShaderLumo::ThreadRayData& slot : volume.rayData) {
      if (slot.count > 0) {
        VolumeShaderLumo::freeThreadRayData(slot);
      } else {
        lufree(slot.lists);
        slot.lists = nullptr;
      }
    }
  }
  ProbeVolumeScene(const ProbeVolumeScene&) = delete;
  ProbeVolumeScene& operator=(const ProbeVolumeScene&) = delete;
};

// A volume hit shaded with heat haze: the stored record's opacity A gives the haze ray the
// weight 1 - A.
inline RecordedCalls volumeHeatHazeShade(const LumoUtils::AColor& A) {
  return recordedWhileShading([A](LumoUtils::LumoContext& context) {
    ProbeVolumeScene scene;
    context.unitDirection = context.rayDirection = Vector(0, 1, 0);
    context.lightSelect.enabled = 0;
    VolumeShaderLumo::RayData record;
    record.march.flags = RayMarchContext::kShading;
    record.march.emission = LumoUtils::AColor(0.3f, 0.2f, 0.1f, 0);
    record.march.opacity = A;
    record.march.samplePos = Vector(2, 2, 2);
    record.illuminator.setContext(&context, false);
    record.illuminator.setShader(&scene.volume);
    VolumeShaderLumo::storeRayData(scene.volume.rayData[context.index64], context, record);
    scene.volume.shade(context);
  });
}

}  // namespace soltest
