// The light select of a light type in the previous build: none. The previous SDK has no
// light-select channel remapping and no per-light light-select tables, so a light result only
// reaches the ray's light-select indices and render elements.
#include "lumo/IlluminatorLumo.h"

void VolumeShaderLumo::IlluminatorLumo::distributeTypedLightSelect(LumoUtils::LumoContext&, int,
                                                                   const LumoUtils::AColor&) {}
