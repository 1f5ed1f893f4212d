// Preparing a volume shader for the frame at a render time: the cache frame, settings, ramps,
// textures, transforms (with motion blur when the renderer asks for it), the render cutter,
// the user's checks, the light cache and the lighting pre-pass.
// Thread contract: the renderer's scene thread; the pre-passes it starts run on job threads.
#pragma once
#include <cstdint>

class ISimulatorParams;
class IVolumeShader3dsMax;
class RenderFrameSource;

// options: the bit pairs of PrepareOptions. False when nothing was prepared (no shader, no
// sampler, already prepared for t, or the light cache could not be had); true otherwise, also
// after an abort or a frame that cannot be placed.
bool prepareRenderData(ISimulatorParams* sim, IVolumeShader3dsMax* shader, int t, bool useRamps, uint32_t options);
// The same over a given frame source.
bool prepareRenderData(ISimulatorParams* sim, IVolumeShader3dsMax* shader, int t, bool useRamps, uint32_t options,
                       RenderFrameSource& source);
