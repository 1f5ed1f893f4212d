// The progress object's three operations.
#include "max/RenderProgressHelperLumo.h"

#include <lumo/ProgressCallback.h>
#include "HostRecords.h"
#include "ShowMessageBox.h"
#include "max/RendererProgressCallback.h"

// Forwards abort queries, abort requests and error text to the renderer's progress callback. The
// object keeps no state, so each call acts on whatever callback the lookup gives at that moment.
bool RenderProgressHelperLumo::isAborted() {
  LumoUtils::ProgressCallback* cb = rendererProgressCallback();
  return cb && cb->getAbort() != 0;
}

void RenderProgressHelperLumo::setAbort(int value) {
  if (LumoUtils::ProgressCallback* cb = rendererProgressCallback()) cb->setAbort(value);
}

// The callback is required even for the message box, so without one a UI thread shows nothing
// either.
void RenderProgressHelperLumo::showError(const char* text) {
  LumoUtils::ProgressCallback* cb = rendererProgressCallback();
  if (!cb) return;
  if (!text) text = "";
  if (isUIThread())
    showMessageBox(text, kMessageError);
  else
    cb->error("%s", text);  // the text is data, never a format
}
