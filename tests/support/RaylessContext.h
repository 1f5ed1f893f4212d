// A shading context for tests that trace no rays: it spawns nothing, takes no surface and
// computes no lighting; derive from it to record what a test needs.
#pragma once
#include <lumo/LumoContext.h>

#include "NoSpawnContext.h"

namespace soltest {

struct RaylessContext : NoSpawnContext<LumoUtils::LumoContext> {
  LumoUtils::LumoContext* spawnAt(int, const LumoUtils::Vector&, const LumoUtils::simd::Color3f&) override {
    return nullptr;
  }
  void release() override {}
  void setSurface(const LumoUtils::SurfaceRecord&, int) override {}
  void computeLighting(LumoUtils::BRDFSampler&, int) override {}
  float getSample(int) const override { return 0; }
};

}  // namespace soltest
