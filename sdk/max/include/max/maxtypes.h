// Basic 3ds Max types: times in ticks, intervals of times, class ids, wide text and the frame
// rate. maxstub::setTicksPerFrame sets what GetTicksPerFrame answers.
// Thread contract: GetTicksPerFrame from any thread; the setter during set-up.
#pragma once
#include <string>
#include <windows.h>

typedef int TimeValue;  // ticks, 4800 per second
typedef WCHAR MCHAR;
typedef ULONG SClass_ID;
typedef short ParamID;
typedef short BlockID;
typedef short MapID;
typedef std::u16string MSTR;

#define TIME_TICKSPERSEC 4800
#define TIME_NegInfinity TimeValue(0x80000000)
#define TIME_PosInfinity TimeValue(0x7FFFFFFF)
#define GEOMOBJECT_CLASS_ID 0x00000010u
#define CAMERA_CLASS_ID 0x00000020u
#define MATERIAL_CLASS_ID 0x00000C00u
#define RENDERER_CLASS_ID 0x00000F00u

// A closed range of times. The empty interval has both ends at TIME_NegInfinity.
class Interval {
 public:
  Interval() = default;
  Interval(TimeValue s, TimeValue e) : start(s), end(e) {}
  TimeValue Start() const { return start; }
  TimeValue End() const { return end; }
  void Set(TimeValue s, TimeValue e) {
    start = s;
    end = e;
  }
  void SetStart(TimeValue s) { start = s; }
  void SetEnd(TimeValue e) { end = e; }
  void SetInfinite() { Set(TIME_NegInfinity, TIME_PosInfinity); }
  void SetEmpty() { Set(TIME_NegInfinity, TIME_NegInfinity); }
  BOOL Empty() const { return start == TIME_NegInfinity && end == TIME_NegInfinity; }
  // Whether t lies in the interval, both ends included (never for the empty interval).
  BOOL InInterval(TimeValue t) const { return !Empty() && start <= t && t <= end; }
  bool operator==(const Interval& o) const { return start == o.start && end == o.end; }
  bool operator!=(const Interval& o) const { return !(*this == o); }
  // The times in both; empty when they do not meet.
  Interval operator&(const Interval& o) const;
  Interval& operator&=(const Interval& o) { return *this = *this & o; }

 private:
  TimeValue start = 0, end = 0;
};

#define FOREVER Interval(TIME_NegInfinity, TIME_PosInfinity)
#define NEVER Interval(TIME_NegInfinity, TIME_NegInfinity)

inline Interval Interval::operator&(const Interval& o) const {
  if (Empty() || o.Empty()) return NEVER;
  const TimeValue s = start > o.start ? start : o.start;
  const TimeValue e = end < o.end ? end : o.end;
  return s > e ? NEVER : Interval(s, e);
}

// The two-word id of a plug-in class.
class Class_ID {
 public:
  Class_ID() = default;
  Class_ID(ULONG aa, ULONG bb) : a(aa), b(bb) {}
  ULONG PartA() const { return a; }
  ULONG PartB() const { return b; }
  bool operator==(const Class_ID& o) const { return a == o.a && b == o.b; }
  bool operator!=(const Class_ID& o) const { return !(*this == o); }
  bool operator<(const Class_ID& o) const { return a < o.a || (a == o.a && b < o.b); }

 private:
  ULONG a = 0xFFFFFFFFu, b = 0xFFFFFFFFu;
};

// The two-word id of a function-publishing interface.
class Interface_ID {
 public:
  Interface_ID() = default;
  Interface_ID(ULONG aa, ULONG bb) : a(aa), b(bb) {}
  ULONG PartA() const { return a; }
  ULONG PartB() const { return b; }
  bool operator==(const Interface_ID& o) const { return a == o.a && b == o.b; }
  bool operator!=(const Interface_ID& o) const { return !(*this == o); }

 private:
  ULONG a = 0, b = 0;
};

// Ticks of one frame at the scene's frame rate (160 at 30 frames per second).
int GetTicksPerFrame();

namespace maxstub {
void setTicksPerFrame(int ticks);
}  // namespace maxstub
