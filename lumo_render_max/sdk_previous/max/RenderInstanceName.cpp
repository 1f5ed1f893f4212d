// The previous renderer SDK keeps a render instance's name in a fixed array of 512 characters.
#include <cstring>
#include <lumo/LumoRenderObject.h>
#include "max/RenderInstanceName.h"

void setRenderInstanceName(LumoUtils::LumoRenderInstance& instance, const char* text) {
  constexpr size_t kLongest = sizeof instance.name - 1;
  const size_t n = text ? strnlen(text, kLongest) : 0;
  if (n) std::memcpy(instance.name, text, n);
  instance.name[n] = '\0';
}
