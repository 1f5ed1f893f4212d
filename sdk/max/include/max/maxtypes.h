// Basic 3ds Max types: times in ticks, intervals, wide text and the frame rate.
// maxstub::setTicksPerFrame sets what GetTicksPerFrame answers.
// Thread contract: GetTicksPerFrame from any thread; the setter during set-up.
#pragma once
#include <windows.h>

typedef int TimeValue;  // ticks, 4800 per second
typedef WCHAR MCHAR;
typedef ULONG SClass_ID;
typedef short ParamID;

#define TIME_TICKSPERSEC 4800
#define GEOMOBJECT_CLASS_ID 0x00000010u

class Interval {
 public:
  Interval() = default;
  Interval(TimeValue s, TimeValue e) : start(s), end(e) {}
  TimeValue Start() const { return start; }
  TimeValue End() const { return end; }

 private:
  TimeValue start = 0, end = 0;
};

// Ticks of one frame at the scene's frame rate (160 at 30 frames per second).
int GetTicksPerFrame();

namespace maxstub {
void setTicksPerFrame(int ticks);
}  // namespace maxstub
