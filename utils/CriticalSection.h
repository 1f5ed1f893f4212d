// LumoUtils::CriticalSection and SpinCriticalSection: the library's wrappers over Windows
// critical sections (recursive for the owning thread).
// Thread contract: enter and leave from any thread; construction and destruction by the owner.
#pragma once
#include <windows.h>

namespace LumoUtils {

class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&cs); }
  ~CriticalSection() { DeleteCriticalSection(&cs); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter() { EnterCriticalSection(&cs); }
  void leave() { LeaveCriticalSection(&cs); }

 protected:
  struct SpinTag {};
  explicit CriticalSection(SpinTag) { InitializeCriticalSectionAndSpinCount(&cs, 2000); }
  CRITICAL_SECTION cs;
};

}  // namespace LumoUtils

// The same with a spin count of 2000.
class SpinCriticalSection : public LumoUtils::CriticalSection {
 public:
  SpinCriticalSection() : CriticalSection(SpinTag{}) {}
};

// Holds a critical section for the life of the guard.
template <class Lock>
class ScopedEnter {
 public:
  explicit ScopedEnter(Lock& l) : lock(l) { lock.enter(); }
  ~ScopedEnter() { lock.leave(); }
  ScopedEnter(const ScopedEnter&) = delete;
  ScopedEnter& operator=(const ScopedEnter&) = delete;

 private:
  Lock& lock;
};
