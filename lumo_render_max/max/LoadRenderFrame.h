// Loading the simulator's cache frame for a render time: smoothing and playback settings to the
// frame loader, the load, the simulator's change bits and times, the Y/Z swap and the user's
// messages about the result and the last read failure.
// Thread contract: the thread that prepares render data.
#pragma once
#include "cache/FrameLoadResult.h"

class ISimulatorParams;
class INode;
class RenderFrameSource;

// Load modes: 0 and 1 load, 2 also keeps a frame the host holds, 3 reads headers only.
// *out gets the loader's code and message (code 0 and "" without a cache object).
void loadRenderFrame(ISimulatorParams* sim, FrameLoadResult* out, int t, int mode);
// The same with the node whose name opens the messages and the frame source to use.
void loadRenderFrame(ISimulatorParams* sim, FrameLoadResult* out, int t, int mode, INode* node,
                     RenderFrameSource& source);
