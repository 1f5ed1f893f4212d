// DYN: the evaluation record Thinking Particles hands to an operator's step: the time, the
// ticks since the last reset, the step length, the particle system, the calculate-list slot
// and, in the stand-in, the particle the dynamic set is evaluated for.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <max/maxtypes.h>

class MasterSystem;
class TP_CalculateList;

class DYN {
 public:
  TimeValue time = 0;          // the step's time in ticks
  TimeValue elapsedTicks = 0;  // from the last reset to the end of this step
  TimeValue stepTicks = 0;     // the step's length
  MasterSystem* system = nullptr;
  TP_CalculateList* calculateList = nullptr;  // the list a hand-over registers nodes in
  int particle = -1;  // stand-in: the particle of a per-particle pass, -1 in generator steps

  // Makes n particles in the system and writes their ids; answers how many were made.
  int CreateParticles(int n, int* ids);
};
