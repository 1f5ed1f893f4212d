// RenderProgressHelper: the abort and error-reporting object that the library hands to the host
// and uses itself, and the process-wide slot that holds the library's one instance (set while
// the library is set up, null before and after).
// Thread contract: isAborted and setAbort from any thread, showError shows a box only on a host
// UI thread; the slot is set on the host's main thread while nothing renders, read from any.
#pragma once

class RenderProgressHelper {
 public:
  // The slots, in table order.
  virtual bool isAborted() = 0;
  virtual void setAbort(int value) = 0;
  virtual void showError(const char* text) = 0;

 protected:
  ~RenderProgressHelper() = default;  // the library owns its instance
};

// The progress object, or null.
RenderProgressHelper* renderProgressHelper();
void setRenderProgressHelper(RenderProgressHelper* helper);
