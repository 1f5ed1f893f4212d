// Small helpers of the pre-render passes' progress: the user's cancel, and a 64-bit amount of
// work as the progress callback's int total.
#pragma once
#include <cstdint>

#include <lumo/ProgressCallback.h>

inline bool passCancelled(LumoUtils::ProgressCallback* cb) { return cb && cb->getAbort() != 0; }

inline int progressTotal(int64_t n) { return n > INT32_MAX ? INT32_MAX : int(n); }
