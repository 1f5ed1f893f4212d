// Critical sections on recursive pthread mutexes.
#include "win/critsec.h"

// Builds critical sections on recursive pthread mutexes, so the thread that holds one can enter it
// again and must leave once for every entry. A section has to be initialized before it is entered.
void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  InitializeCriticalSectionAndSpinCount(cs, 0);
}

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spinCount) {
  if (!cs) return FALSE;
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&cs->mutex, &a);
  pthread_mutexattr_destroy(&a);
  // Stored even when the mutex could not be made; the lock calls do not read it.
  cs->spinCount = spinCount;
  return rc == 0;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (cs) pthread_mutex_destroy(&cs->mutex);
}

void EnterCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_lock(&cs->mutex); }

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  return pthread_mutex_trylock(&cs->mutex) == 0;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_unlock(&cs->mutex); }
