// CDiagramControl: the curve model (values, Bezier, splines and the axis mapping), the point
// operations of the dialog manager, the context-menu commands and the .dgm load and save.
#include "CDiagramControl.h"
#include <commdlg.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include "DgmFile.h"
#include "FileUtf8.h"
#include "ShowMessageBox.h"
#include "TextConversion.h"

namespace SOLUtils {

namespace {

using Vec2 = Bezier::Vec2;

const char16_t kDgmFilter[] = u"*.dgm\0*.dgm\0";
const char16_t kDgmExtension[] = u"dgm";
const char kInvalidFile[] = "Diagram control: Invalid file";
const char kCantWrite[] = "Diagram control: Can't write to file";
const char kInvalidInput[] = "Invalid input";

// Up to this many keys are sorted by the pairwise exchange; longer runs by a stable merge sort,
// which orders distinct x values the same way without quadratic time.
constexpr int32_t kExchangeSortLimit = 1024;

// A client coordinate from a unit coordinate times the size, held in a range that converts.
int toPixel(double p) {
  if (!(p >= -1e9)) return -1000000000;
  if (p > 1e9) return 1000000000;
  return int(std::lround(p));
}

// The integer that a finite index estimate rounds down to, held in [lo, hi]; lo for NaN.
int32_t clampIndex(double v, int32_t lo, int32_t hi) {
  if (!(v > double(lo))) return lo;
  if (v > double(hi)) return hi;
  return int32_t(v);
}

// Doubling the distance avoids halving markSize as an integer: a mark size of 7 accepts a distance
// of 3, since 6 fits, and rejects 4, since 8 does not. The 64-bit arithmetic keeps the negation
// and the doubling from overflowing.
bool within(long d, uint32_t markSize) { return 2 * uint64_t(d < 0 ? -int64_t(d) : int64_t(d)) <= markSize; }

// Moves another spline's keys, count, capacity and flags into s, and s's into it.
void swapSplines(SolSpline& a, SolSpline& b) {
  std::swap(a.keys, b.keys);
  std::swap(a.count, b.count);
  std::swap(a.capacity, b.capacity);
  std::swap(a.flags, b.flags);
}

bool copySpline(SolSpline& to, const SolSpline& from) {
  to.flags = from.flags;
  if (from.count <= 0) {
    to.setCount(0);
    return true;
  }
  if (!to.setCount(from.count)) return false;
  std::memcpy(static_cast<void*>(to.keys), from.keys, size_t(from.count) * sizeof(SolSpline::Key));
  return true;
}

// NaN keys sort last.
bool keyLess(float a, float b) {
  // std::stable_sort needs a strict weak ordering, which a plain < on floats breaks once a NaN is
  // present. Two NaN keys count as equal here, and a number comes before a NaN.
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  return a < b;
}

}  // namespace

// The low 16 bits of the window style are the mode bits, so the style given at creation picks
// Bezier or spline mode and the log axes. Without a creation record they are zero. setFunctionMode
// has to follow, because it carries kFree over into the Bezier's flags.
void CDiagramControl::onNcCreate(CREATESTRUCTW* cs) {
  addWindowStyle(false, WS_BORDER);
  addWindowStyle(true, WS_EX_CLIENTEDGE);
  mode = (mode & ~kStyleBits) | (cs ? int32_t(cs->style & kStyleBits) : 0);
  setFunctionMode();
  backBuffer.flags |= BackBuffer::kMirrorY;  // y counts upward
}

void CDiagramControl::onCommand(int id) {
  MultiPoint::onCommand(id);
  switch (id) {
    case kCmdDeleteSelected:
      deleteSelected();
      break;
    case kCmdFitInView:
      fitInView();
      break;
    case kCmdClearAll:
      clearAll();
      break;
    case kCmdEditMark:
      editMark();
      break;
    case kCmdAddMark:
      addPoint(rememberedPos, false);
      break;
    case kCmdSaveToFile:
      askSaveFile();
      break;
    case kCmdLoadFromFile:
      askLoadFile();
      break;
    case kCmdSmooth:
      toggleSmooth();
      break;
    case kCmdToggleLogX:
      // The values stay as they are while the mapping changes under them. With at least one point,
      // fitInView recomputes origin and extent, now in decades or back in plain units, and
      // rebuilds the curve.
      mode ^= kLogX;
      fitInView();
      break;
    case kCmdToggleLogY:
      mode ^= kLogY;
      fitInView();
      break;
    default:
      break;
  }
}

// Returns the lowest index whose mark covers the position, so of overlapping marks the earlier
// point wins. Bezier points come in threes of handle, knot and handle: when point 3, 4 or 5 is
// hot, hotTriple is 1, and handles 3 and 5 can be hit besides the knots.
int32_t CDiagramControl::hitTest(POINT pt) {
  const bool spline = isSplineMode();
  const int32_t hotTriple = !spline && hotPoint >= 0 ? hotPoint / 3 : -1;
  const int32_t n = pointCount();
  for (int32_t i = 0; i < n; ++i) {
    if (!spline && i % 3 != 1 && i / 3 != hotTriple) continue;  // handles of the hot knot only
    Vec2 u;
    if (!curvePoint(i, u)) break;
    const POINT s = pointToScreen(i);
    if (within(long(pt.x) - long(s.x), markSize) && within(long(pt.y) - long(s.y), markSize)) return i;
  }
  return -1;
}

int32_t CDiagramControl::pointCount() { return values.count; }

POINT CDiagramControl::pointToScreen(int32_t i) {
  Vec2 u{0.0f, 0.0f};
  if (!curvePoint(i, u)) return POINT{0, 0};
  const SIZE size = clientSize();
  return POINT{toPixel(double(u.x) * size.cx), toPixel(double(u.y) * size.cy)};
}

void CDiagramControl::addMenuItems(HMENU menu) {
  if (isSplineMode() || !isKnot(hotPoint)) return;
  const bool smooth = (bezier.points.items[hotPoint].flags & 1) != 0;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | (smooth ? MF_CHECKED : 0u), kCmdSmooth, u"Smooth");
}

