// Base body of the shading, kept here until it gets its own file: nothing shaded beyond the
// transparent and surface cases.
#include <lumo/LumoContext.h>

#include "VolumeShaderLumo.h"

void VolumeShaderLumo::shade(LumoUtils::LumoContext& context) {
  if (!canShade(context)) {
    context.clearResult();
    return;
  }
  if (flags & VolumeFlag::kIsosurface) shadeSurface(context);
}
