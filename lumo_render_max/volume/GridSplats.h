// Trilinear splats into dense grids: the base cell is each coordinate truncated toward zero, the
// eight corners take the products of the axis weights, corners outside the grid are dropped and
// the rest is not renormalised. The atomic forms serve passes whose jobs share a grid.
#pragma once
#include <cstdint>

#include <lumo/Color.h>
#include <lumo/Vector.h>

// Adds the weighted value to a float grid of size[0] x size[1] x size[2] cells.
void splatScalar(float* data, const int32_t size[3], const LumoUtils::Vector& p, float value,
                 bool atomic = false);
// Adds the weighted colour to a colour grid and, when weights is not null, the weight to it.
void splatColourWeighted(LumoUtils::Color* data, const int32_t size[3], const LumoUtils::Vector& p,
                         const LumoUtils::Color& colour, float* weights, bool atomic = false);
void splatColour(LumoUtils::Color* data, const int32_t size[3], const LumoUtils::Vector& p,
                 const LumoUtils::Color& colour, bool atomic = false);

// The same, into the corners whose z lies in [zLow, zHigh] alone.
void splatScalarSlices(float* data, const int32_t size[3], const LumoUtils::Vector& p, float value,
                       bool atomic, int zLow, int zHigh);
void splatColourSlices(LumoUtils::Color* data, const int32_t size[3], const LumoUtils::Vector& p,
                       const LumoUtils::Color& colour, bool atomic, int zLow, int zHigh);
