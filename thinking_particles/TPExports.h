// The plug-in's C entry points, which the host finds by name: the frame loader hand-over, the
// release of the cached frame, the registration of the three operators with Thinking
// Particles, their class descriptors and the version check.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <max/iparamb2.h>
#include "ITPFrameLoader.h"

#define SOL_TP_EXPORT __attribute__((visibility("default")))

extern "C" {
// Stores the loader (null: none); the previous one is neither released nor told.
SOL_TP_EXPORT void setFrameLoader(ITPFrameLoader* loader);
// Hands the cached frame back through the loader, if both are there, and forgets its time.
SOL_TP_EXPORT void releaseCachedFrames();
// Registers Birth, Force and Sample, each once, while Thinking Particles has a sub-class manager.
SOL_TP_EXPORT void registerTPOperators();
// The Birth, Force and Sample class descriptors.
SOL_TP_EXPORT void getTPOperatorsClassDesc(ClassDesc2** birth, ClassDesc2** force, ClassDesc2** sample);
// Thinking Particles 6.7 or later.
SOL_TP_EXPORT bool isTPVersionSupported();
}
