// The common file dialogs. The stand-in has no user: each call answers the next path a test
// scripted (or FALSE, as when the user cancels) and records what the caller asked with.
#pragma once
#include <string>
#include <vector>
#include "window.h"

typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;  // pairs of description and pattern, each ending in 0, then a final 0
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;  // in: the initial name; out: the chosen path
  DWORD nMaxFile;    // characters in lpstrFile, with the terminator
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;     // out: index of the file name in lpstrFile
  WORD nFileExtension;  // out: index of the extension (0: none)
  LPCWSTR lpstrDefExt;  // appended, after a dot, to a chosen name without an extension
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
} OPENFILENAMEW;

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u

#define FNERR_BUFFERTOOSMALL 0x3003u

// TRUE with the scripted path in lpstrFile; FALSE when none is queued (a cancel, error 0) or
// the path does not fit in nMaxFile (FNERR_BUFFERTOOSMALL).
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
// The error of the last file dialog call (0 for a cancel).
DWORD CommDlgExtendedError();

namespace winstub {
// The answer of the next file dialog; a dialog with none queued is cancelled.
void queueFileDialogPath(const std::u16string& path);
void clearFileDialogPaths();
// What one file dialog call was asked with.
struct FileDialogRun {
  bool save = false;
  HWND owner = nullptr;
  std::vector<std::u16string> filter;  // description, pattern, description, pattern, ...
  std::u16string defaultExtension;
  DWORD bufferSize = 0;
  DWORD flags = 0;
  BOOL result = FALSE;
};
size_t fileDialogRunCount();
FileDialogRun lastFileDialogRun();
}  // namespace winstub
