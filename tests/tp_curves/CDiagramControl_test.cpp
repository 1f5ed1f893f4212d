// The diagram control in a test dialog that records its notifications: the value mapping on
// linear and logarithmic axes, syncCurve and key sorting, axis ranges and fitting, adding and
// deleting points, the context-menu commands with scripted text and file dialogs, and .dgm
// files written, read back, and refused.
#include <gtest/gtest.h>
#include <windows.h>
#include <commdlg.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>
#include "CDiagramControl.h"
#include "DiagramControlFactory.h"
#include "Log.h"
#include "TempDir.h"

using SOLUtils::Bezier;
using SOLUtils::CDiagramControl;
using SOLUtils::CIWnd;
using SOLUtils::SolSpline;
using winstub::MouseButton;

namespace {

// One recorded notification. Equality covers both fields, so a test can compare a whole sequence
// and catch a missing, extra or reordered entry.
struct Note {
  int32_t code;
  int64_t value;
  bool operator==(const Note& o) const { return code == o.code && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const Note& n) { return os << "{" << n.code << ", " << n.value << "}"; }
using Notes = std::vector<Note>;

// Global because a window procedure receives no fixture pointer. It keeps growing until a test
// clears it, so tests clear it just before the action they check; otherwise notes from the setup
// would appear in the comparison.
Notes g_notes;
constexpr int kId = 1155;

// Records a WM_NOTIFY only when wParam is the id of the control under test. The code and value are
// copied out of the record that lParam points to, and every notification is answered with 0.
LRESULT CALLBACK dialogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NOTIFY) {
    auto* rec = reinterpret_cast<CIWnd::NotifyRecord*>(l);
    if (w == WPARAM(kId)) g_notes.push_back(Note{rec->code, rec->value});
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

struct V {
  float x, y;
};

// Copies the bytes instead of casting a pointer, which keeps the conversion within the aliasing
// rules and lets a test state a float by its exact bit pattern.
float bits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
// Comparing bit patterns is stricter than comparing floats: 0 and -0 differ, and a NaN equals
// itself when its bits match.
uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A little-endian .dgm file built by hand from the field table.
struct Dgm {
  std::vector<uint8_t> b;
  // Writes the low byte first whatever the host's byte order, so 0xDC00 becomes 00 DC 00 00.
  // Returning the builder lets the calls be chained in file order.
  Dgm& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Dgm& u16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  Dgm& f32(float f) { return u32(bitsOf(f)); }
  Dgm& point(float x, float y, uint32_t flags) { return f32(x).f32(y).u32(flags); }
  // A spline record: count, flags, then a, b, c, d per key (a = b = c = 0 here).
  Dgm& record(uint32_t count, uint32_t flags, const std::vector<float>& d) {
    // The count is written as given and not taken from d, so a test can declare 9 keys and supply
    // 2. The bytes added are 8 plus 16 for each element of d.
    u32(count).u32(flags);
    for (float v : d) f32(0).f32(0).f32(0).f32(v);
    return *this;
  }
};

// Header, points, view, mode and extras of a file; blocks follow.
Dgm dgmHead(const std::vector<Bezier::Point>& pts, float ex, float ey, float ox, float oy, uint16_t mode,
            std::vector<float> extra = {1.0f, 1.0f, 0.0625f, 0.25f}, uint32_t count = 0xFFFFFFFFu) {
  // The default count of 0xFFFFFFFF means "use pts.size()", so that value itself cannot be written
  // as a count; the huge-count case passes one less. With the default extras the result is 8 + 12
  // bytes per point + 16 + 2 + 16 bytes, and the caller appends any tags and blocks.
  Dgm d;
  d.u32(0xDC00).u32(count == 0xFFFFFFFFu ? uint32_t(pts.size()) : count);
  for (const auto& p : pts) d.point(p.x, p.y, p.flags);
  d.f32(ex).f32(ey).f32(ox).f32(oy).u16(mode);
  for (float e : extra) d.f32(e);
  return d;
}

// One knot at (0.5, 0.5) with bent handles, and its knot at 0.8.
std::vector<Bezier::Point> twoKnots() {
  // Points come in threes of in-handle, knot and out-handle, so the knots are index 1 at (0.2,
  // 0.3) and index 4 at (0.8, 0.8). The flags differ between points, and the 5 at index 2 shows
  // whether bits above the lowest one survive a round trip.
  return {{0.1f, 0.2f, 0}, {0.2f, 0.3f, 1}, {0.3f, 0.35f, 5}, {0.7f, 0.9f, 1}, {0.8f, 0.8f, 0}, {0.9f, 0.7f, 1}};
}

// Rewinds first, so it can be called straight after writing. The character is held in an int
// because EOF has to stay distinct from the byte 0xFF.
std::vector<uint8_t> fileBytes(FILE* f) {
  std::vector<uint8_t> out;
  std::rewind(f);
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
  return out;
}

// Existence here means that the path can be opened for reading, so a device such as /dev/full
// counts too.
bool fileExists(const std::string& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// Everything a load may replace, to show that a refused file changes nothing.
struct Snapshot {
  // All state is flattened to 32-bit words, with floats taken by their bits, so equality means
  // bit-for-bit unchanged. The selection is not included; a test that cares about it has to check
  // it separately.
  std::vector<uint32_t> words;
  explicit Snapshot(const CDiagramControl& c) {
    for (int32_t i = 0; i < c.values.count; ++i) words.insert(words.end(), {bitsOf(c.values.items[i].x), bitsOf(c.values.items[i].y)});
    // Separates two lists of variable length, so that words moving from the values to the points
    // do not go unnoticed.
    words.push_back(0xABCD);
    for (int32_t i = 0; i < c.bezier.points.count; ++i) {
      const auto& p = c.bezier.points.items[i];
      words.insert(words.end(), {bitsOf(p.x), bitsOf(p.y), p.flags});
    }
    // Only the d of each key is captured, along with the count and flags. A change to the solved
    // coefficients a, b and c alone would not show.
    for (const SolSpline& s : c.splines) {
      words.insert(words.end(), {uint32_t(s.count), uint32_t(s.flags)});
      for (int32_t i = 0; i < s.count; ++i) words.push_back(bitsOf(s.keys[i].d));
    }
    for (int a = 0; a < 2; ++a) words.insert(words.end(), {bitsOf(c.origin[a]), bitsOf(c.extent[a])});
    for (float e : c.extras) words.push_back(bitsOf(e));
    words.insert(words.end(), {uint32_t(c.mode), uint32_t(c.bezier.flags), uint32_t(c.hotPoint)});
  }
  bool operator==(const Snapshot& o) const { return words == o.words; }
};

// The exchange sort in the words of the documentation: each key compared with every later key,
// swapped when larger. Answers, per final index, the original index.
std::vector<int> exchangeOrder(std::vector<float> x) {
  // Starts as the identity and is swapped in step with x. For {0.3, 0.1, 0.2} the first pass gives
  // {0.1, 0.3, 0.2} and the second {0.1, 0.2, 0.3}, with the answer {1, 2, 0}. The method is not
  // stable: {2, 2, 1} gives {2, 1, 0}, which reverses the two equal keys.
  std::vector<int> from(x.size());
  for (size_t i = 0; i < x.size(); ++i) from[i] = int(i);
  for (size_t i = 0; i < x.size(); ++i)
    for (size_t j = i + 1; j < x.size(); ++j)
      if (x[i] > x[j]) {
        std::swap(x[i], x[j]);
        std::swap(from[i], from[j]);
      }
  return from;
}

class DiagramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The function-local static registers both window classes once per process. Later tests reuse
    // the result, since registering the same class name again would fail.
    static bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = dialogProc;
      wc.lpszClassName = u"DiagramTestDialog";
      return RegisterClassW(&wc) != 0 &&
             CIWnd::registerWindowClass(nullptr, u"DiagramControl", createDiagramControl, nullptr);
    }();
    ASSERT_TRUE(registered);
    // Input state, queued menu choices and queued file paths are global to the stub, so leftovers
    // from an earlier test have to be dropped here.
    winstub::resetInput();
    winstub::clearMenuChoices();
    winstub::clearFileDialogPaths();
    dir = soltest::makeTempDir("dgm");
    log = dir + "/dgm.log";
    setLogFilePath(log.c_str(), 1);
    dialog = CreateWindowExW(0, u"DiagramTestDialog", nullptr, WS_POPUP | WS_VISIBLE, 40, 30, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
    // Drops whatever was recorded before this test, as the vector outlives each fixture.
    g_notes.clear();
  }
  void TearDown() override {
    // The hook goes first: it holds a pointer to a TextInput that lived in the test body and is
    // gone by now, so it must not run while the windows are destroyed and the queue is drained.
    winstub::setIdleHook(nullptr);
    // Destroying the dialog also destroys a control that the test left open, because the control
    // is its child.
    if (IsWindow(dialog)) DestroyWindow(dialog);
    winstub::dispatchQueuedMessages();
    winstub::clearFileDialogPaths();
    setLogFilePath("", 0);
  }
  // A control with a 100 x 80 client (inside its border and client edge) in the dialog.
  CDiagramControl* make(DWORD style = 0) {
    // The 1-pixel border and 2-pixel client edge take 3 pixels from each side: 106 - 6 = 100 and
    // 86 - 6 = 80. Under the default view of origin 0 and extent 1, a value of 0.5 therefore lies
    // at x = 50 or y = 40.
    hwnd = CreateWindowExW(0, u"DiagramControl", nullptr, WS_CHILD | WS_VISIBLE | style, 20, 10, 106, 86, dialog,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(kId)), nullptr, nullptr);
    // Yields null when the window has no control of this class, which is why each test asserts the
    // pointer before using it. hwnd now names the new window, so a test destroys the previous
    // control before calling make again.
    auto* c = dynamic_cast<CDiagramControl*>(CIWnd::fromHandle(hwnd));
    // Notifications sent during creation are dropped, so a test starts with an empty list.
    g_notes.clear();
    return c;
  }
  // The dialog manager's way of loading a curve.
  static void setValues(CDiagramControl* c, const std::vector<V>& v) {
    // The count has to come first, because setPointValue ignores an index outside it. The values
    // are stored without updating the curve, and the single refresh(false) at the end then maps
    // them all to curve positions, sorting spline keys where the mode asks for it.
    c->setPointCount(int32_t(v.size()));
    for (size_t i = 0; i < v.size(); ++i) c->setPointValue(int32_t(i), v[i].x, v[i].y, false);
    c->refresh(false);
  }
  static std::vector<V> valuesOf(const CDiagramControl* c) {
    std::vector<V> v;
    for (int32_t i = 0; i < c->values.count; ++i) v.push_back({c->values.items[i].x, c->values.items[i].y});
    return v;
  }
  // Sets the marks directly in the control's selection array. Each index must be below the current
  // point count, as nothing checks it here.
  static void select(CDiagramControl* c, const std::vector<int>& which) {
    c->clearSelection();
    for (int i : which) c->selection.items[i] = 1;
  }
  // Goes through an anonymous temporary file, rewound so that the reader starts at byte 0. An
  // empty vector gives an empty file. A false result can also mean that no temporary file could be
  // made.
  bool load(CDiagramControl* c, const std::vector<uint8_t>& bytes) {
    FILE* f = std::tmpfile();
    if (!f) return false;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    const bool ok = c->readCurve(f);
    std::fclose(f);
    return ok;
  }
  // Returns an empty vector when the write fails, so comparing the result with expected bytes also
  // catches a refused save.
  std::vector<uint8_t> save(CDiagramControl* c) {
    FILE* f = std::tmpfile();
    if (!f) return {};
    std::vector<uint8_t> out;
    if (c->writeCurve(f)) out = fileBytes(f);
    std::fclose(f);
    return out;
  }
  // Types into the text window when it opens and presses Enter.
  struct TextInput {
    std::u16string prefilled, title;
    // Counts how often the text window was answered, so a test can tell that it opened exactly
    // once.
    int runs = 0;
    void play(const char16_t* typed) {
      std::u16string text(typed);
      // Must be installed before the command is sent, since the tests check the outcome as soon as
      // SendMessageW returns. The lambda keeps this pointer, so the TextInput has to live for as
      // long as the hook can run.
      winstub::setIdleHook([this, text] {
        HWND field = GetFocus();
        // Does nothing until the focus is on the control with id 0xFE, so idle calls made before
        // the text window is up are harmless to the script.
        if (!field || GetDlgCtrlID(field) != 0xFE) return;
        WCHAR buf[300] = {0};
        GetWindowTextW(field, buf, 300);
        // The prefilled text and the title are read before the field is overwritten and Enter is
        // sent; afterwards the original text would be lost.
        prefilled = buf;
        GetWindowTextW(GetParent(field), buf, 300);
        title = buf;
        ++runs;
        SetWindowTextW(field, text.c_str());
        winstub::keyDown(VK_RETURN);
      });
    }
  };

