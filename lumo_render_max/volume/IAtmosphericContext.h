// The renderer's atmospheric context as the volume core's atmospheric walks see it: the state
// of the volume instance tree and its two ray queries. The renderer binding adapts its tree.
// Thread contract: the queries from every rendering thread at once, each with its own index.
#pragma once
#include <lumo/Vector.h>

#include "VolumeShaderBBoxIntersectEntry.h"

class IAtmosphericContext {
 public:
  virtual ~IAtmosphericContext() = default;
  // The instance tree is there to be asked.
  virtual bool enabled() const = 0;
  // The tree keeps every thread's query storage ready.
  virtual bool preallocate() const = 0;
  // An allocation failed; the tree answers no more queries.
  virtual bool failed() const = 0;
  // The instances that the segment from origin along the unit direction dir over
  // [tmin, tmax] crosses, count set to their number; the list belongs to the calling thread.
  // Null when the tree cannot answer.
  virtual VolumeShaderBBoxIntersectEntry* collectRayPrimitives(int* count,
                                                               const LumoUtils::Vector* origin,
                                                               const LumoUtils::Vector* dir,
                                                               float tmin, float tmax,
                                                               int threadIndex) = 0;
  // The same for more than 1024 instances.
  virtual VolumeShaderBBoxIntersectEntry* collectRayPrimitivesLarge(
      int* count, const LumoUtils::Vector* origin, const LumoUtils::Vector* dir, float tmin,
      float tmax, int threadIndex) = 0;
};
