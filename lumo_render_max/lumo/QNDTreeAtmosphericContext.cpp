// The atmospheric context over the volume instance tree.
#include "QNDTreeAtmosphericContext.h"

#include "QNDTree.h"

// A null tree reads as disabled here and in preallocate() but as failed in failed(). The tree's
// state is loaded afresh at each call, so a change shows at the next one.
bool QNDTreeAtmosphericContext::enabled() const { return tree_ && tree_->enabled.load() != 0; }

bool QNDTreeAtmosphericContext::preallocate() const { return tree_ && tree_->preallocate != 0; }

bool QNDTreeAtmosphericContext::failed() const { return !tree_ || tree_->failed.load() != 0; }

VolumeShaderBBoxIntersectEntry* QNDTreeAtmosphericContext::collectRayPrimitives(
    int* count, const LumoUtils::Vector* origin, const LumoUtils::Vector* dir, float tmin,
    float tmax, int threadIndex) {
  // The count is zeroed along with the null answer, so a caller that loops up to *count never
  // touches the missing list.
  if (!tree_) {
    if (count) *count = 0;
    return nullptr;
  }
  return tree_->collectRayPrimitives(count, origin, dir, tmin, tmax, threadIndex);
}

VolumeShaderBBoxIntersectEntry* QNDTreeAtmosphericContext::collectRayPrimitivesLarge(
    int* count, const LumoUtils::Vector* origin, const LumoUtils::Vector* dir, float tmin,
    float tmax, int threadIndex) {
  if (!tree_) {
    if (count) *count = 0;
    return nullptr;
  }
  return tree_->collectRayPrimitivesLarge(count, origin, dir, tmin, tmax, threadIndex);
}
