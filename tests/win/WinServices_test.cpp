// The window stand-in's services: popup menus with scripted choices, the registry, the file
// dialogs, window enumeration and ancestry, class names, text measuring, cursors and colours.
#include <gtest/gtest.h>
#include <commdlg.h>
#include <windows.h>
#include <string>
#include <vector>

namespace {

// Drives each service through the ordinary Windows calls and uses winstub to script the user's
// part and read back what was asked for. Menu choices and file paths are queued before the call
// that consumes them, and the last run is then inspected. Windows come from makeWindow, whose
// procedure logs WM_COMMAND in this list, so a test can see whether a menu choice reached its
// owner. Registry tests share a fixture that starts from an empty registry and checks that no key
// stays open.
std::vector<std::pair<HWND, WPARAM>> g_commands;

LRESULT CALLBACK commandProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND) g_commands.push_back({h, w});
  return DefWindowProcW(h, m, w, l);
}

// Makes a child when given a parent, otherwise a popup. The static initialiser registers the class
// on the first call only, since registering the same name again would fail.
HWND makeWindow(HWND parent = nullptr) {
  static bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = commandProc;
    wc.lpszClassName = u"ServicesWnd";
    return RegisterClassW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExW(0, u"ServicesWnd", nullptr, parent ? WS_CHILD : WS_POPUP, 0, 0, 40, 30, parent, nullptr,
                         nullptr, nullptr);
}

TEST(WinMenu, TrackedMenuRecordsItsItemsAndSendsTheScriptedCommand) {
  size_t menus = winstub::liveMenuCount();
  HWND owner = makeWindow();
  HMENU m = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuW(m, MF_STRING, 0xF004, u"Add Mark"));
  ASSERT_TRUE(AppendMenuW(m, MF_STRING | MF_GRAYED, 0xF000, u"Delete Selected"));
  ASSERT_TRUE(AppendMenuW(m, MF_SEPARATOR, 0, nullptr));
  ASSERT_TRUE(AppendMenuW(m, MF_STRING | MF_CHECKED, 0xF100, u"Smooth"));
  EXPECT_FALSE(AppendMenuW(m, MF_POPUP, 0, u"Sub"));
  EXPECT_EQ(GetMenuItemCount(m), 4);
  // CheckMenuItem returns the item's previous state, hence MF_CHECKED while the mark is being
  // removed.
  EXPECT_EQ(CheckMenuItem(m, 0xF100, MF_BYCOMMAND | MF_UNCHECKED), DWORD(MF_CHECKED));
  // By position, 0 is the first item, "Add Mark"; by command, the same 0 would be looked up as an
  // id.
  EXPECT_EQ(CheckMenuItem(m, 0, MF_BYPOSITION | MF_CHECKED), DWORD(MF_UNCHECKED));
  EXPECT_EQ(CheckMenuItem(m, 0x1234, MF_CHECKED), 0xFFFFFFFFu);
  EXPECT_EQ(GetMenuState(m, 0xF000, MF_BYCOMMAND), UINT(MF_GRAYED));

  // The grey item 0xF000 and the unknown id 0x7777 can't be chosen, so both end like a dismissed
  // menu: a run is recorded, but no command is sent.
  struct {
    UINT_PTR choice;  // queued; 0 queues nothing
    UINT_PTR sent;    // what reaches the owner; 0 nothing
  } rows[] = {{0xF004, 0xF004}, {0xF000, 0}, {0x7777, 0}, {0, 0}, {0xF100, 0xF100}};
  for (auto& r : rows) {
    g_commands.clear();
    if (r.choice) winstub::queueMenuChoice(r.choice);
    size_t runs = winstub::menuRunCount();
    EXPECT_TRUE(TrackPopupMenu(m, TPM_LEFTBUTTON, 300, 200, 0, owner, nullptr));
    EXPECT_EQ(winstub::menuRunCount(), runs + 1);
    // The record must show the same outcome as the owner's messages, with chosen 0 when nothing
    // was sent.
    winstub::MenuRun run = winstub::lastMenuRun();
    EXPECT_EQ(run.chosen, r.sent) << r.choice;
    if (r.sent) {
      ASSERT_EQ(g_commands.size(), 1u);
      EXPECT_EQ(g_commands[0], std::make_pair(owner, WPARAM(r.sent)));
    } else {
      EXPECT_TRUE(g_commands.empty()) << r.choice;
    }
  }
  winstub::MenuRun run = winstub::lastMenuRun();
  EXPECT_EQ(run.owner, owner);
  EXPECT_EQ(run.position.x, 300);
  EXPECT_EQ(run.position.y, 200);
  ASSERT_EQ(run.items.size(), 4u);
  EXPECT_EQ(run.items[0].text, u"Add Mark");
  // Checked by the call by position above, while "Smooth" has lost its mark and is down to zero
  // flags.
  EXPECT_EQ(run.items[0].flags, UINT(MF_CHECKED));
  EXPECT_EQ(run.items[1].flags, UINT(MF_GRAYED));
  EXPECT_EQ(run.items[2].flags, UINT(MF_SEPARATOR));
  EXPECT_EQ(run.items[3].flags, 0u);

  // With TPM_RETURNCMD the choice is answered, not sent.
  g_commands.clear();
  winstub::queueMenuChoice(0xF004);
  // The return value is now the command id itself, not a success flag.
  EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0xF004);
  EXPECT_TRUE(g_commands.empty());
  EXPECT_FALSE(TrackPopupMenu(m, 0, 0, 0, 0, nullptr, nullptr));
  EXPECT_TRUE(DestroyMenu(m));
  EXPECT_FALSE(DestroyMenu(m));
  EXPECT_EQ(winstub::liveMenuCount(), menus);
  DestroyWindow(owner);
}

