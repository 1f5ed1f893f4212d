// Dialogs from extended in-memory templates: the template parser, the modules' template tables,
// the dialog class with its default procedure, the dialog keys, and the scripted close that
// stands in for the user.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "win/dialog.h"
#include "win/thread.h"

namespace {

// Builds dialogs from extended templates and runs modal ones without a user. A template is parsed
// into a DialogDesc, turned into a hidden window with its controls, and given WM_INITDIALOG before
// it is shown. A modal run takes one scripted close, posts it as clicks or keys, and pumps
// messages until EndDialog marks the run as ended or the queue is empty. Modeless dialogs share
// the parsing and creation but leave the pumping to the caller. Scripted closes, active runs and
// the last result sit in one locked State; module templates have their own locked table.
const char16_t kDialogClass[] = u"#32770";
constexpr int kDefId = 24;          // extra window bytes after DWLP_USER: the default button id
// With 8-byte window longs the default id fills bytes 24 to 31, so 32 is the least that holds it;
// another field needs a larger value.
constexpr int kDialogExtra = 32;
constexpr int kBaseX = 6, kBaseY = 13;  // dialog base units of the dialog font, in pixels
constexpr WORD kMaxItems = 4096;

struct ItemDesc {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  std::u16string className;
  std::u16string text;
};

// Holds copies of the strings, not pointers into the template, so it can outlive the template
// bytes. Positions and sizes stay in dialog units until createDialog converts them. After a failed
// parse it may be partly filled.
struct DialogDesc {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::u16string title;
  std::vector<ItemDesc> items;
  size_t size = 0;  // bytes of the whole template
};

// Reads an extended template within a limit; false for anything else and for a template that
// runs past the limit.
class TemplateReader {
 public:
  TemplateReader(const unsigned char* p, size_t limit) : base(p), limit(limit) {}
  WORD word() {
    WORD v = 0;
    if (take(2)) std::memcpy(&v, base + pos - 2, 2);
    return v;
  }
  DWORD dword() {
    DWORD v = 0;
    if (take(4)) std::memcpy(&v, base + pos - 4, 4);
    return v;
  }
  short shortValue() { return static_cast<short>(word()); }
  std::u16string string() {
    std::u16string s;
    for (WORD c; (c = word()) != 0;) s.push_back(char16_t(c));
    return s;
  }
  // A name or ordinal: 0 none, 0xFFFF and an ordinal, or a string. Ordinals come back as the
  // predefined class names they stand for (empty when unknown).
  std::u16string nameOrOrdinal(bool* ordinal, WORD* value) {
    *ordinal = false;
    *value = 0;
    const size_t at = pos;
    const WORD first = word();
    if (first == 0) return u"";
    if (first == 0xFFFF) {
      *ordinal = true;
      *value = word();
      // The ordinal travels in value and the returned string is empty; parseTemplate looks up the
      // class name itself.
      return u"";
    }
    pos = at;
    return string();
  }
  // Rounds up to a multiple of 4 counted from the template's start: 70 becomes 72, 72 stays. It
  // checks no limit; the next take does.
  void align4() { pos = (pos + 3) & ~size_t(3); }
  void skip(size_t n) { take(n); }
  size_t offset() const { return pos; }
  // Whether a read went past the limit (reads there answer 0).
  bool overran() const { return over; }

