// The dialog stand-in: templates it refuses, WM_INITDIALOG, the dialog keys, the owner while
// the dialog runs, and a dialog that never ends.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>

using winstub::DialogClose;

namespace {

// An extended template with the given controls: (class atom, id, style, text).
struct Item {
  // Class ordinal, written after a 0xFFFF marker instead of a class name: 0x0080 is a button,
  // 0x0081 an edit control and 0x0082 static text.
  WORD atom;
  WORD id;
  DWORD style;
  std::u16string text;
};

// Lays the dialog out by hand as the bytes of a DLGTEMPLATEEX. The order and width of the fields
// are the format, so moving or resizing one shifts the rest. The version is a parameter so that a
// test can pass 2 and get a template that must be refused.
std::vector<unsigned char> makeTemplate(const std::vector<Item>& items, WORD version = 1) {
  std::vector<unsigned char> b;
  // Low byte first, as Windows stores words; u32 builds on this with the low word first, and str
  // adds the closing zero.
  auto u16 = [&](unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto u32 = [&](DWORD v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto str = [&](const std::u16string& s) {
    for (char16_t c : s) u16(c);
    u16(0);
  };
  u16(version);
  u16(0xFFFF);
  u32(0);
  u32(0);
  // Without DS_SETFONT or DS_SHELLFONT in the style, the items follow the title directly. Setting
  // either bit here would make a reader take the first item's bytes for font data.
  u32(WS_POPUP | WS_CAPTION);  // no font block
  u16(WORD(items.size()));
  for (int v : {0, 0, 100, 50}) u16(unsigned(v));
  // Two zero words: no menu, and the default dialog class.
  u16(0);
  u16(0);
  str(u"T");
  // Items start on four-byte boundaries. The header with the title "T" takes 34 bytes, so two zero
  // bytes bring the first item to offset 36.
  for (const Item& it : items) {
    while (b.size() % 4) b.push_back(0);
    u32(0);
    u32(0);
    u32(it.style);
    for (int v : {1, 1, 20, 10}) u16(unsigned(v));
    // Extended items hold the id in 32 bits, unlike the 16 bits of the older item format.
    u32(it.id);
    u16(0xFFFF);
    u16(it.atom);
    str(it.text);
    // No creation data follows. This word closes the item, so it is also the end of the whole
    // template after the last item.
    u16(0);
  }
  return b;
}

// Carries data both ways: a test sets endOnCancel and defId before a run, and recordingProc fills
// in the others during it.
struct Seen {
  std::vector<UINT> commands;
  int initFocusId = 0;  // the control WM_INITDIALOG named
  LPARAM initParam = 0;
  bool ownerEnabledWhileRunning = true;
  bool endOnCancel = true;
  // When not zero, recordingProc makes this the default button id through DM_SETDEFID.
  WORD defId = 0;
};
// Global because a dialog procedure is a plain function and can't capture a test's locals. Tests
// assign a fresh Seen, otherwise commands from an earlier run would still be in the list.
Seen g_seen;
HWND g_owner = nullptr;

// Notes what arrives and ends the dialog on a command. The settings in g_seen must be in place
// before the dialog is created, since WM_INITDIALOG already reads them.
INT_PTR CALLBACK recordingProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    g_seen.initFocusId = wParam ? GetDlgCtrlID(reinterpret_cast<HWND>(wParam)) : 0;
    g_seen.initParam = lParam;
    if (g_seen.defId) SendMessageW(dialog, DM_SETDEFID, g_seen.defId, 0);
    // Sampled inside WM_INITDIALOG, while the modal call is still in progress; after it returns
    // the owner is enabled again and the difference could not be seen.
    if (g_owner) g_seen.ownerEnabledWhileRunning = IsWindowEnabled(g_owner) != FALSE;
    return TRUE;
  }
  if (msg == WM_COMMAND) {
    g_seen.commands.push_back(LOWORD(wParam));
    // Adding 100 keeps a real ending apart from the -1 of a failed call: IDOK (1) gives 101,
    // IDCANCEL (2) gives 102. With endOnCancel false, a cancel is recorded but the dialog is left
    // open.
    if (LOWORD(wParam) != IDCANCEL || g_seen.endOnCancel) EndDialog(dialog, 100 + LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

// Runs one modal dialog with a single scripted way of closing. Closings left over from earlier
// runs are dropped first, so they can't steer this one. The 42 comes back as initParam.
INT_PTR run(const std::vector<unsigned char>& t, DialogClose close, HWND owner = nullptr) {
  winstub::clearDialogCloses();
  winstub::queueDialogClose(close);
  return DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), owner, recordingProc, 42);
}

const Item kOk{0x0080, IDOK, WS_VISIBLE | WS_TABSTOP, u"OK"};
const Item kApply{0x0080, 9, WS_VISIBLE | WS_TABSTOP, u"Apply"};

}  // namespace

TEST(Dialog, EscapeAndOkReachTheProcedureAsCommands) {
  // The text control comes first but has no WS_TABSTOP, so the initial focus has to skip it and
  // land on OK.
  const auto t = makeTemplate({{0x0082, 5, WS_VISIBLE, u"text"}, kOk});
  const size_t before = winstub::liveWindowCount();
  g_seen = Seen{};
  EXPECT_EQ(run(t, DialogClose::Escape), 100 + IDCANCEL);
  EXPECT_EQ(g_seen.initParam, 42);
  EXPECT_EQ(g_seen.initFocusId, IDOK);  // the first tab stop
  g_seen = Seen{};
  EXPECT_EQ(run(t, DialogClose::Ok), 100 + IDOK);
  EXPECT_EQ(g_seen.commands, std::vector<UINT>{IDOK});
  EXPECT_EQ(winstub::liveWindowCount(), before);  // the dialog and its controls are gone
  const winstub::DialogRun r = winstub::lastDialogRun();
  EXPECT_EQ(r.templateBytes, t);
  EXPECT_EQ(r.initParam, 42);
}

TEST(Dialog, EnterPressesTheDefaultButtonWhenThereIsNoOk) {
  const auto t = makeTemplate({kApply});
  g_seen = Seen{};
  // The procedure sets 9 as the default id at WM_INITDIALOG, so Enter sends command 9 and the
  // result is 100 + 9.
  g_seen.defId = 9;
  EXPECT_EQ(run(t, DialogClose::Ok), 109);
  g_seen = Seen{};
  EXPECT_EQ(run(t, DialogClose::Ok), 100 + IDOK);  // no default id: Enter means IDOK
}

TEST(Dialog, TheOwnerIsDisabledWhileTheDialogRuns) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"DialogTestOwner";
  RegisterClassW(&wc);
  g_owner = CreateWindowExW(0, u"DialogTestOwner", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  g_seen = Seen{};
  run(makeTemplate({kOk}), DialogClose::Escape, g_owner);
  EXPECT_FALSE(g_seen.ownerEnabledWhileRunning);
  EXPECT_TRUE(IsWindowEnabled(g_owner));
  DestroyWindow(g_owner);
  // Later tests share recordingProc, which would otherwise query a destroyed window.
  g_owner = nullptr;
}

TEST(Dialog, RefusedTemplatesFailsAndADialogThatNeverEnds) {
  // Not reset between the next three runs, so the one check for empty commands covers all of them.
  g_seen = Seen{};
  EXPECT_EQ(run(makeTemplate({kOk}, 2), DialogClose::Ok), -1);       // not an extended template
  EXPECT_EQ(run(makeTemplate({{0x0081, 3, 0, u""}}), DialogClose::Ok), -1);  // edit controls: none here
  EXPECT_EQ(run(makeTemplate({kOk}), DialogClose::Fail), -1);
  EXPECT_TRUE(g_seen.commands.empty());
  // Escape delivers IDCANCEL but the procedure doesn't call EndDialog. The run must then give up
  // with -1 instead of hanging, after sending the command just once.
  g_seen.endOnCancel = false;
  EXPECT_EQ(run(makeTemplate({kOk}), DialogClose::Escape), -1);
  EXPECT_EQ(g_seen.commands, std::vector<UINT>{IDCANCEL});
}

TEST(Dialog, AModelessDialogStaysOpenWithItsControlsUntilDestroyed) {
  g_seen = Seen{};
  const auto t = makeTemplate({kOk, kApply});
  HWND dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr,
                                           recordingProc, 42);
  // The call has already delivered WM_INITDIALOG when it returns, so g_seen can be checked without
  // pumping messages.
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(g_seen.initParam, 42);
  EXPECT_EQ(g_seen.initFocusId, IDOK);
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_NE(GetDlgItem(dialog, 9), nullptr);
  EXPECT_EQ(GetParent(GetDlgItem(dialog, IDOK)), dialog);
  EXPECT_TRUE(DestroyWindow(dialog));
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, nullptr, nullptr, recordingProc, 0), nullptr);
}

