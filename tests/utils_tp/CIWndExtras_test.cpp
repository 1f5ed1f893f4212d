// The window extras of the curve controls: the modal text input played through the idle hook,
// the registry DWORDs, notifications to the dialog, the window lookup, style bits, the cursor
// and the popup menu in client coordinates, and the band rectangle test.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "CIWnd.h"
#include "RegistryDword.h"

using SOLUtils::CIWnd;

namespace {

// What the idle hook finds while the text window runs.
struct Seen {
  HWND window = nullptr, edit = nullptr, ok = nullptr;
  std::u16string editText;
  bool editFocused = false;
  POINT clientOrigin{0, 0};
  // okRect is in the text window's client coordinates, while clientOrigin is in screen
  // coordinates.
  RECT client{}, okRect{};
  DWORD exStyle = 0;
  std::u16string className, okText;
};

std::u16string textOf(HWND h) {
  // The zeroed buffer gives an empty string when no text is copied; longer text is cut at 255
  // characters.
  WCHAR buf[256] = {0};
  GetWindowTextW(h, buf, 256);
  return buf;
}

class TextInput : public ::testing::Test {
 protected:
  void SetUp() override {
    windows = winstub::liveWindowCount();
    listed = CIWnd::windowList().count;
    winstub::resetInput();
  }
  void TearDown() override {
    // The hook goes first, so that draining the queue cannot play another step. Draining comes
    // before the counts, and keeps pending messages from reaching the next test.
    winstub::setIdleHook(nullptr);
    winstub::dispatchQueuedMessages();
    EXPECT_EQ(winstub::liveWindowCount(), windows);
    EXPECT_EQ(CIWnd::windowList().count, listed);
    SetFocus(nullptr);
  }
  // Runs the input; the hook first records the window, then plays the given steps, one per
  // empty queue.
  bool run(LPWSTR buffer, int capacity, HWND parent, std::vector<std::function<void()>> steps) {
    size_t step = 0;
    winstub::setIdleHook([&, steps] {
      // The window is recorded before the first step plays, so seen holds the text and focus that
      // Input itself set up. Once the steps run out the hook adds nothing, and the message loop
      // finds its queue empty.
      if (step == 0) look();
      if (step < steps.size()) steps[step]();
      ++step;
    });
    bool r = CIWnd::Input(u"Mark size", buffer, capacity, parent);
    // The hook refers to the local step counter, so it must be gone before this function returns.
    winstub::setIdleHook(nullptr);
    return r;
  }
  void look() {
    // The edit is found through the focus and the text window as its parent, so everything
    // recorded below depends on Input having focused its edit.
    seen.edit = GetFocus();
    seen.editFocused = seen.edit && GetDlgCtrlID(seen.edit) == 0xFE;
    seen.window = GetParent(seen.edit);
    seen.editText = textOf(seen.edit);
    ClientToScreen(seen.window, &seen.clientOrigin);
    GetClientRect(seen.window, &seen.client);
    seen.exStyle = DWORD(GetWindowLongW(seen.window, GWL_EXSTYLE));
    WCHAR name[64] = {0};
    GetClassNameW(seen.window, name, 64);
    seen.className = name;
    seen.ok = GetDlgItem(seen.window, 1);
    seen.okText = textOf(seen.ok);
    GetWindowRect(seen.ok, &seen.okRect);
    // The rectangle is passed as its two corner points, converted from screen to client
    // coordinates in one call.
    MapWindowPoints(nullptr, seen.window, reinterpret_cast<POINT*>(&seen.okRect), 2);
  }
  void clickOk() {
    // A button acts on the release, so both halves of the click are needed, at a point inside the
    // button.
    winstub::mouseDown(seen.ok, winstub::MouseButton::Left, POINT{5, 5});
    winstub::mouseUp(seen.ok, winstub::MouseButton::Left, POINT{5, 5});
  }
  Seen seen;
  size_t windows = 0;
  int listed = 0;
};

TEST_F(TextInput, OkAfterEditingGivesTheNewText) {
  // A popup without a frame, so its client area is the whole window. The odd size shows that
  // halves are truncated: 100 + 200 - 150 puts the text window's client at x 150, and 200 + 65 -
  // 25 at y 240.
  HWND parent = CreateWindowExW(0, WC_STATICW, nullptr, WS_POPUP | WS_VISIBLE, 100, 200, 401, 131, nullptr, nullptr,
                                nullptr, nullptr);
  WCHAR buffer[64] = u"9";
  // The keys act at the end of the old text: "9" becomes "9x", the backspace restores "9", then
  // "92" and "925". The click is a separate step, so it comes only after the typed keys are used
  // up.
  ASSERT_TRUE(run(buffer, 64, parent,
                  {[] { winstub::typeText(u"x\b25"); }, [&] { clickOk(); }}));
  EXPECT_EQ(std::u16string(buffer), u"925");
  EXPECT_TRUE(seen.editFocused);
  EXPECT_EQ(seen.editText, u"9");
  EXPECT_EQ(seen.className, u"CIWndInstantable");
  EXPECT_TRUE(seen.exStyle & WS_EX_TOOLWINDOW);
  // The client sits at the parent's client centre minus (150, 25), in screen coordinates.
  EXPECT_EQ(seen.clientOrigin.x, 100 + 401 / 2 - 150);
  EXPECT_EQ(seen.clientOrigin.y, 200 + 131 / 2 - 25);
  EXPECT_EQ(seen.client.right, 300);
  EXPECT_EQ(seen.client.bottom, 50);
  EXPECT_EQ(seen.okText, u"OK");
  EXPECT_EQ(seen.okRect.left, 100);
  EXPECT_EQ(seen.okRect.top, 25);
  EXPECT_EQ(seen.okRect.right - seen.okRect.left, 100);
  EXPECT_EQ(seen.okRect.bottom - seen.okRect.top, 20);
  EXPECT_FALSE(IsWindow(seen.window));
  DestroyWindow(parent);
}

TEST_F(TextInput, EnterConfirmsAndTheDesktopCentresAWindowWithoutParent) {
  WCHAR buffer[16] = u"abc";
  ASSERT_TRUE(run(buffer, 16, nullptr, {[] {
                    winstub::typeText(u"d");
                    winstub::keyDown(VK_RETURN);
                  }}));
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  RECT desk{};
  GetClientRect(GetDesktopWindow(), &desk);
  EXPECT_EQ(seen.clientOrigin.x, desk.right / 2 - 150);
  EXPECT_EQ(seen.clientOrigin.y, desk.bottom / 2 - 25);
}

TEST_F(TextInput, EscapeClosingAndAFailingLoopLeaveTheBufferAlone) {
  // Each way out is followed by an Enter that would confirm, had the loop gone on.
  struct {
    const char* name;
    std::function<void(HWND)> step;  // given the text window
    bool thenEnter;
  } rows[] = {
      {"escape", [](HWND) { winstub::keyDown(VK_ESCAPE); }, true},
      {"close box", [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }, true},
      {"destroyed", [](HWND w) { DestroyWindow(w); }, true},
      {"failure", [](HWND) { winstub::failNextGetMessage(); }, true},
      {"no user", [](HWND) {}, false},  // GetMessageW answers 0
  };
  for (auto& r : rows) {
    WCHAR buffer[8] = u"12";
    // Had the edited text "12345" been copied back, this mark would be overwritten by the 4.
    buffer[3] = u'#';  // past the terminator
    // The window handle is read when the step runs, not when the list is built, because the hook
    // fills seen just before the first step.
    std::vector<std::function<void()>> steps{[&] {
      winstub::typeText(u"345");
      r.step(seen.window);
    }};
    // The row without a user leaves this out, since Enter would itself count as an answer.
    if (r.thenEnter) steps.push_back([] { winstub::keyDown(VK_RETURN); });
    EXPECT_FALSE(run(buffer, 8, nullptr, steps)) << r.name;
    EXPECT_EQ(std::u16string(buffer), u"12") << r.name;
    EXPECT_EQ(buffer[3], u'#') << r.name;
    EXPECT_FALSE(IsWindow(seen.window)) << r.name;
  }
}

TEST_F(TextInput, ALongerTextIsCutAndTerminatedInsideTheBuffer) {
  WCHAR buffer[12];
  // The array is four characters longer than the capacity passed below, so the marks at 8 to 11
  // reveal a write past that capacity.
  for (WCHAR& c : buffer) c = u'#';
  buffer[0] = u'7';
  buffer[1] = 0;
  ASSERT_TRUE(run(buffer, 8, nullptr, {[] {
                    winstub::typeText(u"abcdefghijkl");
                    winstub::keyDown(VK_RETURN);
                  }}));
  EXPECT_EQ(std::u16string(buffer), u"7abcdef");  // 7 characters and the terminator
  for (int i = 8; i < 12; ++i) EXPECT_EQ(buffer[i], u'#') << i;

  // A buffer without a terminator within its capacity is read no further.
  WCHAR full[4] = {u'w', u'x', u'y', u'z'};
  // With room for four, three characters are read and the last place is kept for the terminator.
  // Confirming without typing therefore still changes the buffer: the z becomes 0.
  ASSERT_TRUE(run(full, 4, nullptr, {[] { winstub::keyDown(VK_RETURN); }}));
  EXPECT_EQ(seen.editText, u"wxy");
  EXPECT_EQ(std::u16string(full), u"wxy");
  // Neither call has room for even a terminator, so both must answer false; no steps are set up to
  // end a message loop.
  EXPECT_FALSE(CIWnd::Input(u"t", full, 0, nullptr));
  EXPECT_FALSE(CIWnd::Input(u"t", nullptr, 4, nullptr));
}

TEST(RegistryDword, DefaultsForMissingOrForeignValuesAndIgnoredFailures) {
  using SOLUtils::readRegistryDword;
  using SOLUtils::writeRegistryDword;
  winstub::clearRegistry();
  const char* key = "software\\orvantis\\MP\\TestDiagram";
  EXPECT_EQ(readRegistryDword(key, "Mark size", 9), 9u);  // no key
  // Writing another value creates the key, so the next read finds the key but not the value,
  // unlike the read before it.
  writeRegistryDword(key, "Other", 3);
  EXPECT_EQ(readRegistryDword(key, "Mark size", 9), 9u);  // no value
  writeRegistryDword(key, "Mark size", 250);
  // Key path and value name are both matched without regard to case.
  EXPECT_EQ(readRegistryDword("SOFTWARE\\Orvantis\\mp\\testdiagram", "mark size", 9), 250u);

  HKEY k = nullptr;
  // Opening the key with the plain API also shows that the helper writes under the local machine
  // root.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_WRITE, &k), LSTATUS(ERROR_SUCCESS));
  const char text[] = "12";
  RegSetValueExA(k, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  DWORD four = 5;
  // Binary has the right size but the wrong type, and Short the right type but only two bytes, so
  // the reader has to check both before it accepts a value.
  RegSetValueExA(k, "Binary", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&four), 4);
  RegSetValueExA(k, "Short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&four), 2);
  RegCloseKey(k);
  EXPECT_EQ(readRegistryDword(key, "Text", 9), 9u);
  EXPECT_EQ(readRegistryDword(key, "Binary", 9), 9u);
  EXPECT_EQ(readRegistryDword(key, "Short", 9), 9u);

  winstub::denyMachineRegistryWrites(true);
  // A refused write is silent: a new key stays missing and reads as the default, and an existing
  // value keeps its old 250.
  writeRegistryDword("software\\orvantis\\MP\\Fresh", "Mark size", 20);
  EXPECT_EQ(readRegistryDword("software\\orvantis\\MP\\Fresh", "Mark size", 9), 9u);
  writeRegistryDword(key, "Mark size", 20);
  EXPECT_EQ(readRegistryDword(key, "Mark size", 9), 250u);
  winstub::denyMachineRegistryWrites(false);
  // Counted after the missing, foreign and refused cases, so a key handle left open on one of
  // those paths shows up here.
  EXPECT_EQ(winstub::openRegistryKeyCount(), 0u);
}

// A dialog that records the notifications it gets and may rewrite their value.
std::vector<CIWnd::NotifyRecord> g_notes;
// The WPARAM of each notification, in step with g_notes.
std::vector<WPARAM> g_noteIds;
// Zero means leave the value alone, so a rewrite to 0 cannot be played.
int64_t g_rewrite = 0;
LRESULT CALLBACK dialogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NOTIFY) {
    auto* rec = reinterpret_cast<CIWnd::NotifyRecord*>(l);
    // Copied before the rewrite, so g_notes keeps the value as the control sent it.
    g_notes.push_back(*rec);
    g_noteIds.push_back(w);
    if (g_rewrite) rec->value = g_rewrite;
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// A control that counts its commands.
class ControlWnd : public CIWnd {
 public:
  std::vector<int> commands;
  void onCommand(int id) override { commands.push_back(id); }
};
CIWnd* makeControl() { return new ControlWnd; }

class WindowExtras : public ::testing::Test {
 protected:
  void SetUp() override {
    // A class name can be registered only once per process, so the static runs this at the first
    // SetUp and later tests reuse its result.
    static bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = dialogProc;
      wc.lpszClassName = u"ExtrasDialog";
      return RegisterClassW(&wc) != 0 && CIWnd::registerWindowClass(nullptr, u"ExtrasControl", makeControl, nullptr);
    }();
    ASSERT_TRUE(registered);
    dialog = CreateWindowExW(0, u"ExtrasDialog", nullptr, WS_POPUP | WS_VISIBLE, 50, 40, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
    // For a child window the menu parameter carries the control id, here 1007, which the
    // notifications must report.
    hwnd = CreateWindowExW(0, u"ExtrasControl", nullptr, WS_CHILD | WS_VISIBLE, 20, 30, 64, 48, dialog,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(1007)), nullptr, nullptr);
    // The cast holds because the class was registered with makeControl, which makes a ControlWnd.
    control = static_cast<ControlWnd*>(CIWnd::fromHandle(hwnd));
    ASSERT_NE(control, nullptr);
    // Cleared after the windows exist, so notifications sent during creation are not counted.
    g_notes.clear();
    g_noteIds.clear();
    g_rewrite = 0;
  }
  // Destroying the dialog takes its child control with it, and does no harm when a test has
  // already destroyed the child.
  void TearDown() override { DestroyWindow(dialog); }
  HWND dialog = nullptr, hwnd = nullptr;
  ControlWnd* control = nullptr;
};

TEST_F(WindowExtras, NotifyAnswersTheValueAsTheDialogLeftIt) {
  EXPECT_EQ(control->notify(11, -1), -1);
  // Wider than 32 bits, so a value cut to an int anywhere on the way to the dialog and back would
  // fail.
  g_rewrite = 0x123456789A;
  EXPECT_EQ(control->notify(6, 3), 0x123456789A);
  ASSERT_EQ(g_notes.size(), 2u);
  EXPECT_EQ(g_notes[0].window, hwnd);
  EXPECT_EQ(g_notes[0].id, UINT_PTR(1007));
  EXPECT_EQ(g_notes[0].code, 11);
  EXPECT_EQ(g_notes[0].value, -1);
  EXPECT_EQ(g_notes[1].code, 6);
  EXPECT_EQ(g_notes[1].value, 3);
  EXPECT_EQ(g_noteIds, (std::vector<WPARAM>{1007, 1007}));

  CIWnd lone;  // no parent: nobody sees it
  ASSERT_TRUE(lone.create(10, 10, u"lone", nullptr, WS_POPUP, 0, nullptr));
  EXPECT_EQ(lone.notify(1, 5), 5);
  EXPECT_EQ(g_notes.size(), 2u);
}

TEST_F(WindowExtras, FromHandleAndStyleBits) {
  EXPECT_EQ(CIWnd::fromHandle(hwnd), control);
  EXPECT_EQ(CIWnd::fromHandle(dialog), nullptr);  // not a CIWnd window
  // The flag chooses between the plain style and the extended one. Bits are added to those
  // present: the child and visible bits must survive.
  control->addWindowStyle(false, WS_TABSTOP);
  control->addWindowStyle(true, WS_EX_CLIENTEDGE | WS_EX_COMPOSITED);
  EXPECT_EQ(DWORD(GetWindowLongW(hwnd, GWL_STYLE)), DWORD(WS_CHILD | WS_VISIBLE | WS_TABSTOP));
  EXPECT_EQ(DWORD(GetWindowLongW(hwnd, GWL_EXSTYLE)), DWORD(WS_EX_CLIENTEDGE | WS_EX_COMPOSITED));
  DestroyWindow(hwnd);
  EXPECT_EQ(CIWnd::fromHandle(hwnd), nullptr);
}

TEST_F(WindowExtras, CursorAndMenuInClientCoordinatesWithAndWithoutTheFlip) {
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  // The flipped values below rest on this height: y becomes 48 - 1 - y, so 7 turns into 40 and 12
  // into 35.
  ASSERT_EQ(control->backBuffer.height, 48);
  HMENU menu = CreatePopupMenu();
  // The id has the top bit of a 16-bit word set, so it must reach onCommand as 61444 and not as a
  // negative number.
  AppendMenuW(menu, MF_STRING, 0xF004, u"Add Mark");
  for (bool flip : {false, true}) {
    control->backBuffer.flags = flip ? uint32_t(CIWnd::BackBuffer::kMirrorY) : 0u;
    SetCursorPos(int(origin.x + 5), int(origin.y + 7));
    POINT p = control->cursorClientPos();
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, flip ? 48 - 1 - 7 : 7);

    control->commands.clear();
    // The choice is queued beforehand because the menu is modal and runs inside showPopupMenu.
    winstub::queueMenuChoice(0xF004);
    control->showPopupMenu(POINT{10, 12}, menu);
    winstub::MenuRun run = winstub::lastMenuRun();
    EXPECT_EQ(run.flags, UINT(TPM_LEFTBUTTON));
    EXPECT_EQ(run.position.x, origin.x + 10);
    EXPECT_EQ(run.position.y, origin.y + (flip ? 48 - 1 - 12 : 12));
    EXPECT_EQ(run.owner, hwnd);  // the control when no owner is given
    // Nothing is dispatched in between, so the command must have been delivered by the time
    // showPopupMenu returns.
    EXPECT_EQ(control->commands, std::vector<int>{0xF004});
  }
  control->commands.clear();
  winstub::queueMenuChoice(0xF004);
  // With an owner given, the command belongs to that window, and the control must not see it.
  control->showPopupMenu(POINT{0, 0}, menu, dialog);
  EXPECT_EQ(winstub::lastMenuRun().owner, dialog);
  EXPECT_TRUE(control->commands.empty());
  DestroyMenu(menu);
}

