// The previous SDK's renderer object remaps no light-select channels: the base is empty.
#pragma once

namespace LumoUtils {

class LightSelectRemap {};

}  // namespace LumoUtils
