// The first operations of a shading context: its destructor and the opening of a context for a
// new ray, whose argument list differs between the SDKs (this one ends with a sample index).
#pragma once
#include <cstdint>
#include "Color3f.h"
#include "Vector.h"

namespace LumoUtils {

class LumoContext;

template <class Fields>
class LumoContextSpawn : public Fields {
 public:
  virtual ~LumoContextSpawn() = default;
  // A context for a new ray from this one's hit point: kind (0 continuation, 1 secondary),
  // weight, ray flags, direction, sample index (-1: this context's). Null when none can be had.
  virtual LumoContext* spawn(int kind, const simd::Color3f& weight, uint64_t rayFlags,
                             const Vector& direction, int sampleIndex) = 0;
};

}  // namespace LumoUtils
