// Atmospheric shading: everything the volume instances contribute along one camera or shadow
// ray segment, from the segments of a SegmentBuilder walked front to back together.
// Thread contract: one call per ray on the renderer's thread; shaders are only read.
#pragma once
#include <lumo/Color.h>
#include <lumo/Vector.h>

#include "IAtmosphericContext.h"
#include "Illuminator.h"
#include "SegmentBuilder.h"
#include "VolumeShader.h"

// Shades the ray from start to end (world positions) through the shaders' instances. With a
// colour (camera and shading rays) the volume's colour is added over the background seen
// through it (colour power applied per unit alpha) and the result is the number of segments;
// without one (shadow rays) the result is the alpha walk's. alpha gets the coverage; 0 when no
// segment was found. samples > 0 shades that many stochastic points instead of every step.
int shadeAtmosphericSegments(IAtmosphericContext* context, const LumoUtils::Vector& start,
                             const LumoUtils::Vector& end, LumoUtils::Color* colour,
                             LumoUtils::Color& alpha, VolumeShader::Illuminator& illum, float time,
                             VolumeShader* const* shaders, int shaderCount, bool ownShadow,
                             float power, int samples);

// The three walks over built segments; alpha holds the alpha in front on entry.
LumoUtils::Color shadeSegmentsColour(SegmentBuilder& b, LumoUtils::Color& alpha,
                                     VolumeShader::Illuminator& illum, float time);
LumoUtils::Color shadeSegmentsColourStochastic(SegmentBuilder& b, LumoUtils::Color& alpha,
                                               VolumeShader::Illuminator& illum, float time,
                                               int samples);
int shadeSegmentsAlpha(SegmentBuilder& b, LumoUtils::Color& alpha,
                       VolumeShader::Illuminator& illum, float time, bool ownShadow);
