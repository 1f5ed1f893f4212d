// The host's shared record: mode flags, the render abort flag and the parameter logger. The
// host owns it and hands it to the render-side library, which reads and writes the fields
// below in place, so their byte offsets are shared: previewMode at 11, abortFlag at 16 and
// paramLogger at 184. The other bytes are the host's own.
// Thread contract: abortFlag is changed only by atomic compare-and-exchange; the rest is the
// host's main thread's.
#pragma once
#include <cstdint>
#include "HostParamLogger.h"

struct HostGlobals {
  uint8_t hostFlags[11] = {};
  uint8_t previewMode = 0;  // non-zero: a preview render
  uint8_t reserved[4] = {};
  int64_t abortFlag = 0;  // 1 once the library aborted the render
  uint8_t hostData[160] = {};
  HostParamLogger paramLogger;
};
