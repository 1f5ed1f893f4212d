// SolDlgCtor: builds an extended dialog template (DLGTEMPLATEEX) in memory, so the library's
// dialogs need no resources. Only the template is built here; running it is the caller's.
// Thread contract: an object belongs to one thread at a time.
#pragma once
#include <cstdint>
#include "SolArray.h"

namespace SOLUtils {

class SolDlgCtor {
 public:
  static const int kTextUnits = 512;  // at most 511 units and the terminator

  enum ControlKind { kStatic = 0, kButton = 1 };

  struct CtrlDesc {
    uint32_t style;
    uint32_t exStyle;  // always 0
    int16_t x, y, cx, cy;
    uint16_t classAtom;
    char16_t text[kTextUnits];
    uint32_t id;  // 16 bits used
  };

  SolDlgCtor();

  // Empties the control list and sets the header; the title is cut to 511 units.
  void setDialog(const char16_t* title, int x, int y, int cx, int cy, uint32_t style, uint32_t exStyle);
  // Appends a control of a kind (static or button) and returns its index; -1 for an unknown
  // kind, a full list (65535 controls) or failed growth.
  int addControl(int kind, int id, const char16_t* text, uint32_t style, int x, int y, int cx, int cy);
  // The template with DS_SETFONT added to the style, in a block from lumalloc that the caller
  // frees with lufree; its byte count goes to *size when given. Null when it cannot be built.
  void* buildTemplate(int* size = nullptr);

  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  char16_t title[kTextUnits];
  SolArray<CtrlDesc> controls;
};

}  // namespace SOLUtils
