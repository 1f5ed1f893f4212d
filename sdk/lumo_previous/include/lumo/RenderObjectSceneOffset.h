// The previous SDK's render objects declare no scene offset: the base is empty.
#pragma once

namespace LumoUtils {

class RenderObjectSceneOffset {};

}  // namespace LumoUtils