  std::string dir, log;
  HWND dialog = nullptr, hwnd = nullptr;
};

// The tolerance is relative, with 1e-7 added so that an expected 0 does not demand an exact match.
// For 1000 and rel 1e-5 the allowed error is about 0.01.
void expectNear(float got, double want, double rel, const char* what) {
  EXPECT_NEAR(got, want, std::fabs(want) * rel + 1e-7) << what;
}

TEST_F(DiagramTest, WindowCreationTakesTheModeFromTheStyleAndAddsTheBorders) {
  CDiagramControl* c = make(0x200 | 0x8 | 0x2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->clientSize().cx, 100);
  EXPECT_EQ(c->clientSize().cy, 80);
  EXPECT_EQ(c->backBuffer.height, 80);
  // The style bits carry over into the mode: 0x200 + 0x8 + 0x2 = 0x20A. Bit 0x2 makes the curve
  // free, so the Bezier is not a function.
  EXPECT_EQ(c->mode, 0x20A);
  EXPECT_FALSE(c->bezier.isFunction());
  EXPECT_TRUE(GetWindowLongW(hwnd, GWL_STYLE) & WS_BORDER);
  EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  DestroyWindow(hwnd);
  c = make(0);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->bezier.isFunction());
  // FLT_MAX at both ends is the state before a highlight range has been set.
  EXPECT_EQ(c->highlight[0], FLT_MAX);
  EXPECT_EQ(c->highlight[1], FLT_MAX);
  EXPECT_EQ(std::vector<float>(c->extras, c->extras + 4), (std::vector<float>{1.0f, 1.0f, 0.0625f, 0.25f}));
  c->setHighlightRange(2, 3);
  EXPECT_EQ(c->highlight[0], 2.0f);
  EXPECT_TRUE(winstub::needsPaint(hwnd));
}

TEST_F(DiagramTest, ClearAllMarksLeavesOneFlatKnotOrTwoKeys) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  setValues(c, {{5, 1}, {6, 2}, {7, 3}, {8, 4}, {9, 5}, {10, 6}});
  // Clears the smooth bit beforehand, so that the later check proves the command set it and did
  // not merely leave it alone.
  c->bezier.points.items[1].flags = 0;
  // With a hot point in place, the command has to drop it and report {11, -1} before its other
  // notifications.
  c->setHot(4);
  g_notes.clear();
  SendMessageW(hwnd, WM_COMMAND, 0xF002, 0);
  const std::vector<V> v = valuesOf(c);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].x, 1.0f);
  EXPECT_EQ(v[1].x, 2.0f);
  EXPECT_EQ(v[2].x, 3.0f);
  for (const V& p : v) EXPECT_EQ(p.y, 0.5f);
  EXPECT_EQ(c->bezier.points.count, 3);
  EXPECT_EQ(c->bezier.points.items[1].flags & 1, 1u);  // a flat knot is smooth
  EXPECT_EQ(c->hotPoint, -1);
  ASSERT_GE(g_notes.size(), 3u);
  EXPECT_EQ(g_notes.front(), (Note{11, -1}));
  // Only the first note and the last three are fixed here; the test leaves open what is sent in
  // between.
  EXPECT_EQ(Notes(g_notes.end() - 3, g_notes.end()), (Notes{{6, 3}, {7, 0}, {6, 0}}));
  // The fit shows the knot: x widened around 1 to 3, y around 0.5.
  float lo, hi;
  c->getAxisRange(0, &lo, &hi);
  EXPECT_FLOAT_EQ(lo, 1.0f);
  EXPECT_FLOAT_EQ(hi, 3.0f);
  c->getAxisRange(1, &lo, &hi);
  // A range without height is widened on both sides. The expected margins in these tests fit 0.1 +
  // |v| / 1000, which is 0.1005 for 0.5 and 0.105 for 5.
  expectNear(lo, 0.5 - 0.1005, 1e-5, "y min");
  expectNear(hi, 0.5 + 0.1005, 1e-5, "y max");

  DestroyWindow(hwnd);
  c = make(0x200);
  ASSERT_NE(c, nullptr);
  setValues(c, {{5, 1}, {6, 2}, {7, 3}});
  g_notes.clear();
  SendMessageW(hwnd, WM_COMMAND, 0xF002, 0);
  ASSERT_EQ(c->values.count, 2);
  EXPECT_EQ(c->values.items[0].x, 1.0f);
  EXPECT_EQ(c->values.items[1].x, 2.0f);
  EXPECT_EQ(c->splines[0].count, 2);
  EXPECT_EQ(Notes(g_notes.end() - 3, g_notes.end()), (Notes{{6, 3}, {7, 0}, {6, 0}}));
}

