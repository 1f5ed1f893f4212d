// The previous renderer SDK prints with a leading kind, here 0.
#include "max/ProgressText.h"

#include <lumo/ProgressCallback.h>

void printProgressText(LumoUtils::ProgressCallback* callback, const char* text) {
  if (callback && text) callback->print(0, 0, "%s", text);
}