void CDiagramControl::getAxisRange(int axis, float* minimum, float* maximum) {
  if (axis < 0 || axis > 1) return;
  // A NaN view is replaced by 0 to 1 here, so merely asking for the range can change the control's
  // state.
  if (std::isnan(origin[axis]) || std::isnan(extent[axis])) {
    origin[axis] = 0.0f;
    extent[axis] = 1.0f;
  }
  const float a = toValue(axis, 0.0f), b = toValue(axis, 1.0f);
  if (minimum) *minimum = std::min(a, b);
  if (maximum) *maximum = std::max(a, b);
}

// Turns a value range into origin and extent, in decades on a log axis: 1 to 1000 gives origin 0
// and extent 3. A maximum below the minimum gives a negative extent, a flipped axis. With rebuild
// false the values stay and the curve is laid out anew; with rebuild true the curve keeps its unit
// positions and the values change.
void CDiagramControl::setAxisRange(int axis, float minimum, float maximum, bool notifyChange, bool rebuild) {
  if (axis < 0 || axis > 1) return;
  float o = minimum, e = maximum - minimum;
  if (isLogAxis(axis)) {
    o = std::log10(minimum);
    e = std::log10(maximum) - o;
  }
  // A zero extent would map every value onto one place and divide by zero on the way back:
  // the view stays as it is.
  if (e == 0.0f) return;
  // A log axis given a bound of zero or less ends here, as log10 yields minus infinity or NaN. The
  // fallback of 0 to 1 is in axis units, which means 1 to 10 on a log axis.
  if (!std::isfinite(o) || !std::isfinite(e)) {
    o = 0.0f;
    e = 1.0f;
  }
  origin[axis] = o;
  extent[axis] = e;
  if (notifyChange) notifier->notify(kNotifyViewChanged, int64_t(1) << axis);
  syncCurve(rebuild);
  redraw();
  updateRangeFields();
}

