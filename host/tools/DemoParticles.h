// The demo's particle pictures: a stand-in of the bridge's per-frame particle preparation over a
// cache frame's particle system, rendered by the renderer stand-in as spheres, points or fog.
#pragma once
#include <string>

class SolvaneFrameData;

namespace demo {

// Collects the particles of frame's system named systemName into a particle shader in mode
// (2: the surface of the spheres' union, 3: points, 4: fog splatted from the gathered
// particles), builds the mode's tree (or the fog grid), frames its box from the front and
// renders it on all threads into the PNG at path (and the EXR beside it), printing
// "image: <path> (<w> x <h>, <threads> threads, <n> particles, <ms> ms)". False (with a line
// on stderr) when the system is missing or empty or the render fails.
bool renderParticleImage(SolvaneFrameData& frame, const char* systemName, int mode, const std::string& path,
                         bool shortRun);

}  // namespace demo
