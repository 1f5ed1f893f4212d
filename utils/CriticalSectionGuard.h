// The library's scoped lock over a Windows critical section: entered when the guard is made,
// left when it is destroyed.
#pragma once
#include <windows.h>

class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CRITICAL_SECTION* cs) : section(cs) { EnterCriticalSection(section); }
  ~CriticalSectionGuard() { LeaveCriticalSection(section); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CRITICAL_SECTION* section;
};
