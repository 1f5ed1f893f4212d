// Modules and procedure lookup. GetModuleHandleA("kernel32.dll") gives a pseudo module whose
// procedures are the topology provider's functions (win/topology.h); another name answers the
// loaded library "lib<name>.so" ("lumorender2021.dlr": liblumorender2021.so), and GetProcAddress
// looks a symbol (a C++ function by its decorated name) up in the library behind the handle.
#pragma once
#include "base.h"

typedef INT_PTR (*FARPROC)();

// "kernel32.dll" (any case, with or without the extension) answers the pseudo module; another
// name the already loaded library of that name without its extension (no reference is taken);
// a module that is not loaded answers null with ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// With FROM_ADDRESS (the only form here): the loaded module (main program or library) that holds
// the address; the handle is its dlopen handle. Without UNCHANGED_REFCOUNT it holds a reference
// that FreeLibrary drops.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR addressOrName, HMODULE* module);
// The module's absolute path in UTF-16 (null: the main program). Returns its length; when it does
// not fit, size - 1 units and the terminator are written, the result is size and the last error
// ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);

namespace winstub {
// Test control: GetModuleHandleA answers null for this module name (any case), GetProcAddress
// null for this procedure name, as on a system without them; null clears each.
void setMissingModule(const char* name);
void setMissingProcedure(const char* name);
}  // namespace winstub
