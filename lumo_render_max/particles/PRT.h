// The particle records of the particle shader: a sphere (PRT) with its lock, light-cache state
// and cached light samples, a point (PointPRT), and a point's light-cache slot (LCprt).
// Thread contract (PRT): while rendering, state, light samples and colour change only under the
// record's own spin lock; copies and resizes are made by one thread while nobody shades.
#pragma once
#include <atomic>
#include <cstdint>

#include <lumo/Color.h>
#include <lumo/Vector.h>

#include "volume/VolumeShader.h"

struct PointPRT {
  LumoUtils::Vector position;
  float radius;
};

// The point light cache slot of one point's lit colour; -1: not lit yet.
struct LCprt {
  int32_t slot = -1;
};

struct PRT {
  enum { kSampleGrowth = 100 };

  LumoUtils::Vector position{0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
  std::atomic<int32_t> state{0};  // 0 not lit, 1 or 2 the kind of context the light is for
  std::atomic<int32_t> lock{0};   // taken by exchanging in 1, released by storing 0
  float squaredRadius = 0.0f;
  float weight = 0.0f;
  VolumeShader::LightSampleArray lightSamples;
  LumoUtils::Color light{0.0f, 0.0f, 0.0f};

  PRT() { lightSamples.growDiv = kSampleGrowth; }
  // Copies the fixed fields and the values of state and lock; the samples are deep-copied.
  PRT(const PRT& other) : lightSamples(other.lightSamples) { copyFields(other); }
  PRT& operator=(const PRT& other) {
    if (this != &other) {
      lightSamples = other.lightSamples;
      copyFields(other);
    }
    return *this;
  }

  void acquire() {
    while (lock.exchange(1, std::memory_order_acquire) != 0) {
    }
  }
  void release() { lock.store(0, std::memory_order_release); }

 private:
  void copyFields(const PRT& other) {
    position = other.position;
    radius = other.radius;
    state.store(other.state.load(std::memory_order_relaxed), std::memory_order_relaxed);
    lock.store(other.lock.load(std::memory_order_relaxed), std::memory_order_relaxed);
    squaredRadius = other.squaredRadius;
    weight = other.weight;
    lightSamples.growDiv = kSampleGrowth;
    light = other.light;
  }
};
