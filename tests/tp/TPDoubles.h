// Test doubles of the host for the operator plug-in: a frame loader and a simulator cache that
// record every call, and a scene node whose base object answers the simulator's interfaces.
#pragma once
#include <climits>
#include <string>
#include <vector>

#include <max/inode.h>
#include "ITPFrameLoader.h"
#include "max/ISimulatorCache.h"

namespace tptest {

// One call, as text (e.g. "load 3 path/####.kel" or "release 0x..."), and what it passed.
struct LoaderCall {
  std::string what;
  SolvaneFrameData** out = nullptr;
  int32_t frame = 0;
  std::string path;
  const char* mapping = "unset";
  bool flags[5] = {};
  SolvaneFrameData* frameArg = nullptr;
};

// Frames are opaque tokens: the plug-in's frame cache never looks inside them.
class RecordingLoader final : public ITPFrameLoader {
 public:
  std::vector<LoaderCall> calls;
  int32_t nextCode = 0;  // what loadFrame answers
  int loads() const { return count("load"); }
  int releases() const { return count("release"); }
  int count(const std::string& what) const {
    int n = 0;
    for (const LoaderCall& c : calls) n += c.what == what;
    return n;
  }
  // The token of the n-th frame handed out.
  SolvaneFrameData* token(int n) { return reinterpret_cast<SolvaneFrameData*>(&tokens[n]); }

  int32_t loadFrame(SolvaneFrameData** out, int32_t frame, const char* path, const char* mappingText, bool a, bool b,
                    bool c, bool d, bool e) override {
    LoaderCall call;
    call.what = "load";
    call.out = out;
    call.frame = frame;
    call.path = path ? path : "(null)";
    call.mapping = mappingText;
    const bool f[5] = {a, b, c, d, e};
    for (int i = 0; i < 5; ++i) call.flags[i] = f[i];
    calls.push_back(call);
    if (nextCode != 0) return nextCode;
    *out = token(handedOut++ % 64);
    return 0;
  }
  void releaseFrame(SolvaneFrameData* frame) override {
    LoaderCall call;
    call.what = "release";
    call.frameArg = frame;
    calls.push_back(call);
  }
  FloatGridHandle* getChannel(SolvaneFrameData*, int32_t) override {
    note("getChannel");
    return nullptr;
  }
  int32_t sampleChannels(SolvaneFrameData*, const Point3&, int32_t, int32_t, float*) override {
    note("sampleChannels");
    return 0;
  }
  void getGridBox(float*, SolvaneFrameData*, int32_t) override { note("getGridBox"); }

 private:
  void note(const char* what) {
    LoaderCall call;
    call.what = what;
    calls.push_back(call);
  }
  int handedOut = 0;
  char tokens[64] = {};
};

class RecordingCache final : public ISimulatorCache {
 public:
  std::string pattern = "cache/smoke_####.kel";
  int32_t cacheTime = 0;  // what getCacheFrameTime answers
  std::vector<double> timesAsked;
  std::vector<int> timeKinds, pathKinds;
  bool outPointersGiven = true;

  int32_t getCacheFrameTime(double time, int kind, float* loopWeight, int32_t* loopFrame) override {
    timesAsked.push_back(time);
    timeKinds.push_back(kind);
    if (!loopWeight || !loopFrame) outPointersGiven = false;
    return cacheTime;
  }
  SOLUtils::SolString getCachePath(int kind) override {
    pathKinds.push_back(kind);
    return SOLUtils::SolString(pattern.c_str());
  }
  int usesPlayback(int) override { return 1; }
};

// A scene node over a base object that answers the simulator's interfaces (either may be left
// out) under a modifier stack.
struct SimulatorScene {
  RecordingCache cache;
  int presence = 0;
  maxstub::Object base{GEOMOBJECT_CLASS_ID};
  maxstub::DerivedObject stack{&base};
  maxstub::Node node;

  explicit SimulatorScene(ULONG handle, bool simulator = true, bool withCache = true) : node(u"sim", handle) {
    if (simulator) base.addInterface(kSimulatorObjectInterfaceId, &presence);
    if (withCache) base.addInterface(kSimulatorCacheInterfaceId, static_cast<ISimulatorCache*>(&cache));
    node.setObjectRef(&stack);
  }
};

}  // namespace tptest
