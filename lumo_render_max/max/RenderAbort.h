// The render abort operations: abort once per render however many threads fail, the abort
// query, and the abort for memory running out while volumes are prepared.
// Thread contract: any thread; the once-flag is changed only by an atomic compare-and-exchange.
#pragma once
#include <cstdint>

// The message of abortRenderOutOfMemory.
extern const char kOutOfMemoryAbortText[];

// Sets *flag from 0 to 1; only the call that did so shows the message (when given) and asks
// the progress object to abort. Without a progress object the flag is still set and nothing is
// shown. A null flag stands for the library's own once-flag.
void abortRenderOnce(int64_t* flag, const char* message);
// The progress object's abort state; false without one.
bool isRenderAborted();
// abortRenderOnce on the host's abort flag with the out-of-memory message; without host
// globals on the library's own once-flag, logging the abort.
void abortRenderOutOfMemory();
