// An illuminator for tests of the volume core: illuminate answers colour x an analytic light
// L(position, seed) and counts its calls; getRandom plays a script; projectToScreen hands out
// fixed differentials; addLightResult and scaleLightResults record their arguments;
// traceThroughCutter answers a scripted value, writes scripted outputs and records its call.
// Thread contract: one illuminator per ray and thread, as the renderer's; the counters are
// atomic so that a test may still read them from another thread after the work ended.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include <lumo/AColor.h>
#include <lumo/Color.h>
#include <lumo/Vector.h>

#include "SolKDTree.h"
#include "volume/Illuminator.h"

namespace vstest {

class TestIlluminator : public VolumeShader::Illuminator {
 public:
  typedef std::function<LumoUtils::Color(const LumoUtils::Vector& p, uint32_t seed)> Light;

  // The default light: per channel base + gradient . p, the same for every seed.
  LumoUtils::Color lightBase{1.0f, 1.0f, 1.0f};
  LumoUtils::Vector lightGradient[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  // Replaces the default light when set.
  Light light;

  std::atomic<int> illuminateCalls{0};
  LumoUtils::Vector lastPosition{0, 0, 0};
  LumoUtils::Color lastColour{0.0f};

  // getRandom answers these in order, then starts over; empty: the base generator.
  std::vector<float> randomScript;
  size_t randomNext = 0;
  std::atomic<int> randomCalls{0};

  // What projectToScreen hands out: position (P, Q) and direction (R, S) differentials.
  LumoUtils::Vector screenP{1, 0, 0}, screenQ{0, 1, 0}, screenR{0, 0, 0}, screenS{0, 0, 0};
  std::atomic<int> projectCalls{0};

  std::vector<LumoUtils::AColor> addedLightResults;
  std::vector<std::array<float, 3>> scaledLightResults;

  // traceThroughCutter answers cutterAnswer, writes the three outputs and keeps its arguments.
  struct CutterCall {
    const void* shadeData = nullptr;
    float time = 0.0f;
    int flag = 0;
    RayMarchContext* record = nullptr;
    const SOLUtils::SolKDTree* tree = nullptr;
    const LumoUtils::Transform* transforms = nullptr;
    const VolumeShader* liquidShader = nullptr;
    SolvaneFrameData* liquidFrame = nullptr;
    LumoUtils::Vector delta{0, 0, 0};
  };
  bool cutterAnswer = true;
  int cutterCaustics = 0, cutterReflectionDepth = 0;
  float cutterWeight = 1.0f;
  std::atomic<int> cutterCalls{0};
  CutterCall lastCutter;

  TestIlluminator() = default;
  TestIlluminator(const TestIlluminator& o) : VolumeShader::Illuminator(o) { copyFrom(o); }
  TestIlluminator& operator=(const TestIlluminator& o) {
    VolumeShader::Illuminator::operator=(o);
    copyFrom(o);
    return *this;
  }

  // L at p for this illuminator's seed, without counting.
  LumoUtils::Color lightAt(const LumoUtils::Vector& p) const {
    if (light) return light(p, seed);
    auto row = [&](int i) {
      return lightGradient[i].x * p.x + lightGradient[i].y * p.y + lightGradient[i].z * p.z;
    };
    return LumoUtils::Color(lightBase.r + row(0), lightBase.g + row(1), lightBase.b + row(2));
  }

  LumoUtils::Color& illuminate(LumoUtils::Color& out, const LumoUtils::Vector& p,
                               const LumoUtils::Color& colour, VolumeShader::LightSampleArray*,
                               LumoUtils::LightingResult*) override {
    ++illuminateCalls;
    lastPosition = p;
    lastColour = colour;
    const LumoUtils::Color l = lightAt(p);
    out = LumoUtils::Color(colour.r * l.r, colour.g * l.g, colour.b * l.b);
    return out;
  }

  float getRandom() override {
    ++randomCalls;
    if (randomScript.empty()) return VolumeShader::Illuminator::getRandom();
    const float r = randomScript[randomNext % randomScript.size()];
    ++randomNext;
    return r;
  }

  void projectToScreen(LumoUtils::Vector& P, LumoUtils::Vector& Q, LumoUtils::Vector& R,
                       LumoUtils::Vector& S) override {
    ++projectCalls;
    P = screenP;
    Q = screenQ;
    R = screenR;
    S = screenS;
  }

  bool traceThroughCutter(const void* shadeData, float time, int flag, RayMarchContext* record,
                          const SOLUtils::SolKDTree* tree, const LumoUtils::Transform* transforms,
                          const VolumeShader* liquidShader, SolvaneFrameData* liquidFrame,
                          const LumoUtils::Vector& delta, int& caustics, int& reflectionDepth,
                          float& weight) override {
    ++cutterCalls;
    lastCutter = CutterCall{shadeData, time, flag, record, tree, transforms, liquidShader,
                            liquidFrame, delta};
    caustics = cutterCaustics;
    reflectionDepth = cutterReflectionDepth;
    weight = cutterWeight;
    return cutterAnswer;
  }

  void addLightResult(const LumoUtils::AColor& weight) override {
    addedLightResults.push_back(weight);
  }
  void scaleLightResults(float factor, float second, float third) override {
    scaledLightResults.push_back({factor, second, third});
  }

 private:
  void copyFrom(const TestIlluminator& o) {
    lightBase = o.lightBase;
    for (int i = 0; i < 3; ++i) lightGradient[i] = o.lightGradient[i];
    light = o.light;
    illuminateCalls = o.illuminateCalls.load();
    lastPosition = o.lastPosition;
    lastColour = o.lastColour;
    randomScript = o.randomScript;
    randomNext = o.randomNext;
    randomCalls = o.randomCalls.load();
    screenP = o.screenP;
    screenQ = o.screenQ;
    screenR = o.screenR;
    screenS = o.screenS;
    projectCalls = o.projectCalls.load();
    addedLightResults = o.addedLightResults;
    scaledLightResults = o.scaledLightResults;
    cutterAnswer = o.cutterAnswer;
    cutterCaustics = o.cutterCaustics;
    cutterReflectionDepth = o.cutterReflectionDepth;
    cutterWeight = o.cutterWeight;
    cutterCalls = o.cutterCalls.load();
    lastCutter = o.lastCutter;
  }
};

}  // namespace vstest
