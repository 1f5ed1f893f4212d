// Synchronisation objects: mutexes (recursive, owned by the acquiring thread).
#pragma once
#include "base.h"

HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attrs, BOOL initialOwner, LPCSTR name);
BOOL ReleaseMutex(HANDLE h);