TEST_F(DiagramTest, SyncCurveMapsBothWaysOnLinearAndLogarithmicAxes) {
  struct Case {
    DWORD style;
    float o[2], e[2];
  } cases[] = {
      {0, {1.0f, -2.0f}, {4.0f, 8.0f}},
      {0x200, {1.0f, -2.0f}, {4.0f, -8.0f}},
      {0x8 | 0x10, {-1.0f, 0.5f}, {3.0f, 2.0f}},
      {0x200 | 0x2 | 0x8 | 0x10, {-1.0f, 0.5f}, {3.0f, 2.0f}},
  };
  const std::vector<V> v = {{0.5f, 3.25f}, {2.0f, 4.0f}, {3.0f, 5.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.style);
    CDiagramControl* c = make(k.style);
    ASSERT_NE(c, nullptr);
    for (int a = 0; a < 2; ++a) {
      // The view is set directly and before setValues, because the refresh in there maps the
      // values with whatever origin and extent are current.
      c->origin[a] = k.o[a];
      c->extent[a] = k.e[a];
    }
    setValues(c, v);
    const bool spline = k.style & 0x200;
    // One flag answers for both axes, since these cases set 0x8 (log x) and 0x10 (log y) together
    // or not at all.
    const bool log = k.style & 0x8;
    for (size_t i = 0; i < v.size(); ++i) {
      const float ux = spline ? c->splines[0].keys[i].d : c->bezier.points.items[i].x;
      const float uy = spline ? c->splines[1].keys[i].d : c->bezier.points.items[i].y;
      // A unit position is (v - origin) / extent, with log10 taken first on a logarithmic axis. In
      // the first case x = 2 gives (2 - 1) / 4 = 0.25, which is pixel 25, and y = 4 gives (4 + 2)
      // / 8 = 0.75, which is pixel 60.
      const double wx = ((log ? std::log10(double(v[i].x)) : v[i].x) - k.o[0]) / k.e[0];
      const double wy = ((log ? std::log10(double(v[i].y)) : v[i].y) - k.o[1]) / k.e[1];
      expectNear(ux, wx, 1e-5, "u.x");
      expectNear(uy, wy, 1e-5, "u.y");
      const POINT s = c->pointToScreen(int32_t(i));
      EXPECT_EQ(s.x, std::lround(ux * 100.0));
      EXPECT_EQ(s.y, std::lround(uy * 80.0));
    }
    // The opposite direction: the values are recomputed from the unit positions, so they must come
    // back to what was loaded, within float error.
    c->refresh(true);
    const std::vector<V> back = valuesOf(c);
    ASSERT_EQ(back.size(), v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      expectNear(back[i].x, v[i].x, 1e-5, "x");
      expectNear(back[i].y, v[i].y, 1e-5, "y");
    }
    DestroyWindow(hwnd);
  }
}

TEST_F(DiagramTest, LogarithmicAxesFloorValuesAtOrBelowZeroAndCapTheirPowers) {
  CDiagramControl* c = make(0x8 | 0x10);
  ASSERT_NE(c, nullptr);
  // Only values at or below zero are replaced by 1e-10. The small but positive 1e-12 is kept and
  // maps to -12, below the floor's -10.
  setValues(c, {{0.0f, -3.0f}, {1.0f, 0.0f}, {10.0f, 1e-12f}});
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isfinite(c->bezier.points.items[i].x));
    EXPECT_TRUE(std::isfinite(c->bezier.points.items[i].y));
  }
  EXPECT_FLOAT_EQ(c->bezier.points.items[0].x, -10.0f);  // log10(1e-10), origin 0, extent 1
  EXPECT_FLOAT_EQ(c->bezier.points.items[1].y, -10.0f);
  EXPECT_FLOAT_EQ(c->bezier.points.items[2].y, -12.0f);
  // The exponent is capped at 10, so 11 gives 1e10 and not 1e11.
  EXPECT_EQ(c->toValue(0, 11.0f), 1e10f);
  EXPECT_FLOAT_EQ(c->toValue(0, 2.0f), 100.0f);
}

TEST_F(DiagramTest, SplineKeysSortByXMovingValuesSelectionAndTheHotPoint) {
  CDiagramControl* c = make(0x200);
  ASSERT_NE(c, nullptr);
  c->setPointCount(3);
  // The values go in without a refresh, so the selection and the hot point can be set on the
  // unsorted order. The one refresh below then sorts 0.3, 0.1, 0.2 into original indices 1, 2, 0:
  // the selected key 0 ends at index 2 and the hot key 1 at index 0.
  c->setPointValue(0, 0.3f, 10, false);
  c->setPointValue(1, 0.1f, 20, false);
  c->setPointValue(2, 0.2f, 30, false);
  select(c, {0});
  c->setHot(1);
  g_notes.clear();
  c->refresh(false);
  const std::vector<V> v = valuesOf(c);
  EXPECT_EQ(v[0].y, 20);
  EXPECT_EQ(v[1].y, 30);
  EXPECT_EQ(v[2].y, 10);
  EXPECT_EQ(c->splines[1].keys[0].d, 20);
  EXPECT_EQ(c->isSelected(2), 1);
  EXPECT_EQ(c->isSelected(0), 0);
  EXPECT_EQ(c->hotPoint, 0);
  // The hot point's new index is reported before the moved keys, and each moved key is reported by
  // its final index in ascending order.
  EXPECT_EQ(g_notes, (Notes{{11, 0}, {3, 0}, {3, 1}, {3, 2}}));
  EXPECT_EQ(c->splines[0].flags, SolSpline::kMonotone);
  EXPECT_EQ(c->splines[1].flags, 0);
  // Solved: the x spline passes its keys.
  EXPECT_NEAR(c->splines[0].evaluate(1.0f), 0.2f, 1e-6);
  DestroyWindow(hwnd);

  // Free curves keep their order.
  c = make(0x200 | 0x2 | 0x4 | 0x20);
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.3f, 10}, {0.1f, 20}, {0.2f, 30}});
  EXPECT_EQ(g_notes, Notes{});
  EXPECT_EQ(c->values.items[0].x, 0.3f);
  // Here 0x2 stops the sorting and 0x4 and 0x20 show up as clamp flags. The inverse clamp is
  // expected on the x spline only, while the y spline of a free curve is monotone as well.
  EXPECT_EQ(c->splines[0].flags, SolSpline::kMonotone | SolSpline::kClampInverse | SolSpline::kClamp);
  EXPECT_EQ(c->splines[1].flags, SolSpline::kMonotone | SolSpline::kClamp);
  DestroyWindow(hwnd);

  // Ties and random orders follow the pairwise exchange; only moved indices are reported.
  c = make(0x200);
  ASSERT_NE(c, nullptr);
  // A fixed seed makes every run use the same 40 inputs, so a failure can be repeated.
  std::mt19937 rng(45);
  for (int round = 0; round < 40; ++round) {
    const int n = 2 + round % 9;
    std::vector<float> x(static_cast<size_t>(n));
    // Only five values are possible, so ties are frequent among up to 10 keys, and multiples of
    // 0.125 are exact in a float. Each y holds the original index, so the sorted y values tell
    // where every key came from.
    for (float& e : x) e = float(rng() % 5) * 0.125f;
    c->setPointCount(n);
    for (int i = 0; i < n; ++i) c->setPointValue(i, x[size_t(i)], float(i), false);
    g_notes.clear();
    c->refresh(false);
    const std::vector<int> from = exchangeOrder(x);
    Notes want;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(c->values.items[i].y, float(from[size_t(i)]));
      if (from[size_t(i)] != i) want.push_back({3, i});
    }
    EXPECT_EQ(g_notes, want);
  }
}

TEST_F(DiagramTest, ALongKeyListSortsStablyWithNaNKeysLast) {
  CDiagramControl* c = make(0x200);
  ASSERT_NE(c, nullptr);
  // Comparing every pair would take about 2 x 10^10 steps at this length. The order expected for
  // ties is also different from the short lists above: equal keys keep their original order.
  const int n = 200000;
  c->setPointCount(n);
  // Descending x in equal pairs; y is the original index.
  for (int i = 0; i < n; ++i) c->setPointValue(i, float((n - i) / 2), float(i), false);
  // Replaces one key of an equal pair by NaN. Its y stays 5, and the partner at index 6 is then
  // alone with its x.
  c->setPointValue(5, std::numeric_limits<float>::quiet_NaN(), 5.0f, false);
  c->refresh(false);
  // Stops before the pair that includes the last key. That key is the NaN one, and any comparison
  // with it would be false.
  for (int i = 0; i + 2 < n; ++i) {
    const auto &a = c->values.items[i], &b = c->values.items[i + 1];
    ASSERT_TRUE(a.x < b.x || (a.x == b.x && a.y < b.y)) << i;  // ties keep their order
  }
  EXPECT_TRUE(std::isnan(c->values.items[n - 1].x));  // NaN keys last
  // The integer division gives x = 0 only for the last index (1 / 2) and x = 1 for n - 3 and n - 2
  // (3 / 2 and 2 / 2). All x and y values here are whole numbers that a float holds exactly.
  EXPECT_EQ(c->values.items[0].y, float(n - 1));  // x 0
  EXPECT_EQ(c->values.items[1].y, float(n - 3));  // x 1, twice
  EXPECT_EQ(c->values.items[2].y, float(n - 2));
}

