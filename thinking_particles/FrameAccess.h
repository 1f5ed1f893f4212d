// The plug-in's one cached frame: the host's frame loader and the frame held for one time,
// which every operator evaluated at that time shares.
// Thread contract: 3ds Max's main thread only; nothing here is locked.
#pragma once
#include <max/inode.h>
#include "ITPFrameLoader.h"

// The loader that the host handed over, or null.
ITPFrameLoader* frameLoader();

// The frame for the time, loaded through the loader from the node's simulator cache when the
// time is not the cached one; null without a loader, without a simulator cache on the node or
// when the load failed (then null is kept for the time). The key is the time alone.
SolvaneFrameData* getCachedFrame(TimeValue time, INode* node);
