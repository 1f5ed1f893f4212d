// The checks of a volume's settings before it renders: whether its fire lights the scene, and
// the fire opacity mode that probabilistic shading cannot render outside the second renderer.
// Thread contract: the thread that prepares render data.
#pragma once

class ISimulatorParams;
struct VolumeRenderData;

// True when the node renders (renderable and not hidden for rendering) or "persistlights" is
// set, and "earg", "al_enable" are set with "rendMode" below 2.
bool wantsFireLights(VolumeRenderData* rd, ISimulatorParams* sim);
// The host interface's render-settings check, then fire opacity mode 1 under probabilistic
// shading falls back to 0, with message 22 unless quiet.
void checkFireOpacityMode(VolumeRenderData* rd, ISimulatorParams* sim, bool quiet);