TEST_F(DiagramTest, AxisRangesAreOrderedAndFallBackToZeroAndOne) {
  CDiagramControl* c = make(0x10);
  ASSERT_NE(c, nullptr);
  float lo = 0, hi = 0;
  c->setAxisRange(0, 5.0f, 1.0f, false, false);
  // The range is stored as given, with extent 1 - 5 = -4, which reverses the axis. Only
  // getAxisRange puts the two ends in ascending order.
  EXPECT_EQ(c->origin[0], 5.0f);
  EXPECT_EQ(c->extent[0], -4.0f);
  c->getAxisRange(0, &lo, &hi);
  EXPECT_EQ(lo, 1.0f);
  EXPECT_EQ(hi, 5.0f);
  EXPECT_EQ(g_notes, Notes{});
  c->setAxisRange(1, 1000.0f, 10.0f, true, false);
  // On the log axis the view is kept in exponents: log10(1000) = 3 is the origin and 1 - 3 = -2
  // the extent.
  EXPECT_FLOAT_EQ(c->origin[1], 3.0f);
  EXPECT_FLOAT_EQ(c->extent[1], -2.0f);
  c->getAxisRange(1, &lo, &hi);
  EXPECT_FLOAT_EQ(lo, 10.0f);
  EXPECT_FLOAT_EQ(hi, 1000.0f);
  // The first flag asks for a notification. Its value has one bit per axis: 1 for x, 2 for y, and
  // 3 when a fit changes both.
  EXPECT_EQ(g_notes, (Notes{{6, 2}}));
  c->setAxisRange(0, 1.0f, 2.0f, true, false);
  EXPECT_EQ(g_notes.back(), (Note{6, 1}));

  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Bad {
    int axis;
    float lo, hi;
  } bad[] = {{0, nan, 1}, {0, 0, inf}, {0, -inf, 0}, {1, 0, 10}, {1, -1, 10}, {1, 1, nan}, {0, -3e38f, 3e38f}};
  for (const Bad& b : bad) {
    // Starting from 7 shows that the fallback to 0 and 1 was really written. Axis 1 is
    // logarithmic, so 0 and -1 have no usable logarithm there. In the last case both ends are
    // finite, but their distance of 6e38 overflows a float.
    c->origin[b.axis] = 7;
    c->extent[b.axis] = 7;
    c->setAxisRange(b.axis, b.lo, b.hi, false, false);
    EXPECT_EQ(c->origin[b.axis], 0.0f) << b.axis << " " << b.lo << " " << b.hi;
    EXPECT_EQ(c->extent[b.axis], 1.0f) << b.axis << " " << b.lo << " " << b.hi;
  }
  // An empty range keeps the view: a zero extent cannot be mapped back.
  for (const Bad& b : {Bad{0, 3, 3}, Bad{1, 100, 100}}) {
    c->origin[b.axis] = 7;
    c->extent[b.axis] = 2;
    c->setAxisRange(b.axis, b.lo, b.hi, true, false);
    EXPECT_EQ(c->origin[b.axis], 7.0f) << b.axis;
    EXPECT_EQ(c->extent[b.axis], 2.0f) << b.axis;
  }
  c->origin[1] = 0;
  c->extent[1] = 1;
  c->getAxisRange(1, &lo, &hi);  // log y over 0 to 1
  EXPECT_FLOAT_EQ(lo, 1.0f);
  EXPECT_FLOAT_EQ(hi, 10.0f);
  // Reading the range of a broken view repairs it as well: the extent was still 2 from the loop
  // above and is 1 after the call.
  c->origin[0] = nan;
  c->getAxisRange(0, &lo, &hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 1.0f);
  EXPECT_EQ(c->extent[0], 1.0f);

  // The rebuild flag keeps the curve's unit positions and moves the values with the view.
  setValues(c, {{0.25f, 1}, {0.5f, 10}, {0.75f, 100}});
  // With the rebuild flag the middle point stays at unit position 0.5, so over 0 to 2 its value
  // becomes 1.0. The next call leaves the flag off: the value stays 1.0 and the unit position
  // becomes 1 / 4.
  c->setAxisRange(0, 0.0f, 2.0f, false, true);
  expectNear(c->values.items[1].x, 1.0, 1e-6, "rebuilt x");
  c->setAxisRange(0, 0.0f, 4.0f, false, false);
  expectNear(c->bezier.points.items[1].x, 0.25, 1e-6, "u x");
}

TEST_F(DiagramTest, FitInViewKeepsWideLogRangesAndWidensNarrowOnes) {
  struct Case {
    DWORD style;
    std::vector<V> v;
    double x0, x1, y0, y1;
  } cases[] = {
      {0x200 | 0x8, {{1, 2}, {1000, 4}}, 1, 1000, 2, 4},
      {0x200 | 0x8 | 0x10, {{2, 2}, {4, 4}}, std::sqrt(8.0) / 3, 3 * std::sqrt(8.0), std::sqrt(8.0) / 3,
       3 * std::sqrt(8.0)},
      {0x200, {{5, 5}}, 5 - 0.105, 5 + 0.105, 5 - 0.105, 5 + 0.105},
      // A single negative value widens as well.
      {0x200, {{-5, 0}}, -5 - 0.105, -5 + 0.105, -0.1, 0.1},
      // Values at or below zero on a log axis count as 1e-10.
      {0x200 | 0x10, {{1, 0}, {2, -1}}, 1, 2, 1e-10 / 3, 3e-10},
  };
  // A narrow log range is widened around its geometric middle m, to m / 3 and 3m. For 2 and 4, m
  // is the square root of 8, about 2.83, so the view runs from about 0.94 to 8.49. The range from
  // 1 to 1000 is wide enough to be kept.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.style);
    CDiagramControl* c = make(k.style);
    ASSERT_NE(c, nullptr);
    setValues(c, k.v);
    g_notes.clear();
    SendMessageW(hwnd, WM_COMMAND, 0xF001, 0);
    float lo, hi;
    c->getAxisRange(0, &lo, &hi);
    expectNear(lo, k.x0, 2e-5, "x min");
    expectNear(hi, k.x1, 2e-5, "x max");
    c->getAxisRange(1, &lo, &hi);
    expectNear(lo, k.y0, 2e-5, "y min");
    expectNear(hi, k.y1, 2e-5, "y max");
    EXPECT_EQ(g_notes, (Notes{{6, 3}}));
    for (int i = 0; i < c->splines[1].count; ++i) EXPECT_TRUE(std::isfinite(c->splines[1].keys[i].d));
    DestroyWindow(hwnd);
  }
}

