// logMessage for the SDK runtime sources the renderer compiles: their lines go to the
// renderer's own log.
#include <cstdarg>
#include "../RenderLog.h"
#include "Log.h"

void logMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  renderLogV(format, args);
  va_end(args);
}
