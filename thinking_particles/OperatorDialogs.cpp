// The operators' rollup dialogs: a writer of extended templates and the three dialogs, their
// controls top to bottom.
#include "OperatorDialogs.h"

#include <max/custcont.h>
#include <cstdint>
#include <string>

namespace {

const char16_t kFont[] = u"MS Shell Dlg";
constexpr WORD kFontPoints = 8;
constexpr WORD kStatic = 0xFFFF;  // the id of texts nobody asks for
constexpr DWORD kPageStyle = WS_CHILD | WS_VISIBLE | DS_SHELLFONT;

// Writes a DLGTEMPLATEEX: the head, then one item per control.
class TemplateWriter {
 public:
  TemplateWriter(short cx, short cy) : cx(cx), cy(cy) {}

  void text(const char16_t* s, short x, short y, short w) { add(u"STATIC", kStatic, SS_LEFT, x, y, w, 8, s); }
  void button(WORD id, const char16_t* s, short x, short y, short w, DWORD style = BS_PUSHBUTTON) {
    add(u"BUTTON", id, style | WS_TABSTOP, x, y, w, 12, s);
  }
  void check(WORD id, const char16_t* s, short x, short y, short w) {
    add(u"BUTTON", id, BS_AUTOCHECKBOX | WS_TABSTOP, x, y, w, 10, s);
  }
  void pickButton(short y) { add(CUSTBUTTONWINDOWCLASS, 1091, WS_TABSTOP, 4, y, 100, 12, u"None"); }
  void combo(WORD id, short x, short y, short w) {
    add(u"COMBOBOX", id, CBS_DROPDOWNLIST | WS_TABSTOP, x, y, w, 60, u"");
  }
  // An edit field and its spinner at the right of a row.
  void spinner(WORD edit, WORD spin, short y) {
    add(CUSTEDITWINDOWCLASS, edit, WS_TABSTOP, 62, y, 32, 10, u"");
    add(SPINNERWINDOWCLASS, spin, 0, 94, y, 10, 10, u"");
  }
  // A label, an edit field and its spinner on one row.
  void spinnerRow(const char16_t* label, WORD edit, WORD spin, short y) {
    text(label, 4, y, 56);
    spinner(edit, spin, y);
  }
  // A diagram control: Bezier, function mode, linear axes (style low word 0).
  void diagram(WORD id, short y) { add(u"DiagramControl", id, 0, 4, y, 101, 75, u""); }

  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> b;
    head(b);
    b.insert(b.end(), items.begin(), items.end());
    return b;
  }

 private:
  static void u16(std::vector<unsigned char>& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
  }
  static void u32(std::vector<unsigned char>& b, DWORD v) {
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
  }
  static void str(std::vector<unsigned char>& b, const char16_t* s) {
    for (; *s; ++s) u16(b, *s);
    u16(b, 0);
  }
  void head(std::vector<unsigned char>& b) const {
    u16(b, 1);
    u16(b, 0xFFFF);
    u32(b, 0);  // help id
    u32(b, 0);  // extended style
    u32(b, kPageStyle);
    u16(b, count);
    for (short v : {short(0), short(0), cx, cy}) u16(b, WORD(v));
    u16(b, 0);  // no menu
    u16(b, 0);  // the dialog class
    u16(b, 0);  // no title
    u16(b, kFontPoints);
    u16(b, 400);  // weight
    b.push_back(0);  // italic
    b.push_back(1);  // character set
    str(b, kFont);
    // The items start 4-aligned: the head's length fixes the padding.
    while (b.size() % 4) b.push_back(0);
  }
  void add(const char16_t* cls, WORD id, DWORD style, short x, short y, short w, short h, const char16_t* s) {
    // Each item starts 4-aligned; the head is 4-aligned, so item offsets are too.
    while (items.size() % 4) items.push_back(0);
    u32(items, 0);
    u32(items, 0);
    u32(items, style | WS_CHILD | WS_VISIBLE);
    for (short v : {x, y, w, h}) u16(items, WORD(v));
    u32(items, id);
    str(items, cls);
    str(items, s);
    u16(items, 0);  // no creation data
    ++count;
  }

  short cx, cy;
  WORD count = 0;
  std::vector<unsigned char> items;
};

std::vector<unsigned char> sampleDialog() {
  TemplateWriter w(108, 29);
  w.text(u"Solvane Simulator:", 4, 3, 100);
  w.pickButton(13);
  return w.bytes();
}

std::vector<unsigned char> forceDialog() {
  TemplateWriter w(108, 130);
  w.text(u"Solvane Simulator:", 4, 3, 100);
  w.pickButton(13);
  w.spinnerRow(u"Influence (%)", 1092, 1093, 31);
  w.spinnerRow(u"Infl. Variation", 1094, 1095, 45);
  w.spinnerRow(u"Seed", 1142, 1143, 59);
  w.check(1080, u"Ignore Time Scale", 4, 77, 100);
  w.check(1081, u"Affect Orientation", 4, 91, 100);
  w.check(1082, u"Delete Particles Outside", 4, 105, 100);
  return w.bytes();
}

std::vector<unsigned char> birthDialog() {
  TemplateWriter w(108, 605);
  w.text(u"Solvane Simulator:", 4, 3, 100);
  w.pickButton(13);
  w.text(u"Group", 4, 30, 30);
  w.combo(1164, 36, 30, 68);
  w.button(1001, u"Rate (%)", 4, 45, 56, BS_AUTORADIOBUTTON | WS_GROUP);
  w.spinner(1161, 1162, 45);
  w.button(1002, u"Rate (max prt/s)", 4, 59, 56, BS_AUTORADIOBUTTON);
  w.spinner(1168, 1169, 59);
  const struct {
    const char16_t* label;
    WORD edit, spinner;
  } rows[] = {{u"Seed", 1142, 1143},          {u"Lifespan", 1144, 1145}, {u"Variation (%)", 1146, 1147},
              {u"Size", 1148, 1149},          {u"Variation (%)", 1150, 1151}, {u"Mass", 1152, 1153},
              {u"Variation (%)", 1154, 1165}};
  short y = 73;
  for (const auto& r : rows) {
    w.spinnerRow(r.label, r.edit, r.spinner, y);
    y = short(y + 14);
  }
  w.text(u"Combine", 4, y, 30);
  w.combo(1163, 36, y, 68);
  const struct {
    WORD check;
    const char16_t* label;
    WORD reset, diagram;
  } blocks[] = {{1080, u"Temperature", 1156, 1155},
                {1081, u"Smoke", 1158, 1157},
                {1082, u"Speed", 1160, 1159},
                {1083, u"Fuel", 1167, 1166}};
  y = short(y + 20);
  for (const auto& b : blocks) {
    w.check(b.check, b.label, 4, y, 60);
    w.button(b.reset, u"Reset", 66, y, 38);
    w.diagram(b.diagram, short(y + 14));
    y = short(y + 96);
  }
  return w.bytes();
}

}  // namespace

std::vector<unsigned char> operatorDialogTemplate(int id) {
  switch (id) {
    case kSampleDialog:
      return sampleDialog();
    case kBirthDialog:
      return birthDialog();
    case kForceDialog:
      return forceDialog();
    default:
      return {};
  }
}

void registerOperatorDialogs(HINSTANCE module) {
  for (int id : {kSampleDialog, kBirthDialog, kForceDialog}) {
    const std::vector<unsigned char> t = operatorDialogTemplate(id);
    winstub::addDialogTemplate(module, WORD(id), t.data(), t.size());
  }
}