// Each test starts with an empty registry and machine writes are allowed again afterwards, even
// when a test stops early at an ASSERT. The open-key count must return to its starting value, so a
// test has to close every key it opens.
class WinRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    winstub::clearRegistry();
    open = winstub::openRegistryKeyCount();
  }
  void TearDown() override {
    winstub::denyMachineRegistryWrites(false);
    EXPECT_EQ(winstub::openRegistryKeyCount(), open);
  }
  size_t open = 0;
};

TEST_F(WinRegistry, KeysAndValuesIgnoreCaseAndKeepTheirType) {
  HKEY k = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvantis\\MP\\Diagram", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, &k, &disposition),
            LSTATUS(ERROR_SUCCESS));
  EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
  DWORD v = 42;
  ASSERT_EQ(RegSetValueExA(k, "Mark size", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), LSTATUS(ERROR_SUCCESS));
  DWORD type = 0, got = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "Mark size", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size),
            LSTATUS(ERROR_ACCESS_DENIED));  // opened for writing only
  RegCloseKey(k);

  // Every level above was made too, and names fold case.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\orvantis", 0, KEY_READ, &k), LSTATUS(ERROR_SUCCESS));
  HKEY sub = nullptr;
  ASSERT_EQ(RegOpenKeyExA(k, "mp\\DIAGRAM", 0, KEY_READ, &sub), LSTATUS(ERROR_SUCCESS));
  RegCloseKey(k);
  // A null data pointer asks only for the type and size.
  EXPECT_EQ(RegQueryValueExA(sub, "MARK SIZE", nullptr, &type, nullptr, &size), LSTATUS(ERROR_SUCCESS));
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_EQ(size, 4u);
  // Too small for a DWORD: the call fails but stores the needed 4 in size, which the next query
  // relies on.
  size = 2;
  EXPECT_EQ(RegQueryValueExA(sub, "mark size", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size),
            LSTATUS(ERROR_MORE_DATA));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(RegQueryValueExA(sub, "mark size", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size),
            LSTATUS(ERROR_SUCCESS));
  EXPECT_EQ(got, 42u);
  EXPECT_EQ(RegQueryValueExA(sub, "other", nullptr, &type, nullptr, &size), LSTATUS(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegSetValueExA(sub, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), LSTATUS(ERROR_ACCESS_DENIED));
  RegCloseKey(sub);

  // k still holds the value of a key already closed; a failed open must replace it with null.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\nobody", 0, KEY_READ, &k), LSTATUS(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(k, nullptr);
  // The path was created under the machine hive only; the user's hive is separate.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\orvantis", 0, KEY_READ, &k), LSTATUS(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&v)), LSTATUS(ERROR_INVALID_HANDLE));
}

