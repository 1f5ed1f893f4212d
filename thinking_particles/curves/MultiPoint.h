// MultiPoint: the point (mark) editor window that the diagram control builds on. It keeps the
// selection of the points its subclass owns, selects by click, Ctrl-click and rubber band, starts
// and ends drags, offers the shared context menu, zooms while Alt and a button are held, and
// keeps the user's mark size in the registry. Interactions reach the dialog as WM_NOTIFY.
// Thread contract: made and used on the host's UI thread only, as every CIWnd.
#pragma once
#include <cstdint>
#include "CIWnd.h"
#include "SolArray.h"

namespace SOLUtils {

class MultiPoint : public CIWnd {
 public:
  // State bits.
  enum : int32_t {
    kAltZoom = 1 << 0,
    kBand = 1 << 1,  // rubber-band selection running
    kDrag = 1 << 2,  // point drag running
  };
  // Notification codes.
  enum : int32_t {
    kNotifyDragBegin = 1,   // value: the point
    kNotifyDragEnd = 2,     // value: the point
    kNotifyHotChanged = 11,  // value: the new hot point, -1 for none
  };
  // Context-menu commands.
  enum : int {
    kCmdDeleteSelected = 0xF000,
    kCmdFitInView = 0xF001,
    kCmdClearAll = 0xF002,
    kCmdEditMark = 0xF003,
    kCmdAddMark = 0xF004,
    kCmdSaveToFile = 0xF005,
    kCmdLoadFromFile = 0xF006,
    kCmdMarkSize = 0xF007,
  };
  // Selection entries.
  enum : int32_t { kUnselected = 0, kSelected = 1, kInBand = 2 };

  static constexpr UINT_PTR kZoomTimer = 64052;
  static constexpr UINT kZoomPeriodMs = 20;
  static constexpr uint32_t kDefaultMarkSize = 9;
  static constexpr uint32_t kMaxMarkSize = 100;

  int32_t state = 0;
  int32_t hotPoint = -1;
  CIWnd* notifier;  // the window that sends the notifications: this object
  uint32_t markSize = kDefaultMarkSize;
  // The band anchor (while dragging: the dragged point minus the mouse) and the last mouse
  // position, in client coordinates.
  POINT anchor{0, 0};
  POINT lastMouse{0, 0};
  // Where the Alt-zoom zooms and where the context menu was opened.
  POINT rememberedPos{0, 0};
  SolArray<int32_t> selection;  // one entry per point
  // Dialog ids of the edit fields showing x minimum, x maximum, y minimum, y maximum; 0: none.
  int32_t rangeFieldIds[4] = {0, 0, 0, 0};

  MultiPoint();

  bool isDoubleBuffered() override;
  void onCreate(CREATESTRUCTW* cs) override;
  void onMouseMove(POINT pt, DWORD keys) override;
  void onLButtonDown(POINT pt, DWORD keys) override;
  void onRButtonDown(POINT pt, DWORD keys) override;
  void onLButtonUp(POINT pt, DWORD keys) override;
  void onCommand(int id) override;
  bool drawsFocusFrame() override;
  bool preFilter(UINT& msg, WPARAM& wParam, LPARAM& lParam) override;

  // The point under a client position, or -1.
  virtual int32_t hitTest(POINT pt) = 0;
  virtual int32_t pointCount() = 0;
  // The client position of point i.
  virtual POINT pointToScreen(int32_t i) = 0;
  // Appends the subclass's items to the context menu.
  virtual void addMenuItems(HMENU menu);
  // The visible range of axis 0 (x) or 1 (y).
  virtual void getAxisRange(int axis, float* minimum, float* maximum);
  virtual void setAxisRange(int axis, float minimum, float maximum, bool notifyChange, bool rebuild);
  // An x range to highlight.
  virtual void setHighlightRange(float a, float b);
  virtual void fitInView();

  // The selection becomes pointCount zeros.
  void clearSelection();
  // The entry of point i; 0 for an index out of range.
  int32_t isSelected(int32_t i) const;
  // Writes the axis ranges as "%.2f" into the parent dialog's range fields.
  void updateRangeFields();

 protected:
  // Sets the repaint bit and invalidates the window.
  void redraw();
  // "software\orvantis\MP\<class name>" under HKEY_LOCAL_MACHINE.
  void registryKey(char* out, size_t size);
  // Notification 11 when the hot point changes.
  void setHot(int32_t h);

 private:
  // Sets entry i, first growing the selection to the point count when it falls short.
  void select(int32_t i, int32_t entry);
  // Ends a band (entries 2 become 1) and a drag (notification 2); the capture is left alone.
  void endBandAndDrag();
  void startZoom(LPARAM lParam);
  void stopZoom(bool releaseCapture);
  void askMarkSize();
};

}  // namespace SOLUtils
