// The times over which a texture map tree stays as it is at a time, the maps being prepared
// for that time on the way.
// Thread contract: the thread that prepares rendering.
#pragma once
#include <max/imtl.h>

// Loads the map's files and updates it for t, then its sub-maps (null slots skipped); *out is
// the intersection of their validities, forever without a map. Returns out.
Interval* getValidityInterval(Interval* out, Texmap* map, int t);