TEST_F(WinRegistry, WithoutAdministratorRightsMachineWritesFail) {
  HKEY k = nullptr;
  // Opened for writing while that is still allowed, to show below that the denial also reaches
  // handles that are already open.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\a", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            LSTATUS(ERROR_SUCCESS));
  winstub::denyMachineRegistryWrites(true);
  DWORD v = 7;
  EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), LSTATUS(ERROR_ACCESS_DENIED));
  RegCloseKey(k);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\b", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            LSTATUS(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\a", 0, KEY_WRITE, &k), LSTATUS(ERROR_ACCESS_DENIED));
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\a", 0, KEY_READ, &k), LSTATUS(ERROR_SUCCESS));
  DWORD size = 4;
  // The refused write left nothing behind, so the value doesn't exist.
  EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
            LSTATUS(ERROR_FILE_NOT_FOUND));
  RegCloseKey(k);
  // The user's own hive stays writable.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\b", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            LSTATUS(ERROR_SUCCESS));
  EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), LSTATUS(ERROR_SUCCESS));
  RegCloseKey(k);
}

TEST(WinFileDialog, AnswersTheScriptedPathAndRecordsTheRequest) {
  HWND owner = makeWindow();
  // Room for 15 characters and the closing zero.
  WCHAR file[16] = u"start";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  // Pairs of label and pattern, each ended by a zero; the literal's own terminator supplies the
  // second zero that ends the list.
  ofn.lpstrFilter = u"Diagram\0*.dgm\0All\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = 16;
  ofn.lpstrDefExt = u"dgm";
  winstub::clearFileDialogPaths();
  winstub::queueFileDialogPath(u"c:\\d\\curve");
  winstub::queueFileDialogPath(u"c:\\d.x\\a.b");
  winstub::queueFileDialogPath(u"c:\\much\\too\\long.dgm");

  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::u16string(file), u"c:\\d\\curve.dgm");  // the default extension added
  // In "c:\d\curve.dgm" the name starts at index 5 and the extension, after the dot, at 11.
  EXPECT_EQ(ofn.nFileOffset, 5);
  EXPECT_EQ(ofn.nFileExtension, 11);
  winstub::FileDialogRun run = winstub::lastFileDialogRun();
  EXPECT_TRUE(run.save);
  EXPECT_EQ(run.owner, owner);
  EXPECT_EQ(run.filter, (std::vector<std::u16string>{u"Diagram", u"*.dgm", u"All", u"*.*"}));
  EXPECT_EQ(run.defaultExtension, u"dgm");
  EXPECT_EQ(run.bufferSize, 16u);

  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  // The name already has an extension, so the default one isn't added.
  EXPECT_EQ(std::u16string(file), u"c:\\d.x\\a.b");
  EXPECT_FALSE(winstub::lastFileDialogRun().save);

  EXPECT_FALSE(GetOpenFileNameW(&ofn));  // 20 characters do not fit in 16
  EXPECT_EQ(CommDlgExtendedError(), DWORD(FNERR_BUFFERTOOSMALL));
  // A path that doesn't fit leaves the buffer as it was.
  EXPECT_EQ(std::u16string(file), u"c:\\d.x\\a.b");
  EXPECT_FALSE(GetOpenFileNameW(&ofn));  // nothing queued: cancelled
  // Zero tells a cancel from an error. It also shows that the path that was too long has been used
  // up, not offered again.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  DestroyWindow(owner);
}

