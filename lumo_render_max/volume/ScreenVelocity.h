// The screen-space motion of a grid vector at a ray's sample: the vector expressed in the
// position differentials that the illuminator reports along the two screen axes.
#pragma once
#include <lumo/Vector.h>

#include "Illuminator.h"
#include "RayMarchContext.h"

// out = the two screen components of v at the context's t; (0, 0) when the differentials are
// degenerate (parallel, zero or not finite). Returns out.
float* computeScreenVelocity(float out[2], const RayMarchContext& ctx,
                             VolumeShader::Illuminator& illuminator, const LumoUtils::Vector& v);
