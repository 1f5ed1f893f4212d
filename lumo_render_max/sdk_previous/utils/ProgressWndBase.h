// The progress window's base in the previous renderer SDK build: the SDK's progress callback,
// which has no listeners to inform, and whose messages the window discards.
// Thread contract: as the window's (its user-interface thread).
#pragma once
#include <lumo/ProgressCallback.h>

namespace SOLUtils {

class ProgressWndBase : public LumoUtils::ProgressCallback {
 public:
  int print(int, int, const char*, ...) override { return 0; }

 protected:
  // Nobody listens for the abort value.
  void informAbort(int) {}
};

}  // namespace SOLUtils