TEST_F(DiagramTest, AddPointInsertsAKnotAKeyOrAppends) {
  // Bezier: between the knots at 0.2 and 0.8 the new knot is 4.
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.1f, 0.5f}, {0.2f, 0.5f}, {0.3f, 0.5f}, {0.7f, 0.5f}, {0.8f, 0.5f}, {0.9f, 0.5f}});
  select(c, {1});
  g_notes.clear();
  // Pixel (50, 60) in the 100 x 80 client is (0.5, 0.75). A Bezier knot arrives with its two
  // handles, so the count grows by 3 and the new triple takes indices 3 to 5.
  c->addPoint(POINT{50, 60}, false);
  ASSERT_EQ(c->values.count, 9);
  EXPECT_FLOAT_EQ(c->values.items[4].x, 0.5f);
  EXPECT_FLOAT_EQ(c->values.items[4].y, 0.75f);
  EXPECT_EQ(g_notes, (Notes{{4, 4}, {11, 4}}));
  EXPECT_EQ(c->hotPoint, 4);
  // The earlier selection of point 1 is gone; adding a point selects the new knot alone.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c->isSelected(i), i == 4 ? 1 : 0) << i;
  // With the curve's y, the flat curve's 0.5.
  c->addPoint(POINT{85, 10}, true);  // past the last knot: its flat out-handle's line
  ASSERT_EQ(c->values.count, 12);
  EXPECT_FLOAT_EQ(c->values.items[10].x, 0.85f);
  EXPECT_FLOAT_EQ(c->values.items[10].y, 0.5f);
  DestroyWindow(hwnd);

  // Spline: after the key below the inverse of x.
  c = make(0x200);
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.1f, 0.0f}, {0.3f, 0.2f}, {0.5f, 0.4f}, {0.7f, 0.6f}});
  struct Ins {
    int x, y;
    bool curve;
    int index;
    float wantY;
  } ins[] = {{40, 40, false, 2, 0.5f}, {40, 40, true, 2, 0.3f}, {0, 40, false, 0, 0.5f}, {90, 40, false, 4, 0.5f}};
  for (const Ins& k : ins) {
    // Reloaded for each case, as the insertion before it changed the keys. At x = 40 the position
    // is halfway between the keys at 0.3 and 0.5, so the curve's y is halfway between 0.2 and 0.4.
    // Without the curve flag y is 40 / 80 = 0.5.
    setValues(c, {{0.1f, 0.0f}, {0.3f, 0.2f}, {0.5f, 0.4f}, {0.7f, 0.6f}});
    g_notes.clear();
    c->addPoint(POINT{k.x, k.y}, k.curve);
    ASSERT_EQ(c->values.count, 5);
    EXPECT_FLOAT_EQ(c->values.items[k.index].x, float(k.x) / 100.0f);
    EXPECT_NEAR(c->values.items[k.index].y, k.wantY, 1e-5);
    EXPECT_EQ(g_notes.front(), (Note{4, k.index}));
    EXPECT_EQ(c->hotPoint, k.index);
  }
  DestroyWindow(hwnd);

  // Free spline: appended.
  c = make(0x200 | 0x2);
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.5f, 0.0f}, {0.3f, 0.2f}});
  g_notes.clear();
  // A free curve has no order in x, so the point at 0.1 goes to the end even though the other keys
  // are larger.
  c->addPoint(POINT{10, 40}, false);
  ASSERT_EQ(c->values.count, 3);
  EXPECT_FLOAT_EQ(c->values.items[2].x, 0.1f);
  EXPECT_EQ(g_notes, (Notes{{4, 2}, {11, 2}}));
  DestroyWindow(hwnd);

  // Free Bezier: a whole triple at the end keeps the points in threes.
  c = make(0x2);
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.1f, 0.5f}, {0.2f, 0.5f}, {0.3f, 0.5f}});
  g_notes.clear();
  c->addPoint(POINT{60, 40}, false);
  ASSERT_EQ(c->values.count, 6);
  EXPECT_EQ(c->bezier.points.count, 6);
  // The knots at 0.2 and 0.6 are 0.4 apart, so the handles sit a quarter of that, 0.1, on either
  // side of the new knot.
  EXPECT_FLOAT_EQ(c->values.items[4].x, 0.6f);
  EXPECT_FLOAT_EQ(c->values.items[3].x, 0.5f);  // a quarter of the way back to the knot at 0.2
  EXPECT_FLOAT_EQ(c->values.items[5].x, 0.7f);
  EXPECT_EQ(g_notes, (Notes{{4, 4}, {11, 4}}));
}

TEST_F(DiagramTest, DeleteSelectedRemovesKnotsFromTheLastAndKeepsOne) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  // Three knots at indices 1, 4 and 7, each between its handles.
  const std::vector<V> three = {{0.0f, 0}, {0.1f, 0}, {0.2f, 0}, {0.4f, 1}, {0.5f, 1},
                                {0.6f, 1}, {0.8f, 2}, {0.9f, 2}, {1.0f, 2}};
  // One knot: nothing happens.
  setValues(c, {{0.0f, 0}, {0.1f, 0}, {0.2f, 0}});
  c->setHot(1);
  select(c, {1});
  g_notes.clear();
  SendMessageW(hwnd, WM_COMMAND, 0xF000, 0);
  EXPECT_EQ(c->values.count, 3);
  EXPECT_EQ(g_notes, Notes{});

  // Two of three knots.
  setValues(c, three);
  // Makes the middle knot differ from the others, so the check after the deletion can tell that
  // its flags moved with it from index 4 to index 1.
  c->bezier.points.items[4].flags = 0;
  select(c, {1, 7});
  c->setHot(7);
  g_notes.clear();
  c->deleteSelected();
  // Deleting from the last knot backwards keeps the lower indices valid, so 7 and then 1 are both
  // indices in the original list. The deletions are bracketed by codes 1 and 2, and the loss of
  // the hot point is reported last.
  EXPECT_EQ(g_notes, (Notes{{1, 0}, {5, 7}, {5, 1}, {2, 0}, {11, -1}}));
  ASSERT_EQ(c->values.count, 3);
  EXPECT_EQ(c->values.items[1].x, 0.5f);
  EXPECT_EQ(c->bezier.points.items[1].flags, 0u);  // the kept knot's own bits
  EXPECT_EQ(c->selection.count, 3);

  // A handle as hot point: nothing.
  setValues(c, three);
  select(c, {1});
  // Point 3 is the in-handle of knot 4. With a handle hot the command does nothing, although knot
  // 1 is selected.
  c->setHot(3);
  g_notes.clear();
  c->deleteSelected();
  EXPECT_EQ(c->values.count, 9);
  EXPECT_EQ(g_notes, Notes{});

  // Every knot selected: the first stays.
  setValues(c, {{0.0f, 0}, {0.1f, 0}, {0.2f, 0}, {0.4f, 1}, {0.5f, 1}, {0.6f, 1}});
  select(c, {1, 4});
  c->setHot(4);
  g_notes.clear();
  c->deleteSelected();
  // Only knot 4 is reported as deleted, because the walk from the end stops while one knot is
  // left.
  EXPECT_EQ(g_notes, (Notes{{1, 0}, {5, 4}, {2, 0}, {11, -1}}));
  ASSERT_EQ(c->values.count, 3);
  EXPECT_EQ(c->values.items[1].x, 0.1f);
  DestroyWindow(hwnd);

  // Spline mode: every key selected, the first stays; one key is never deleted.
  c = make(0x200);
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.1f, 0}, {0.2f, 1}, {0.3f, 2}});
  select(c, {0, 1, 2});
  g_notes.clear();
  c->deleteSelected();
  // No code 11 follows this time, as no hot point was set.
  EXPECT_EQ(g_notes, (Notes{{1, 0}, {5, 2}, {5, 1}, {2, 0}}));
  ASSERT_EQ(c->values.count, 1);
  EXPECT_EQ(c->values.items[0].x, 0.1f);
  EXPECT_EQ(c->splines[0].count, 1);
  c->setHot(0);
  select(c, {0});
  g_notes.clear();
  c->deleteSelected();
  EXPECT_EQ(c->values.count, 1);
  EXPECT_EQ(g_notes, Notes{});
}

TEST_F(DiagramTest, EditMarkMovesTheHotPointOrRefusesTheText) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.1f, 0.5f}, {0.2f, 0.5f}, {0.3f, 0.5f}, {0.7f, 0.5f}, {0.8f, 0.5f}, {0.9f, 0.5f}});
  // The edit command works on the hot point, so one has to be set first. Its old coordinates
  // appear in the text window with six decimals.
  c->setHot(4);
  g_notes.clear();
  TextInput input;
  input.play(u"x=0.75 y=0.25");
  SendMessageW(hwnd, WM_COMMAND, 0xF003, 0);
  EXPECT_EQ(input.runs, 1);
  EXPECT_EQ(input.title, u"Coordinates");
  EXPECT_EQ(input.prefilled, u"x=0.800000 y=0.500000");
  EXPECT_FLOAT_EQ(c->values.items[4].x, 0.75f);
  EXPECT_FLOAT_EQ(c->values.items[4].y, 0.25f);
  EXPECT_FLOAT_EQ(c->values.items[5].x, 0.85f);  // the knot's handles move with it
  EXPECT_EQ(g_notes, (Notes{{8, 4}}));
  EXPECT_EQ(soltest::readFile(log), "");

  // Taken once for all the bad texts, so each one is compared with the state after the valid edit.
  // The texts lack the labels, lack y, or hold a value that is not finite.
  const Snapshot before(*c);
  std::string wantLog;
  for (const char16_t* text : {u"0.5 0.5", u"x=0.5", u"x=nan y=0.5", u"x=0.5 y=inf", u"x=-INF y=0"}) {
    g_notes.clear();
    input.play(text);
    SendMessageW(hwnd, WM_COMMAND, 0xF003, 0);
    // The log is not restarted between texts, so the expected content grows by one line for each
    // refusal.
    wantLog += "[ERROR] Invalid input\n";
    EXPECT_EQ(g_notes, Notes{});
    EXPECT_TRUE(Snapshot(*c) == before);
  }
  EXPECT_EQ(soltest::readFile(log), wantLog);
  DestroyWindow(hwnd);

  // Spline mode: the value itself.
  c = make(0x200);
  ASSERT_NE(c, nullptr);
  setValues(c, {{1, 2}, {3, 4}, {5, 6}});
  c->setHot(1);
  g_notes.clear();
  input.play(u"x=3.5 y=-7");
  SendMessageW(hwnd, WM_COMMAND, 0xF003, 0);
  EXPECT_EQ(c->values.items[1].x, 3.5f);
  EXPECT_EQ(c->values.items[1].y, -7.0f);
  EXPECT_EQ(g_notes, (Notes{{8, 1}}));
  // Past its neighbour: sorted, and the hot point follows it.
  g_notes.clear();
  input.play(u"x=9 y=0");
  SendMessageW(hwnd, WM_COMMAND, 0xF003, 0);
  EXPECT_EQ(c->values.items[2].x, 9.0f);
  EXPECT_EQ(c->hotPoint, 2);
  // Moving x to 9 passes the key at 5, so keys 1 and 2 trade places. The new hot index and the
  // moves are reported first, and the edit itself then carries the index after sorting.
  EXPECT_EQ(g_notes, (Notes{{11, 2}, {3, 1}, {3, 2}, {8, 2}}));
}

