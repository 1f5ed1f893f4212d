// lumostub::SdkCalls: a record of the renderer SDK calls whose arguments differ between the SDK
// versions (interface queries of the renderer object, render-object init and scene-offset
// declarations, secondary shading contexts, the light sampler's evaluation, the release of a
// render instance's light list). Recording is off until a test starts it.
// Thread contract: calls are recorded from any thread under one lock; start, stop and read
// while nothing renders.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>
#include <lumo/Color3f.h>
#include <lumo/Vector.h>

namespace LumoUtils {
class LumoContext;
}

namespace lumostub {

struct InterfaceQuery {
  const void* asked;  // the object queried
  uint64_t id;
};

// An opening of a secondary shading context; argCount counts the arguments after the context
// (5 with the sample index of the current SDK, 4 in the previous one).
struct SecondaryContextCall {
  const LumoUtils::LumoContext* from;
  int kind;
  LumoUtils::simd::Color3f weight;
  uint64_t rayFlags;
  LumoUtils::Vector direction;
  const void* directionAt;  // where the direction argument lives
  int argCount;
  int sampleIndex;  // 0 when not passed
};

// A light evaluation through the light sampler; argCount counts the arguments (7 with the
// weight of the current SDK, 6 in the previous one).
struct LightEvaluationCall {
  const void* sampler;
  const LumoUtils::LumoContext* context;
  const LumoUtils::LumoContext* shadowContext;
  int samples;
  int arg;
  int argCount;
  float weight;  // 0 when not passed
};

// A call of a render object: its init, or its scene-offset declaration with the value.
struct RenderObjectCall {
  enum Kind { kInit, kSceneOffset };
  const void* object;
  Kind kind;
  int value;  // the declared value; 0 for init
};

// A render instance's light list as its destructor found it.
struct LightListRelease {
  const void* list;
  bool heldBuffer;
  bool heldArray;
};

struct SdkCalls {
  std::mutex lock;
  std::atomic<bool> recording{false};
  std::vector<InterfaceQuery> queries;
  std::vector<RenderObjectCall> objectCalls;  // in call order
  std::vector<SecondaryContextCall> secondaryContexts;
  std::vector<LightEvaluationCall> lightEvaluations;
  std::vector<LightListRelease> lightListReleases;

  // Clears the record and starts (or stops) recording.
  void start();
  void stop();
  template <class T>
  void add(std::vector<T>& list, const T& call) {
    if (!recording.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> hold(lock);
    list.push_back(call);
  }
};

// The process's record.
SdkCalls& sdkCalls();

// Records while in scope, from a cleared record.
struct RecordSdkCalls {
  RecordSdkCalls() { sdkCalls().start(); }
  ~RecordSdkCalls() { sdkCalls().stop(); }
  RecordSdkCalls(const RecordSdkCalls&) = delete;
  RecordSdkCalls& operator=(const RecordSdkCalls&) = delete;
};

}  // namespace lumostub
