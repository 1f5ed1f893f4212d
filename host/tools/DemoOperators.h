// The operators in the demo: the plug-in library loaded as the host loads it, with Birth,
// Force and Sample run in a Thinking Particles scene over the sample fire sequence.
#pragma once
#include <string>

namespace demo {

// Runs frames 0..frames-1 over <dir>/fire_####.kel and prints one line per frame; 0 when the
// library loaded, the run went through and no frame was left registered.
int runOperators(const std::string& dir, int frames);

}  // namespace demo
