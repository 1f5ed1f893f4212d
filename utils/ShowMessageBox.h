// The library's own modal message box (icon, text, OK and an optional "Do not show this message
// again" box) and the per-message mute bits kept in an int-array parameter of the simulator
// node. Every message is logged; a box is shown only on a host UI thread outside quiet mode.
// Thread contract: any thread may call; only a host UI thread shows a box (modally).
#pragma once
#include <cstdint>
#include <max/iparamb2.h>

// Levels in flags bits 0x70, as the Windows message-box icon flags.
enum : uint32_t {
  kMessageError = 0x10,
  kMessageWarning = 0x30,
  kMessageInfo = 0x40,
  kMessageLevelMask = 0x70,
};

// What the dialog procedure receives.
struct MessageBoxData {
  uint32_t flags;
  uint32_t dontShow;  // the check box state when the box was closed with OK
};

// Logs the UTF-8 text by level, then shows the box. 1: closed with OK; 0: closed otherwise
// (Escape); 2: no box shown; -1: the dialog could not be made. With dontShow given, the box has
// the check box and *dontShow gets its state (0 unless closed with OK).
int showMessageBox(const char* text, uint32_t flags, int* dontShow = nullptr);

// Shows the message (type 2 error, 1 warning, else information) with the check box unless
// its bit is set in the int-array parameter paramId of block; a ticked box sets the bit.
// 2 when nothing was shown (not a UI thread, no block, muted).
int showMessageUnlessMuted(const char* text, IParamBlock2* block, ParamID paramId, int bit, int type);

// Whether the message's bit is set: true without a block; false while the array is too short.
bool isMessageMuted(IParamBlock2* block, ParamID paramId, int bit);
