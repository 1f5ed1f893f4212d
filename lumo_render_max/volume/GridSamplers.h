// Reading grid channels at fractional grid positions (cell (i, j, k) lies at (i, j, k)): nearest,
// trilinear and quadratic B-spline, each instantiated per set of wrapped axes and reached through
// one table, so the innermost march loop pays no per-axis wrap tests.
// Thread contract: the samplers only read holders; any number of threads may call them at once.
#pragma once
#include <lumo/Color.h>
#include <lumo/Vector.h>

#include "GridHandle.h"

// Reads channel i of handles into out[i] for each present handle whose bit i is in plainMask or
// weightedMask; other out entries are left as they were. weightedMask channels are averaged with
// weightChannel's cells as weights (trilinear only; the others read them plainly).
typedef void (*InterpolationHandler)(const FloatGridHandle* handles,
                                     const LumoUtils::Vector& position, float* out, int count,
                                     int plainMask, int weightedMask, int weightChannel);

// Rows: 0 nearest, 1 trilinear, 2 quadratic B-spline. Columns: wrapped axes, X 1, Y 2, Z 4.
enum { kSamplerRows = 3, kSamplerWrapColumns = 8, kDefaultSampler = 2 };
extern const InterpolationHandler interpolationHandlers[kSamplerRows * kSamplerWrapColumns];

// The table entry for sampler row and wrap bits. A row outside 0..2 is refused: the default
// (quadratic) row is used and the first such call logs it.
InterpolationHandler interpolationHandler(int sampler, int wrapBits);

void sampleChannelsNearest(const FloatGridHandle*, const LumoUtils::Vector&, float*, int, int,
                           int, int);
void sampleChannelsTrilinear(const FloatGridHandle*, const LumoUtils::Vector&, float*, int, int,
                             int, int);
void sampleChannelsTrilinearWrapX(const FloatGridHandle*, const LumoUtils::Vector&, float*, int,
                                  int, int, int);
void sampleChannelsTrilinearWrapY(const FloatGridHandle*, const LumoUtils::Vector&, float*, int,
                                  int, int, int);
void sampleChannelsTrilinearWrapXY(const FloatGridHandle*, const LumoUtils::Vector&, float*, int,
                                   int, int, int);
void sampleChannelsTrilinearWrapZ(const FloatGridHandle*, const LumoUtils::Vector&, float*, int,
                                  int, int, int);
void sampleChannelsTrilinearWrapXZ(const FloatGridHandle*, const LumoUtils::Vector&, float*, int,
                                   int, int, int);
void sampleChannelsTrilinearWrapYZ(const FloatGridHandle*, const LumoUtils::Vector&, float*, int,
                                   int, int, int);
void sampleChannelsTrilinearWrapXYZ(const FloatGridHandle*, const LumoUtils::Vector&, float*,
                                    int, int, int, int);
void sampleChannelsQuadratic(const FloatGridHandle*, const LumoUtils::Vector&, float*, int, int,
                             int, int);
void sampleChannelsQuadraticWrapX(const FloatGridHandle*, const LumoUtils::Vector&, float*, int,
                                  int, int, int);
void sampleChannelsQuadraticWrapY(const FloatGridHandle*, const LumoUtils::Vector&, float*, int,
                                  int, int, int);
void sampleChannelsQuadraticWrapXY(const FloatGridHandle*, const LumoUtils::Vector&, float*, int,
                                   int, int, int);
void sampleChannelsQuadraticWrapZ(const FloatGridHandle*, const LumoUtils::Vector&, float*, int,
                                  int, int, int);
void sampleChannelsQuadraticWrapXZ(const FloatGridHandle*, const LumoUtils::Vector&, float*, int,
                                   int, int, int);
void sampleChannelsQuadraticWrapYZ(const FloatGridHandle*, const LumoUtils::Vector&, float*, int,
                                   int, int, int);
void sampleChannelsQuadraticWrapXYZ(const FloatGridHandle*, const LumoUtils::Vector&, float*,
                                    int, int, int, int);

// Colour grids, no wrapping and no weighting (weightChannel is ignored, both masks read
// plainly). A sparse colour holder yields its scalar in all three components.
void sampleColorTrilinear(const ColorGridHandle* handles, const LumoUtils::Vector& position,
                          LumoUtils::Color* out, int count, int plainMask, int weightedMask,
                          int weightChannel);
void sampleColorQuadratic(const ColorGridHandle* handles, const LumoUtils::Vector& position,
                          LumoUtils::Color* out, int count, int plainMask, int weightedMask,
                          int weightChannel);
