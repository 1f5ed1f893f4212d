// The axis-plane hit of the mesher cameras that wrap a renderer camera model: the model's ray
// taken into mesher space, its origin as the start.
#pragma once
#include <lumo/Vector.h>
#include "max/cameras/Camera.h"
#include "Matrix43.h"

// The model's ray at (x, y) with lens sample (0, 0), origin through m and direction rotated by
// m and normalised, meets {mesher coordinate axis = value} at out. False when the model gives
// no ray, the axis is not 0..2, the direction is within 1e-6 of parallel to the plane, or the
// plane lies behind the origin.
bool intersectModelRayWithAxisPlane(const LumoUtils::Camera& model, const Matrix43& m, float x, float y,
                                    float value, int axis, LumoUtils::Vector& out);
