// RaiseException: the thread-name record {type 0x1000, name, thread id, flags} names the
// calling thread (thread id -1) through pthread_setname_np.
#include "win/exception.h"
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void RaiseException(DWORD code, DWORD, DWORD argCount, const ULONG_PTR* args) {
  if (code == MS_VC_THREAD_NAME_EXCEPTION) {
    if (argCount >= 3 && args && DWORD(args[0]) == 0x1000 && args[1] &&
        DWORD(args[2]) == 0xFFFFFFFFu) {
      char name[16];
      std::strncpy(name, reinterpret_cast<const char*>(args[1]), sizeof name - 1);
      name[sizeof name - 1] = 0;
      pthread_setname_np(pthread_self(), name);
    }
    return;
  }
  std::fprintf(stderr, "unhandled exception 0x%08X raised\n", unsigned(code));
  std::abort();
}
