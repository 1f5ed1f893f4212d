// CDiagramControl: the curve editor window of the operator dialogs. It shows a Bezier curve, or
// in spline mode two splines giving x and y over the key parameter, over a view with linear or
// logarithmic axes; it adds, deletes, smooths and numerically edits points, saves and loads
// .dgm files, and reports every change to its dialog as WM_NOTIFY.
// Thread contract: made and used on the host's UI thread only, as every CIWnd.
#pragma once
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include "Bezier.h"
#include "MultiPoint.h"
#include "SolArray.h"
#include "SolSpline.h"

namespace SOLUtils {

class DgmFile;

class CDiagramControl : public MultiPoint {
 public:
  // Mode bits: the low 16 from the window style, the high ones interaction state.
  enum : int32_t {
    kFree = 0x2,           // the Bezier is no function of x; splines drawn parametrically, unsorted
    kSplineClamp = 0x4,    // spline mode: keys clamped, y spline monotone
    kLogX = 0x8,
    kLogY = 0x10,
    kInverseClamp = 0x20,  // spline mode: x spline inverse clamped
    kUnitY = 0x100,        // y kept within -0.1 to 1.1
    kSplineMode = 0x200,
    kStyleBits = 0xFFFF,
    kPanning = 0x10000,
    kScaleX = 0x20000,
    kScaleY = 0x40000,
    kPanWithCurve = 0x80000,
  };
  // Notification codes besides MultiPoint's.
  enum : int32_t {
    kNotifyDeleteBegin = 1,   // value 0
    kNotifyDeleteEnd = 2,     // value 0
    kNotifyPointMoved = 3,    // value: the point, which moved or changed index
    kNotifyPointAdded = 4,    // value: the point
    kNotifyPointDeleted = 5,  // value: the point
    kNotifyViewChanged = 6,   // value: axis bits, 1 x, 2 y, 4 with Ctrl
    kNotifyCurveReplaced = 7,  // value: 0 cleared, 1 loaded
    kNotifyPointEdited = 8,   // value: the point
    kNotifyRescaleBegin = 9,  // value 0
    kNotifyRescaleEnd = 10,   // value 0
  };
  // Commands besides MultiPoint's menu.
  enum : int {
    kCmdSmooth = 0xF100,
    kCmdToggleLogX = 0xF101,
    kCmdToggleLogY = 0xF102,
  };

  static constexpr float kNoHighlight = FLT_MAX;
  // Values on a logarithmic axis: 10 to the power is capped, and log10 takes at least the floor.
  static constexpr float kLogCap = 1e10f;
  static constexpr float kLogFloor = 1e-10f;
  // The .dgm file dialogs' buffer, and the "Edit Mark..." text, in characters.
  static constexpr int kPathChars = 255;
  static constexpr int kCoordinateChars = 256;
  // The axis zones along every edge, in pixels.
  static constexpr int kMargin = 18;
  // A point drag starts once the mouse is more than this many pixels from the press.
  static constexpr int kDragSlop = 3;
  static constexpr float kWheelZoom = 1.125f;
  // With kUnitY the y view and dragged points stay within these values; on a logarithmic y
  // axis the view only stays below log10 of the upper bound.
  static constexpr float kUnitYLow = -0.1f;
  static constexpr float kUnitYHigh = 1.1f;
  static constexpr float kUnitYLogHigh = 0.041392684f;

  // The view per axis (0 x, 1 y): value = origin + u x extent (log10 of it on a log axis).
  float origin[2] = {0.0f, 0.0f};
  float extent[2] = {1.0f, 1.0f};
  float highlight[2] = {kNoHighlight, kNoHighlight};  // highlighted x range
  float extras[4] = {1.0f, 1.0f, 0.0625f, 0.25f};     // kept in .dgm files only
  Bezier bezier;                                      // Bezier mode, unit-square points
  SolSpline splines[2];                               // spline mode: x and y over key k at k
  SolArray<Bezier::Vec2> values;                      // the points in value space
  int32_t mode = 0;

