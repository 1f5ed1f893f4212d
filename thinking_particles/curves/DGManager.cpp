// DGManager: finding the diagram controls of a dialog, loading them from their table
// parameters, and the parameter edits and undo steps their notifications make.
#include "DGManager.h"
#include <max/hold.h>
#include <max/iparamb2.h>
#include "CDiagramControl.h"
#include "MultiPoint.h"

namespace SOLUtils {
namespace {

const MCHAR* const kNameNone = u"";
const MCHAR* const kNameDrag = u"Diagram: drag";
const MCHAR* const kNameAdd = u"Diagram: add point";
const MCHAR* const kNameDelete = u"Diagram: Delete";
const MCHAR* const kNameNumeric = u"Diagram: numeric edit";
const MCHAR* const kNameLoad = u"Load points";
const MCHAR* const kNameClear = u"Clear points";
const MCHAR* const kNameTransform = u"Transform points";

// Shared by all managers, and read only when a drag's hold is accepted. The notifications that
// open their own hold pass a name directly and leave this one alone.
const MCHAR* g_undoName = kNameNone;

// Runs once per descendant window. Windows that are no CIWnd are skipped, and TRUE keeps the
// enumeration going. The zeroed entry starts with an empty linked list, and both parameters at -1
// mean unbound until bindControls names them.
BOOL CALLBACK addChild(HWND hwnd, LPARAM lParam) {
  auto* controls = reinterpret_cast<Tab<DGManager::CONTROL>*>(lParam);
  CIWnd* w = CIWnd::fromHandle(hwnd);
  if (!w) return TRUE;
  DGManager::CONTROL c{};
  c.window = w;
  c.id = GetDlgCtrlID(hwnd);
  c.hwnd = hwnd;
  c.param = -1;
  c.pointParam = -1;
  controls->Append(1, &c);
  return TRUE;
}

// Null for a control of another kind, so callers test the result before they use it.
CDiagramControl* diagramOf(const DGManager::CONTROL& c) { return dynamic_cast<CDiagramControl*>(c.window); }

bool isPoint3Table(IParamBlock2* block, int32_t param) {
  return block->GetParameterType(ParamID(param)) == TYPE_POINT3_TAB;
}

}  // namespace

const MCHAR* DGManager::currentUndoName() { return g_undoName; }

int DGManager::findControl(int32_t id) {
  for (int i = 0; i < controls.Count(); ++i)
    if (controls[i].id == id) return i;
  return -1;
}

MultiPoint* DGManager::getControl(int32_t id) {
  const int i = findControl(id);
  return i < 0 ? nullptr : dynamic_cast<MultiPoint*>(controls[i].window);
}

// An id that the dialog lacks is ignored, so one binding routine can name controls that are not
// present. The linked list is left as it was.
void DGManager::setControlParam(int32_t id, int32_t param, int32_t pointParam, int32_t separate) {
  const int i = findControl(id);
  if (i < 0) return;
  controls[i].param = param;
  controls[i].pointParam = pointParam;
  controls[i].separate = separate;
}

// In Bezier mode the index is rounded down to its triple, since moving one point can shift its
// neighbours: index 7 gives 7 / 3 * 3 = 6 and stores 6 to 8. Indexes outside the control's values
// are skipped. No hold is opened here; the caller provides it.
void DGManager::storePoint(int32_t index, IParamMap2* map, CONTROL& c, int32_t param, TimeValue t) {
  CDiagramControl* d = diagramOf(c);
  IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
  if (!d || !block || param < 0) return;
  int first = index, last = index;
  if (!d->isSplineMode()) {
    first = index / 3 * 3;
    last = first + 2;
  }
  const bool point3 = isPoint3Table(block, param);
  for (int j = first; j <= last; ++j) {
    if (j < 0 || j >= int(d->values.count)) continue;
    const Bezier::Vec2 v = d->values.items[j];
    if (point3) {
      block->SetValue(ParamID(param), t, Point3(v.x, v.y, 0.0f), j);
    } else {
      block->SetValue(ParamID(param), t, v.x, j);
      block->SetValue(ParamID(param + 1), t, v.y, j);
    }
  }
}

// Copies the control's values to the block, the opposite direction to Update. It opens no hold, so
// a caller can put several curves into one undo step.
void DGManager::storeCurve(IParamMap2* map, CONTROL& c, bool resize) {
  CDiagramControl* d = diagramOf(c);
  IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
  if (!d || !block || c.param < 0) return;
  const int n = int(d->values.count);
  const ParamID id = ParamID(c.param);
  // Going through a count of 0 drops the old rows, so none of their contents survive into the new
  // curve. Separate tables must keep equal lengths because row j of each describes the same point.
  if (resize) {
    const int tables = c.separate ? 3 : 1;
    for (int k = 0; k < tables; ++k) {
      block->SetCount(ParamID(id + k), 0);
      block->SetCount(ParamID(id + k), n);
    }
    if (c.separate)
      for (int j = 0; j < n; ++j) block->SetValue(ParamID(id + 2), 0, 3, j);
  }
  const bool point3 = isPoint3Table(block, id);
  for (int j = 0; j < n; ++j) {
    const Bezier::Vec2 v = d->values.items[j];
    if (point3) {
      block->SetValue(id, 0, Point3(v.x, v.y, 0.0f), j);
    } else {
      block->SetValue(id, 0, v.x, j);
      block->SetValue(ParamID(id + 1), 0, v.y, j);
    }
  }
}

// Keeps the numeric fields in step with the hot point. With no hot point, or an index past the
// values, x and y stay 0.
void DGManager::writeHotPoint(IParamMap2* map, CONTROL& c, TimeValue t) {
  CDiagramControl* d = diagramOf(c);
  IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
  if (!d || !block || c.pointParam < 0) return;
  float x = 0.0f, y = 0.0f;
  const int32_t h = d->hotPoint;
  if (h >= 0 && h < int32_t(d->values.count)) {
    x = d->values.items[h].x;
    y = d->values.items[h].y;
  }
  // The flag is up only around these two writes, which marks them as the manager's own and not a
  // user's edit.
  flags |= kWriting;
  block->SetValue(ParamID(c.pointParam), t, x);
  block->SetValue(ParamID(c.pointParam + 1), t, y);
  flags &= ~kWriting;
}

// Does no harm when no drag is open: the cursor is released anyway and the hold is left alone.
// dragHold is cleared before Accept, so a nested call could not accept the same hold twice.
void DGManager::endOpenDrag() {
  ClipCursor(nullptr);
  if (dragHold) {
    dragHold = false;
    theHold.Accept(g_undoName);
  }
}

INT_PTR DGManager::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      flags |= kFirstUpdatePending;
      // The order matters: old entries hold window pointers of an earlier dialog, and bindControls
      // can find an id only after the children have been collected.
      controls.ZeroCount();
      EnumChildWindows(hWnd, addChild, reinterpret_cast<LPARAM>(&controls));
      bindControls(map);
      break;
    case WM_PAINT:
      // A wParam of 1 asks each control to repaint its whole frame.
      for (int i = 0; i < controls.Count(); ++i) SendMessageW(controls[i].hwnd, WM_NCPAINT, 1, 0);
      break;
    case WM_NOTIFY:
      if (lParam) onNotify(t, map, *reinterpret_cast<const CIWnd::NotifyRecord*>(lParam));
      break;
    case WM_DESTROY:
      // A dialog closed in mid-drag gets no drag end, which would leave the hold open and the
      // cursor confined.
      endOpenDrag();
      break;
    default:
      break;
  }
  return 0;
}

