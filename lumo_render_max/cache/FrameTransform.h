// The 12-float affine transforms of a frame (X axis, Y axis, Z axis, origin: grid = x X + y Y +
// z Z + origin): applying one to a point and inverting one. Shared by blending and smoothing,
// which move between a frame's grid cells and simulator space.
#pragma once

// out = t applied to p; out may be p.
void applyFrameTransform(const float t[12], const float p[3], float out[3]);
// out = the inverse of t, computed in double precision. False (out untouched) when t is
// singular or not finite.
bool invertFrameTransform(const float t[12], float out[12]);
// out = second after first (first applied to a point, then second).
void composeFrameTransforms(const float first[12], const float second[12], float out[12]);