  void onNcCreate(CREATESTRUCTW* cs) override;
  void onPaint(PAINTSTRUCT* ps) override;
  void onMouseMove(POINT pt, DWORD keys) override;
  void onLButtonDown(POINT pt, DWORD keys) override;
  void onMButtonDown(POINT pt, DWORD keys) override;
  void onLButtonUp(POINT pt, DWORD keys) override;
  void onMButtonUp(POINT pt, DWORD keys) override;
  void onLButtonDblClk(POINT pt, DWORD keys) override;
  void onMouseWheel(POINT pt, DWORD keys, int delta) override;
  void onCommand(int id) override;
  bool onSetCursor(HWND window, int hitTest, int mouseMsg) override;
  void onKeyDown(uint32_t wParam, uint32_t lParam) override;
  bool preFilter(UINT& msg, WPARAM& wParam, LPARAM& lParam) override;

  int32_t hitTest(POINT pt) override;
  int32_t pointCount() override;
  POINT pointToScreen(int32_t i) override;
  void addMenuItems(HMENU menu) override;
  void getAxisRange(int axis, float* minimum, float* maximum) override;
  void setAxisRange(int axis, float minimum, float maximum, bool notifyChange, bool rebuild) override;
  void setHighlightRange(float a, float b) override;
  void fitInView() override;

  // Resizes the values and the curve to n points; clears the selection; a hot point at or
  // past n becomes -1.
  void setPointCount(int32_t n);
  // values[i] = (x, y); with rebuild the curve follows the values.
  void setPointValue(int32_t i, float x, float y, bool rebuild);
  // syncCurve, redraw and the range fields.
  void refresh(bool toValues);
  using MultiPoint::setHot;
  // Adds a point at a client position (at the curve's own y with takeCurveY).
  void addPoint(POINT pt, bool takeCurveY);
  // Deletes the selected points; one knot (one point in spline mode) always stays.
  void deleteSelected();
  // Copies the curve into the values (toValues) or the values into the curve.
  void syncCurve(bool toValues);

  // The .dgm file: a load replaces the curve only when the whole file is sound.
  bool readCurve(FILE* f);
  bool writeCurve(FILE* f);
  // Opens and reads or writes a file, with the user's message on failure.
  bool loadFromFile(const char16_t* path);
  bool saveToFile(const char16_t* path);

  bool isSplineMode() const { return (mode & kSplineMode) != 0; }
  bool isLogAxis(int axis) const { return (mode & (axis == 0 ? kLogX : kLogY)) != 0; }
  // A unit coordinate of an axis as a value, and back.
  float toValue(int axis, float u) const;
  float toUnit(int axis, float v) const;
  // The client size, at least 1 x 1.
  SIZE clientSize();

 private:
  // Whether a client position lies in the left or right margin, or in the top or bottom one.
  bool inSideMargin(POINT pt);
  bool inEndMargin(POINT pt);
  // The steps of a mouse move while a point drag, or a scale drag or pan, runs.
  void dragPoints(POINT pt);
  void dragSplineKeys(Bezier::Vec2 target);
  void dragKnots(Bezier::Vec2 target);
  void dragView(POINT pt);
  // Ends a scale drag and a pan (notification 10 after a Ctrl pan); the capture is left alone.
  void endViewDrag();
  // The painting steps.
  void clampUnitView();
  void paintGrid(int axis);
  void paintCurve();
  void paintMarks();
  bool isKnot(int32_t i) const { return i >= 0 && i % 3 == 1 && i < bezier.points.count; }
  // The unit-square position of point i of the curve; false for an index out of range.
  bool curvePoint(int32_t i, Bezier::Vec2& u) const;
  // The spline flags that the mode bits give.
  void setSplineFlags();
  void setFunctionMode();
  void clearAll();
  void editMark();
  void toggleSmooth();
  void askSaveFile();
  void askLoadFile();
  // Puts a checked file into the control.
  void commit(DgmFile& file);

  bool dragMoved = false;  // the running point drag has left the square around the press
};

}  // namespace SOLUtils
