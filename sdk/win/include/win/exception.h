// Raising exceptions. There is no structured exception handling here: the stand-in handles
// the debugger's thread-naming exception (0x406D1388) as an attached debugger would, by naming
// the calling thread (the OS keeps the first 15 bytes); any other code ends the process.
#pragma once
#include "base.h"

#define EXCEPTION_NONCONTINUABLE 0x1u
#define MS_VC_THREAD_NAME_EXCEPTION 0x406D1388u

void RaiseException(DWORD code, DWORD flags, DWORD argCount, const ULONG_PTR* args);
