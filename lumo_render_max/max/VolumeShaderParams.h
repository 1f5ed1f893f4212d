// Configuring a volume shader for one frame from the simulator node's settings: the value
// ranges of the channels that drive the ramps, then flags, render parameters, grid size and
// transforms, ramps, channel remapping and the frame's grid channels bound to the render slots.
// Thread contract: the thread that prepares render data, while nothing renders the shader.
#pragma once
#include <max/matrix3.h>

#include "max/ISimulatorParams.h"
#include "max/RenderRamps.h"

class SolvaneFrameData;
class VolumeShader;

// The range record of `which` (0 emission, 1 diffuse, 2 opacity) from the channel that "earg",
// "darg" or "targ" selects: {0, 1} for a texture, the colour channels or with force; the frame's
// {minimum, maximum - minimum} of the channel; else {0, 0}.
void setupChannelArgs(RenderRamps* ramps, int which, ISimulatorParams* sim, SolvaneFrameData* frame,
                      bool force);

// Rewrites the shader's flags, render parameters, grid size, transforms, ramps, remapping and
// channel bindings from the settings (time 0, or t where the setting animates). frame may be
// null (nothing is bound, the ramps' default grid serves); nodeTM null counts as the identity.
// True only when the user aborted the displacement pass.
bool readVolumeShaderParams(RenderRamps* ramps, ISimulatorParams* sim, VolumeShader* shader,
                            SolvaneFrameData* frame, const Matrix3* nodeTM, double t, bool skipDisplacement,
                            bool displacementArg, bool useRamps);

// Frees the four ramp tables with the renderer allocator and nulls them.
void freeRenderParamBuffers(RenderRamps* ramps);
