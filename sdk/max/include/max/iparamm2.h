// Parameter maps: the rollup dialog that shows a parameter block, and the dialog procedure a
// class gives it for the controls the map does not handle itself.
#pragma once
#include <windows.h>
#include <map>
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
};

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
