// Parameter maps: the rollup dialog that shows a parameter block, and the dialog procedure a
// class gives it for the controls the map does not handle itself.
#pragma once
#include <windows.h>
#include "maxtypes.h"

class IParamMap2;

// Thread contract: 3ds Max's main thread.
class ParamMap2UserDlgProc {
 public:
  virtual ~ParamMap2UserDlgProc() = default;
  // A message of the map's dialog; answers whether it was handled.
  virtual INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // The map is done with the procedure.
  virtual void DeleteThis() = 0;
};