void CDiagramControl::setHighlightRange(float a, float b) {
  highlight[0] = a;
  highlight[1] = b;
  redraw();
}

// Finds the smallest and largest value per axis and hands them to setAxisRange with its
// notification off, so that one message for both axes follows at the end. Without points the view
// stays, but the message and the redraw still happen.
void CDiagramControl::fitInView() {
  if (values.count > 0) {
    for (int axis = 0; axis < 2; ++axis) {
      const bool log = isLogAxis(axis);
      float lo = INFINITY, hi = -INFINITY;
      for (int32_t i = 0; i < values.count; ++i) {
        float v = axis == 0 ? values.items[i].x : values.items[i].y;
        if (log && v <= 0.0f) v = kLogFloor;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      if (log) {
        // A range under one decade gives way to a factor of 9 about its geometric mean: a lone
        // value of 10 has m = 10 and a view from about 3.3 to 30.
        if (hi / lo < 10.0f) {
          const float m = std::sqrt(hi * lo);
          lo = m / 3.0f;
          hi = 3.0f * m;
        }
      } else if (!(hi - lo > std::fabs(hi) * 1e-5f)) {
        // |max|: a single negative value widens too.
        const float below = std::fabs(lo) * 0.001f + 0.1f, above = std::fabs(hi) * 0.001f + 0.1f;
        // For a lone value of 0.5 both margins are 0.1005, and the view runs from 0.3995 to
        // 0.6005. The constant 0.1 keeps the extent from being zero when the values are zero.
        lo -= below;
        hi += above;
      }
      setAxisRange(axis, lo, hi, false, false);
    }
  }
  notifier->notify(kNotifyViewChanged, 3);
  syncCurve(false);
  redraw();
  updateRangeFields();
}

void CDiagramControl::setPointCount(int32_t n) {
  if (n < 0) n = 0;
  const Vec2 zero{0.0f, 0.0f};
  values.setSize(n, &zero);
  if (isSplineMode()) {
    for (SolSpline& s : splines)
      if (s.setCount(n)) std::memset(static_cast<void*>(s.keys), 0, size_t(n) * sizeof(SolSpline::Key));
  } else {
    const Bezier::Point origin0(0.0f, 0.0f, 1);
    bezier.points.setSize(n, &origin0);
  }
  clearSelection();
  if (hotPoint >= n) setHot(-1);
}

// With rebuild in spline mode syncCurve may sort the keys, and index i can then name another
// point. To set several points by index, pass rebuild false and call refresh(false) once at the
// end.
void CDiagramControl::setPointValue(int32_t i, float x, float y, bool rebuild) {
  if (i < 0 || i >= values.count) return;
  values.items[i] = Vec2{x, y};
  if (rebuild) syncCurve(false);
}

void CDiagramControl::refresh(bool toValues) {
  syncCurve(toValues);
  redraw();
  updateRangeFields();
}

// A free curve appends the point at its end and ignores takeCurveY; a spline ordered by x takes it
// between its neighbours; a Bezier that is a function of x leaves the insertion to insertKnot, and
// the values are then copied back from the curve. The new point ends up hot and selected.
void CDiagramControl::addPoint(POINT pt, bool takeCurveY) {
  const SIZE size = clientSize();
  Vec2 u{float(pt.x) / float(size.cx), float(pt.y) / float(size.cy)};
  const Vec2 at{toValue(0, u.x), toValue(1, u.y)};
  int32_t index = -1;
  if (mode & kFree) {
    if (isSplineMode()) {
      if (!values.appendItem(at)) return;
      index = values.count - 1;
    } else {
      // A whole triple keeps the Bezier's points in threes: handles a quarter of the way back
      // to the last knot and as far beyond.
      Vec2 g{0.0f, 0.0f};
      // The handles are measured on the curve but appended to the values, so both must hold the
      // same number of points. A last knot at x 0.2 and a new one at 0.6 give g.x = 0.1 and
      // handles at 0.5 and 0.7. When the test fails g stays zero and both handles lie on the knot.
      if (bezier.isValid() && values.count == bezier.points.count) {
        const Bezier::Point& last = bezier.points.items[bezier.points.count - 2];
        g = Vec2{(u.x - last.x) / 4.0f, (u.y - last.y) / 4.0f};
      }
      const Vec2 in{toValue(0, u.x - g.x), toValue(1, u.y - g.y)};
      const Vec2 out{toValue(0, u.x + g.x), toValue(1, u.y + g.y)};
      if (!values.appendItem(in) || !values.appendItem(at) || !values.appendItem(out)) return;
      index = values.count - 2;
    }
    syncCurve(false);
  } else if (isSplineMode()) {
    const int32_t n = values.count;
    // g is the key parameter at this x, where key k lies at parameter k: 2.4 is between keys 2 and
    // 3, so the new key goes in at 3. The clamp covers positions before the first key and after
    // the last.
    const float g = splines[0].inverse(u.x);
    index = clampIndex(std::floor(double(g)) + 1.0, 0, n);
    Vec2 v = at;
    if (takeCurveY) v.y = toValue(1, splines[1].evaluate(g));
    if (!values.appendItem(v)) return;
    for (int32_t i = values.count - 1; i > index; --i) values.items[i] = values.items[i - 1];
    values.items[index] = v;
    syncCurve(false);
  } else {
    index = bezier.insertKnot(u, takeCurveY);
    if (index <= 0) return;
    syncCurve(true);
  }
  redraw();
  updateRangeFields();
  notifier->notify(kNotifyPointAdded, index);
  setHot(index);
  clearSelection();
  if (index < selection.count) selection.items[index] = kSelected;
}

// A spline needs more than one key before a deletion runs. A Bezier needs two whole triples or
// more and a knot as the hot point, even when other knots are the selected ones.
void CDiagramControl::deleteSelected() {
  const bool spline = isSplineMode();
  const int32_t n = values.count;
  bool any = false;
  for (int32_t i = 0; i < n && !any; ++i) any = isSelected(i) != kUnselected;
  if (hotPoint < 0 && !any) return;
  if (spline ? n <= 1 : (n < 6 || n % 3 != 0 || !isKnot(hotPoint))) return;

  // The points that can go: every point, or in Bezier mode every knot with its handles. When
  // all of them are selected the lowest stays, so that the curve keeps one.
  const int32_t first = spline ? 0 : 1, step = spline ? 1 : 3;
  int32_t keep = first;
  for (int32_t i = first; i < n; i += step)
    if (!isSelected(i)) keep = -1;

  notifier->notify(kNotifyDeleteBegin, 0);
  // Going down from the highest index leaves the lower indices valid, and with them the selection
  // entries still to be read. With six Bezier points i takes 4 and then 1, standing for points 3
  // to 5 and 0 to 2.
  for (int32_t i = n - 1 - (spline ? 0 : 1); i >= first; i -= step) {
    if (i == keep || !isSelected(i)) continue;
    const int32_t from = spline ? i : i - 1;
    values.remove(from, step, true);
    if (!spline) bezier.points.remove(from, step, true);  // the smooth bits stay with their knots
    notifier->notify(kNotifyPointDeleted, i);
  }
  clearSelection();
  notifier->notify(kNotifyDeleteEnd, 0);
  setHot(-1);
  syncCurve(false);
  redraw();
  updateRangeFields();
}

// Both directions go through the present origin and extent. After a change of view, false keeps
// the values and lays the curve out anew, while true keeps the curve's unit positions and
// recomputes the values. With false, spline keys are also sorted by x unless kFree is set; the
// sort carries values, selection and hot point along, so a point index held across the call may be
// stale.
void CDiagramControl::syncCurve(bool toValues) {
  const bool spline = isSplineMode();
  if (toValues) {
    const int32_t n = spline ? std::min(splines[0].count, splines[1].count) : bezier.points.count;
    if (!values.setSize(n)) return;
    for (int32_t i = 0; i < n; ++i) {
      Vec2 u{0.0f, 0.0f};
      curvePoint(i, u);
      values.items[i] = Vec2{toValue(0, u.x), toValue(1, u.y)};
    }
    return;
  }
  const int32_t n = values.count;
  if (!spline) {
    const Bezier::Point smooth(0.0f, 0.0f, 1);
    if (!bezier.points.setSize(n, &smooth)) return;
    for (int32_t i = 0; i < n; ++i) {
      bezier.points.items[i].x = toUnit(0, values.items[i].x);
      bezier.points.items[i].y = toUnit(1, values.items[i].y);
    }
    return;
  }

  setSplineFlags();
  for (SolSpline& s : splines) {
    s.setCount(n);
    if (n > 0 && !s.keys) return;
  }
  for (int32_t i = 0; i < n; ++i) {
    splines[0].keys[i] = SolSpline::Key{0.0f, 0.0f, 0.0f, toUnit(0, values.items[i].x)};
    splines[1].keys[i] = SolSpline::Key{0.0f, 0.0f, 0.0f, toUnit(1, values.items[i].y)};
  }
  SolArray<int32_t> from;  // from[i]: the index that the point now at i had
  // A free spline keeps its points in the order they were added, so that it can turn back in x;
  // sorting would change its shape.
  const bool sort = !(mode & kFree) && n > 1 && from.setSize(n, nullptr, true);
  if (sort) {
    for (int32_t i = 0; i < n; ++i) from.items[i] = i;
    SolSpline::Key* kx = splines[0].keys;
    SolSpline::Key* ky = splines[1].keys;
    int32_t hot = hotPoint;
    if (n <= kExchangeSortLimit) {
      // x values 3, 1, 2 become 1, 2, 3, and from ends as 1, 2, 0. Both keys, the value, the
      // selection entry and the hot index move in the same exchange, so that they go on describing
      // one point. A NaN key fails the comparison and causes no exchange.
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = i + 1; j < n; ++j) {
          if (!(kx[i].d > kx[j].d)) continue;
          std::swap(kx[i], kx[j]);
          std::swap(ky[i], ky[j]);
          std::swap(values.items[i], values.items[j]);
          std::swap(from.items[i], from.items[j]);
          if (i < selection.count && j < selection.count) std::swap(selection.items[i], selection.items[j]);
          if (hot == i)
            hot = j;
          else if (hot == j)
            hot = i;
        }
      }
    } else {
      // The comparison reads the keys through the index list, so the keys must stay put until the
      // list is sorted. They are then rearranged from copies, since writing in place would
      // overwrite keys still to be read.
      std::stable_sort(from.items, from.items + n, [&](int32_t a, int32_t b) { return keyLess(kx[a].d, kx[b].d); });
      SolArray<SolSpline::Key> oldX, oldY;
      SolArray<Vec2> oldValues;
      SolArray<int32_t> oldSelection;
      oldSelection = selection;
      if (oldX.setSize(n) && oldY.setSize(n) && oldValues.setSize(n)) {
        std::memcpy(static_cast<void*>(oldX.items), kx, size_t(n) * sizeof *kx);
        std::memcpy(static_cast<void*>(oldY.items), ky, size_t(n) * sizeof *ky);
        std::memcpy(static_cast<void*>(oldValues.items), values.items, size_t(n) * sizeof(Vec2));
        for (int32_t i = 0; i < n; ++i) {
          const int32_t k = from.items[i];
          kx[i] = oldX.items[k];
          ky[i] = oldY.items[k];
          values.items[i] = oldValues.items[k];
          if (i < selection.count && k < oldSelection.count) selection.items[i] = oldSelection.items[k];
          if (k == hotPoint) hot = i;
        }
      } else {
        for (int32_t i = 0; i < n; ++i) from.items[i] = i;  // no room to sort: left as it is
      }
    }
    if (hot != hotPoint) setHot(hot);
  }
  // Solving waits for the final key order, and the move messages wait for the solved curve. They
  // carry the new indices; in the 3, 1, 2 example three are sent.
  for (SolSpline& s : splines) s.solveCoefficients();
  if (sort)
    for (int32_t i = 0; i < n; ++i)
      if (from.items[i] != i) notifier->notify(kNotifyPointMoved, i);
}

