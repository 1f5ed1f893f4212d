// Float additions that many jobs make into one shared grid cell without losing any.
#pragma once

namespace volumeatomic {

inline void add(float* p, float value) {
  float expected;
  __atomic_load(p, &expected, __ATOMIC_RELAXED);
  float desired = expected + value;
  while (!__atomic_compare_exchange(p, &expected, &desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
    desired = expected + value;
}

}  // namespace volumeatomic