 private:
  // Once a read fails, all later ones fail too, so callers may test overran() after a batch of
  // reads. Testing pos > limit first matters because align4 can step past the limit: with limit 70
  // and pos 72, limit - pos would wrap to a huge value.
  bool take(size_t n) {
    if (over || pos > limit || limit - pos < n) {
      over = true;
      return false;
    }
    pos += n;
    return true;
  }
  const unsigned char* base;
  size_t limit;
  size_t pos = 0;
  bool over = false;
};

const char16_t* predefinedClass(WORD atom) {
  switch (atom) {
    case 0x0080:
      return WC_BUTTONW;
    case 0x0082:
      return WC_STATICW;
    case 0x0085:
      return WC_COMBOBOXW;
    default:
      return nullptr;  // templates hold no edit, list box or scroll bar here
  }
}

// Without a known size the parser trusts the caller's bytes as Windows does.
bool parseTemplate(const void* data, DialogDesc* out, size_t size = SIZE_MAX) {
  TemplateReader r(static_cast<const unsigned char*>(data), size);
  if (r.word() != 1 || r.word() != 0xFFFF) return false;  // DLGTEMPLATEEX only
  r.dword();                                               // help id
  out->exStyle = r.dword();
  out->style = r.dword();
  WORD count = r.word();
  if (count > kMaxItems) return false;
  out->x = r.shortValue();
  out->y = r.shortValue();
  out->cx = r.shortValue();
  out->cy = r.shortValue();
  bool ordinal;
  WORD value;
  r.nameOrOrdinal(&ordinal, &value);  // menu: none here
  std::u16string cls = r.nameOrOrdinal(&ordinal, &value);
  if (ordinal || !cls.empty()) return false;  // only the standard dialog class
  out->title = r.string();
  // The font fields are present only with DS_SETFONT; reading them without it would eat the start
  // of the first item.
  if (out->style & DS_SETFONT) {
    r.word();  // point size
    r.word();  // weight
    r.skip(2);  // italic, character set
    r.string();  // typeface
  }
  for (WORD i = 0; i < count; ++i) {
    r.align4();
    ItemDesc it;
    r.dword();  // help id
    it.exStyle = r.dword();
    it.style = r.dword();
    it.x = r.shortValue();
    it.y = r.shortValue();
    it.cx = r.shortValue();
    it.cy = r.shortValue();
    it.id = r.dword();
    it.className = r.nameOrOrdinal(&ordinal, &value);
    if (ordinal) {
      const char16_t* name = predefinedClass(value);
      if (!name) return false;
      it.className = name;
    }
    if (it.className.empty()) return false;
    it.text = r.nameOrOrdinal(&ordinal, &value);  // an ordinal text names a resource: none here
    WORD extra = r.word();
    r.skip(extra);
    // Checked per item so that a short template stops here instead of adding items made of zeros.
    if (r.overran()) return false;
    out->items.push_back(std::move(it));
  }
  out->size = r.offset();
  return !r.overran();
}

// A dialog that runs modally on some thread.
struct Running {
  HWND dialog = nullptr;
  bool ended = false;
  INT_PTR result = 0;
};

// The lock guards the members below it. The running list points at records on the stacks of active
// DialogBoxIndirectParamW calls, each of which removes its own before returning. The mutex is not
// recursive, so no window message or callback may be issued while it is held.
struct State {
  std::mutex lock;
  std::deque<winstub::DialogClose> closes;
  std::vector<Running*> running;
  size_t runs = 0;
  winstub::DialogRun last;
  winstub::DialogObserver observer = nullptr;
};

State& state() {
  static State* s = new State;  // outlives static windows
  return *s;
}

Running* findRunning(HWND dialog) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  for (Running* r : s.running)
    if (r->dialog == dialog) return r;
  return nullptr;
}

// Offers each message to the dialog procedure first. A nonzero answer means handled, and the reply
// then comes from DWLP_MSGRESULT, except for WM_INITDIALOG, whose return value goes straight back
// because the sender reads it as the focus choice. Until createDialog has stored the procedure,
// messages take the default path alone.
LRESULT CALLBACK dialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC));
  if (proc) {
    INT_PTR handled = proc(hwnd, msg, wParam, lParam);
    if (msg == WM_INITDIALOG) return handled;
    if (handled) return GetWindowLongPtrW(hwnd, DWLP_MSGRESULT);
  }
  switch (msg) {
    case DM_SETDEFID:
      SetWindowLongPtrW(hwnd, kDefId, LONG_PTR(wParam & 0xFFFF));
      return TRUE;
    case DM_GETDEFID: {
      LONG_PTR id = GetWindowLongPtrW(hwnd, kDefId);
      return id ? LRESULT(MAKELONG(WORD(id), DC_HASDEFID)) : 0;
    }
    case WM_CLOSE:  // the close box acts as Escape
      SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

void registerDialogClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = dialogWindowProc;
    wc.cbWndExtra = kDialogExtra;
    wc.lpszClassName = kDialogClass;
    RegisterClassW(&wc);
  });
}