bool CDiagramControl::readCurve(FILE* f) {
  DgmFile file;
  if (!file.read(f)) {
    showMessageBox(kInvalidFile, kMessageError);
    return false;
  }
  commit(file);
  return true;
}

bool CDiagramControl::writeCurve(FILE* f) {
  DgmFile file;
  const bool spline = isSplineMode();
  const int32_t n = spline ? std::min(splines[0].count, splines[1].count) : bezier.points.count;
  if (!file.points.setSize(n)) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (spline) {
      // Spline mode keeps no Bezier in step: the records hold the keys' positions.
      file.points.items[i] = Bezier::Point(splines[0].keys[i].d, splines[1].keys[i].d, 1);
    } else {
      file.points.items[i] = bezier.points.items[i];
    }
  }
  for (int a = 0; a < 2; ++a) {
    file.extent[a] = extent[a];
    file.origin[a] = origin[a];
  }
  file.mode = uint16_t(mode & kStyleBits);
  std::memcpy(file.extras, extras, sizeof extras);
  file.hasSplines = spline;
  if (spline && (!copySpline(file.splines[0], splines[0]) || !copySpline(file.splines[1], splines[1])))
    return false;
  return file.write(f);
}

bool CDiagramControl::loadFromFile(const char16_t* path) {
  // A UTF-16 unit takes at most three bytes in UTF-8, so 255 units need 765 bytes and a
  // terminator. A null path or a failed conversion ends in the same message as a file that does
  // not open.
  char name[3 * kPathChars + 1];
  FILE* f = nullptr;
  if (path && utf16ToUtf8(path, name, int(sizeof name)) >= 0) f = fopenUtf8(name, "rb");
  if (!f) {
    showMessageBox(kInvalidFile, kMessageError);
    return false;
  }
  const bool ok = readCurve(f);
  std::fclose(f);
  return ok;
}

