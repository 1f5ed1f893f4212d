// The liquid step of frame blending: the blended frame's "Liquid" particles become its grid
// channels 1 (liquid fraction), 7 to 9 (colour) and 22 (viscosity) instead of blending grids.
// The passes live in their own files; this one runs them in order and reports what it filled.
#pragma once
#include <cstdint>

class SolvaneFrameData;

namespace ParticlesToGrid {

// Bit c stands for grid channel c, in the channel sets taken and given here.
constexpr uint32_t channelBit(int c) { return uint32_t(1) << c; }

struct Result {
  int32_t code = 6;            // 6: done or nothing to do; 2: out of memory, C is unusable
  const char* message = "";    // static text; empty unless code is 2
  uint32_t filledChannels = 0; // channels written here, to be left out of the grid blend
};

// Runs the liquid step on the blended frame C (resolution set, particle systems blended).
// blendChannels is the set of channels to blend (bit c: channel c). Acts only when C has a
// system named "Liquid" (the first of that name) with particles and positions, and channel 1
// is in the set; colour needs 7, 8 and 9 in the set and the system's colour, viscosity needs
// 22 and the system's viscosity. The caller removes filledChannels from its set afterwards.
// threads: the job count of every pass (-1: the job system's default).
Result liquidToGrid(SolvaneFrameData& C, uint32_t blendChannels, int threads = -1);

}  // namespace ParticlesToGrid
