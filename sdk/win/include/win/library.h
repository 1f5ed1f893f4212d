// Loading libraries at run time, on dlopen (RTLD_NOW | RTLD_LOCAL) and dlclose; symbols come
// from GetProcAddress (win/module.h) on the dlopen handle. LoadLibraryA takes a UTF-8 path
// (paths are UTF-8 on this platform), LoadLibraryW a UTF-16 one; a backslash is accepted as a
// separator.
#pragma once
#include "base.h"
#include "module.h"

HMODULE LoadLibraryA(LPCSTR path);
HMODULE LoadLibraryW(LPCWSTR path);
BOOL FreeLibrary(HMODULE module);
