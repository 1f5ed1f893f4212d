// The previous renderer SDK leaves a render instance's destructor to the plug-in: the light
// counters are cleared and the lights' buffer and array freed; the plug-in member, the light
// list and the 3ds Max base then go as members and base do.
#include <cstdlib>
#include <lumo/LumoRenderObject.h>

LumoUtils::LumoRenderInstance::~LumoRenderInstance() {
  lights.count = 0;
  lights.capacity = 0;
  lights.shadowCount = 0;
  std::free(lights.buffer);
  lights.buffer = nullptr;
  std::free(lights.array);
  lights.array = nullptr;
}
