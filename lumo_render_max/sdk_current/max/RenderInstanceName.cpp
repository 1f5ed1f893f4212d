// The current renderer SDK keeps a render instance's name in a heap string.
#include <lumo/LumoRenderObject.h>
#include "max/RenderInstanceName.h"

void setRenderInstanceName(LumoUtils::LumoRenderInstance& instance, const char* text) {
  instance.name = text ? text : "";
}
