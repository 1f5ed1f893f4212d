// The demo's image: one cache frame rendered by the renderer stand-in through the volume
// primitive, written as PNG and EXR by the stand-in's writers.
#pragma once
#include <string>

class SolvaneFrameData;

namespace demo {

// Image sizes of the full and the short run.
constexpr int kImageWidth = 480, kImageHeight = 360;
constexpr int kShortImageWidth = 120, kShortImageHeight = 90;
// The fire's light on the smoke around it: the self-illumination pass's emission multiplier.
constexpr float kSelfIllumMultiplier = 0.3f;
// Lit by its fire: "lightsmult" and "lightsmultself" of the fire lights.
constexpr float kFireLightMultiplier = 1.0f;

// Runs the self-illumination pass (all threads) and prints "self-illumination: <n> source cells,
// map <x> x <y> x <z>, <ms> ms"; then renders frame into the PNG at path (and the EXR beside it, the
// extension .exr) on all threads and prints
// "image: <path> (<w> x <h>, <threads> threads, <ms> ms)". The shader is released before it
// returns, so the frame keeps no reference from it. False (with a line on stderr) on failure.
// litByFire: no self-illumination map; the fire's additional lights are gathered on all threads
// ("fire lights: <n> lights in <m> packs, <ms> ms") and light its smoke and the ground.
bool renderFrameImage(SolvaneFrameData& frame, const std::string& path, bool shortRun, bool litByFire = false);

}  // namespace demo
