// Printing a formatted message at a level through the current renderer SDK's progress callback.
#pragma once
#include <lumo/ProgressCallback.h>

namespace SOLUtils {

template <class... Args>
void printAtLevel(LumoUtils::ProgressCallback* callback, int level, const char* format, Args... args) {
  callback->print(level, format, args...);
}

}  // namespace SOLUtils
