// The message box: its template, its dialog procedure and the mute bits.
#include "ShowMessageBox.h"
#include <windows.h>
#include <max/maxapi.h>
#include "HostRecords.h"
#include "Log.h"
#include "SolDlgCtor.h"
#include "TextConversion.h"
#include "sol_alloc.h"

namespace {
// A message passes from showMessageUnlessMuted(), which looks up its mute bit, to
// showMessageBox(), which logs it and decides whether a box may appear, and on to runBox(), which
// builds the dialog template and runs it modally. messageBoxProc() hands the check box state back
// through a MessageBoxData on runBox()'s stack. The mute bits are packed 32 to an entry of the
// int-array parameter.
const int kIdOk = 1, kIdMessage = 4282, kIdIcon = 4283, kIdCheck = 4284;

INT_PTR CALLBACK messageBoxProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* data = reinterpret_cast<MessageBoxData*>(lParam);
      // lParam carries the data pointer only in this message, so it is kept in the window for
      // WM_COMMAND.
      SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
      LPCWSTR icon = nullptr;
      switch (data ? data->flags & kMessageLevelMask : 0) {
        case kMessageError:
          icon = IDI_HAND;
          break;
        case kMessageWarning:
          icon = IDI_EXCLAMATION;
          break;
        case kMessageInfo:
          icon = IDI_ASTERISK;
          break;
      }
      if (icon)
        SendDlgItemMessageW(dialog, kIdIcon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)), 0);
      if (data) data->dontShow = 0;
      SetFocus(dialog);
      SendMessageW(dialog, DM_SETDEFID, kIdOk, 0);
      return TRUE;
    }
    case WM_COMMAND: {
      auto* data = reinterpret_cast<MessageBoxData*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
      const int id = LOWORD(wParam);
      if (id == kIdOk) {
        // The check box has to be read before EndDialog, and only OK reads it; any other way of
        // closing leaves dontShow at 0.
        if (data) data->dontShow = uint32_t(SendDlgItemMessageW(dialog, kIdCheck, BM_GETCHECK, 0, 0));
        EndDialog(dialog, 1);
      } else if (id != kIdCheck) {
        EndDialog(dialog, 0);  // Escape's IDCANCEL among them: the check box is not taken
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Runs the box; the text has been logged and the thread checked.
int runBox(const char* text, uint32_t flags, int* dontShow) {
  const uint32_t level = flags & kMessageLevelMask;
  const char16_t* title = u"Solvane FX";
  // Whole values are compared because the level bits overlap: a warning, 0x30, also contains the
  // error bit 0x10.
  if (level == kMessageError)
    title = u"Solvane FX Error";
  else if (level == kMessageWarning)
    title = u"Solvane FX Warning";
  else if (level == kMessageInfo)
    title = u"Solvane FX Information";

  char16_t message[SOLUtils::SolDlgCtor::kTextUnits];
  utf8ToUtf16(text, message, SOLUtils::SolDlgCtor::kTextUnits);
  message[SOLUtils::SolDlgCtor::kTextUnits - 1] = 0;  // longer texts are cut

  SOLUtils::SolDlgCtor dlg;
  dlg.setDialog(title, 0, 0, 391, 102, WS_POPUP | WS_CAPTION | DS_CENTER | DS_FIXEDSYS, 0);
  dlg.addControl(SOLUtils::SolDlgCtor::kButton, kIdOk, u"OK", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 334,
                 82, 50, 14);
  if (dontShow)
    dlg.addControl(SOLUtils::SolDlgCtor::kButton, kIdCheck, u"Do not show this message again",
                   WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 7, 85, 126, 10);
  dlg.addControl(SOLUtils::SolDlgCtor::kStatic, kIdIcon, u"", WS_VISIBLE | SS_ICON, 7, 7, 20, 20);
  dlg.addControl(SOLUtils::SolDlgCtor::kStatic, kIdMessage, message, WS_VISIBLE, 48, 7, 336, 47);
  void* tmpl = dlg.buildTemplate();
  // *dontShow is not written on this path, so a caller that reads it must initialise it.
  if (!tmpl) return -1;  // as a dialog that cannot be made

  MessageBoxData data{flags, 0};
  // The call returns only after the box has closed, so data may live on the stack and the template
  // can be freed right after.
  INT_PTR r = DialogBoxIndirectParamW(libraryModule(), static_cast<LPCDLGTEMPLATEW>(tmpl),
                                      GetCOREInterface()->GetMAXHWnd(), messageBoxProc,
                                      reinterpret_cast<LPARAM>(&data));
  lufree(tmpl);
  if (dontShow) *dontShow = int(data.dontShow);
  return int(r);
}
}  // namespace

int showMessageBox(const char* text, uint32_t flags, int* dontShow) {
  if (!text) text = "";
  switch (flags & kMessageLevelMask) {
    case kMessageError:
      logMessage("[ERROR] %s\n", text);
      break;
    case kMessageWarning:
      logMessage("[WARNING] %s\n", text);
      break;
    case kMessageInfo:
      logMessage("[INFO] %s\n", text);
      break;
  }
  // The text is already logged here, so a message without a box still leaves its line. The host
  // interface is asked for quiet mode only on a UI thread.
  if (!isUIThread()) return 2;
  if (GetCOREInterface()->GetQuietMode()) return 2;
  return runBox(text, flags, dontShow);
}

bool isMessageMuted(IParamBlock2* block, ParamID paramId, int bit) {
  if (!block) return true;
  // Bit 37 lies in entry 1 at position 5, so the array needs at least two entries before it can be
  // read.
  if (bit < 0 || block->Count(paramId) < bit / 32 + 1) return false;
  return ((uint32_t(block->GetInt(paramId, 0, bit / 32)) >> (bit % 32)) & 1u) != 0;
}

int showMessageUnlessMuted(const char* text, IParamBlock2* block, ParamID paramId, int bit, int type) {
  if (!isUIThread() || !block) return 2;
  if (!text) text = "";
  const uint32_t level = type == 2 ? kMessageError : type == 1 ? kMessageWarning : kMessageInfo;
  if (bit < 0) return showMessageBox(text, level);  // no bit to keep: shown every time
  const int entry = bit / 32;
  const uint32_t mask = 1u << (bit % 32);
  const int have = block->Count(paramId);
  // Missing entries are added as zeros, meaning not muted, so that the read below and the later
  // SetValue find their entry. For bit 37 an empty array gets two.
  if (have < entry + 1) {
    int zero = 0;
    for (int i = have; i < entry + 1; ++i) block->Append(paramId, 1, &zero);
  }
  const uint32_t value = uint32_t(block->GetInt(paramId, 0, entry));
  if (value & mask) {
    logMessage("Message (Muted): %s\n", text);
    return 2;
  }
  // Starts at 0 because showMessageBox() leaves it alone when no box appears, as in quiet mode;
  // the message then stays unmuted.
  int dontShow = 0;
  int r = showMessageBox(text, level, &dontShow);
  // Writes back the whole entry with one bit added, which keeps the other 31 messages' bits as
  // read above.
  if (dontShow) block->SetValue(paramId, 0, int(value | mask), entry);
  return r;
}
