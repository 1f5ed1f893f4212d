// LumoUtils::ExceptionMsg: formatting into the object's own buffer.
#include "lumo/ExceptionMsg.h"
#include <cstdarg>
#include <cstdio>

namespace LumoUtils {

ExceptionMsg::ExceptionMsg(const char* format, ...) {
  msg[0] = 0;
  if (!format) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(msg, sizeof msg, format, args);
  va_end(args);
}

}  // namespace LumoUtils
