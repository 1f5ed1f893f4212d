// The renderer's scene-instancing interfaces that the simulator transform asks for, in order;
// the two renderer SDKs know different ones (each variant folder holds the list).
#pragma once
#include <cstdint>

// The identifiers, first asked first; *count gets their number.
const uint64_t* simulatorTransformInterfaceIds(int* count);