std::vector<HWND> g_seen;
// Returning false stops the enumeration: with a stopAt of 2, the second window is recorded and is
// the last.
BOOL CALLBACK collect(HWND h, LPARAM stopAt) {
  g_seen.push_back(h);
  return g_seen.size() < size_t(stopAt);
}

TEST(WinServices, EnumerationAncestryAndClassNames) {
  HWND owner = makeWindow();
  // For a popup the parent argument names the owner, so this stays a top-level window. GA_ROOT
  // therefore stops here, and GA_ROOTOWNER goes on to the owner.
  HWND top = CreateWindowExW(0, u"ServicesWnd", nullptr, WS_POPUP, 0, 0, 9, 9, owner, nullptr, nullptr, nullptr);
  HWND a = makeWindow(top), b = makeWindow(top);
  HWND a1 = makeWindow(a), a2 = makeWindow(a);
  g_seen.clear();
  EXPECT_TRUE(EnumChildWindows(top, collect, 100));
  // Depth first in creation order: a's children come before its sibling b.
  EXPECT_EQ(g_seen, (std::vector<HWND>{a, a1, a2, b}));
  g_seen.clear();
  EnumChildWindows(top, collect, 2);
  EXPECT_EQ(g_seen.size(), 2u);

  EXPECT_EQ(GetAncestor(a2, GA_ROOT), top);
  EXPECT_EQ(GetAncestor(a2, GA_PARENT), a);
  EXPECT_EQ(GetAncestor(a2, GA_ROOTOWNER), owner);
  EXPECT_EQ(GetAncestor(top, GA_ROOT), top);

  char name[8];
  // Eight bytes hold seven characters and the zero, so "ServicesWnd" is cut and the return value
  // counts what was copied.
  EXPECT_EQ(GetClassNameA(a1, name, 8), 7);
  EXPECT_STREQ(name, "Service");
  EXPECT_EQ(GetClassLongPtrW(a1, GCL_STYLE), 0u);
  DestroyWindow(owner);  // takes the owned window and its children
  EXPECT_FALSE(IsWindow(a1));
}

TEST(WinServices, TextExtentCursorsAndColours) {
  HDC dc = CreateCompatibleDC(nullptr);
  RECT r{10, 20, 10, 20};
  // DT_CALCRECT only measures: it widens the empty rectangle from its top left corner and returns
  // the text height. The two trailing spaces count, making 7 characters.
  EXPECT_EQ(DrawTextW(dc, u"12.5K  ", -1, &r, DT_CALCRECT | DT_SINGLELINE), 16);
  EXPECT_EQ(r.right, 10 + 7 * 8);  // the fixed metrics: 16 high, 8 wide
  EXPECT_EQ(r.bottom, 36);
  DeleteDC(dc);

  HCURSOR all = LoadCursorW(nullptr, IDC_SIZEALL), ns = LoadCursorW(nullptr, IDC_SIZENS);
  HCURSOR we = LoadCursorW(nullptr, IDC_SIZEWE), arrow = LoadCursorW(nullptr, IDC_ARROW);
  ASSERT_NE(all, nullptr);
  EXPECT_NE(all, ns);
  EXPECT_NE(ns, we);
  EXPECT_NE(we, arrow);
  // An id that isn't one of the system cursors gives null, not a default arrow.
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
  SetCursor(ns);
  // SetCursor returns the cursor it replaces.
  EXPECT_EQ(SetCursor(all), ns);
  EXPECT_EQ(GetCursor(), all);
  SetCursor(arrow);

  COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  // Equal red and green fit a grey, and the shadow must be darker than the button face; the exact
  // shades are left open.
  EXPECT_EQ(GetRValue(shadow), GetGValue(shadow));
  EXPECT_LT(GetRValue(shadow), GetRValue(GetSysColor(COLOR_BTNFACE)));
}

}  // namespace
