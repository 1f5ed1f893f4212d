// Threads: creation (joinable: a thread handle is signalled when the thread has ended, and
// closing the last handle of an ended thread joins it), the current thread, priorities and
// affinity. Priorities and affinity masks are recorded on the thread, not applied to the OS.
#pragma once
#include "base.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID param);

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define DUPLICATE_CLOSE_SOURCE 0x1u
#define DUPLICATE_SAME_ACCESS 0x2u
#define STILL_ACTIVE 259u

// stackSize 0: the platform default. Creation flags other than 0 are refused.
HANDLE CreateThread(SECURITY_ATTRIBUTES* attrs, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID param, DWORD flags, DWORD* threadId);
// The C runtime's form; returns the handle as an integer, 0 on failure.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg,
                         unsigned initFlag, unsigned* threadId);
// The older form: the handle is closed when the thread ends, so it is valid only while the
// thread runs; uintptr_t(-1) on failure.
uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* arg);

HANDLE GetCurrentThread();   // pseudo handle of the calling thread
HANDLE GetCurrentProcess();  // pseudo handle of the process
DWORD GetCurrentThreadId();
DWORD GetThreadId(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* code);
// Duplicates a thread handle (the pseudo handle gives a real one); other handles are refused.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options);

BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
BOOL SetThreadPriorityBoost(HANDLE thread, BOOL disable);
BOOL GetThreadPriorityBoost(HANDLE thread, BOOL* disabled);
// Returns the previous mask (the process mask for a thread never pinned), 0 on failure.
DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask);

// There is no safe way to kill a thread here: always fails with ERROR_NOT_SUPPORTED.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);

namespace winstub {
// The stack size given when the thread was made (0: the default, or not made here).
unsigned requestedStackSize(HANDLE thread);
// TerminateThread calls so far (they all fail).
int terminateThreadCalls();
}  // namespace winstub
