// IRendParams: a host of rollup pages (a window that stacks them top to bottom), as the render
// dialogs and Thinking Particles' panel give one. maxstub::RendParams is the stand-in's host.
#pragma once
#include <windows.h>
#include <vector>
#include "maxtypes.h"

// The category of a rollup page that names none of its own.
#define ROLLUP_CAT_STANDARD 4000

class IRendParams {
 public:
  virtual ~IRendParams() = default;
  // The time the pages show.
  virtual TimeValue GetTime() = 0;
  // Adds a page made from the module's dialog template (an id), below the pages already there;
  // the procedure gets WM_INITDIALOG with param. Null when the page cannot be made.
  virtual HWND AddRollupPage(HINSTANCE instance, const MCHAR* dialog, DLGPROC proc, const MCHAR* title,
                             LPARAM param = 0, DWORD flags = 0, int category = ROLLUP_CAT_STANDARD) = 0;
  // Destroys one of the host's pages; nothing for another window.
  virtual void DeleteRollupPage(HWND page) = 0;
};

namespace maxstub {
// A host window with its pages; the time is the core interface's.
// Thread contract: 3ds Max's main thread.
class RendParams final : public IRendParams {
 public:
  struct Page {
    HWND hwnd;
    MSTR title;
    DWORD flags;
    int category;
  };

  RendParams();
  // Destroys the pages still there and the host window.
  ~RendParams() override;
  RendParams(const RendParams&) = delete;
  RendParams& operator=(const RendParams&) = delete;

  TimeValue GetTime() override;
  HWND AddRollupPage(HINSTANCE instance, const MCHAR* dialog, DLGPROC proc, const MCHAR* title, LPARAM param = 0,
                     DWORD flags = 0, int category = ROLLUP_CAT_STANDARD) override;
  void DeleteRollupPage(HWND page) override;

  HWND window() const { return host; }
  const std::vector<Page>& pages() const { return list; }

 private:
  // Places the pages one below the other.
  void layout();
  HWND host = nullptr;
  std::vector<Page> list;
};
}  // namespace maxstub