bool CDiagramControl::saveToFile(const char16_t* path) {
  char name[3 * kPathChars + 1];
  FILE* f = nullptr;
  if (path && utf16ToUtf8(path, name, int(sizeof name)) >= 0) f = fopenUtf8(name, "wb");
  bool ok = f != nullptr;
  if (f) {
    ok = writeCurve(f);
    // Buffered data may be written no earlier than fclose, so its failure makes the save fail even
    // after writeCurve succeeded.
    if (std::fclose(f) != 0) ok = false;
  }
  if (!ok) showMessageBox(kCantWrite, kMessageError);
  return ok;
}

// On a log axis origin and extent are exponents: with origin 0 and extent 3, u = 0.5 gives 10 to
// the 1.5, about 31.6. The cap turns an overflowing power into 1e10 instead of infinity.
float CDiagramControl::toValue(int axis, float u) const {
  const float v = origin[axis] + u * extent[axis];
  return isLogAxis(axis) ? std::min(std::pow(10.0f, v), kLogCap) : v;
}

// The inverse of toValue: 31.6 in the same view gives 1.5 / 3 = 0.5. The way there and back does
// not restore a value that toValue caps, nor one of zero or less on a log axis.
float CDiagramControl::toUnit(int axis, float v) const {
  if (isLogAxis(axis)) v = std::log10(v <= 0.0f ? kLogFloor : v);
  return (v - origin[axis]) / extent[axis];
}

