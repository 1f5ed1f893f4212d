// Parameter maps: the rollup dialog that shows a parameter block, and the dialog procedure a
// class gives it for the controls the map does not handle itself; rollup maps made in a host of
// rollup pages from a module's dialog template.
#pragma once
#include <windows.h>
#include <map>
#include "irendparams.h"
#include "maxtypes.h"

class IParamBlock2;
class IParamMap2;

// Thread contract: 3ds Max's main thread.
class ParamMap2UserDlgProc {
 public:
  virtual ~ParamMap2UserDlgProc() = default;
  // A message of the map's dialog; answers whether it was handled.
  virtual INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // The map is done with the procedure.
  virtual void DeleteThis() = 0;
  // The map shows its block anew at time t; answers a count of the procedure's choosing.
  virtual int Update(TimeValue t, Interval& valid, IParamMap2* map) {
    (void)t;
    (void)valid;
    (void)map;
    return 0;
  }
};

// The dialog of one parameter block.
class IParamMap2 {
 public:
  virtual ~IParamMap2() = default;
  virtual IParamBlock2* GetParamBlock() = 0;
  virtual void SetParamBlock(IParamBlock2* block) = 0;
  virtual HWND GetHWnd() = 0;
  // Enables or disables the controls of a parameter.
  virtual void Enable(ParamID id, BOOL on) = 0;
  virtual void SetUserDlgProc(ParamMap2UserDlgProc* proc) = 0;
  // The dialog procedure, null for none.
  virtual ParamMap2UserDlgProc* GetUserDlgProc() = 0;
};

// Makes the rollup page of a block in the host from the module's dialog template (an id) under
// the title. The procedure (may be null) gets the page's messages with the host's time:
// WM_INITDIALOG, then Update. Null, with nothing left behind, when the page cannot be made.
IParamMap2* CreateRParamMap2(MapID mapId, IParamBlock2* block, IRendParams* host, HINSTANCE instance,
                             const MCHAR* dialog, const MCHAR* title, DWORD flags,
                             ParamMap2UserDlgProc* proc = nullptr, int category = ROLLUP_CAT_STANDARD);
// Deletes the page (the procedure gets its WM_DESTROY), then the procedure's DeleteThis and the
// map. Nothing for null.
void DestroyRParamMap2(IParamMap2* map);

namespace maxstub {
// A map over a block and a dialog window that records what Enable was last told per parameter.
class ParamMap final : public IParamMap2 {
 public:
  ParamMap(IParamBlock2* block, HWND dialog) : block(block), dialog(dialog) {}
  IParamBlock2* GetParamBlock() override { return block; }
  void SetParamBlock(IParamBlock2* b) override { block = b; }
  HWND GetHWnd() override { return dialog; }
  void Enable(ParamID id, BOOL on) override { enabled[id] = on != FALSE; }
  void SetUserDlgProc(ParamMap2UserDlgProc* p) override { proc = p; }
  ParamMap2UserDlgProc* GetUserDlgProc() override { return proc; }
  // Whether Enable last enabled the parameter; false when it was never told.
  bool isEnabled(ParamID id) const {
    auto it = enabled.find(id);
    return it != enabled.end() && it->second;
  }
  bool wasTold(ParamID id) const { return enabled.count(id) != 0; }
  ParamMap2UserDlgProc* userDlgProc() const { return proc; }

 private:
  IParamBlock2* block;
  HWND dialog;
  ParamMap2UserDlgProc* proc = nullptr;
  std::map<ParamID, bool> enabled;
};
}  // namespace maxstub
