// The previous renderer SDK knows two instancing interfaces, the older first.
#include "max/SimulatorTransformIds.h"

const uint64_t* simulatorTransformInterfaceIds(int* count) {
  static const uint64_t ids[] = {0x2014071721ull, 0x2016020123ull};
  *count = 2;
  return ids;
}
