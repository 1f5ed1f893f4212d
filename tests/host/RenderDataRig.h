// Helpers of the render data preparation tests: the host's laid-out simulator over node
// settings with a cache object, a host interface over a test core shader that records its
// calls, a frame source that scripts the loader's answers, and a log file to read back.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <HostGlobals.h>
#include <UIThreadIds.h>
#include <map>
#include <string>
#include <vector>

#include "HostRecords.h"
#include "Log.h"
#include "SimulatorAtmospheric.h"
#include "SimulatorParams.h"
#include "TempDir.h"
#include "TestVolumeShader.h"
#include "cache/FrameDataArray.h"
#include "cache/FrameLoader.h"
#include "cache/SolvaneFrameData.h"
#include "max/ISimulatorCache.h"
#include "max/IVolumeShader3dsMax.h"
#include "max/RenderFrameSource.h"
#include "max/SimulatorLayout.h"
#include "max/VolumeRenderData.h"

namespace rdtest {

class LogFile {
 public:
  explicit LogFile(const char* dir = "renderdata") : path(soltest::makeTempDir(dir) + "/log.txt") {
    setLogFilePath(path.c_str(), 1);
  }
  ~LogFile() { setLogFilePath("", 0); }
  std::string text() const { return soltest::readFile(path); }
  bool has(const std::string& t) const { return text().find(t) != std::string::npos; }
  int count(const std::string& t) const {
    const std::string s = text();
    int n = 0;
    for (size_t at = s.find(t); at != std::string::npos; at = s.find(t, at + 1)) ++n;
    return n;
  }

 private:
  std::string path;
};

class TestCache final : public ISimulatorCache {
 public:
  int32_t getCacheFrameTime(double time, int, float*, int32_t*) override { return int32_t(time); }
  SOLUtils::SolString getCachePath(int kind) override {
    kinds.push_back(kind);
    return SOLUtils::SolString(path.c_str());
  }
  int usesPlayback(int) override { return playback; }
  std::string path = "cache_####.kel";
  int playback = 0;
  std::vector<int> kinds;
};

// Host globals and this thread as the host's UI thread, so that messages are logged; undone on
// destruction.
class HostScope {
 public:
  HostScope() {
    ids.secondThreadId = GetCurrentThreadId();
    setHostRecords(nullptr, &globals, &ids);
  }
  ~HostScope() { setHostRecords(nullptr, nullptr, nullptr); }
  HostGlobals globals;
  UIThreadIds ids{};
};

// The host's atmospheric in the scene, with probabilistic shading on or off.
class ProbabilisticScope {
 public:
  explicit ProbabilisticScope(bool on) {
    atmospheric.block.SetValue(SimulatorAtmosphericLayout::kProbabilisticShading, 0, on ? 1 : 0);
    maxstub::addAtmospheric(&atmospheric);
  }
  ~ProbabilisticScope() { maxstub::removeAtmospheric(&atmospheric); }
  host::SimulatorAtmospheric atmospheric;
};

// The host's simulator with a cache object and a "dontshow" block (nothing muted).
struct Simulator {
  Simulator() {
    base.addInterface(kSimulatorCacheInterfaceId, static_cast<ISimulatorCache*>(&cache));
    sim.simBaseObject = &base;
    dontShow = block.addParam(u"dontshow", TYPE_INT_TAB, {0, 0});
    sim.dontShowBlock = &block;
    sim.dontShowId = short(dontShow);
  }
  ~Simulator() {
    sim.frameLoader.currentFrame = nullptr;  // the tests' frames are released by their owners
  }
  void mute(int id) { block.SetValue(dontShow, 0, block.GetInt(dontShow, 0, id / 32) | (1 << (id % 32)), id / 32); }
  ISimulatorParams* params() { return &sim; }

