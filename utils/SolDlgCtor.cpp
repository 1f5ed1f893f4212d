// SolDlgCtor: the header, the font block and the controls of the template, written through a
// SolMemStream and read back whole.
#include "SolDlgCtor.h"
#include <windows.h>
#include "SolMemStream.h"

namespace SOLUtils {

namespace {
const uint16_t kClassStatic = 0x0082, kClassButton = 0x0080;
const uint16_t kMaxControls = 0xFFFF;  // the item count is 16 bits

// Copies at most 511 units and terminates; a surrogate pair that the cut would split is
// dropped whole.
void copyText(char16_t* dst, const char16_t* src) {
  int n = 0;
  if (src)
    while (n < SolDlgCtor::kTextUnits - 1 && src[n]) {
      dst[n] = src[n];
      ++n;
    }
  if (n == SolDlgCtor::kTextUnits - 1 && src[n] && dst[n - 1] >= 0xD800 && dst[n - 1] <= 0xDBFF) --n;
  dst[n] = 0;
}

int textLength(const char16_t* s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

// Writes little-endian values, remembering the first error.
class TemplateWriter {
 public:
  explicit TemplateWriter(PStream& s) : stream(s) {}
  void bytes(const void* p, int n) {
    if (!error) error = stream.WriteBuffer(p, n);
  }
  void u8(uint8_t v) { bytes(&v, 1); }
  void u16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    u16(uint16_t(v));
    u16(uint16_t(v >> 16));
  }
  void text(const char16_t* s) {
    for (int i = 0, n = textLength(s); i <= n; ++i) u16(uint16_t(s[i]));
  }
  void padTo(int multiple) {
    while (stream.position() % multiple) u8(0);
  }
  void padOdd() {
    if (stream.position() & 1) u8(0);
  }

  PStream& stream;
  StreamErrorRef error;
};
}  // namespace

SolDlgCtor::SolDlgCtor() { title[0] = 0; }

void SolDlgCtor::setDialog(const char16_t* text, int px, int py, int w, int h, uint32_t st, uint32_t exSt) {
  controls.setSize(0);
  copyText(title, text);
  x = int16_t(px);
  y = int16_t(py);
  cx = int16_t(w);
  cy = int16_t(h);
  style = st;
  exStyle = exSt;
}

int SolDlgCtor::addControl(int kind, int id, const char16_t* text, uint32_t st, int px, int py, int w, int h) {
  if ((kind != kStatic && kind != kButton) || controls.count >= kMaxControls) return -1;
  CtrlDesc d{};
  d.style = st;
  d.exStyle = 0;
  d.x = int16_t(px);
  d.y = int16_t(py);
  d.cx = int16_t(w);
  d.cy = int16_t(h);
  d.classAtom = kind == kButton ? kClassButton : kClassStatic;
  copyText(d.text, text);
  d.id = uint16_t(id);
  if (!controls.appendItem(d)) return -1;
  return controls.count - 1;
}

void* SolDlgCtor::buildTemplate(int* size) {
  if (size) *size = 0;
  SolMemStream stream;
  TemplateWriter w(stream);
  w.error = stream.Open();

  w.u16(1);       // dlgVer
  w.u16(0xFFFF);  // signature
  w.u32(0);       // help id
  w.u32(exStyle);
  w.u32(style | DS_SETFONT);
  w.u16(uint16_t(controls.count));
  w.u16(uint16_t(x));
  w.u16(uint16_t(y));
  w.u16(uint16_t(cx));
  w.u16(uint16_t(cy));
  w.u16(0);  // menu
  w.u16(0);  // window class
  w.text(title);
  w.u16(8);    // point size
  w.u16(400);  // weight
  w.u8(0);     // italic
  w.u8(1);     // character set
  w.text(u"MS Shell Dlg");

  for (int i = 0; i < controls.count; ++i) {
    const CtrlDesc& c = controls.items[i];
    w.padTo(4);
    w.u32(0);  // help id
    w.u32(c.exStyle);
    w.u32(c.style);
    w.u16(uint16_t(c.x));
    w.u16(uint16_t(c.y));
    w.u16(uint16_t(c.cx));
    w.u16(uint16_t(c.cy));
    w.u16(uint16_t(c.id));
    w.padTo(4);
    w.u16(0xFFFF);
    w.u16(c.classAtom);
    w.padOdd();
    w.text(c.text);
    w.padOdd();
    w.u16(0);  // extra-data count
  }
  if (w.error) return nullptr;

  const int n = stream.size();
  char* out = static_cast<char*>(lumalloc(size_t(n)));
  if (!out) return nullptr;
  int got = 0;
  StreamErrorRef e(stream.Seek(0));
  if (!e) e = stream.Read(out, n, &got);
  if (e || got != n) {
    lufree(out);
    return nullptr;
  }
  if (size) *size = n;
  return out;
}

}  // namespace SOLUtils
