// ParticleTree: the point tree over gathered particle positions that count multiplication asks
// for each particle's nearest neighbours.
// Thread contract: built on one thread; any number of threads query it once built.
#pragma once
#include <lumo/Vector.h>

#include "SolKDTree.h"

class ParticleTree : public SOLUtils::SolKDTree {
 public:
  explicit ParticleTree(const LumoUtils::Vector* positions) : positions(positions) {}

  // The base's degenerate box, normal, squared Euclidean distance, no ray hits and no
  // progress serve as they are.
  LumoUtils::Vector getPoint(int index) const override { return positions[index]; }

  const LumoUtils::Vector* positions;
};
