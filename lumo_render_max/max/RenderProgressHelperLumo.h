// RenderProgressHelperLumo: the library's progress object over the renderer's progress
// callback (looked up on every call): abort state, abort requests and error reports.
// Thread contract: isAborted and setAbort from any thread; showError shows a box only on a host
// UI thread.
#pragma once
#include "max/RenderProgressHelper.h"

class RenderProgressHelperLumo final : public RenderProgressHelper {
 public:
  // Whether the renderer's callback reports an abort; false without a callback.
  bool isAborted() override;
  // Passes value to the callback's setAbort; nothing without a callback.
  void setAbort(int value) override;
  // On a host UI thread, the error box (which logs the text); elsewhere the callback's error
  // message. Nothing without a callback.
  void showError(const char* text) override;
};
