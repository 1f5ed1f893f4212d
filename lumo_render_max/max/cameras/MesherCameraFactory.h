// The mesher camera for one of the renderer's camera types: an override around the matching
// renderer camera model (with a screen approximator where the model has no inverse), a dome
// where the view covers too much of the sphere, or the default pinhole camera.
#pragma once
#include <cstdint>
#include "MesherCamera.h"
#include "OceanMesherParams.h"

// Pixels added on each side of the image in the panorama's backward test.
struct MesherBorderMargins {
  int32_t x, y;
};

// mx = truncate(w * borderFraction + m0), my likewise with h, m0 = (w + h) / 10 in integers.
// A fraction that is not finite, or whose margins leave the int range, overflow w + mx or
// h + my, or make a row of the test longer than kMaxBorderTestColumns, counts as 0.
MesherBorderMargins mesherBorderMargins(int32_t w, int32_t h, float borderFraction);
constexpr int64_t kMaxBorderTestColumns = int64_t(1) << 24;

// A new camera owned by the caller; null only when the result cannot be allocated. A model
// that cannot be allocated gives the default camera, an approximator (or its counter) that
// cannot the override without one. verticalExtent is the panorama's vertical field of view in
// degrees and the orthographic cylinder's height; mesher may be null (no border fraction).
MesherCamera* createMesherCameraForCameraType(int32_t cameraType, const MesherView& view, float focusDistance,
                                              float zoom, int32_t axis, float verticalExtent, bool fishEyeAutoFit,
                                              float fishEyeDistance, float fishEyeCurve, bool isOrthoView,
                                              float orthoScale, const OceanMesherParams* mesher);
