// The previous renderer SDK has no scene offset to declare.
#include <lumo/LumoRenderObject.h>
#include "max/SceneOffsetDeclaration.h"

void declareSceneOffset(LumoUtils::LumoRenderObject&) {}
