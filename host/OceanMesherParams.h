// The host's ocean mesher record as the render-side library receives it: the border fraction,
// the plane axis and the world-to-mesher transform (rows X, Y, Z, T), in this order.
// Plain data, owned by the host.
#pragma once
#include <cstdint>

namespace host {

struct OceanMesherParams {
  float borderFraction = 0.0f;
  int32_t planeAxis = 2;
  float mesherTransform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

}  // namespace host
