// Modules and procedure lookup. GetModuleHandleA("kernel32.dll") gives a pseudo module whose
// procedures are the topology provider's functions (win/topology.h); for any other module
// GetProcAddress looks the symbol up in the loaded library behind the handle.
#pragma once
#include "base.h"

typedef INT_PTR (*FARPROC)();

// "kernel32.dll" (any case, with or without the extension) answers the pseudo module; any
// other name answers null with ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