bool isDialog(HWND hwnd) {
  char16_t name[16];
  return GetClassNameW(hwnd, name, 16) > 0 && std::u16string(name) == kDialogClass;
}

bool within(HWND dialog, HWND h) {
  for (; h; h = GetParent(h))
    if (h == dialog) return true;
  return false;
}

// The dialog manager's keys: Escape presses IDCANCEL, Enter the default button.
bool dialogKey(HWND dialog, const MSG& m) {
  if (m.message != WM_KEYDOWN || !within(dialog, m.hwnd)) return false;
  WORD id;
  if (m.wParam == VK_ESCAPE) {
    id = IDCANCEL;
  } else if (m.wParam == VK_RETURN) {
    // Asked through a message so that the dialog procedure can answer in place of the stored id.
    // Without a default, Enter acts as IDOK.
    LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : WORD(IDOK);
  } else {
    return false;
  }
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  return true;
}

HWND firstAutoCheckBox(HWND dialog, const DialogDesc& d) {
  for (const ItemDesc& it : d.items)
    if (it.className == WC_BUTTONW && (it.style & BS_TYPEMASK) == BS_AUTOCHECKBOX)
      if (HWND h = GetDlgItem(dialog, int(it.id))) return h;
  return nullptr;
}

// Queues the input of a scripted close as a user would give it.
void playClose(HWND dialog, const DialogDesc& d, winstub::DialogClose close) {
  using winstub::DialogClose;
  // The click on the box is posted first, so it is handled before the input that closes the
  // dialog.
  if (close == DialogClose::CheckAndOk || close == DialogClose::CheckAndEscape)
    if (HWND box = firstAutoCheckBox(dialog, d)) PostMessageW(box, BM_CLICK, 0, 0);
  HWND focus = GetFocus();
  // dialogKey only accepts keys aimed inside the dialog, so focus elsewhere, or none, falls back
  // to the dialog itself.
  HWND keys = within(dialog, focus) ? focus : dialog;
  if (close == DialogClose::Ok || close == DialogClose::CheckAndOk) {
    if (HWND ok = GetDlgItem(dialog, IDOK))
      PostMessageW(ok, BM_CLICK, 0, 0);
    else
      PostMessageW(keys, WM_KEYDOWN, VK_RETURN, 0);
  } else {
    PostMessageW(keys, WM_KEYDOWN, VK_ESCAPE, 0);
  }
}

// Takes closes in the order they were queued, one per run; with none left a run is closed by
// Escape.
winstub::DialogClose nextClose() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.closes.empty()) return winstub::DialogClose::Escape;
  winstub::DialogClose c = s.closes.front();
  s.closes.pop_front();
  return c;
}

// Counts failed runs too, once the template has parsed, and replaces the previous record. The size
// comes from the parser, as the caller's template pointer carries no length.
void recordRun(const void* tmpl, size_t size, HINSTANCE instance, HWND parent, LPARAM param, INT_PTR result) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  ++s.runs;
  const auto* bytes = static_cast<const unsigned char*>(tmpl);
  s.last.templateBytes.assign(bytes, bytes + size);
  s.last.instance = instance;
  s.last.parent = parent;
  s.last.initParam = param;
  s.last.result = result;
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
// Integer division drops the fraction: 50 wide gives 50 * 6 / 4 = 75, 50 high gives 50 * 13 / 8 =
// 81.
int toPixelsX(short v) { return v * kBaseX / 4; }
int toPixelsY(short v) { return v * kBaseY / 8; }