TEST_F(DiagramTest, SmoothTogglesTheKnotAndMirrorsItsOutHandle) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.3f, 0.6f}, {0.5f, 0.5f}, {0.7f, 0.5f}});
  c->bezier.points.items[1].flags = 0;
  // The menu offers "Smooth" for a knot, unchecked.
  winstub::queueMenuChoice(0);
  const POINT knot = c->pointToScreen(1);
  // pointToScreen counts y from the bottom row and the mouse from the top, so y is flipped: 80 - 1
  // - 40 = 39 for this knot.
  winstub::mouseDown(hwnd, MouseButton::Right, POINT{knot.x, c->backBuffer.height - 1 - knot.y});
  winstub::mouseUp(hwnd, MouseButton::Right, POINT{knot.x, c->backBuffer.height - 1 - knot.y});
  EXPECT_EQ(c->hotPoint, 1);
  const winstub::MenuRun run = winstub::lastMenuRun();
  ASSERT_GE(run.items.size(), 2u);
  EXPECT_EQ(run.items[run.items.size() - 2].flags & MF_SEPARATOR, UINT(MF_SEPARATOR));
  EXPECT_EQ(run.items.back().id, UINT_PTR(0xF100));
  EXPECT_EQ(run.items.back().text, u"Smooth");
  EXPECT_EQ(run.items.back().flags & MF_CHECKED, 0u);

  g_notes.clear();
  SendMessageW(hwnd, WM_COMMAND, 0xF100, 0);
  EXPECT_EQ(c->bezier.points.items[1].flags, 1u);
  // The out-handle is the in-handle mirrored at the knot: x = 2 x 0.5 - 0.3 = 0.7 and y = 2 x 0.5
  // - 0.6 = 0.4.
  EXPECT_FLOAT_EQ(c->values.items[2].x, 0.7f);
  EXPECT_FLOAT_EQ(c->values.items[2].y, 0.4f);  // 2 x knot - in-handle
  EXPECT_EQ(g_notes, (Notes{{8, 1}}));
  g_notes.clear();
  SendMessageW(hwnd, WM_COMMAND, 0xF100, 0);
  EXPECT_EQ(c->bezier.points.items[1].flags, 0u);
  // Switching smoothing off only clears the bit; the out-handle stays where the mirroring put it
  // and does not return to 0.5.
  EXPECT_FLOAT_EQ(c->values.items[2].y, 0.4f);
  EXPECT_EQ(g_notes, (Notes{{8, 1}}));

  // Checked when smooth; nothing for a handle.
  c->bezier.points.items[1].flags = 1;
  HMENU menu = CreatePopupMenu();
  c->addMenuItems(menu);
  EXPECT_EQ(GetMenuItemCount(menu), 2);
  EXPECT_TRUE(GetMenuState(menu, 0xF100, MF_BYCOMMAND) & MF_CHECKED);
  DestroyMenu(menu);
  c->setHot(0);
  menu = CreatePopupMenu();
  c->addMenuItems(menu);
  EXPECT_EQ(GetMenuItemCount(menu), 0);
  DestroyMenu(menu);
}

TEST_F(DiagramTest, TheLogAxisCommandsToggleAndFit) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  // A default Birth curve: y = 0 everywhere.
  setValues(c, {{0, 0}, {100, 0}, {200, 0}, {800, 0}, {900, 0}, {1000, 0}});
  SendMessageW(hwnd, WM_COMMAND, 0xF101, 0);
  EXPECT_EQ(c->mode & 0x8, 0x8);
  g_notes.clear();
  SendMessageW(hwnd, WM_COMMAND, 0xF102, 0);
  EXPECT_EQ(c->mode & 0x18, 0x18);
  EXPECT_EQ(g_notes, (Notes{{6, 3}}));
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::isfinite(c->bezier.points.items[i].x)) << i;
    // Zero has no logarithm, so the curve is drawn at 1e-10 while the stored values remain 0, as
    // the next check shows.
    EXPECT_NEAR(c->bezier.points.items[i].y, 0.5, 1e-4) << i;  // 1e-10 in the middle of m / 3 to 3m
    EXPECT_EQ(c->values.items[i].y, 0.0f);
  }
  float lo, hi;
  c->getAxisRange(0, &lo, &hi);
  EXPECT_FLOAT_EQ(lo, 1e-10f);  // x = 0 counts as 1e-10; 1e-10 to 1000 is wide
  EXPECT_NEAR(hi, 1000.0f, 0.01f);
  SendMessageW(hwnd, WM_COMMAND, 0xF102, 0);
  EXPECT_EQ(c->mode & 0x18, 0x8);
  // Back on a linear axis, the flat curve at 0 is fitted to a range widened equally on both sides,
  // which puts it in the middle again.
  EXPECT_NEAR(c->bezier.points.items[0].y, 0.5, 1e-5);
}

TEST_F(DiagramTest, ABezierFileRoundTripsBitForBit) {
  CDiagramControl* c = make(0x8);
  ASSERT_NE(c, nullptr);
  // The extents, origins and extras are unusual on purpose for a bitwise comparison: a negative
  // extent, a tiny extra, and an origin given by its bits, equal to 0.3f.
  const Dgm in = dgmHead(twoKnots(), 2.5f, -3.0f, bits(0x3E99999Au), 7.0f, 0x18, {0.5f, -1.0f, 1e-20f, 3.0f});
  Dgm file = in;
  file.u32(0);
  c->setHot(2);
  g_notes.clear();
  ASSERT_TRUE(load(c, file.b));
  // The old hot point 2 is dropped first, then the new curve and the end of the change are
  // reported.
  EXPECT_EQ(g_notes, (Notes{{11, -1}, {7, 1}, {6, 0}}));
  ASSERT_EQ(c->bezier.points.count, 6);
  const auto pts = twoKnots();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(bitsOf(c->bezier.points.items[i].x), bitsOf(pts[size_t(i)].x));
    EXPECT_EQ(bitsOf(c->bezier.points.items[i].y), bitsOf(pts[size_t(i)].y));
    EXPECT_EQ(c->bezier.points.items[i].flags, pts[size_t(i)].flags);
  }
  EXPECT_EQ(c->extent[0], 2.5f);
  EXPECT_EQ(c->extent[1], -3.0f);
  EXPECT_EQ(bitsOf(c->origin[0]), 0x3E99999Au);
  EXPECT_EQ(c->mode, 0x18);
  EXPECT_EQ(c->extras[2], 1e-20f);
  EXPECT_TRUE(c->bezier.isFunction());
  // Values through the file's view: log x and log y.
  expectNear(c->values.items[1].x, std::pow(10.0, 0.3 + 0.2 * 2.5), 1e-5, "x");
  expectNear(c->values.items[1].y, std::pow(10.0, 7.0 - 0.3 * 3.0), 1e-5, "y");
  EXPECT_EQ(c->selection.count, 6);
  EXPECT_EQ(save(c), file.b);

  // A free file makes the Bezier free; the hot point was -1 already, so no 11.
  Dgm freeFile = dgmHead(twoKnots(), 1, 1, 0, 0, 0x2);
  g_notes.clear();
  ASSERT_TRUE(load(c, freeFile.b));
  EXPECT_FALSE(c->bezier.isFunction());
  EXPECT_EQ(g_notes, (Notes{{7, 1}, {6, 0}}));
}

