// SolvaneProgressWnd: the progress callback as a small window with two text lines, a bar and
// a Cancel button, shown while a long pre-render pass runs; the owner is disabled meanwhile.
// The timing and cancel rules are in ProgressWndRules.
// Thread contract: made, driven and deleted on the user-interface thread that owns the window.
#pragma once
#include "CIWnd.h"
#include "ProgressWndBase.h"
#include "ProgressWndRules.h"

namespace SOLUtils {

class SolvaneProgressWnd : public CIWnd, public ProgressWndBase {
 public:
  // Makes the hidden window, owned by the given window (the 3ds Max main window).
  explicit SolvaneProgressWnd(HWND ownerWindow);
  // Gives back an owner left disabled, then destroys the window.
  ~SolvaneProgressWnd() override;

  // ProgressCallback, in slot order.
  int clearTotal() override;
  int reservedCallbackQuery() override;
  int setTotal(int n) override;
  int getTotal() override;
  void setProgress(int done) override;
  int getProgress() override;
  void reservedProgressStep() override;
  void setTitle(const char* text) override;
  int getAbort() override;
  int reservedAbortQuery() override;
  // Informs the listeners the build's base has, then stores the value.
  void setAbort(int value) override;
  int isInteractive() override;
  // Refreshes the texts and the bar (at most every 100 ms) and pumps the thread's messages.
  void update() override;
  int reservedUpdateQuery() override;
  void reservedUpdateStep() override;
  void reservedPrint1() override;
  void reservedPrint2() override;
  void beginThreads() override;
  void endThreads() override;
  void reservedThreads1() override;
  void reservedThreads2() override;
  void begin() override;
  void end() override;
  void reservedEnd1() override;
  void reservedEnd2() override;
  void reservedLevel() override;

  // CIWnd.
  bool isDoubleBuffered() override;
  LRESULT onCtlColor(HWND control, HDC dc) override;
  void onCommand(int id) override;

  HWND owner = nullptr;
  HWND progressBar = nullptr;
  HWND secondLine = nullptr;
  HWND firstLine = nullptr;
  HBRUSH brush = nullptr;
  int progress = 0;
  int total = 0;  // the window's total; the interface's own total is ProgressCallback::total
  int cancelFlag = 0;
  DWORD startTick = 0;
  DWORD lastUpdateTick = 0;

 private:
  void apply(unsigned actions);

  ProgressWndRules::RunState run;
  HFONT font = nullptr;
};

}  // namespace SOLUtils