SIZE CDiagramControl::clientSize() {
  RECT r{0, 0, 0, 0};
  GetClientRect(hwnd, &r);
  return SIZE{std::max<LONG>(1, r.right - r.left), std::max<LONG>(1, r.bottom - r.top)};
}

bool CDiagramControl::curvePoint(int32_t i, Vec2& u) const {
  if (i < 0) return false;
  if (isSplineMode()) {
    if (i >= splines[0].count || i >= splines[1].count) return false;
    u = Vec2{splines[0].keys[i].d, splines[1].keys[i].d};
    return true;
  }
  if (i >= bezier.points.count) return false;
  u = Vec2{bezier.points.items[i].x, bezier.points.items[i].y};
  return true;
}

// The x spline is monotone whatever the mode bits say, so that inverse can find the parameter for
// an x, as addPoint needs. The flags are replaced, not merged with the old ones.
void CDiagramControl::setSplineFlags() {
  const int32_t clamp = (mode & kSplineClamp) ? SolSpline::kClamp : 0;
  splines[0].flags = SolSpline::kMonotone | ((mode & kInverseClamp) ? SolSpline::kClampInverse : 0) | clamp;
  splines[1].flags = ((mode & kSplineClamp) ? SolSpline::kMonotone : 0) | clamp;
}

