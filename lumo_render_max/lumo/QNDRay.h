// The ray record of one instance tree query and the entry list a list query fills: world-space
// ray with its clamped inverse, the current near, far and hit distances, and the calling
// thread's list, visited bitmap and interval. Plain data on the querying thread's stack.
#pragma once
#include <cstdint>

#include <lumo/Box.h>
#include <lumo/Ray.h>

#include "volume/VolumeShaderBBoxIntersectEntry.h"

struct QNDPrimitiveRecord;

struct QNDEntryList {
  int32_t maxReturned;
  uint32_t capacity;
  VolumeShaderBBoxIntersectEntry* entries;
  uint32_t count;
  uint64_t* bitmap;
  uint32_t bitmapWords;
  float tNear, tFar;  // entries are clipped to it
};

// tMin and tMax are the current near and far, tHit the hit distance, hitPrimitive the one
// that ended the search.
struct QNDRay : LumoUtils::Ray {
  enum : uint32_t { kFirstHit = 0x40 };

  LumoUtils::Vector invDirection{0, 0, 0};
  int32_t dirSigns = 0;
  QNDEntryList* list = nullptr;
  int32_t threadIndex = 0;
  QNDPrimitiveRecord* announced = nullptr;  // keyed record last entered with the listener
  QNDPrimitiveRecord* hitRecord = nullptr;  // record of hitPrimitive
  int32_t visitedLeaves = 0;
  uint32_t flags = 0;

  // Direction, inverse and signs; near, far and the hit distance from the interval.
  void setUp(const LumoUtils::Vector& o, const LumoUtils::Vector& d, float tmin, float tmax,
             uint32_t withFlags);
};

// Clips [tNear, tFar] to the box by the slab method, near planes by the sign mask; whether the
// box is hit within the tolerance of every box test of the queries.
inline bool qndClip(const LumoUtils::Vector& o, const LumoUtils::Vector& inv, int32_t signs,
                    const LumoUtils::Box& b, float& tNear, float& tFar) {
  const float lo[3] = {b.pmin.x, b.pmin.y, b.pmin.z};
  const float hi[3] = {b.pmax.x, b.pmax.y, b.pmax.z};
  const float oo[3] = {o.x, o.y, o.z};
  const float iv[3] = {inv.x, inv.y, inv.z};
  float n = tNear, f = tFar;
  for (int a = 0; a < 3; ++a) {
    const bool negative = (signs >> a & 1) != 0;
    const float t0 = ((negative ? hi[a] : lo[a]) - oo[a]) * iv[a];
    const float t1 = ((negative ? lo[a] : hi[a]) - oo[a]) * iv[a];
    if (t0 > n) n = t0;
    if (t1 < f) f = t1;
  }
  tNear = n;
  tFar = f;
  return !(n > f * 1.000001f);
}

// The sign mask of an inverse direction.
inline int32_t qndSigns(const LumoUtils::Vector& inv) {
  return (inv.x < 0 ? 1 : 0) | (inv.y < 0 ? 2 : 0) | (inv.z < 0 ? 4 : 0);
}
