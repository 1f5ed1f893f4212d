// The progress window's base in the current renderer SDK build: the SDK's progress callback,
// whose abort state reaches its listeners, and whose messages the window discards.
// Thread contract: as the window's (its user-interface thread).
#pragma once
#include <lumo/ProgressCallback.h>

namespace SOLUtils {

class ProgressWndBase : public LumoUtils::ProgressCallback {
 public:
  void vprint(int, const char*, va_list) override {}

 protected:
  // Passes a new abort value to the listeners.
  void informAbort(int value) { LumoUtils::ProgressCallback::setAbort(value); }
};

}  // namespace SOLUtils