// Bindings are renewed first, so the edit goes to the current parameters. Unknown ids, unbound
// controls and windows that are not diagrams are ignored.
void DGManager::onNotify(TimeValue t, IParamMap2* map, const CIWnd::NotifyRecord& rec) {
  bindControls(map);
  const int i = findControl(int32_t(rec.id));
  if (i < 0 || controls[i].param < 0) return;
  CONTROL& c = controls[i];
  CDiagramControl* d = diagramOf(c);
  IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
  if (!d || !block) return;
  const ParamID id = ParamID(c.param);
  const int64_t v = rec.value;
  switch (rec.code) {
    // This hold stays open across messages, so all the moves of a drag become one undo step. The
    // name is reset here; a later move or delete notification sets it, and the last one set is
    // used at the end. The cursor is confined to the control's screen rectangle meanwhile.
    case MultiPoint::kNotifyDragBegin: {
      g_undoName = kNameNone;
      theHold.Begin();
      dragHold = true;
      RECT r;
      GetWindowRect(c.hwnd, &r);
      ClipCursor(&r);
      break;
    }
    case MultiPoint::kNotifyDragEnd:
      if (dragHold) {
        dragHold = false;
        theHold.Accept(g_undoName);
      }
      ClipCursor(nullptr);
      break;
    // Only the x range is passed on; each linked control keeps its own y view. The list ends at
    // the first 0 or after kMaxLinked entries.
    case CDiagramControl::kNotifyViewChanged: {
      float lo = 0.0f, hi = 0.0f;
      d->getAxisRange(0, &lo, &hi);
      for (int k = 0; k < kMaxLinked && c.linked[k] != 0; ++k) {
        MultiPoint* other = getControl(c.linked[k]);
        if (!other) continue;
        other->setAxisRange(0, lo, hi, false, (v & 4) != 0);
        // getControl found a window for this id, so findControl cannot return -1 here.
        InvalidateRect(controls[findControl(c.linked[k])].hwnd, nullptr, FALSE);
      }
      break;
    }
    // The new curve may have another point count, hence the resize. The point fields go to 0
    // inside the same hold, so one undo restores both curve and fields.
    case CDiagramControl::kNotifyCurveReplaced:
      theHold.Begin();
      storeCurve(map, c, true);
      if (c.pointParam >= 0) {
        flags |= kWriting;
        block->SetValue(ParamID(c.pointParam), t, 0.0f);
        block->SetValue(ParamID(c.pointParam + 1), t, 0.0f);
        flags &= ~kWriting;
      }
      theHold.Accept(v == 1 ? kNameLoad : kNameClear);
      break;
    // The point count is unchanged, so values are overwritten in place. Linked curves are stored
    // in the same hold and are undone together with this one.
    case CDiagramControl::kNotifyRescaleEnd:
      theHold.Begin();
      storeCurve(map, c, false);
      for (int k = 0; k < kMaxLinked && c.linked[k] != 0; ++k) {
        const int o = findControl(c.linked[k]);
        if (o >= 0) storeCurve(map, controls[o], false);
      }
      theHold.Accept(kNameTransform);
      break;
    // Opens no hold of its own but relies on the one from the drag's begin. The fields follow only
    // if the moved point is the hot one.
    case CDiagramControl::kNotifyPointMoved:
      g_undoName = kNameDrag;
      storePoint(int32_t(v), map, c, c.param, t);
      if (v == d->hotPoint) writeHotPoint(map, c, t);
      break;
    case CDiagramControl::kNotifyPointAdded: {
      theHold.Begin();
      if (d->isSplineMode()) {
        const int at = int(v);
        const Bezier::Vec2 p = at >= 0 && at < int(d->values.count) ? d->values.items[at] : Bezier::Vec2{0, 0};
        if (isPoint3Table(block, id)) {
          const Point3 q(p.x, p.y, 0.0f);
          block->Insert(id, at, 1, &q);
        } else {
          block->Insert(id, at, 1, &p.x);
        }
        // Each table gets a row at the same index, so they stay aligned. The third receives the
        // same 3 that storeCurve writes.
        if (c.separate) {
          const int three = 3;
          block->Insert(ParamID(id + 1), at, 1, &p.y);
          block->Insert(ParamID(id + 2), at, 1, &three);
        }
      } else {
        const int at = int(v) / 3 * 3;
        Point3 q[3];
        for (int k = 0; k < 3; ++k)
          if (at + k < int(d->values.count)) q[k] = Point3(d->values.items[at + k].x, d->values.items[at + k].y, 0.0f);
        // The table grows by a triple, the insert adds another, and the surplus at the end is
        // removed. With n = 6 and at = 3 the count goes 6, 9, 12 and back to 9, and the old rows 3
        // to 5 end up at 6 to 8.
        const int n = block->Count(id);
        block->SetCount(id, n + 3);
        block->Insert(id, at, 3, q);
        block->Delete(id, n + 3, 3);
      }
      theHold.Accept(kNameAdd);
      break;
    }
    // A Bezier knot goes with both its handles: value 7 removes rows 6 to 8. A spline loses just
    // the one row.
    case CDiagramControl::kNotifyPointDeleted: {
      const bool spline = d->isSplineMode();
      const int at = spline ? int(v) : int(v) / 3 * 3;
      const int n = spline ? 1 : 3;
      block->Delete(id, at, n);
      if (c.separate) {
        block->Delete(ParamID(id + 1), at, n);
        block->Delete(ParamID(id + 2), at, n);
      }
      g_undoName = kNameDelete;
      break;
    }
    case CDiagramControl::kNotifyPointEdited:
      theHold.Begin();
      storePoint(int32_t(v), map, c, c.param, t);
      writeHotPoint(map, c, t);
      theHold.Accept(kNameNumeric);
      break;
    case MultiPoint::kNotifyHotChanged:
      writeHotPoint(map, c, t);
      break;
    default:
      break;
  }
}

