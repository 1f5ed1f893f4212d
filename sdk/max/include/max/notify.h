// Broadcast notifications of 3ds Max: callbacks registered per code with their own parameter;
// BroadcastNotification calls those of its code with the call's parameter. maxstub:: counts
// what is registered.
// Thread contract: registration and broadcasts may come from any thread; a callback runs on the
// broadcasting thread and may register or unregister others.
#pragma once

// What a callback is told: the code and the broadcast's parameter.
struct NotifyInfo {
  int intcode;
  void* callParam;
};

typedef void (*NOTIFYPROC)(void* param, NotifyInfo* info);

// Adds proc with param for code (a repeat of the same three is ignored); 1 on success.
int RegisterNotification(NOTIFYPROC proc, void* param, int code);
// Removes proc with param for code; 1 when it was registered.
int UnRegisterNotification(NOTIFYPROC proc, void* param, int code);
// Calls every callback registered for code, in the order they came, with callParam.
void BroadcastNotification(int code, void* callParam = nullptr);

namespace maxstub {
// How many callbacks are registered for code.
int registeredNotifications(int code);
}  // namespace maxstub