TEST(PointInRect, SmallerCornerInsideLargerOutsideEitherOrder) {
  struct {
    POINT p;
    bool in;
  } rows[] = {{{2, 3}, true},  {{9, 7}, true},  {{10, 5}, false}, {{5, 8}, false},
              {{1, 5}, false}, {{5, 2}, false}, {{10, 8}, false}, {{6, 6}, true}};
  // The band holds x from 2 to 9 and y from 3 to 7, so (9, 7) is its last point, while (10, 5) and
  // (5, 8) lie on the excluded edges.
  POINT a{2, 3}, b{10, 8};
  for (auto& r : rows) {
    EXPECT_EQ(SOLUtils::pointInRect(a, b, r.p), r.in) << r.p.x << "," << r.p.y;
    EXPECT_EQ(SOLUtils::pointInRect(b, a, r.p), r.in) << r.p.x << "," << r.p.y;
    // The other diagonal of the same rectangle: the smaller and larger bounds are sorted for x and
    // y separately, not by swapping whole corners.
    EXPECT_EQ(SOLUtils::pointInRect(POINT{2, 8}, POINT{10, 3}, r.p), r.in) << r.p.x << "," << r.p.y;
  }
  EXPECT_FALSE(SOLUtils::pointInRect(a, a, a));  // an empty band holds nothing
}

}  // namespace
