// DGManager: the dialog procedure that binds the diagram controls of a parameter-map dialog to
// table parameters of its block, loads them on every map update and turns their notifications
// into parameter edits, each wrapped in one named undo step.
// Thread contract: 3ds Max's main thread only.
#pragma once
#include <max/iparamm2.h>
#include <max/tab.h>
#include <cstdint>
#include "CIWnd.h"

namespace SOLUtils {

class MultiPoint;

class DGManager : public ParamMap2UserDlgProc {
 public:
  enum : int32_t {
    kWriting = 1 << 0,            // the manager itself writes the point parameters
    kFirstUpdatePending = 1 << 2,  // set when the dialog opens, cleared by Update
  };
  static constexpr int kMaxLinked = 11;

  struct CONTROL {
    CIWnd* window;
    int32_t id;                  // dialog control id
    HWND hwnd;
    int32_t param;               // bound table parameter, -1 = not bound
    int32_t pointParam;          // x at it and y at it + 1 show the hot point, -1 = none
    int32_t separate;            // 0: one Point3 table; else floats x, y and ints at id .. id + 2
    int32_t linked[kMaxLinked];  // control ids whose x view follows this one, 0-terminated
  };

  int32_t flags = 0;
  Tab<CONTROL> controls;

  ~DGManager() override = default;
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }
  int Update(TimeValue t, Interval& valid, IParamMap2* map) override;
  // Names the bindings with setControlParam.
  virtual void bindControls(IParamMap2* map) = 0;

  // The index of the entry of a dialog control id, or -1.
  int findControl(int32_t id);
  // The entry's window as a MultiPoint, or null.
  MultiPoint* getControl(int32_t id);
  void setControlParam(int32_t id, int32_t param, int32_t pointParam, int32_t separate);
  // Writes all values of a bound control into its parameter at time 0; with resize the tables
  // first get the point count.
  void storeCurve(IParamMap2* map, CONTROL& c, bool resize);
  // Writes point index (Bezier mode: its whole triple) at time t.
  void storePoint(int32_t index, IParamMap2* map, CONTROL& c, int32_t param, TimeValue t);

  // The name the next accepted hold takes.
  static const MCHAR* currentUndoName();

 private:
  void onNotify(TimeValue t, IParamMap2* map, const CIWnd::NotifyRecord& rec);
  // Writes the hot point's x and y (0 and 0 for none) to the point parameter pair.
  void writeHotPoint(IParamMap2* map, CONTROL& c, TimeValue t);
  // Frees the cursor and accepts a hold a drag left open.
  void endOpenDrag();
  bool dragHold = false;  // a drag's hold is open
};

}  // namespace SOLUtils