  host::NodeSettings settings;
  host::SimulatorParams sim{settings};
  TestCache cache;
  maxstub::Object base{GEOMOBJECT_CLASS_ID};
  maxstub::ParamBlock block;
  ParamID dontShow = 0;
};

// The frame source with scripted answers; a frame to install becomes the loader's current
// frame on load.
class ScriptedSource final : public RenderFrameSource {
 public:
  bool setSmoothing(FrameLoader*, const bool*, const float (*)[3], int, int) override {
    ++smoothings;
    return smoothingChanged;
  }
  int mapTimeToCacheFrame(int t, int, bool, const PlaybackParams&, float*, int*) override { return t; }
  void loadFrameForTime(FrameLoader* loader, FrameLoadResult* result, int cacheTime, const char*, int, int, bool,
                        int, int mode, const char*) override {
    ++loads;
    modes.push_back(mode);
    cacheTimes.push_back(cacheTime);
    loader->lastFailureCode = readError;
    loader->currentFrame = frame;
    result->code = code;
    result->message = message.c_str();
  }
  void releaseFrame(SolvaneFrameData* f) override { released.push_back(f); }
  void swapYZAxes(SolvaneFrameData*, int mode) override { swaps.push_back(mode); }

  int code = 2;
  int readError = 0;
  std::string message;
  SolvaneFrameData* frame = nullptr;
  bool smoothingChanged = false;
  int smoothings = 0, loads = 0;
  std::vector<int> modes, cacheTimes, swaps;
  std::vector<SolvaneFrameData*> released;
};

// The host interface over a test core shader, recording what the preparation asks of it.
class HostShader final : public IVolumeShader3dsMax {
 public:
  explicit HostShader(INode* node) : data(&core, this, node, nullptr) {}

  ISolvaneFXVolRendSampler* getVolRendSampler() override { return withSampler ? &core : nullptr; }
  VolumeRenderData* getRenderData() override { return &data; }
  LumoUtils::Box getBoundingBox() override { return LumoUtils::Box(); }
  int buildTransparencyMap() override { return 0; }
  uint8_t calcMotionBlurGrid(int arg) override {
    gridPassArgs.push_back(arg);
    return gridPassResult;
  }
  bool prepareLighting(ISimulatorParams*, int t) override {
    lightingTimes.push_back(t);
    return true;
  }
  void setTransforms(bool moblur, const Matrix3* open, const Matrix3* close) override {
    transformCalls.push_back({moblur, *open, *close});
  }
  void checkRenderSettings(ISimulatorParams*, bool quiet) override { settingsChecks.push_back(quiet); }
  void readNodeProperties(INode*) override { ++nodeProperties; }
  void prepareThreadData(bool held) override { threadData.push_back(held); }
  bool getMotionBlurSettings(int, INode*, const int32_t* override, int* start, int* end,
                             bool* hasVelocityElement) override {
    overrides.push_back(override);
    *start = shutterStart;
    *end = shutterEnd;
    *hasVelocityElement = velocityElement;
    return motionBlur;
  }
  Matrix3* getSimulatorTransform(Matrix3* out, INode*, int t) override {
    const auto it = nodeAt.find(t);
    *out = it == nodeAt.end() ? node : it->second;
    return out;
  }

  struct TransformCall {
    bool moblur;
    Matrix3 open, close;
  };

  vstest::TestVolumeShader core;
  VolumeRenderData data;
  bool withSampler = true;
  // Scripted answers.
  bool motionBlur = false, velocityElement = false;
  int shutterStart = 0, shutterEnd = 0;
  uint8_t gridPassResult = 0;
  Matrix3 node;                    // the simulator transform at any time
  std::map<int, Matrix3> nodeAt;   // or at these times
  // Records.
  std::vector<int> gridPassArgs, lightingTimes;
  std::vector<TransformCall> transformCalls;
  std::vector<bool> settingsChecks, threadData;
  std::vector<const int32_t*> overrides;
  int nodeProperties = 0;
};

// A registered frame of n^3 cells, released by the destructor.
class Frame {
 public:
  explicit Frame(int n = 4) : frame(new SolvaneFrameData) {
    acquireFrame(frame, true);
    for (int& r : frame->resolution) r = n;
  }
  ~Frame() { releaseFrame(frame); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  void addChannel(int id, float value) {
    FloatGridHandle& h = frame->channels[id];
    ASSERT_TRUE(h.allocate(frame->resolution));
    for (int64_t i = 0; i < h.holder->values.count; ++i) h.holder->values.items[i] = value;
    frame->channelMask |= 1 << id;
  }
  SolvaneFrameData* frame;
};

}  // namespace rdtest
