// Messages of the render bridge about a simulator node, muted per message through the
// node's int-array setting "dontshow".
// Thread contract: any thread; only a host UI thread shows a box.
#pragma once
#include "ISimulatorParams.h"

// Shows the message unless its bit is set in the simulator's "dontshow" setting; type 2 error,
// 1 warning, else information. The link label and target are unused (callers pass null).
// The result of showMessageUnlessMuted: 2 when nothing was shown.
int postSimulatorMessage(ISimulatorParams* sim, const char* text, int messageId, int type, const char* linkLabel,
                         const char* linkTarget);
