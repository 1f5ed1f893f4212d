// Helpers of the illuminator's lighting tests: a stand-in renderer with a shading session and
// the test shader on VolumeShaderLumo (identity grid, so grid points are world points), a light
// of the SDK's interface that records the context it lights and answers a sampler value, and a
// medium that records the contexts it shades.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <lumo/LightInterface.h>
#include <lumo/LumoContext.h>
#include <lumo/Medium.h>
#include <lumostub/MediumBox.h>
#include <lumostub/Renderer.h>

#include "BindingHelpers.h"
#include "lumo/IlluminatorLumo.h"

namespace lighttest {

using LumoUtils::LumoContext;
using LumoUtils::Vector;
using LumoUtils::simd::Color3f;
using Illum = VolumeShaderLumo::IlluminatorLumo;

// What the recording light saw of the context it lit.
struct SeenContext {
  uint64_t rayFlags = 0;
  Color3f rayWeight{0, 0, 0, 0}, colorWeight{0, 0, 0, 0}, color{0, 0, 0, 0};
  int sampleIndex = 0;
  int counters[4] = {0, 0, 0, 0};
  int evalCounters[2] = {0, 0};
  float photonScale = 0, photonBias = 0, passWeight = 0;
  uint64_t selectEnabled = 0;
  double motionTime = 0;
  LumoContext* parent = nullptr;
  LumoUtils::GenericPrimitive* current = nullptr;
  Vector hitPoint{0, 0, 0}, normal{0, 0, 0};
  int mediaCount = -1;
  int mediaCounter = -1;
  std::vector<LumoUtils::Medium*> media;
};

// Answers value x the context's sampler value in dimension 7 (or value alone) and writes it
// into light-select channel `select` (when at least 0).
class RecordingLight : public LumoUtils::LightInterface {
 public:
  uint32_t getInterfaceID() const override { return 0x7777F1F1u; }
  PluginBase* getOwner() override { return nullptr; }
  void* getOwnerObject() override { return this; }
  Color3f shadeDirect(LumoContext& c, LumoUtils::BRDFSampler*, int) override {
    SeenContext s;
    s.rayFlags = c.rayFlags;
    s.rayWeight = c.rayWeight;
    s.colorWeight = c.colorWeight;
    s.color = c.color;
    s.sampleIndex = c.sampleIndex;
    for (int i = 0; i < 4; ++i) s.counters[i] = c.sampleCounters[i];
    s.evalCounters[0] = c.evalCounters[0];
    s.evalCounters[1] = c.evalCounters[1];
    s.photonScale = c.photonScale;
    s.photonBias = c.photonBias;
    s.passWeight = c.passWeight;
    s.selectEnabled = c.lightSelect.enabled;
    s.motionTime = c.motionTime;
    s.parent = c.parent;
    s.current = c.currentObject;
    s.hitPoint = c.hitPoint;
    s.normal = c.normal;
    if (c.media) {
      s.mediaCount = c.media->count;
      s.mediaCounter = c.media->counter;
      s.media.assign(c.media->media, c.media->media + c.media->count);
    }
    seen.push_back(s);
    Color3f out = sampled ? value * c.getSample(7) : value;
    if (select >= 0) c.lightSelect.add(select, out);
    return out;
  }
  Color3f value{0, 0, 0, 0};
  bool sampled = false;
  int select = -1;
  std::vector<SeenContext> seen;
};

// Records the contexts it shades; sets their medium transmittance to `transmittance`.
class RecordingMedium : public LumoUtils::Medium {
 public:
  Color3f transmittance(const Vector&, const Vector&) const override { return pass; }
  void shade(LumoContext& c) override {
    origins.push_back(c.rayOrigin);
    points.push_back(c.hitPoint);
    c.mediumTransmittance = shadeTransmittance;
  }
  Color3f pass{1, 1, 1, 1};
  Color3f shadeTransmittance{1, 1, 1, 1};
  std::vector<Vector> origins, points;
};

// The renderer, the shader and one shading session; call start() after adding the scene.
struct Scene {
  lumostub::Renderer renderer;
  bindtest::TestLumoShader shader;
  std::unique_ptr<lumostub::ShadingSession> session;

  Scene() {
    shader.setSize(4, 4, 4);
    bindtest::setGrid(shader, VolumeShader::identityTransform(), VolumeShader::identityTransform(),
                      false);
    shader.rendererContext = &renderer.core();
    shader.objectFlags = 0;
  }
  void start(int threadIndex = 0) {
    renderer.prepare();
    session.reset(new lumostub::ShadingSession(renderer, threadIndex));
  }
  // A camera ray context from origin along +y.
  LumoContext* ray(const Vector& origin = Vector(0, -10, 0), int sample = 0) {
    return session->cameraRay(origin, Vector(0, 1, 0), sample);
  }
};

}  // namespace lighttest
