// The current renderer SDK: the render object says it applies the scene offset.
#include <lumo/LumoRenderObject.h>
#include "max/SceneOffsetDeclaration.h"

void declareSceneOffset(LumoUtils::LumoRenderObject& object) { object.setDoesSceneOffset(1); }