// Loads the block's values at time t into the controls, so the block overrides whatever a control
// held.
int DGManager::Update(TimeValue t, Interval&, IParamMap2* map) {
  bindControls(map);
  IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
  const bool first = (flags & kFirstUpdatePending) != 0;
  for (int i = 0; i < controls.Count(); ++i) {
    CONTROL& c = controls[i];
    CDiagramControl* d = diagramOf(c);
    if (!d) continue;
    const bool bound = c.param >= 0 && block;
    EnableWindow(c.hwnd, bound ? TRUE : FALSE);
    // The point fields are usable only while a bound control has a hot point to edit.
    if (c.pointParam >= 0 && map) {
      const BOOL on = bound && d->hotPoint >= 0 ? TRUE : FALSE;
      map->Enable(ParamID(c.pointParam), on);
      map->Enable(ParamID(c.pointParam + 1), on);
    }
    if (!bound) {
      InvalidateRect(c.hwnd, nullptr, FALSE);
      continue;
    }
    // A plain non-empty range to start from; fitInView replaces it below, once the points are
    // loaded.
    if (first) {
      d->setAxisRange(0, 1.0f, 2.0f, false, false);
      d->setAxisRange(1, 1.0f, 2.0f, false, false);
    }
    const ParamID id = ParamID(c.param);
    const int n = block->Count(id);
    if (n != int(d->values.count)) d->setPointCount(n);
    const bool point3 = isPoint3Table(block, id);
    for (int j = 0; j < n; ++j) {
      if (point3) {
        const Point3 p = block->GetPoint3(id, t, j);
        d->setPointValue(j, p.x, p.y, false);
      } else {
        d->setPointValue(j, block->GetFloat(id, t, j), block->GetFloat(ParamID(id + 1), t, j), false);
      }
    }
    // One refresh after the whole loop, when all points are in place.
    d->refresh(false);
    // Done only on the first update, so later updates keep the user's zoom.
    if (first) {
      d->fitInView();
      if (!d->isSplineMode()) d->bezier.updateSmoothFlags();
    }
  }
  flags &= ~kFirstUpdatePending;
  return controls.Count();
}

}  // namespace SOLUtils
