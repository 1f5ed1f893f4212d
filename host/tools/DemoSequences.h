// The sample cache sequences of the demo, written with the host's .kel writer: a small fire
// (temperature, smoke, fuel, velocity and a spark particle system) and a short liquid (a
// "Liquid" particle system with IDs inside a liquid fraction, channel 1).
#pragma once
#include <string>

namespace demo {

// Writes <dir>/fire_####.kel for frames 0..frames-1; false when a file cannot be written.
bool writeFireSequence(const std::string& dir, int frames);
// Writes <dir>/liquid_####.kel for frames 0..frames-1.
bool writeLiquidSequence(const std::string& dir, int frames);

}  // namespace demo
