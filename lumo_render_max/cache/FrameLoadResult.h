// The outcome of a frame load or blend step: a result code and a message for the render bridge.
// Kept in its own header because loading, grid blending and particle blending all fill it.
#pragma once
#include <cstdint>

#include "SolString.h"

struct FrameLoadResult {
  int32_t code = 0;
  SOLUtils::SolString message;
};
