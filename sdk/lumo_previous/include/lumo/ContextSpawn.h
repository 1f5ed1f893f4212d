// The previous SDK's first operations of a shading context: its destructor and the opening of a
// context for a new ray, without a sample index (the new context keeps this one's).
#pragma once
#include <cstdint>
#include <lumo/Color3f.h>
#include <lumo/Vector.h>

namespace LumoUtils {

class LumoContext;

template <class Fields>
class LumoContextSpawn : public Fields {
 public:
  virtual ~LumoContextSpawn() = default;
  // A context for a new ray from this one's hit point: kind (0 continuation, 1 secondary),
  // weight, ray flags, direction. Null when none can be had.
  virtual LumoContext* spawn(int kind, const simd::Color3f& weight, uint64_t rayFlags,
                             const Vector& direction) = 0;
};

}  // namespace LumoUtils
