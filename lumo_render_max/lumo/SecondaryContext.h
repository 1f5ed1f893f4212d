// Opening a secondary shading context for a new ray from a context's hit; the two renderer
// SDKs take different argument lists (each variant folder holds the body).
#pragma once
#include <cstdint>
#include <lumo/Color3f.h>
#include <lumo/Vector.h>

namespace LumoUtils {
class LumoContext;
}

// The context's spawn with kind, weight, ray flags and direction (the new context keeps the
// sample index of context); null when the renderer has none.
LumoUtils::LumoContext* openSecondaryContext(LumoUtils::LumoContext& context, int kind,
                                             const LumoUtils::simd::Color3f& weight, uint64_t rayFlags,
                                             const LumoUtils::Vector& direction);