// Makes the dialog and its controls; null (nothing left behind) when one cannot be made.
HWND createDialog(const DialogDesc& d, HINSTANCE instance, HWND parent, DLGPROC proc) {
  registerDialogClass();
  // Created hidden, whatever the template says, so that nothing shows before the controls exist
  // and WM_INITDIALOG has run; the callers show it.
  DWORD style = d.style & ~DWORD(WS_VISIBLE);
  HWND dialog = CreateWindowExW(d.exStyle, kDialogClass, d.title.c_str(), style, toPixelsX(d.x), toPixelsY(d.y),
                                toPixelsX(d.cx), toPixelsY(d.cy), parent, nullptr, instance, nullptr);
  if (!dialog) return nullptr;
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  for (const ItemDesc& it : d.items) {
    HWND c = CreateWindowExW(it.exStyle, it.className.c_str(), it.text.c_str(), it.style | WS_CHILD,
                             toPixelsX(it.x), toPixelsY(it.y), toPixelsX(it.cx), toPixelsY(it.cy), dialog,
                             reinterpret_cast<HMENU>(static_cast<uintptr_t>(WORD(it.id))), instance, nullptr);
    if (!c) {
      // Saved because destroying the dialog may change the last error. With its procedure cleared,
      // a dialog that never got WM_INITDIALOG does not report its destruction to it.
      DWORD err = GetLastError();
      SetWindowLongPtrW(dialog, DWLP_DLGPROC, 0);
      DestroyWindow(dialog);
      SetLastError(err);
      return nullptr;
    }
  }
  return dialog;
}

HWND firstTabStop(HWND dialog, const DialogDesc& d) {
  for (const ItemDesc& it : d.items)
    if (it.style & WS_TABSTOP)
      if (HWND h = GetDlgItem(dialog, int(it.id))) return h;
  return nullptr;
}

// A modeless dialog: made, told WM_INITDIALOG, shown when its style says so.
HWND openModeless(const DialogDesc& d, HINSTANCE instance, HWND parent, DLGPROC proc, LPARAM initParam) {
  HWND dialog = createDialog(d, instance, parent, proc);
  if (!dialog) return nullptr;
  HWND first = firstTabStop(dialog, d);
  // A nonzero answer asks for the focus to go to the first tab stop; zero means the procedure has
  // placed it itself.
  if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam) && first) SetFocus(first);
  if (IsWindow(dialog) && (d.style & WS_VISIBLE)) ShowWindow(dialog, SW_SHOW);
  return dialog;
}

// The dialog templates of the modules, by module and id; the words keep the bytes aligned.
struct StoredTemplate {
  std::vector<uint32_t> words;
  size_t size = 0;
};
struct TemplateTable {
  std::mutex lock;
  std::map<std::pair<HINSTANCE, WORD>, StoredTemplate> entries;
};

