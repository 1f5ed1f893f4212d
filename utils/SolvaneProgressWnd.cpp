// SolvaneProgressWnd: the window, its children and the progress-callback operations.
#include "SolvaneProgressWnd.h"
#include <commctrl.h>
#include <max/iColorMan.h>
#include "FormatString.h"
#include "SolString.h"
#include "TextConversion.h"

namespace SOLUtils {

using namespace ProgressWndRules;

namespace {
// Child id of the Cancel button: the constructor assigns it and onCommand() tests for it.
constexpr int kCancelId = 2;

// For a WS_CHILD window the menu argument carries the child id, hence the cast through intptr_t,
// which widens the int to handle size.
HWND makeChild(LPCWSTR cls, LPCWSTR text, int x, int y, int w, int h, HWND parent, int id = 0) {
  return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}
}  // namespace

// If create() fails, the child handles and font stay null; setTitle(), update(), begin() and end()
// test for that and do nothing.
SolvaneProgressWnd::SolvaneProgressWnd(HWND ownerWindow) : owner(ownerWindow) {
  IColorManager* colours = GetColorManager();
  brush = colours ? CreateSolidBrush(colours->GetColor(0)) : GetSysColorBrush(COLOR_WINDOW);
  if (!create(400, 130, u"Solvane FX Operation", owner, 0, WS_EX_COMPOSITED | WS_EX_TOOLWINDOW, brush)) return;
  RECT rc{};
  GetClientRect(hwnd, &rc);
  int w = int(rc.right - rc.left), h = int(rc.bottom - rc.top);
  font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, u"Arial");
  firstLine = makeChild(u"STATIC", u"", 2, 7, w - 4, 20, hwnd);
  secondLine = makeChild(u"STATIC", u"", 2, 27, w - 4, 20, hwnd);
  SendMessageW(firstLine, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  SendMessageW(secondLine, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  progressBar = makeChild(PROGRESS_CLASSW, u"Progress", 2, 47, w - 4, 15, hwnd);
  // The low word is the minimum and the high word the maximum, so the bar runs from 0 to 65535.
  SendMessageW(progressBar, PBM_SETRANGE, 0, LPARAM(0xFFFF0000u));
  SendMessageW(progressBar, PBM_SETPOS, 0, 0);
  makeChild(u"BUTTON", u"Cancel", w / 2 - 50, h - 25, 100, 20, hwnd, kCancelId);
}

SolvaneProgressWnd::~SolvaneProgressWnd() {
  apply(run.destroyed());
  // The children go with the window, so the font is deleted only after no control uses it.
  if (hwnd) DestroyWindow(hwnd);
  if (font) DeleteObject(font);
}

// The order matters when several bits are set: the owner is enabled before this window hides, so
// that Windows can hand activation back to it. kStopPump is left to update().
void SolvaneProgressWnd::apply(unsigned actions) {
  if (actions & kEnableOwner) EnableWindow(owner, TRUE);
  if (actions & kShowWindow) ShowWindow(hwnd, SW_SHOW);
  if (actions & kDisableOwner) EnableWindow(owner, FALSE);
  if (actions & kHideWindow) ShowWindow(hwnd, SW_HIDE);
}

int SolvaneProgressWnd::clearTotal() { return 0; }
int SolvaneProgressWnd::reservedCallbackQuery() { return 0; }

int SolvaneProgressWnd::setTotal(int n) {
  int old = total;
  // begin() resets progress but not this, so a total set beforehand survives.
  total = n;
  return old;
}

int SolvaneProgressWnd::getTotal() { return total; }
void SolvaneProgressWnd::setProgress(int done) { progress = done; }
int SolvaneProgressWnd::getProgress() { return progress; }
void SolvaneProgressWnd::reservedProgressStep() {}

void SolvaneProgressWnd::setTitle(const char* text) {
  if (!firstLine) return;
  SolString s(text);
  SetWindowTextW(firstLine, s.wstr());
}

int SolvaneProgressWnd::getAbort() { return cancelFlag; }
int SolvaneProgressWnd::reservedAbortQuery() { return cancelFlag; }

void SolvaneProgressWnd::setAbort(int value) {
  // Runs before the store, so a getAbort() call made during it still sees the old value.
  informAbort(value);
  cancelFlag = value;
  run.cancel = value;
}

int SolvaneProgressWnd::isInteractive() { return 1; }

void SolvaneProgressWnd::update() {
  if (!hwnd) return;
  // The Cancel button changes only cancelFlag, so the run state needs a copy before it decides
  // anything.
  run.cancel = cancelFlag;
  if (cancelFlag) {
    apply(run.cancelledAtUpdate());
    return;
  }
  DWORD now = GetTickCount();
  if (refreshDue(now, lastUpdateTick, total)) {
    lastUpdateTick = now;
    // Unsigned subtraction survives the tick counter's wrap: start 0xFFFFFF00 and now 0x100 give
    // 512 ms.
    DWORD elapsed = now - startTick;
    char spent[512], estimate[512], line[512];
    formatDuration(spent, sizeof spent, elapsed);
    formatDuration(estimate, sizeof estimate, estimateMs(elapsed, progress, total));
    formatString(line, sizeof line, "[%s] [%s est]", spent, estimate);
    char16_t wide[512];
    utf8ToUtf16(line, wide, 512);
    SetWindowTextW(secondLine, wide);
    SendMessageW(progressBar, PBM_SETPOS, WPARAM(barPosition(progress, total)), 0);
  }
  MSG msg;
  // The null window takes messages for every window of this thread, so the host keeps repainting
  // during the pass.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Dropped for whichever window they were meant; Alt+F4 arrives as WM_SYSKEYDOWN.
    if (msg.message != WM_CLOSE && msg.message != WM_SYSKEYDOWN) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // The dispatch may just have run onCommand(), so the flag is copied again after each message.
    run.cancel = cancelFlag;
    unsigned actions = run.afterMessage();
    apply(actions);
    if (actions & kStopPump) break;
  }
}

int SolvaneProgressWnd::reservedUpdateQuery() { return 0; }
void SolvaneProgressWnd::reservedUpdateStep() {}
void SolvaneProgressWnd::reservedPrint1() {}
void SolvaneProgressWnd::reservedPrint2() {}
void SolvaneProgressWnd::beginThreads() {}
void SolvaneProgressWnd::endThreads() {}
void SolvaneProgressWnd::reservedThreads1() {}
void SolvaneProgressWnd::reservedThreads2() {}

void SolvaneProgressWnd::begin() {
  if (!hwnd) return;
  progress = 0;
  // Must be cleared before update() below, which would otherwise take its cancelled branch on a
  // flag left from an earlier run.
  cancelFlag = 0;
  startTick = GetTickCount();
  lastUpdateTick = 0;
  apply(run.begin());
  update();
}

void SolvaneProgressWnd::end() {
  if (!hwnd) return;
  // cancelFlag is kept, so getAbort() still tells afterwards whether the run was cancelled.
  apply(run.end());
}

void SolvaneProgressWnd::reservedEnd1() {}
void SolvaneProgressWnd::reservedEnd2() {}
void SolvaneProgressWnd::reservedLevel() {}

bool SolvaneProgressWnd::isDoubleBuffered() { return false; }

LRESULT SolvaneProgressWnd::onCtlColor(HWND, HDC dc) {
  IColorManager* colours = GetColorManager();
  if (!colours) return 0;
  SetTextColor(dc, colours->GetColor(1));
  // The same colour index as the window brush, so the text background blends in.
  SetBkColor(dc, colours->GetColor(0));
  return reinterpret_cast<LRESULT>(brush);
}

void SolvaneProgressWnd::onCommand(int id) {
  // Only records the request; update(), whose pump dispatches the click, passes it to the run
  // state and applies the resulting actions.
  if (id == kCancelId) cancelFlag = 1;
}

}  // namespace SOLUtils
