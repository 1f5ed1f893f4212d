// The stand-in's core interface and colour manager: fixed answers that tests set.
#include <atomic>
#include "max/iColorMan.h"
#include "max/maxapi.h"

namespace {
std::atomic<HWND> g_mainWindow{nullptr};
std::atomic<bool> g_quiet{false};

class CoreInterface final : public Interface {
 public:
  HWND GetMAXHWnd() override { return g_mainWindow.load(); }
  BOOL GetQuietMode() override { return g_quiet.load() ? TRUE : FALSE; }
};

class ColorManager final : public IColorManager {
 public:
  std::atomic<COLORREF> background{0}, text{0};
  COLORREF GetColor(int id) override { return id == 1 ? text.load() : background.load(); }
};

ColorManager g_colours;
std::atomic<bool> g_haveColours{false};
}  // namespace

Interface* GetCOREInterface() {
  static CoreInterface core;
  return &core;
}

IColorManager* GetColorManager() { return g_haveColours.load() ? &g_colours : nullptr; }

namespace maxstub {
void setMainWindow(HWND hwnd) { g_mainWindow.store(hwnd); }
void setQuietMode(bool quiet) { g_quiet.store(quiet); }
void setColorManager(bool present, COLORREF background, COLORREF text) {
  g_colours.background.store(background);
  g_colours.text.store(text);
  g_haveColours.store(present);
}
}  // namespace maxstub
