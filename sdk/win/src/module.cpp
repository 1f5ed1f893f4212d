// The kernel32 pseudo module and symbol lookup.
#include "win/module.h"
#include <dlfcn.h>
#include <strings.h>
#include <cstring>
#include "win/topology.h"

namespace {
char g_kernel32Tag;
HMODULE kernel32() { return reinterpret_cast<HMODULE>(&g_kernel32Tag); }

template <class F>
FARPROC asProc(F f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}
}  // namespace

HMODULE GetModuleHandleA(LPCSTR name) {
  if (name && (strcasecmp(name, "kernel32.dll") == 0 || strcasecmp(name, "kernel32") == 0))
    return kernel32();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!module || !name) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  FARPROC f = nullptr;
  if (module == kernel32()) {
    const winstub::TopologyProvider& t = winstub::currentTopology();
    if (std::strcmp(name, "GetNumaHighestNodeNumber") == 0) f = asProc(t.getNumaHighestNodeNumber);
    else if (std::strcmp(name, "GetNumaNodeProcessorMask") == 0) f = asProc(t.getNumaNodeProcessorMask);
    else if (std::strcmp(name, "GetLogicalProcessorInformationEx") == 0)
      f = asProc(t.getLogicalProcessorInformationEx);
    else if (std::strcmp(name, "SetThreadGroupAffinity") == 0) f = asProc(t.setThreadGroupAffinity);
  } else {
    f = reinterpret_cast<FARPROC>(dlsym(reinterpret_cast<void*>(module), name));
  }
  if (!f) SetLastError(ERROR_PROC_NOT_FOUND);
  return f;
}
