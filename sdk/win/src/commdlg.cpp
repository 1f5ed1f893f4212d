// File dialogs: the queue of scripted paths and the record of the last call.
#include <deque>
#include <mutex>
#include "win/commdlg.h"

namespace {

// Answers file dialogs from a queue of paths instead of asking a user. Both dialog calls go
// through run, which takes one path, fills the caller's structure and records the call. The queue,
// count and record share one mutex, while the error code is per thread. An empty queue gives FALSE
// with error 0, as a cancelled dialog does.
struct State {
  std::mutex lock;
  std::deque<std::u16string> paths;
  size_t runs = 0;
  winstub::FileDialogRun last;
};

State& state() {
  static State* s = new State;
  return *s;
}

thread_local DWORD t_error = 0;

std::vector<std::u16string> filterParts(LPCWSTR filter) {
  std::vector<std::u16string> parts;
  // The filter is a run of null-terminated strings closed by an empty one; stepping by size + 1
  // skips each terminator.
  for (LPCWSTR p = filter; p && *p; p += parts.back().size() + 1) parts.emplace_back(p);
  return parts;
}

BOOL run(OPENFILENAMEW* ofn, bool save) {
  t_error = 0;
  if (!ofn) return FALSE;
  winstub::FileDialogRun rec;
  rec.save = save;
  rec.owner = ofn->hwndOwner;
  rec.filter = filterParts(ofn->lpstrFilter);
  if (ofn->lpstrDefExt) rec.defaultExtension = ofn->lpstrDefExt;
  rec.bufferSize = ofn->nMaxFile;
  rec.flags = ofn->Flags;

  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  ++s.runs;
  bool have = !s.paths.empty();
  std::u16string path;
  if (have) {
    path = s.paths.front();
    s.paths.pop_front();
  }
  if (have) {
    size_t name = path.find_last_of(u"\\/");
    name = name == std::u16string::npos ? 0 : name + 1;
    size_t dot = path.find_last_of(u'.');
    // A dot in a folder name does not count: in C:\a.b\file the name starts at 7 and the dot is at
    // 4, so a default extension txt is appended and nFileExtension becomes 12.
    bool hasExt = dot != std::u16string::npos && dot >= name;
    if (!hasExt && !rec.defaultExtension.empty()) {
      path += u'.';
      path += rec.defaultExtension;
      dot = path.size() - rec.defaultExtension.size() - 1;
      hasExt = true;
    }
    // The terminator needs room too, and the offsets must fit a WORD. The path has left the queue
    // even when this fails.
    if (!ofn->lpstrFile || path.size() + 1 > ofn->nMaxFile || path.size() > 0xFFFF) {
      t_error = FNERR_BUFFERTOOSMALL;
    } else {
      std::copy(path.begin(), path.end(), ofn->lpstrFile);
      ofn->lpstrFile[path.size()] = 0;
      ofn->nFileOffset = WORD(name);
      ofn->nFileExtension = hasExt ? WORD(dot + 1) : 0;
      rec.result = TRUE;
    }
  }
  s.last = rec;
  return rec.result;
}

}  // namespace

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return run(ofn, false); }
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return run(ofn, true); }
DWORD CommDlgExtendedError() { return t_error; }

namespace winstub {

void queueFileDialogPath(const std::u16string& path) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.paths.push_back(path);
}

void clearFileDialogPaths() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.paths.clear();
}

size_t fileDialogRunCount() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.runs;
}

FileDialogRun lastFileDialogRun() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.last;
}

}  // namespace winstub
