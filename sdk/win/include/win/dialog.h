// Modal and modeless dialogs from in-memory extended templates (DLGTEMPLATEEX), the modules'
// template tables, and the dialog manager's default procedure. The stand-in has no user: each dialog plays a scripted close that tests
// queue (winstub::queueDialogClose) through real messages to its controls, and keeps a copy of
// the template it was given.
#pragma once
#include <vector>
#include "input.h"
#include "window.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#define WM_INITDIALOG 0x0110u
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

#define IDOK 1
#define IDCANCEL 2

// Dialog styles (the low word of a dialog template's style).
#define DS_FIXEDSYS 0x0008u
#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_CENTER 0x0800u
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

// Extra window bytes of a dialog window.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16

// The fixed head of a classic template; extended templates are passed as this type too.
#pragma pack(push, 2)
typedef struct {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x, y, cx, cy;
} DLGTEMPLATE;
#pragma pack(pop)
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;

// Runs the dialog modally on the calling thread (the owner disabled meanwhile): WM_INITDIALOG
// (wParam the first WS_TABSTOP control; TRUE gives it the focus), then the scripted close, and
// returns the value given to EndDialog. -1 when the dialog cannot be made (only extended
// templates are understood, with controls of the classes "BUTTON", "STATIC" and "COMBOBOX" or
// a registered class name) or when it is still open once its scripted input has run out.
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent,
                                DLGPROC proc, LPARAM initParam);
// Makes a modeless dialog from the template (the same templates as above), sends it
// WM_INITDIALOG and shows it when the template's style has WS_VISIBLE; the caller's message
// loop runs it and DestroyWindow ends it. Null when the dialog cannot be made.
HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM initParam);
// The same from the template with that id (MAKEINTRESOURCEW) in the module's template table;
// null with ERROR_RESOURCE_NAME_NOT_FOUND when the module has no such template, and with
// ERROR_INVALID_PARAMETER for a name that is no id or a template that cannot be read.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam);
// Ends a running dialog once its procedure returns (called on the dialog's thread); FALSE for a
// window that is no dialog.
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
// The keyboard part of a modeless dialog's message loop, for a message to the window or one of
// its descendants: Escape goes to the window's own key handler (WM_KEYDOWN VK_ESCAPE sent to
// it), Enter becomes WM_COMMAND of its default button (DM_GETDEFID, else IDOK), anything else
// is translated and dispatched; TRUE. FALSE, with nothing done, for other messages.
BOOL IsDialogMessageW(HWND dialog, MSG* msg);

namespace winstub {
// How the next dialog is closed. The check variants first click the dialog's first
// automatic check box; OK clicks the IDOK button (Enter without one); Escape presses Escape;
// Fail makes DialogBoxIndirectParamW fail with -1 (ERROR_NOT_ENOUGH_MEMORY) before any window.
enum class DialogClose { Escape, Ok, CheckAndOk, CheckAndEscape, Fail };
// Queues a close for the next dialog; a dialog with none queued closes as with Escape.
void queueDialogClose(DialogClose close);
void clearDialogCloses();

// What one DialogBoxIndirectParamW call was given, and its result.
struct DialogRun {
  std::vector<unsigned char> templateBytes;  // the whole parsed template
  HINSTANCE instance = nullptr;
  HWND parent = nullptr;
  LPARAM initParam = 0;
  INT_PTR result = 0;
};
size_t dialogRunCount();
DialogRun lastDialogRun();

// The modules' dialog templates by id, which a module fills when it is attached, as its
// resources would hold them. The bytes are copied; the same id again replaces the template.
void addDialogTemplate(HINSTANCE module, WORD id, const void* bytes, size_t size);
bool hasDialogTemplate(HINSTANCE module, WORD id);
// Forgets every template of the module (its detach).
void removeDialogTemplates(HINSTANCE module);

// Called with the dialog once WM_INITDIALOG was handled and before the close plays.
typedef void (*DialogObserver)(HWND dialog);
DialogObserver setDialogObserver(DialogObserver observer);
}  // namespace winstub
