// The renderer's atmospheric context over the volume instance tree: the tree's state read at
// every call, and its two list queries. Thread contract: as the tree's queries, from every
// render thread at once.
#pragma once
#include "volume/IAtmosphericContext.h"

class QNDTree;

class QNDTreeAtmosphericContext : public IAtmosphericContext {
 public:
  explicit QNDTreeAtmosphericContext(QNDTree* tree) : tree_(tree) {}

  bool enabled() const override;
  bool preallocate() const override;
  bool failed() const override;
  VolumeShaderBBoxIntersectEntry* collectRayPrimitives(int* count, const LumoUtils::Vector* origin,
                                                       const LumoUtils::Vector* dir, float tmin,
                                                       float tmax, int threadIndex) override;
  VolumeShaderBBoxIntersectEntry* collectRayPrimitivesLarge(int* count,
                                                            const LumoUtils::Vector* origin,
                                                            const LumoUtils::Vector* dir,
                                                            float tmin, float tmax,
                                                            int threadIndex) override;

 private:
  QNDTree* tree_;  // not owned; null answers not available
};
