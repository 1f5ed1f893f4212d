// An illuminator for tests of the volume core: illuminate answers colour x an analytic light
// L(position, seed) and counts its calls; getRandom plays a script; projectToScreen hands out
// fixed differentials; addLightResult and scaleLightResults record their arguments;
// traceThroughCutter answers a scripted value, writes scripted outputs and records its call;
// illuminate may follow a scripted sequence of answers, record each call and hand out light
// samples; traceSecondaryRays, getRayKind and isRayWeightZero answer scripted values.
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
  // Call k (from 0) of illuminate answers colour x illuminateScript[k] while the script lasts.
  std::vector<LumoUtils::Color> illuminateScript;
  // Each call appends these samples to a given sample list.
  std::vector<VolumeShader::LightSample> samplesToAdd;
  // Every illuminate call with the seed and ray kind flags it saw, when recordCalls.
  struct IlluminateCall {
    LumoUtils::Vector position;
    LumoUtils::Color colour;
    uint32_t seed;
    int rayKindFlags;
    bool withSamples;
  };
  bool recordCalls = false;
  std::vector<IlluminateCall> calls;

  bool rayWeightZero = false;
  int rayKindCaustics = 0, rayKindReflectOrRefract = 0;

  // traceSecondaryRays answers secondaryAnswer and writes the scripted outputs; the arguments
  // of the last call are kept.
  struct SecondaryCall {
    bool through = false, refracted = false;
    float weight = 0.0f, cosine = 0.0f;
    LumoUtils::Vector hitPos{0, 0, 0}, normal{0, 0, 0}, direction{0, 0, 0}, reflected{0, 0, 0};
    int depth = 0, bounces = 0;
    float minWeight = 0.0f;
    int rayFlags = 0;
    float roughness = -1.0f;
    RayMarchContext* record = nullptr;
    const VolumeShader* liquidShader = nullptr;
    SolvaneFrameData* liquidFrame = nullptr;
    float reflectance = 0.0f, cosT = 0.0f, sin2T = 0.0f;
    LumoUtils::AColor rayWeight{0.0f};
    int addEnvironment = -1, secondColour = -1;
  };
  bool secondaryAnswer = false;
  uint8_t secondaryAddEnvironment = 1, secondarySecondColour = 0;
  LumoUtils::Color secondaryColour1{0.0f}, secondaryColour2{0.0f};
  std::atomic<int> secondaryCalls{0};
  SecondaryCall lastSecondary;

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
                               const LumoUtils::Color& colour,
                               VolumeShader::LightSampleArray* samples,
                               LumoUtils::LightingResult*) override {
    const int k = illuminateCalls++;
    lastPosition = p;
    lastColour = colour;
    if (recordCalls) calls.push_back({p, colour, seed, rayKindFlags, samples != nullptr});
    if (samples)
      for (const VolumeShader::LightSample& s : samplesToAdd) samples->appendItem(s);
    const LumoUtils::Color l =
        size_t(k) < illuminateScript.size() ? illuminateScript[size_t(k)] : lightAt(p);
    out = LumoUtils::Color(colour.r * l.r, colour.g * l.g, colour.b * l.b);
    return out;
  }

  bool isRayWeightZero() override { return rayWeightZero; }
  void getRayKind(int& caustics, int& reflectOrRefract) override {
    caustics = rayKindCaustics;
    reflectOrRefract = rayKindReflectOrRefract;
  }

  bool traceSecondaryRays(bool through, bool refracted, float weight, float cosine,
                          const LumoUtils::Vector& hitPos, const LumoUtils::Vector& normal,
                          const LumoUtils::Vector& direction, const LumoUtils::Vector& reflected,
                          int depth, int bounces, float minWeight, int rayFlags, float roughness,
                          RayMarchContext* record, const VolumeShader* liquidShader,
                          SolvaneFrameData* liquidFrame, float reflectance, float cosT,
                          float sin2T, LumoUtils::AColor& rayWeightInOut,
                          uint8_t& addEnvironment, uint8_t& secondColour,
                          LumoUtils::Color& colour1, LumoUtils::Color& colour2) override {
    ++secondaryCalls;
    lastSecondary = SecondaryCall{through,      refracted,      weight,   cosine,   hitPos,
                                  normal,       direction,      reflected, depth,   bounces,
                                  minWeight,    rayFlags,       roughness, record,  liquidShader,
                                  liquidFrame,  reflectance,    cosT,     sin2T,    rayWeightInOut,
                                  addEnvironment, secondColour};
    addEnvironment = secondaryAddEnvironment;
    secondColour = secondarySecondColour;
    colour1 = secondaryColour1;
    colour2 = secondaryColour2;
    return secondaryAnswer;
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
    illuminateScript = o.illuminateScript;
    samplesToAdd = o.samplesToAdd;
    recordCalls = o.recordCalls;
    calls = o.calls;
    rayWeightZero = o.rayWeightZero;
    rayKindCaustics = o.rayKindCaustics;
    rayKindReflectOrRefract = o.rayKindReflectOrRefract;
    secondaryAnswer = o.secondaryAnswer;
    secondaryAddEnvironment = o.secondaryAddEnvironment;
    secondarySecondColour = o.secondarySecondColour;
    secondaryColour1 = o.secondaryColour1;
    secondaryColour2 = o.secondaryColour2;
    secondaryCalls = o.secondaryCalls.load();
    lastSecondary = o.lastSecondary;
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
