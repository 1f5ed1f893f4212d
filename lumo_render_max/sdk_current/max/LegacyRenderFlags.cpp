// The current renderer SDK reads the render mode alone: the older settings are left as they are.
#include "max/LegacyRenderFlags.h"

void applyLegacyRenderFlags(ISimulatorParams*) {}
