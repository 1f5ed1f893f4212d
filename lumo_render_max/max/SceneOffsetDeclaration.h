// The render object's declaration that it applies the renderer's scene offset itself; only the
// current renderer SDK has one (each variant folder holds the body).
#pragma once

namespace LumoUtils {
class LumoRenderObject;
}

void declareSceneOffset(LumoUtils::LumoRenderObject& object);
