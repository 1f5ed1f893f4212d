// The renderer's shading contexts as the current SDK opens them: spawn takes a sample index.
#pragma once
#include <lumo/LumoContext.h>

namespace lumostub {

class RenderContextFace : public LumoUtils::LumoContext {
 public:
  // Records the call, then opens the context.
  LumoUtils::LumoContext* spawn(int kind, const LumoUtils::simd::Color3f& weight, uint64_t rayFlags,
                                const LumoUtils::Vector& direction, int sampleIndex) override;
  virtual LumoUtils::LumoContext* open(int kind, const LumoUtils::simd::Color3f& weight, uint64_t rayFlags,
                                       const LumoUtils::Vector& direction, int sampleIndex) = 0;
};

}  // namespace lumostub