void CDiagramControl::setFunctionMode() {
  if (mode & kFree)
    bezier.flags &= ~Bezier::kFunction;
  else
    bezier.flags |= Bezier::kFunction;
}

// Starts over with a flat curve at y = 0.5: two keys at x 1 and 2, or one knot at x 2 with handles
// at 1 and 3. The view is then fitted to it. If the values cannot be resized, nothing changes.
void CDiagramControl::clearAll() {
  const bool spline = isSplineMode();
  if (!values.setSize(spline ? 2 : 3)) return;
  values.items[0] = Vec2{1.0f, 0.5f};
  values.items[1] = Vec2{2.0f, 0.5f};
  if (!spline) {
    values.items[2] = Vec2{3.0f, 0.5f};
    bezier.points.setSize(0);  // the new knot is smooth
  }
  setHot(-1);
  syncCurve(false);
  clearSelection();
  fitInView();
  redraw();
  notifier->notify(kNotifyCurveReplaced, 0);
  notifier->notify(kNotifyViewChanged, 0);
}

// The edited text must still have the form x=... y=... with two finite numbers. A Bezier point
// goes through movePoint in unit coordinates, and the values are read back from the curve. In
// spline mode the sort may renumber the point; hotPoint follows it, so the message carries the new
// index.
void CDiagramControl::editMark() {
  if (hotPoint < 0 || hotPoint >= values.count) return;
  char text[3 * kCoordinateChars + 1];
  std::snprintf(text, sizeof text, "x=%f y=%f", double(values.items[hotPoint].x), double(values.items[hotPoint].y));
  char16_t buffer[kCoordinateChars];
  utf8ToUtf16(text, buffer, kCoordinateChars);
  buffer[kCoordinateChars - 1] = 0;
  if (!CIWnd::Input(u"Coordinates", buffer, kCoordinateChars, hwnd)) return;
  buffer[kCoordinateChars - 1] = 0;
  utf16ToUtf8(buffer, text, int(sizeof text));
  float x = 0.0f, y = 0.0f;
  if (std::sscanf(text, "x=%f y=%f", &x, &y) != 2 || !std::isfinite(x) || !std::isfinite(y)) {
    showMessageBox(kInvalidInput, kMessageError);
    return;
  }
  if (hotPoint < 0 || hotPoint >= values.count) return;  // the curve changed while the window was open
  if (isSplineMode()) {
    values.items[hotPoint] = Vec2{x, y};
    syncCurve(false);
  } else {
    bezier.movePoint(hotPoint, Vec2{toUnit(0, x), toUnit(1, y)});
    syncCurve(true);
  }
  redraw();
  updateRangeFields();
  notifier->notify(kNotifyPointEdited, hotPoint);
}

