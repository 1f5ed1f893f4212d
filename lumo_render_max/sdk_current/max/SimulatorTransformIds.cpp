// The current renderer SDK's four instancing interfaces, newest first.
#include "max/SimulatorTransformIds.h"

const uint64_t* simulatorTransformInterfaceIds(int* count) {
  static const uint64_t ids[] = {0x2018191203ull, 0x2018310523ull, 0x2016020123ull, 0x2014071721ull};
  *count = 4;
  return ids;
}
