// Rollup maps: the host of rollup pages, and the map that makes a block's page from a module's
// dialog template, routes the page's messages to the map's dialog procedure and enables the
// controls of a parameter.
#include <algorithm>
#include <mutex>
#include "max/custcont.h"
#include "max/iparamb2.h"
#include "max/iparamm2.h"
#include "max/irendparams.h"
#include "max/maxapi.h"

namespace {

const char16_t kHostClass[] = u"maxstub rollup host";
constexpr int kHostWidth = 220, kHostHeight = 1600;

class RollupMap final : public IParamMap2 {
 public:
  RollupMap(IParamBlock2* block, IRendParams* host, ParamMap2UserDlgProc* proc)
      : block(block), host(host), proc(proc) {}
  IParamBlock2* GetParamBlock() override { return block; }
  // The page shows the new block at once.
  void SetParamBlock(IParamBlock2* b) override {
    block = b;
    update();
  }
  HWND GetHWnd() override { return page; }
  // Enables or disables every control that shows the parameter on the page.
  void Enable(ParamID id, BOOL on) override {
    if (!page || !block) return;
    ParamBlockDesc2* desc = block->GetDesc();
    if (const ParamDef* d = desc ? desc->GetParamDefPtr(id) : nullptr)
      for (int ctrl : d->ctrl_IDs)
        if (HWND h = GetDlgItem(page, ctrl)) EnableWindow(h, on);
    block->ReleaseDesc();
  }
  void SetUserDlgProc(ParamMap2UserDlgProc* p) override { proc = p; }
  ParamMap2UserDlgProc* GetUserDlgProc() override { return proc; }

  // Does nothing until the page exists and a dialog procedure is set, so SetParamBlock may be
  // called before either.
  void update() {
    if (!page || !proc) return;
    Interval valid = FOREVER;
    proc->Update(host->GetTime(), valid, this);
  }
  INT_PTR dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc->DlgProc(host->GetTime(), this, hwnd, msg, wParam, lParam) : FALSE;
  }

  IParamBlock2* block;
  IRendParams* host;
  ParamMap2UserDlgProc* proc;
  HWND page = nullptr;
};

INT_PTR CALLBACK pageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  RollupMap* map = nullptr;
  if (msg == WM_INITDIALOG) {
    // CreateRParamMap2 passes the map as the creation parameter. Storing it in the dialog's user
    // slot lets later messages find it.
    map = reinterpret_cast<RollupMap*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    // Set before dispatch so that the dialog procedure can already use GetHWnd and Enable while it
    // handles WM_INITDIALOG.
    if (map) map->page = hwnd;
  } else {
    map = reinterpret_cast<RollupMap*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  }
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no map is stored yet.
  if (!map) return FALSE;
  const INT_PTR handled = map->dispatch(hwnd, msg, wParam, lParam);
  if (msg == WM_INITDIALOG) {
    // Runs after the dialog procedure has seen WM_INITDIALOG, so controls it set up there exist
    // before values are shown. Its own answer is dropped, and TRUE lets Windows set the default
    // focus.
    map->update();
    return TRUE;
  }
  // The dialog procedure has already seen WM_DESTROY. Cutting both links keeps later messages such
  // as WM_NCDESTROY away from the map, and tells DestroyRParamMap2 that the page is gone.
  if (msg == WM_DESTROY) {
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    map->page = nullptr;
  }
  return handled;
}

}  // namespace

IParamMap2* CreateRParamMap2(MapID, IParamBlock2* block, IRendParams* host, HINSTANCE instance, const MCHAR* dialog,
                             const MCHAR* title, DWORD flags, ParamMap2UserDlgProc* proc, int category) {
  if (!host) return nullptr;
  auto* map = new RollupMap(block, host, proc);
  // WM_INITDIALOG arrives inside this call, so the map must be complete beforehand. On failure
  // only the map is deleted; proc is left to the caller.
  if (!host->AddRollupPage(instance, dialog, pageProc, title, reinterpret_cast<LPARAM>(map), flags, category)) {
    delete map;
    return nullptr;
  }
  return map;
}

void DestroyRParamMap2(IParamMap2* m) {
  auto* map = static_cast<RollupMap*>(m);
  if (!map) return;
  // The page goes first because its WM_DESTROY still reaches the dialog procedure through the map.
  // If the host already removed the page, page is null and host is not touched.
  if (map->page) map->host->DeleteRollupPage(map->page);
  if (map->proc) map->proc->DeleteThis();
  delete map;
}

namespace maxstub {

RendParams::RendParams() {
  registerCustomControls();
  static std::once_flag once;
  // A window class needs registering only once per process, however many hosts are made.
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = kHostClass;
    RegisterClassW(&wc);
  });
  host = CreateWindowExW(0, kHostClass, u"", WS_POPUP | WS_VISIBLE, 0, 0, kHostWidth, kHostHeight, nullptr, nullptr,
                         nullptr, nullptr);
}

// Each deletion erases its list entry, which ends the loop, and the pages go before their parent
// window.
RendParams::~RendParams() {
  while (!list.empty()) DeleteRollupPage(list.back().hwnd);
  if (host) DestroyWindow(host);
}

TimeValue RendParams::GetTime() { return GetCOREInterface()->GetTime(); }

HWND RendParams::AddRollupPage(HINSTANCE instance, const MCHAR* dialog, DLGPROC proc, const MCHAR* title,
                               LPARAM param, DWORD flags, int category) {
  if (!host) return nullptr;
  HWND page = CreateDialogParamW(instance, dialog, host, proc, param);
  if (!page) return nullptr;
  list.push_back(Page{page, title ? MSTR(title) : MSTR(), flags, category});
  layout();
  ShowWindow(page, SW_SHOW);
  return page;
}

void RendParams::DeleteRollupPage(HWND page) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Page& p) { return p.hwnd == page; });
  if (it == list.end()) return;
  // Erased before the window is destroyed, so a nested call for the same page during WM_DESTROY
  // finds nothing and returns.
  list.erase(it);
  DestroyWindow(page);
  layout();
}

// Stacks the pages from the top in list order, keeping their sizes: heights 100 and 60 give y = 0
// and 100. GetWindowRect answers screen coordinates, so only differences are used.
void RendParams::layout() {
  int y = 0;
  for (const Page& p : list) {
    RECT r{};
    GetWindowRect(p.hwnd, &r);
    MoveWindow(p.hwnd, 0, y, r.right - r.left, r.bottom - r.top, TRUE);
    y += r.bottom - r.top;
  }
}

}  // namespace maxstub
