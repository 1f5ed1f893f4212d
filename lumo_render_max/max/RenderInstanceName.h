// The name of a render instance: a heap string in the current renderer SDK, a fixed array of
// 512 characters in the previous one (each variant folder holds the body).
#pragma once

namespace LumoUtils {
class LumoRenderInstance;
}

// Gives instance the name text; the fixed array keeps at most 511 characters and a zero.
void setRenderInstanceName(LumoUtils::LumoRenderInstance& instance, const char* text);