TEST_F(DiagramTest, ASplineFileHoldsBlockOneAndReadsBackInSplineMode) {
  CDiagramControl* c = make(0x200 | 0x4);
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.25f, 0.5f}, {0.5f, 1.0f}, {0.75f, 0.0f}});
  const std::vector<uint8_t> bytes = save(c);
  // Header, three records, view, mode, extras, tag 1 and its size, two records of 3 keys, tag 0.
  const size_t recordBytes = 8 + 3 * 16;
  ASSERT_EQ(bytes.size(), 8 + 36 + 16 + 2 + 16 + 8 + 2 * recordBytes + 4);
  Dgm want = dgmHead({{0.25f, 0.5f, 1}, {0.5f, 1.0f, 1}, {0.75f, 0.0f, 1}}, 1, 1, 0, 0, 0x204);
  want.u32(1).u32(uint32_t(2 * recordBytes));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(want.b.size())), want.b);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
  // Of the records, only the count and flags of the first are checked by value. Reading the file
  // back, below, covers the key values.
  uint32_t count0 = 0, flags0 = 0;
  std::memcpy(&count0, bytes.data() + want.b.size(), 4);
  std::memcpy(&flags0, bytes.data() + want.b.size() + 4, 4);
  EXPECT_EQ(count0, 3u);
  EXPECT_EQ(flags0, uint32_t(SolSpline::kMonotone | SolSpline::kClamp));
  DestroyWindow(hwnd);

  CDiagramControl* b = make(0);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(load(b, bytes));
  // The file's 0x204 gains 0x100 on loading, and the control switches to spline mode although it
  // was created without it.
  EXPECT_EQ(b->mode, 0x304);
  ASSERT_EQ(b->values.count, 3);
  EXPECT_EQ(b->values.items[1].x, 0.5f);
  EXPECT_EQ(b->values.items[1].y, 1.0f);
  EXPECT_EQ(b->splines[0].flags, SolSpline::kMonotone | SolSpline::kClamp);
  EXPECT_NEAR(b->splines[1].evaluate(1.0f), 1.0f, 1e-6);
  // Written again from spline mode: the same bits but the added 0x100.
  std::vector<uint8_t> again = save(b);
  ASSERT_EQ(again.size(), bytes.size());
  // The mode lies at offset 8 + 36 + 16 = 60 with its low byte first, so 0x304 is stored as 04 03.
  // Setting the high byte back to 2 allows the rest to be compared with the first file whole.
  EXPECT_EQ(again[8 + 36 + 16], 0x04);
  EXPECT_EQ(again[8 + 36 + 16 + 1], 0x03);
  again[8 + 36 + 16 + 1] = 0x02;
  EXPECT_EQ(again, bytes);
}

TEST_F(DiagramTest, ABezierFileKeepsASplineModeControlInSplineMode) {
  CDiagramControl* c = make(0x200);
  ASSERT_NE(c, nullptr);
  setValues(c, {{9, 9}, {8, 8}});
  // The file's mode has no spline bit, yet the control stays in spline mode. Its two keys are
  // taken from the file's knots at indices 1 and 4, and the handles are dropped.
  ASSERT_TRUE(load(c, dgmHead(twoKnots(), 2, 4, 1, -1, 0x0).b));
  EXPECT_EQ(c->mode, 0x200);
  ASSERT_EQ(c->splines[0].count, 2);
  ASSERT_EQ(c->splines[1].count, 2);
  EXPECT_EQ(c->splines[0].keys[0].d, 0.2f);
  EXPECT_EQ(c->splines[1].keys[0].d, 0.3f);
  EXPECT_EQ(c->splines[0].keys[1].d, 0.8f);
  EXPECT_EQ(c->splines[1].keys[1].d, 0.8f);
  EXPECT_NEAR(c->splines[0].evaluate(0.5f), 0.5f, 1e-6);  // solved
  ASSERT_EQ(c->values.count, 2);
  // The values follow from the file's view: 1 + 0.2 x 2 = 1.4 for x, and -1 + 0.8 x 4 = 2.2 for
  // the last y.
  EXPECT_FLOAT_EQ(c->values.items[0].x, 1 + 0.2f * 2);
  EXPECT_FLOAT_EQ(c->values.items[1].y, -1 + 0.8f * 4);
}

TEST_F(DiagramTest, TheFileCommandsUseTheDialogsAndReportFailures) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.1f, 0.5f}, {0.2f, 0.5f}, {0.3f, 0.5f}});
  const std::string path = dir + "/curve.dgm";
  winstub::queueFileDialogPath(std::u16string(path.begin(), path.end() - 4));  // the extension is added
  SendMessageW(hwnd, WM_COMMAND, 0xF005, 0);
  winstub::FileDialogRun run = winstub::lastFileDialogRun();
  EXPECT_TRUE(run.save);
  // The save dialog is owned by the control itself, while the load dialog further down is owned by
  // the parent dialog.
  EXPECT_EQ(run.owner, hwnd);
  EXPECT_EQ(run.filter, (std::vector<std::u16string>{u"*.dgm", u"*.dgm"}));
  EXPECT_EQ(run.defaultExtension, u"dgm");
  EXPECT_EQ(run.bufferSize, 255u);
  ASSERT_TRUE(fileExists(path));
  EXPECT_EQ(soltest::readFile(path).size(), 8u + 36 + 16 + 2 + 16 + 4);

  DestroyWindow(hwnd);
  c = make();
  ASSERT_NE(c, nullptr);
  winstub::queueFileDialogPath(std::u16string(path.begin(), path.end()));
  g_notes.clear();
  SendMessageW(hwnd, WM_COMMAND, 0xF006, 0);
  run = winstub::lastFileDialogRun();
  EXPECT_FALSE(run.save);
  EXPECT_EQ(run.owner, dialog);
  EXPECT_EQ(run.filter, (std::vector<std::u16string>{u"*.dgm", u"*.dgm"}));
  EXPECT_EQ(run.bufferSize, 255u);
  ASSERT_EQ(c->values.count, 3);
  EXPECT_FLOAT_EQ(c->values.items[1].x, 0.2f);
  EXPECT_EQ(g_notes, (Notes{{7, 1}, {6, 0}}));
  // A cancelled dialog does nothing.
  g_notes.clear();
  // No path is queued this time, which the stub treats as a cancelled dialog.
  SendMessageW(hwnd, WM_COMMAND, 0xF006, 0);
  EXPECT_EQ(g_notes, Notes{});
  EXPECT_EQ(soltest::readFile(log), "");

  // The folder does not exist, so opening the file fails both for writing and for reading.
  const std::string bad = dir + "/missing/curve.dgm";
  winstub::queueFileDialogPath(std::u16string(bad.begin(), bad.end()));
  SendMessageW(hwnd, WM_COMMAND, 0xF005, 0);
  EXPECT_FALSE(fileExists(bad));
  EXPECT_EQ(soltest::readFile(log), "[ERROR] Diagram control: Can't write to file\n");
  const Snapshot before(*c);
  winstub::queueFileDialogPath(std::u16string(bad.begin(), bad.end()));
  SendMessageW(hwnd, WM_COMMAND, 0xF006, 0);
  EXPECT_EQ(soltest::readFile(log),
            "[ERROR] Diagram control: Can't write to file\n[ERROR] Diagram control: Invalid file\n");
  EXPECT_TRUE(Snapshot(*c) == before);
  // A device that takes no bytes fails the write.
  if (fileExists("/dev/full")) {
    setLogFilePath(log.c_str(), 1);
    // Opening /dev/full succeeds and only writing fails. A file this small fits in the stream's
    // buffer, so the error may not appear until the buffer is flushed.
    EXPECT_FALSE(c->saveToFile(u"/dev/full"));
    EXPECT_EQ(soltest::readFile(log), "[ERROR] Diagram control: Can't write to file\n");
  }
}

TEST_F(DiagramTest, FilesEndingAfterTheExtrasATagOrABlockLoad) {
  const auto pts = twoKnots();
  Dgm block = dgmHead(pts, 1, 1, 0, 0, 0);
  // The mode in the header is 0; it is the presence of block 1 that puts the control in spline
  // mode. The declared size is that of both records: 2 x (8 + 2 x 16) = 80.
  block.u32(1).u32(2 * (8 + 2 * 16)).record(2, 2, {0.1f, 0.9f}).record(2, 0, {0.3f, 0.4f});
  Dgm blockEnd = block;
  blockEnd.u32(0);
  Dgm bare = dgmHead(pts, 1, 1, 0, 0, 0);
  bare.u32(7);
  Dgm unknownThenEnd = bare;
  unknownThenEnd.u32(0).u32(99);  // bytes after the end tag are not read
  Dgm empty = dgmHead({}, 1, 1, 0, 0, 0x200);
  // Two records without keys are 16 bytes. Zero keys are accepted in spline mode, whereas a Bezier
  // file without points is refused in the next test.
  empty.u32(1).u32(16).record(0, 2, {}).record(0, 0, {});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int points;
    bool spline;
  } cases[] = {
      {"extras", dgmHead(pts, 1, 1, 0, 0, 0).b, 6, false},
      {"bare tag", bare.b, 6, false},
      {"bare tag and end", unknownThenEnd.b, 6, false},
      {"block", block.b, 2, true},
      {"block and end", blockEnd.b, 2, true},
      {"no keys", empty.b, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CDiagramControl* c = make();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(load(c, k.bytes));
    EXPECT_EQ(c->values.count, k.points);
    EXPECT_EQ(c->isSplineMode(), k.spline);
    if (k.spline) {
      EXPECT_EQ(c->mode & 0x300, 0x300);
    }
    DestroyWindow(hwnd);
  }
  EXPECT_EQ(soltest::readFile(log), "");
}

