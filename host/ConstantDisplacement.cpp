// The host's constant particle displacement.
#include "ConstantDisplacement.h"

// Scales the stored offset and ignores axis, point and job index, so every axis gets the same
// vector.
LumoUtils::Vector* ConstantDisplacement::displace(LumoUtils::Vector* out, int, const LumoUtils::Vector&, float scale,
                                                  int) {
  *out = LumoUtils::Vector(offset.x * scale, offset.y * scale, offset.z * scale);
  return out;
}
