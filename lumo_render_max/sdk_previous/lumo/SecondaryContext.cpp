// The previous renderer SDK opens a secondary context without a sample index.
#include <lumo/LumoContext.h>
#include "lumo/SecondaryContext.h"

LumoUtils::LumoContext* openSecondaryContext(LumoUtils::LumoContext& context, int kind,
                                             const LumoUtils::simd::Color3f& weight, uint64_t rayFlags,
                                             const LumoUtils::Vector& direction) {
  return context.spawn(kind, weight, rayFlags, direction);
}
