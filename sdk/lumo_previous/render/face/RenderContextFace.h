// The renderer's shading contexts as the previous SDK opens them: spawn takes no sample index.
#pragma once
#include <lumo/LumoContext.h>

namespace lumostub {

class RenderContextFace : public LumoUtils::LumoContext {
 public:
  // Records the call, then opens the context with this context's sample index.
  LumoUtils::LumoContext* spawn(int kind, const LumoUtils::simd::Color3f& weight, uint64_t rayFlags,
                                const LumoUtils::Vector& direction) override;
  virtual LumoUtils::LumoContext* open(int kind, const LumoUtils::simd::Color3f& weight, uint64_t rayFlags,
                                       const LumoUtils::Vector& direction, int sampleIndex) = 0;
};

}  // namespace lumostub
