// The older render-mode settings of a simulator node, kept in line with "rendMode" while the
// previous-SDK build prepares render data. The current build's body does nothing.
#pragma once

class ISimulatorParams;

// Reads "rendMode" at time 0, then for "mesher", "ocean", "heathaze", "rendsolid" and
// "geommode" in that order writes the value the mode gives, at time 0, where the node's differs.
void applyLegacyRenderFlags(ISimulatorParams* sim);