TEST(Dialog, ModulesTemplateTableByIdMakesModelessDialogs) {
  // Two made-up handle values, used as distinct module identities; no module is loaded at either.
  HINSTANCE mine = reinterpret_cast<HINSTANCE>(uintptr_t(0x5000));
  HINSTANCE other = reinterpret_cast<HINSTANCE>(uintptr_t(0x6000));
  const auto t = makeTemplate({kOk, kApply});
  winstub::addDialogTemplate(mine, 1508, t.data(), t.size());
  EXPECT_TRUE(winstub::hasDialogTemplate(mine, 1508));
  EXPECT_FALSE(winstub::hasDialogTemplate(other, 1508));
  g_seen = Seen{};
  const size_t before = winstub::liveWindowCount();
  HWND dialog = CreateDialogParamW(mine, MAKEINTRESOURCEW(1508), nullptr, recordingProc, 7);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(g_seen.initParam, 7);
  EXPECT_NE(GetDlgItem(dialog, 9), nullptr);
  DestroyWindow(dialog);
  EXPECT_EQ(winstub::liveWindowCount(), before);
  // Another module, an unknown id, a name that is no id.
  SetLastError(0);
  // The id exists, but under the other module: lookup goes by module and id together.
  EXPECT_EQ(CreateDialogParamW(other, MAKEINTRESOURCEW(1508), nullptr, recordingProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(CreateDialogParamW(mine, MAKEINTRESOURCEW(1509), nullptr, recordingProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // A string where an id is expected is a wrong argument, so it gives a different error from an id
  // that isn't registered.
  EXPECT_EQ(CreateDialogParamW(mine, u"DIALOG", nullptr, recordingProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A template cut short anywhere is refused without a window, never read past its end.
  for (size_t cut = 1; cut < t.size(); ++cut) {
    winstub::addDialogTemplate(mine, 1507, t.data(), cut);
    SetLastError(0);
    // The cuts run from one byte up to one short of the full size. The last of them splits the
    // final creation-data word, so even a missing trailing zero must be noticed.
    ASSERT_EQ(CreateDialogParamW(mine, MAKEINTRESOURCEW(1507), nullptr, recordingProc, 0), nullptr) << cut;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << cut;
  }
  // None of the refused templates may leave a half-built dialog or control behind.
  EXPECT_EQ(winstub::liveWindowCount(), before);
  winstub::removeDialogTemplates(mine);
  EXPECT_FALSE(winstub::hasDialogTemplate(mine, 1508));
  EXPECT_EQ(CreateDialogParamW(mine, MAKEINTRESOURCEW(1508), nullptr, recordingProc, 0), nullptr);
}
