// The motion blur of a volume for one frame: the shutter from the host, the grid-to-world
// transforms at shutter open and close, the velocity channels bound for the blur, the
// motion-blur grid pass, and the warning about a cache without grid velocity.
// Thread contract: the thread that prepares render data.
#pragma once

class ISimulatorParams;
struct VolumeRenderData;
struct MotionBlurOverride;

// True when motion blur is on for the volume (its transforms then set for open and close).
bool setupMotionBlur(VolumeRenderData* rd, ISimulatorParams* sim, int t, MotionBlurOverride* ovr);
// The same; *unusable (when given) is set when the frame's grid transform or the node's
// transforms cannot be inverted, which leaves the shader without channels or transforms.
bool setupMotionBlur(VolumeRenderData* rd, ISimulatorParams* sim, int t, MotionBlurOverride* ovr, bool* unusable);
// Message 3 when the current frame lacks any of the velocity channels, unless quiet.
void warnNoGridVelocity(VolumeRenderData* rd, ISimulatorParams* sim, bool quiet);