TEST_F(DiagramTest, CorruptFilesAreRefusedAndTheCurveStays) {
  const auto pts = twoKnots();
  const Dgm good = dgmHead(pts, 1, 1, 0, 0, 0);
  Dgm spline = dgmHead(pts, 1, 1, 0, 0, 0x200);
  spline.u32(1).u32(2 * (8 + 2 * 16)).record(2, 2, {0.1f, 0.9f}).record(2, 0, {0.3f, 0.4f}).u32(0);
  // Byte offsets of the parts of a six-point file: view 80, mode 96, extras 98, tag 114 and block
  // size 118. The truncated cases cut at or inside these parts.
  const size_t view = 8 + 6 * 12, mode = view + 16, extras = mode + 2, tag = extras + 16, size = tag + 4;
  auto cut = [](const Dgm& d, size_t n) { return std::vector<uint8_t>(d.b.begin(), d.b.begin() + long(n)); };
  auto withTail = [&](const std::vector<uint8_t>& head, const Dgm& tail) {
    std::vector<uint8_t> b = head;
    b.insert(b.end(), tail.b.begin(), tail.b.end());
    return b;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<Bezier::Point> four(pts.begin(), pts.begin() + 4);
  Dgm sizeWrong = dgmHead(pts, 1, 1, 0, 0, 0x200);
  // Declares 84 bytes for records that take 80; everything else is well formed.
  sizeWrong.u32(1).u32(2 * (8 + 2 * 16) + 4).record(2, 2, {0.1f, 0.9f}).record(2, 0, {0.3f, 0.4f}).u32(0);
  Dgm countsDiffer = dgmHead(pts, 1, 1, 0, 0, 0x200);
  // The size of 64 bytes matches the two records, so the differing key counts are the only reason
  // left to refuse the file.
  countsDiffer.u32(1).u32(8 + 2 * 16 + 8 + 16).record(2, 2, {0.1f, 0.9f}).record(1, 0, {0.3f}).u32(0);
  Dgm countTooBig = dgmHead(pts, 1, 1, 0, 0, 0x200);
  // The second record claims 9 keys, but the file holds only 2 for it.
  countTooBig.u32(1).u32(2 * (8 + 2 * 16)).record(2, 2, {0.1f, 0.9f}).record(9, 0, {0.3f, 0.4f}).u32(0);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"wrong magic", withTail({0x00, 0xDD, 0, 0}, Dgm().u32(6))},
      {"inside the magic", {0x00, 0xDC}},
      {"inside the count", cut(good, 6)},
      {"no points", cut(good, 8)},
      {"inside the points", cut(good, 8 + 5 * 12 + 7)},
      {"inside the extent", cut(good, view + 6)},
      {"inside the origin", cut(good, view + 12)},
      {"no mode", cut(good, mode)},
      {"inside the mode", cut(good, mode + 1)},
      {"inside the extras", cut(good, extras + 15)},
      {"inside a tag", withTail(good.b, Dgm().u16(0))},
      {"inside block 1's size", cut(spline, size + 3)},
      {"inside spline 0", cut(spline, size + 4 + 20)},
      {"inside spline 1", cut(spline, size + 4 + 40 + 39)},
      {"a huge count", dgmHead(pts, 1, 1, 0, 0, 0, {1, 1, 1, 1}, 0xFFFFFFFFu - 1).b},
      {"more points than the file holds", dgmHead(pts, 1, 1, 0, 0, 0, {1, 1, 1, 1}, 7).b},
      {"a Bezier count of 4", dgmHead(four, 1, 1, 0, 0, 0).b},
      {"no points in Bezier mode", dgmHead({}, 1, 1, 0, 0, 0).b},
      {"NaN extent", dgmHead(pts, nan, 1, 0, 0, 0).b},
      {"zero extent", dgmHead(pts, 1, 0, 0, 0, 0).b},
      {"infinite extent", dgmHead(pts, 1, -inf, 0, 0, 0).b},
      {"NaN origin", dgmHead(pts, 1, 1, nan, 0, 0).b},
      {"infinite origin", dgmHead(pts, 1, 1, 0, inf, 0).b},
      {"spline mode without block 1", dgmHead(pts, 1, 1, 0, 0, 0x200).b},
      {"block size off by 4", sizeWrong.b},
      {"spline counts differ", countsDiffer.b},
      {"spline count past the file", countTooBig.b},
  };
  for (DWORD style : {DWORD(0), DWORD(0x200)}) {
    CDiagramControl* c = make(style);
    ASSERT_NE(c, nullptr);
    setValues(c, {{0.1f, 0.5f}, {0.2f, 0.5f}, {0.3f, 0.5f}});
    // A hot point and a selection are set so that a load which drops them before it finds the
    // error would be noticed.
    c->setHot(1);
    select(c, {1});
    // Taken once, before all the cases, so a change made by any refused file shows up at that
    // case.
    const Snapshot before(*c);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      setLogFilePath(log.c_str(), 1);
      g_notes.clear();
      EXPECT_FALSE(load(c, k.bytes));
      EXPECT_TRUE(Snapshot(*c) == before);
      EXPECT_EQ(c->isSelected(1), 1);
      EXPECT_EQ(g_notes, Notes{});
      const std::string text = soltest::readFile(log);
      const std::string want = "[ERROR] Diagram control: Invalid file\n";
      // Asserted first because the subtraction in the next line would wrap around on a shorter
      // log. Only the end of the log is compared, so other lines may come before it.
      ASSERT_GE(text.size(), want.size());
      EXPECT_EQ(text.substr(text.size() - want.size()), want);
    }
    DestroyWindow(hwnd);
  }
}

TEST_F(DiagramTest, HitTestFindsKnotsAndOnlyTheHotKnotsHandles) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.1f, 0.5f}, {0.2f, 0.5f}, {0.3f, 0.5f}, {0.7f, 0.5f}, {0.8f, 0.5f}, {0.9f, 0.5f}});
  // Set explicitly so the reach is known: half of 9 is 4.5, which includes a distance of 4 pixels
  // and excludes 5.
  c->markSize = 9;
  EXPECT_EQ(c->pointCount(), 6);
  EXPECT_EQ(c->hitTest(POINT{20, 40}), 1);
  EXPECT_EQ(c->hitTest(POINT{24, 44}), 1);   // 4 is within half of 9
  EXPECT_EQ(c->hitTest(POINT{25, 40}), -1);  // 5 is not
  EXPECT_EQ(c->hitTest(POINT{30, 40}), -1);  // a handle of a knot that is not hot
  c->setHot(1);
  EXPECT_EQ(c->hitTest(POINT{30, 40}), 2);
  // Point 70 is a handle of the other knot, so it stays out of reach while knot 1 is hot.
  EXPECT_EQ(c->hitTest(POINT{70, 40}), -1);
  c->setHot(2);  // a handle is hot: its knot's handles stay in reach
  EXPECT_EQ(c->hitTest(POINT{10, 40}), 0);
  // An index past the end gives 0 and does not read beyond the points.
  EXPECT_EQ(c->pointToScreen(99).x, 0);
  // Through the mouse: y counts upward from the bottom row.
  winstub::mouseDown(hwnd, MouseButton::Left, POINT{80, c->backBuffer.height - 1 - 40});
  winstub::mouseUp(hwnd, MouseButton::Left, POINT{80, c->backBuffer.height - 1 - 40});
  EXPECT_EQ(c->hotPoint, 4);
  DestroyWindow(hwnd);

  c = make(0x200);
  ASSERT_NE(c, nullptr);
  setValues(c, {{0.1f, 0.25f}, {0.3f, 0.5f}});
  EXPECT_EQ(c->hitTest(POINT{30, 40}), 1);
  EXPECT_EQ(c->hitTest(POINT{10, 20}), 0);
}

TEST_F(DiagramTest, PointCountAndValuesFromTheDialogManager) {
  CDiagramControl* c = make();
  ASSERT_NE(c, nullptr);
  setValues(c, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}});
  c->setHot(4);
  g_notes.clear();
  // Shrinking to 3 points leaves hot point 4 out of range, so it is reset and reported. The Bezier
  // points and the selection have to shrink with the values.
  c->setPointCount(3);
  EXPECT_EQ(c->hotPoint, -1);
  EXPECT_EQ(g_notes, (Notes{{11, -1}}));
  EXPECT_EQ(c->bezier.points.count, 3);
  EXPECT_EQ(c->selection.count, 3);
  // With the last argument true the curve follows at once, without a separate refresh.
  c->setPointValue(1, 7, 8, true);
  EXPECT_EQ(c->bezier.points.items[1].x, 7.0f);
  c->setPointValue(3, 9, 9, true);  // out of range: nothing
  c->setPointValue(-1, 9, 9, true);
  EXPECT_EQ(c->values.count, 3);
  // A negative count is treated as 0.
  c->setPointCount(-4);
  EXPECT_EQ(c->values.count, 0);
  c->fitInView();  // nothing to fit: the view stays
  EXPECT_EQ(c->extent[0], 1.0f);
}

}  // namespace
