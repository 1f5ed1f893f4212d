// Event objects (manual and auto reset) and waiting on several handles at once.
#pragma once
#include "base.h"

#define MAXIMUM_WAIT_OBJECTS 64

HANDLE CreateEventA(SECURITY_ATTRIBUTES* attrs, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attrs, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);

// Waits for events and thread handles. Only waitAll = FALSE is supported (ERROR_INVALID_PARAMETER
// otherwise): the result is WAIT_OBJECT_0 + the lowest index among the signalled handles, whose
// auto-reset event (if it is one) is reset by the wait.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);
