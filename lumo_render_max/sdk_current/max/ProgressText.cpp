// The current renderer SDK prints at a level.
#include "max/ProgressText.h"

#include <lumo/ProgressCallback.h>

void printProgressText(LumoUtils::ProgressCallback* callback, const char* text) {
  if (callback && text) callback->print(0, "%s", text);
}