// Turning smooth off changes the bit and leaves the handles where they are. Turning it on moves
// the in-handle to its own position, which is enough to make movePoint align the other one.
void CDiagramControl::toggleSmooth() {
  if (isSplineMode() || !isKnot(hotPoint)) return;
  Bezier::Point& knot = bezier.points.items[hotPoint];
  knot.flags ^= 1u;
  if (knot.flags & 1u) {
    const Bezier::Point in = bezier.points.items[hotPoint - 1];
    bezier.movePoint(hotPoint - 1, Vec2{in.x, in.y});  // mirrors the out-handle
  }
  syncCurve(true);
  redraw();
  notifier->notify(kNotifyPointEdited, hotPoint);
}

void CDiagramControl::askSaveFile() {
  char16_t path[kPathChars] = {0};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd;
  ofn.lpstrFilter = kDgmFilter;
  ofn.lpstrFile = path;
  ofn.nMaxFile = kPathChars;
  ofn.lpstrDefExt = kDgmExtension;
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
  if (GetSaveFileNameW(&ofn)) saveToFile(path);
}

void CDiagramControl::askLoadFile() {
  char16_t path[kPathChars] = {0};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetAncestor(hwnd, GA_ROOT);
  ofn.lpstrFilter = kDgmFilter;
  ofn.lpstrFile = path;
  ofn.nMaxFile = kPathChars;
  ofn.lpstrDefExt = kDgmExtension;
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  if (GetOpenFileNameW(&ofn)) loadFromFile(path);
}

// knotsToKeys has to look at the mode before the file's mode replaces it. The values are computed
// by syncCurve(true) once the curve and the view are in place. The interaction bits above the low
// 16 survive the load.
void CDiagramControl::commit(DgmFile& file) {
  // A Bezier file keeps a spline-mode control in spline mode: one key per knot.
  const bool knotsToKeys = isSplineMode() && !file.hasSplines && !(file.mode & DgmFile::kSplineMode);
  mode = (mode & ~kStyleBits) | int32_t(file.mode);
  bezier.points = file.points;
  for (int a = 0; a < 2; ++a) {
    extent[a] = file.extent[a];
    origin[a] = file.origin[a];
  }
  std::memcpy(extras, file.extras, sizeof extras);
  if (file.hasSplines) {
    mode |= kSplineMode | kUnitY;
    // Swapping hands the file's keys over without copying them and leaves the old keys with the
    // DgmFile, so that a key buffer still has one owner.
    swapSplines(splines[0], file.splines[0]);
    swapSplines(splines[1], file.splines[1]);
  } else if (knotsToKeys) {
    mode |= kSplineMode;
    setSplineFlags();
    // The middle point of a triple is its knot: nine points give keys 0, 1 and 2 from points 1, 4
    // and 7. The handles have no counterpart in the splines.
    const int32_t keys = file.points.count / 3;
    for (int s = 0; s < 2; ++s) {
      if (!splines[s].setCount(keys)) continue;
      for (int32_t j = 0; j < keys; ++j) {
        const Bezier::Point& knot = file.points.items[3 * j + 1];
        splines[s].keys[j] = SolSpline::Key{0.0f, 0.0f, 0.0f, s == 0 ? knot.x : knot.y};
      }
      splines[s].solveCoefficients();
    }
  }
  setFunctionMode();
  setHot(-1);
  syncCurve(true);
  redraw();
  updateRangeFields();
  notifier->notify(kNotifyCurveReplaced, 1);
  notifier->notify(kNotifyViewChanged, 0);
  clearSelection();
}

}  // namespace SOLUtils
