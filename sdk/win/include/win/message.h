// Per-thread message queues: posting, peeking, dispatching, and waiting for handles or queue
// input. A thread gets its queue on its first queue call (or ensureMessageQueue). Dispatching
// a window message goes to the hook that the window system installs; thread messages (null
// window) are not dispatched.
#pragma once
#include <functional>
#include "base.h"

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

#define WM_NULL 0x0000u
#define WM_QUIT 0x0012u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_USER 0x0400u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_HOTKEY 0x0080u
#define QS_ALLPOSTMESSAGE 0x0100u
#define QS_RAWINPUT 0x0400u
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_ALLEVENTS | QS_SENDMESSAGE)

#define MWMO_WAITALL 0x0001u
#define MWMO_ALERTABLE 0x0002u
#define MWMO_INPUTAVAILABLE 0x0004u

// Fails with ERROR_INVALID_THREAD_ID when the thread has no queue.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// window null: any message of the calling thread; (HWND)-1: thread messages only; else the
// messages of that window. min = max = 0: every message number, else those in [min, max].
BOOL PeekMessageA(MSG* msg, HWND window, UINT min, UINT max, UINT removeFlags);
BOOL PeekMessageW(MSG* msg, HWND window, UINT min, UINT max, UINT removeFlags);
// Takes the calling thread's next message (as PeekMessageW with PM_REMOVE); 0 for WM_QUIT.
// The stand-in never waits for a user: with nothing queued the test idle hook runs once, and
// when that queued nothing either (or there is no hook) the answer is 0, as if the loop had
// been told to quit. -1 for a null message pointer or a scripted failure.
BOOL GetMessageW(MSG* msg, HWND window, UINT min, UINT max);
// Key messages count as translated; no character messages are made.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);

// Waits for one of the handles (lowest index wins) or for queue input: WAIT_OBJECT_0 + count
// when a message woke it. A wake mask of 0 ignores the queue. Without MWMO_INPUTAVAILABLE
// only messages posted since the thread last looked at its queue count. MWMO_WAITALL is not
// supported (WAIT_FAILED).
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD ms, DWORD wakeMask,
                                  DWORD flags);
// The older form: waitAll is not supported (WAIT_FAILED); only messages posted since the thread
// last looked at its queue count.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                                DWORD wakeMask);

namespace winstub {
// Receives every dispatched window message; wide tells DispatchMessageW from DispatchMessageA.
typedef LRESULT (*MessageDispatcher)(const MSG* msg, bool wide);
// Installs the hook (null removes it) and returns the previous one.
MessageDispatcher setMessageDispatcher(MessageDispatcher dispatcher);
// Queues a message (its time is filled in) for a thread: what PostMessageW builds on.
BOOL postQueueMessage(DWORD threadId, const MSG& msg);
// Makes the calling thread's queue now, so that posts to it succeed.
void ensureMessageQueue();
// Messages waiting in the calling thread's queue.
size_t queuedMessageCount();
// Dispatches the calling thread's queued messages until none is left; answers how many.
size_t dispatchQueuedMessages();
// What GetMessageW runs when the queue is empty (empty function: nothing); it plays the user.
// The hook runs on the thread that called GetMessageW and never inside itself.
typedef std::function<void()> IdleHook;
IdleHook setIdleHook(IdleHook hook);
// True while the calling thread runs the idle hook.
bool inIdleHook();
// Makes the calling thread's next GetMessageW answer -1 (ERROR_INVALID_PARAMETER).
void failNextGetMessage();
}  // namespace winstub
