// Handing a finished blended frame to the frame registry. Kept apart so that the blending does
// not depend on how the registry is built.
#pragma once

class SolvaneFrameData;

// Registers frame as a new entry with a count of 1 and returns it.
SolvaneFrameData* registerBlendedFrame(SolvaneFrameData* frame);
