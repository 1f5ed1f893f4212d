// LumoUtils::ExceptionMsg: the renderer SDK's exception object, a printf-style message formatted
// into 1024 characters held in the object.
#pragma once

namespace LumoUtils {

class ExceptionMsg {
 public:
  // Formats the message, cut to 1023 characters and terminated; a null format leaves it empty.
  explicit ExceptionMsg(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const char* message() const { return msg; }

  char msg[1024];
};

}  // namespace LumoUtils
