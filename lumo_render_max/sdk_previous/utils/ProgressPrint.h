// Printing a formatted message at a level through the previous renderer SDK's progress
// callback, whose print takes a leading 0 from this library.
#pragma once
#include <lumo/ProgressCallback.h>

namespace SOLUtils {

template <class... Args>
void printAtLevel(LumoUtils::ProgressCallback* callback, int level, const char* format, Args... args) {
  callback->print(0, level, format, args...);
}

}  // namespace SOLUtils
