// SolDlgCtor: the template bytes of a small dialog against a dump worked out by hand from the
// extended template's field list, and the cut of long texts.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "SolDlgCtor.h"
#include "sol_alloc.h"

using SOLUtils::SolDlgCtor;

namespace {
std::vector<unsigned char> build(SolDlgCtor& d) {
  int size = 0;
  void* t = d.buildTemplate(&size);
  EXPECT_NE(t, nullptr);
  std::vector<unsigned char> out(static_cast<unsigned char*>(t), static_cast<unsigned char*>(t) + size);
  lufree(t);
  return out;
}

// Little-endian 16-bit units of the template from a byte offset.
std::u16string unitsAt(const std::vector<unsigned char>& b, size_t offset, size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s.push_back(char16_t(b[offset + 2 * i] | (b[offset + 2 * i + 1] << 8)));
  return s;
}
}  // namespace

TEST(SolDlgCtor, SmallDialogMatchesTheHandWrittenDump) {
  SolDlgCtor d;
  d.setDialog(u"Hi", 1, 2, 30, 40, WS_POPUP, 0);
  EXPECT_EQ(d.addControl(SolDlgCtor::kButton, 7, u"Go!", WS_VISIBLE, 3, 4, 5, 6), 0);
  EXPECT_EQ(d.addControl(SolDlgCtor::kStatic, 9, u"", WS_VISIBLE | SS_ICON, 7, 8, 9, 10), 1);
  const std::vector<unsigned char> expected = {
      0x01, 0x00, 0xFF, 0xFF,                          // dlgVer 1, signature
      0x00, 0x00, 0x00, 0x00,                          // help id
      0x00, 0x00, 0x00, 0x00,                          // extended style
      0x40, 0x00, 0x00, 0x80,                          // WS_POPUP | DS_SETFONT
      0x02, 0x00,                                      // two items
      0x01, 0x00, 0x02, 0x00, 0x1E, 0x00, 0x28, 0x00,  // 1, 2, 30, 40
      0x00, 0x00, 0x00, 0x00,                          // no menu, standard class
      'H', 0x00, 'i', 0x00, 0x00, 0x00,                // title
      0x08, 0x00, 0x90, 0x01, 0x00, 0x01,              // 8 pt, weight 400, not italic, charset 1
      'M', 0, 'S', 0, ' ', 0, 'S', 0, 'h', 0, 'e', 0, 'l', 0, 'l', 0, ' ', 0, 'D', 0, 'l', 0, 'g', 0, 0, 0,
      // offset 68: first item, already on a multiple of 4
      0x00, 0x00, 0x00, 0x00,                          // help id
      0x00, 0x00, 0x00, 0x00,                          // extended style
      0x00, 0x00, 0x00, 0x10,                          // WS_VISIBLE
      0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00,  // 3, 4, 5, 6
      0x07, 0x00, 0x00, 0x00,                          // id 7, padded to 32 bits
      0xFF, 0xFF, 0x80, 0x00,                          // class atom: button
      'G', 0x00, 'o', 0x00, '!', 0x00, 0x00, 0x00,     // text
      0x00, 0x00,                                      // no extra data; offset 106
      0x00, 0x00,                                      // to 108
      0x00, 0x00, 0x00, 0x00,                          // help id
      0x00, 0x00, 0x00, 0x00,                          // extended style
      0x03, 0x00, 0x00, 0x10,                          // WS_VISIBLE | SS_ICON
      0x07, 0x00, 0x08, 0x00, 0x09, 0x00, 0x0A, 0x00,  // 7, 8, 9, 10
      0x09, 0x00, 0x00, 0x00,                          // id 9
      0xFF, 0xFF, 0x82, 0x00,                          // class atom: static
      0x00, 0x00,                                      // empty text
      0x00, 0x00,                                      // no extra data
  };
  EXPECT_EQ(build(d), expected);
  EXPECT_EQ(d.style, uint32_t(WS_POPUP));  // DS_SETFONT goes into the template only
}

TEST(SolDlgCtor, WithoutControlsTheTemplateEndsAfterTheTypeface) {
  SolDlgCtor d;
  d.setDialog(u"", 0, 0, 10, 10, 0, 0);
  const std::vector<unsigned char> b = build(d);
  ASSERT_EQ(b.size(), 30u + 2 + 6 + 26);
  EXPECT_EQ(unitsAt(b, 38, 13), std::u16string(u"MS Shell Dlg", 13));
}

TEST(SolDlgCtor, LongTextsAreCutTo511Units) {
  const std::u16string long600(600, u'x');
  SolDlgCtor d;
  d.setDialog(long600.c_str(), 0, 0, 10, 10, 0, 0);
  d.addControl(SolDlgCtor::kStatic, 1, long600.c_str(), 0, 0, 0, 1, 1);
  EXPECT_EQ(std::u16string(d.title), std::u16string(511, u'x'));
  EXPECT_EQ(std::u16string(d.controls.items[0].text), std::u16string(511, u'x'));
  const std::vector<unsigned char> b = build(d);
  EXPECT_EQ(unitsAt(b, 30, 512), std::u16string(511, u'x') + u'\0');
  EXPECT_EQ(b[30 + 1024], 0x08);  // the point size follows the terminator
  // header 30 + title 1024 + font 32 = 1086, padded to 1088; item head 28, text 1024, extra 2
  EXPECT_EQ(b.size(), 1088u + 28 + 1024 + 2);
}

TEST(SolDlgCtor, CharactersBeyondTheBasicPlaneStayWholeOrGoWhole) {
  const std::u16string face = u"\U0001F600";  // one character, two units
  SolDlgCtor d;
  d.setDialog((u"a" + face).c_str(), 0, 0, 10, 10, 0, 0);
  EXPECT_EQ(std::u16string(d.title), u"a" + face);
  const std::vector<unsigned char> b = build(d);
  EXPECT_EQ(std::vector<unsigned char>(b.begin() + 30, b.begin() + 38),
            (std::vector<unsigned char>{'a', 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}));

  // Units 510 and 511 would hold the pair: the cut drops it rather than splitting it.
  d.setDialog((std::u16string(510, u'x') + face).c_str(), 0, 0, 10, 10, 0, 0);
  EXPECT_EQ(std::u16string(d.title), std::u16string(510, u'x'));
  d.setDialog((std::u16string(509, u'x') + face + u"y").c_str(), 0, 0, 10, 10, 0, 0);
  EXPECT_EQ(std::u16string(d.title), std::u16string(509, u'x') + face);
}

TEST(SolDlgCtor, SetDialogEmptiesTheControlsAndUnknownKindsAreRefused) {
  SolDlgCtor d;
  d.setDialog(u"a", 0, 0, 1, 1, 0, 0);
  EXPECT_EQ(d.addControl(2, 1, u"edit", 0, 0, 0, 1, 1), -1);
  EXPECT_EQ(d.addControl(SolDlgCtor::kButton, 1, u"b", 0, 0, 0, 1, 1), 0);
  d.setDialog(u"b", 0, 0, 1, 1, 0, 0);
  EXPECT_EQ(d.controls.count, 0);
}
