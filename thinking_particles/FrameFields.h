// The fields of a cached frame that the operators read in place: the grid resolution, the grid
// transform and the velocity scale. A frame begins with its grid part, whose layout is shared
// with the host; nothing else of the frame is known here.
#pragma once
#include <cstdint>
#include "cache/SolvaneFrameDataMinimal.h"

class SolvaneFrameData;

inline const SolvaneFrameDataMinimal& frameGridPart(const SolvaneFrameData* frame) {
  return *reinterpret_cast<const SolvaneFrameDataMinimal*>(frame);
}
// Cells along x, y and z.
inline const int32_t* frameResolution(const SolvaneFrameData* frame) { return frameGridPart(frame).resolution; }
// Rows x axis, y axis, z axis and origin of the map from the simulator's object space to grid
// coordinates.
inline const float* frameGridTransform(const SolvaneFrameData* frame) { return frameGridPart(frame).transform; }
// The factor of sampled grid velocities.
inline float frameVelocityScale(const SolvaneFrameData* frame) { return frameGridPart(frame).timeScale; }
