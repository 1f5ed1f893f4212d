// Builds extended dialog templates (DLGTEMPLATEEX) in memory for tests: the dialog's style,
// size and font, then controls of a predefined class atom or a class name.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace testing_dialog {

struct Control {
  std::u16string className;  // empty: the atom below
  WORD atom = 0x0080;        // 0x0080 button, 0x0082 static
  WORD id = 0;
  DWORD style = 0;
  short x = 0, y = 0, cx = 10, cy = 10;
  std::u16string text;
};

// The template's bytes. With a font the dialog style gets DS_SETFONT.
inline std::vector<unsigned char> buildTemplate(DWORD style, short cx, short cy, const std::vector<Control>& controls,
                                                const std::u16string& font = u"", WORD points = 8) {
  std::vector<unsigned char> b;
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
  if (!font.empty()) style |= DS_SETFONT;
  u16(1);
  u16(0xFFFF);
  u32(0);  // help id
  u32(0);  // extended style
  u32(style);
  u16(WORD(controls.size()));
  for (short v : {short(0), short(0), cx, cy}) u16(unsigned(WORD(v)));
  u16(0);  // no menu
  u16(0);  // the dialog class
  str(u"");
  if (style & DS_SETFONT) {
    u16(points);
    u16(400);  // weight
    b.push_back(0);  // italic
    b.push_back(1);  // character set
    str(font);
  }
  for (const Control& c : controls) {
    while (b.size() % 4) b.push_back(0);
    u32(0);
    u32(0);
    u32(c.style);
    for (short v : {c.x, c.y, c.cx, c.cy}) u16(unsigned(WORD(v)));
    u32(c.id);
    if (c.className.empty()) {
      u16(0xFFFF);
      u16(c.atom);
    } else {
      str(c.className);
    }
    str(c.text);
    u16(0);  // no creation data
  }
  return b;
}

}  // namespace testing_dialog