TemplateTable& templates() {
  static TemplateTable* t = new TemplateTable;  // outlives static windows
  return *t;
}

}  // namespace

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM initParam) {
  DialogDesc d;
  if (!dialogTemplate || !proc || !parseTemplate(dialogTemplate, &d)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Taken only after the template has parsed, so a rejected template leaves the queue as it was.
  const winstub::DialogClose close = nextClose();
  if (close == winstub::DialogClose::Fail) {
    recordRun(dialogTemplate, d.size, instance, parent, initParam, -1);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  HWND dialog = createDialog(d, instance, parent, proc);
  if (!dialog) {
    recordRun(dialogTemplate, d.size, instance, parent, initParam, -1);
    return -1;
  }

  Running run;
  run.dialog = dialog;
  {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Registered before WM_INITDIALOG, since the procedure may call EndDialog from there and
    // findRunning must find the record.
    s.running.push_back(&run);
  }
  const bool parentWasEnabled = parent && IsWindowEnabled(parent);
  if (parentWasEnabled) EnableWindow(parent, FALSE);

  HWND first = firstTabStop(dialog, d);
  if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam) && first) SetFocus(first);
  if (!run.ended) {
    ShowWindow(dialog, SW_SHOW);
    // The observer is copied under the lock and called after its release, so it can itself call
    // functions that take the lock. It may also end the dialog, hence the second test of
    // run.ended.
    if (winstub::DialogObserver observer = [] {
          State& s = state();
          std::lock_guard<std::mutex> g(s.lock);
          return s.observer;
        }())
      observer(dialog);
  }
  if (!run.ended) playClose(dialog, d, close);

  // The modal loop: the scripted input, then whatever it led to. A dialog that does not end
  // once its input ran out would wait for a user that never comes: it fails instead.
  MSG m;
  while (!run.ended && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (dialogKey(dialog, m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (!run.ended) {
    run.ended = true;
    run.result = -1;
  }

  {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.running.erase(std::remove(s.running.begin(), s.running.end(), &run), s.running.end());
  }
  if (parentWasEnabled) EnableWindow(parent, TRUE);
  DestroyWindow(dialog);
  // A modal dialog opened from inside this one is recorded earlier, so the outermost run ends up
  // as the last.
  recordRun(dialogTemplate, d.size, instance, parent, initParam, run.result);
  return run.result;
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM initParam) {
  DialogDesc d;
  if (!dialogTemplate || !proc || !parseTemplate(dialogTemplate, &d)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return openModeless(d, instance, parent, proc, initParam);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam) {
  const uintptr_t name = reinterpret_cast<uintptr_t>(templateName);
  if (!proc || name == 0 || name > 0xFFFF) {  // only ids: the table has no names
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DialogDesc d;
  {
    TemplateTable& t = templates();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find({instance, WORD(name)});
    if (it == t.entries.end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    // Parsed under the lock because another thread may replace or remove the stored bytes. The
    // description holds copies, so the windows are made after the lock is released.
    if (!parseTemplate(it->second.words.data(), &d, it->second.size)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  return openModeless(d, instance, parent, proc, initParam);
}

// Marks a modal run as ended and hides the window; DialogBoxIndirectParamW destroys it once
// control is back in its loop. A modeless dialog has no run, so it is just hidden and still needs
// DestroyWindow from its owner.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  if (!IsWindow(dialog) || !isDialog(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (Running* r = findRunning(dialog)) {
    r->ended = true;
    r->result = result;
  }
  ShowWindow(dialog, SW_HIDE);
  return TRUE;
}

BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
  // FALSE leaves the message to the caller, who must dispatch it; after TRUE it has been dealt
  // with and must not be dispatched again.
  if (!msg || !dialog || !IsWindow(dialog) || !within(dialog, msg->hwnd)) return FALSE;
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    SendMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, msg->lParam);
    return TRUE;
  }
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    WORD id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : WORD(IDOK);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    return TRUE;
  }
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageW(item, msg, wParam, lParam) : 0;
}

namespace winstub {

void queueDialogClose(DialogClose close) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.closes.push_back(close);
}

void clearDialogCloses() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.closes.clear();
}

// Copies the bytes, so the caller may free them; an earlier template under the same module and id
// is replaced. Empty input is ignored.
void addDialogTemplate(HINSTANCE module, WORD id, const void* bytes, size_t size) {
  if (!bytes || size == 0) return;
  StoredTemplate st;
  // Rounded up to whole words: 5 bytes give (5 + 3) / 4 = 2 words. The padding is not counted in
  // size, so the parser stops at the real end.
  st.words.resize((size + 3) / 4);
  std::memcpy(st.words.data(), bytes, size);
  st.size = size;
  TemplateTable& t = templates();
  std::lock_guard<std::mutex> g(t.lock);
  t.entries[{module, id}] = std::move(st);
}

bool hasDialogTemplate(HINSTANCE module, WORD id) {
  TemplateTable& t = templates();
  std::lock_guard<std::mutex> g(t.lock);
  return t.entries.count({module, id}) != 0;
}

void removeDialogTemplates(HINSTANCE module) {
  TemplateTable& t = templates();
  std::lock_guard<std::mutex> g(t.lock);
  for (auto it = t.entries.begin(); it != t.entries.end();)
    it = it->first.first == module ? t.entries.erase(it) : std::next(it);
}

size_t dialogRunCount() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.runs;
}

DialogRun lastDialogRun() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.last;
}

// Returns the previous observer so that a caller can put it back.
DialogObserver setDialogObserver(DialogObserver observer) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  DialogObserver old = s.observer;
  s.observer = observer;
  return old;
}

}  // namespace winstub
