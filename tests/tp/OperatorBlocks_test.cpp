// The operators' parameter-block descriptors, row by row, the string table behind their names,
// the blocks a new operator holds and Birth's default curves.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "StringTable.h"
#include "ThinkingParticleBirth.h"
#include "ThinkingParticleForce.h"
#include "ThinkingParticleSample.h"

namespace {

// Compares parameter-block descriptors with tables of literal rows, then checks that newly built
// operators start from those values. expectBlock covers the descriptor's own fields and its link
// to the class descriptor; expectRows walks the parameter definitions by index, so the rows fix
// the declaration order as well as the contents. A null string is turned into a visible "(null)",
// which lets an absent name be compared and printed like any other. The last two tests construct
// operators and read their blocks, so they rely on construction filling in the defaults.
std::u16string text(const MCHAR* s) { return s ? std::u16string(s) : u"(null)"; }

// One expected parameter definition. low and high are compared only when hasRange is set, so rows
// without a range carry zeros there. name must not be null, because expectRows measures its
// length.
struct Row {
  int id;
  const char16_t* name;
  int type;
  double def;
  bool hasRange;
  double low, high;
  bool animatable;
  ControlType2 control;
  std::vector<int> controlIds;
  const char16_t* displayName;  // null: none
};

constexpr bool kAnim = true, kFixed = false, kRange = true, kNoRange = false;

// The count is asserted first so that the index into desc.defs stays in bounds. A fatal assertion
// leaves only this helper; the calling test goes on.
void expectRows(const ParamBlockDesc2& desc, const std::vector<Row>& rows) {
  ASSERT_EQ(desc.Count(), int(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const ParamDef& d = desc.defs[i];
    // The messages below name at most the field, so the trace adds which parameter failed. Each
    // char16_t is narrowed to char, which keeps ASCII names readable.
    SCOPED_TRACE(std::string(r.name, r.name + std::char_traits<char16_t>::length(r.name)));
    EXPECT_EQ(d.ID, r.id) << "declared in this order";
    EXPECT_EQ(text(d.int_name), r.name);
    EXPECT_EQ(d.type, r.type);
    EXPECT_EQ(d.def, r.def);
    EXPECT_EQ(d.has_range, r.hasRange);
    if (r.hasRange) {
      EXPECT_EQ(d.range_low, r.low);
      EXPECT_EQ(d.range_high, r.high);
    }
    // Only the animatable bit is compared; other flags can change without failing here.
    EXPECT_EQ((d.flags & P_ANIMATABLE) != 0, r.animatable);
    EXPECT_EQ(d.ctrl_type, r.control);
    // Vector equality makes the order count: for a spinner the edit field's id comes first and the
    // arrows' id second, as in 1161, 1162.
    EXPECT_EQ(d.ctrl_IDs, r.controlIds);
    if (d.ctrl_type == TYPE_SPINNER) {
      EXPECT_TRUE(d.auto_scale);
    }
    // local_name is a string id, with 0 for none. An id without a table entry also gives null, so
    // a null displayName accepts both cases; Birth's fd is the second one, and its test checks the
    // non-zero id separately.
    const MCHAR* display = d.local_name ? GetString(d.local_name) : nullptr;
    EXPECT_EQ(text(display), text(r.displayName));
    EXPECT_EQ(d.validator != nullptr, r.type == TYPE_INODE);
  }
}

// The link is checked in both directions: the block names its class descriptor, and that
// descriptor returns this same block, by address, as its only one. The id would not be enough,
// since Sample and Force both use 0x1438.
void expectBlock(const ParamBlockDesc2& desc, BlockID id, const char16_t* name, int dialog, ClassDesc2* cd) {
  EXPECT_EQ(desc.ID, id);
  EXPECT_EQ(text(desc.int_name), name);
  EXPECT_EQ(desc.flags, P_AUTO_CONSTRUCT | P_AUTO_UI);
  EXPECT_EQ(desc.ref_no, 0);
  EXPECT_EQ(desc.local_name, 0);
  EXPECT_EQ(desc.dlg_template, dialog);
  EXPECT_EQ(desc.cd, cd);
  ASSERT_EQ(cd->NumParamBlockDescs(), 1);
  EXPECT_EQ(cd->GetParamBlockDesc(0), &desc);
}

TEST(OperatorBlocks, Birth) {
  const ParamBlockDesc2& desc = ThinkingParticleBirth::blockDesc();
  expectBlock(desc, 0x1234, u"TP particle birth desc", 1508, &ThinkingParticleBirth::descriptor());
  EXPECT_EQ(desc.dlgProc, &ThinkingParticleBirth::uiManager());
  const int tab = 0x803;
  // Rows follow the declaration order, not the ids: 5 comes after 11, and the switches 100 to 106
  // come before the tables 101 to 107. Control ids do not always run in pairs either: mass
  // variation joins 1154 with 1165.
  expectRows(desc, {
      {0, u"node", TYPE_INODE, 0, kNoRange, 0, 0, kFixed, TYPE_PICKNODEBUTTON, {1091}, nullptr},
      {1, u"rate_type", TYPE_RADIOBTN_INDEX, 0, kRange, 0, 1, kFixed, TYPE_RADIO, {1001, 1002}, nullptr},
      {2, u"rate_percent", TYPE_FLOAT, 100, kRange, 0, 1e20, kAnim, TYPE_SPINNER, {1161, 1162}, u"Rate"},
      {3, u"rate_per_sec", TYPE_FLOAT, 25, kRange, 0, 1e20, kAnim, TYPE_SPINNER, {1168, 1169}, u"Rate"},
      {4, u"seed", TYPE_INT, 0, kRange, 0, 65535, kFixed, TYPE_SPINNER, {1142, 1143}, nullptr},
      {6, u"lifespan", TYPE_INT, 25, kRange, 1, 2147483647, kFixed, TYPE_SPINNER, {1144, 1145}, nullptr},
      {7, u"lifespan variation", TYPE_FLOAT, 0, kRange, 0, 100, kFixed, TYPE_SPINNER, {1146, 1147}, nullptr},
      {8, u"size", TYPE_FLOAT, 1, kRange, 0, 1e20, kFixed, TYPE_SPINNER, {1148, 1149}, nullptr},
      {9, u"size variation", TYPE_FLOAT, 0, kRange, 0, 100, kFixed, TYPE_SPINNER, {1150, 1151}, nullptr},
      {10, u"mass", TYPE_FLOAT, 1, kRange, 0, 1e20, kFixed, TYPE_SPINNER, {1152, 1153}, nullptr},
      {11, u"mass variation", TYPE_FLOAT, 0, kRange, 0, 100, kFixed, TYPE_SPINNER, {1154, 1165}, nullptr},
      {5, u"combine", TYPE_INT, 0, kRange, 0, 2, kFixed, TYPE_INT_COMBOBOX, {1163}, nullptr},
      {100, u"use_t", TYPE_BOOL, 1, kNoRange, 0, 0, kFixed, TYPE_SINGLECHECKBOX, {1080}, nullptr},
      {102, u"use_s", TYPE_BOOL, 1, kNoRange, 0, 0, kFixed, TYPE_SINGLECHECKBOX, {1081}, nullptr},
      {104, u"use_v", TYPE_BOOL, 0, kNoRange, 0, 0, kFixed, TYPE_SINGLECHECKBOX, {1082}, nullptr},
      {106, u"use_f", TYPE_BOOL, 0, kNoRange, 0, 0, kFixed, TYPE_SINGLECHECKBOX, {1083}, nullptr},
      {101, u"td", tab, 0, kNoRange, 0, 0, kAnim, TYPE_USER_CONTROL, {1155}, u"T-Diagram"},
      {103, u"sd", tab, 0, kNoRange, 0, 0, kAnim, TYPE_USER_CONTROL, {1157}, u"S-Diagram"},
      {105, u"vd", tab, 0, kNoRange, 0, 0, kAnim, TYPE_USER_CONTROL, {1159}, u"V-Diagram"},
      {107, u"fd", tab, 0, kNoRange, 0, 0, kAnim, TYPE_USER_CONTROL, {1166}, nullptr},
  });
  // Looked up by id, because combine sits at index 11 of the definitions, not 5. Its items are
  // string ids in combo order, so value 0 is Add, 1 Multiply and 2 Biggest, which fits the range 0
  // to 2.
  const ParamDef* combine = desc.GetParamDefPtr(5);
  ASSERT_NE(combine, nullptr);
  std::vector<std::u16string> items;
  for (int id : combine->items) items.push_back(text(GetString(id)));
  EXPECT_EQ(items, (std::vector<std::u16string>{u"Add", u"Multiply", u"Biggest"}));
  EXPECT_NE(desc.GetParamDefPtr(107)->local_name, 0) << "fd names a string id that has no entry";
  // 101 + 2 * i steps through the table ids 101, 103, 105 and 107. A constructed Birth holds nine
  // points in each, so the default curves cannot come from this declared size.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(desc.GetParamDefPtr(ParamID(101 + 2 * i))->tab_size, 0) << "initially empty";
}

TEST(OperatorBlocks, Sample) {
  const ParamBlockDesc2& desc = ThinkingParticleSample::blockDesc();
  expectBlock(desc, 0x1438, u"Parameters", 1507, &ThinkingParticleSample::descriptor());
  EXPECT_EQ(desc.dlgProc, nullptr);
  expectRows(desc, {{0, u"node", TYPE_INODE, 0, kNoRange, 0, 0, kFixed, TYPE_PICKNODEBUTTON, {1091}, nullptr}});
}

TEST(OperatorBlocks, Force) {
  const ParamBlockDesc2& desc = ThinkingParticleForce::blockDesc();
  expectBlock(desc, 0x1438, u"Parameters", 1509, &ThinkingParticleForce::descriptor());
  EXPECT_EQ(desc.dlgProc, nullptr);
  // Seed has id 6 but is declared fourth, ahead of ids 3 to 5. Both influence rows display the
  // same name, so only the id and the internal name tell them apart.
  expectRows(desc, {
      {0, u"node", TYPE_INODE, 0, kNoRange, 0, 0, kFixed, TYPE_PICKNODEBUTTON, {1091}, u"Parameters"},
      {1, u"influence", TYPE_FLOAT, 100, kRange, 0, 100, kAnim, TYPE_SPINNER, {1092, 1093}, u"Influence"},
      {2, u"influence variation", TYPE_FLOAT, 0, kRange, 0, 100, kAnim, TYPE_SPINNER, {1094, 1095}, u"Influence"},
      {6, u"seed", TYPE_INT, 0, kRange, 0, 65535, kFixed, TYPE_SPINNER, {1142, 1143}, nullptr},
      {3, u"ignore_play_speed", TYPE_BOOL, 0, kNoRange, 0, 0, kFixed, TYPE_SINGLECHECKBOX, {1080}, u"Parameters"},
      {4, u"rotate", TYPE_BOOL, 1, kNoRange, 0, 0, kFixed, TYPE_SINGLECHECKBOX, {1081}, u"Parameters"},
      {5, u"delete_outside", TYPE_BOOL, 0, kNoRange, 0, 0, kFixed, TYPE_SINGLECHECKBOX, {1082},
       u"Delete particles Outside the Grid"},
  });
}

TEST(OperatorBlocks, StringTable) {
  const std::pair<int, const char16_t*> entries[] = {
      {101, u"Parameters"}, {155, u"Biggest"},   {188, u"Rate"},      {189, u"Add"},       {190, u"Multiply"},
      {191, u"T-Diagram"},  {192, u"S-Diagram"}, {193, u"V-Diagram"}, {261, u"Influence"},
      {463, u"Delete particles Outside the Grid"}};
  for (const auto& e : entries) EXPECT_EQ(text(GetString(e.first)), e.second) << e.first;
  // The ids probe the edges and gaps of the table: 100 lies just below the first entry, 194 just
  // after the run 188 to 193, and 462 just below 463. A lookup that settled for the nearest entry
  // would fail here.
  for (int missing : {0, 100, 194, 462, -1}) EXPECT_EQ(GetString(missing), nullptr) << missing;
}

// A new operator's block holds every default; the block is reference 0, sub-animatable 0 and
// parameter block 0.
TEST(OperatorBlocks, NewOperatorsHoldTheirDefaults) {
  ThinkingParticleForce force;
  IParamBlock2* b = force.GetParamBlock(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetDesc(), &ThinkingParticleForce::blockDesc());
  // The 3ds Max SDK asks that a GetDesc call be balanced by ReleaseDesc.
  b->ReleaseDesc();
  EXPECT_EQ(b->ID(), 0x1438);
  EXPECT_EQ(force.GetReference(0), b);
  EXPECT_EQ(force.SubAnim(0), b);
  EXPECT_EQ(force.NumSubs(), 1);
  EXPECT_EQ(force.SubAnimName(0), u"Parameter");
  EXPECT_EQ(b->GetOwner(), &force);
  EXPECT_FLOAT_EQ(b->GetFloat(ThinkingParticleForce::kInfluence), 100.0f);
  EXPECT_EQ(b->GetInt(ThinkingParticleForce::kRotate), 1);
  EXPECT_EQ(b->GetInt(ThinkingParticleForce::kDeleteOutside), 0);
  EXPECT_EQ(b->GetINode(ThinkingParticleForce::kNode), nullptr);

  ThinkingParticleBirth birth;
  IParamBlock2* bb = birth.GetParamBlock(0);
  ASSERT_NE(bb, nullptr);
  EXPECT_EQ(bb->GetInt(ThinkingParticleBirth::kLifespan), 25);
  EXPECT_FLOAT_EQ(bb->GetFloat(ThinkingParticleBirth::kRatePerSec), 25.0f);
  EXPECT_EQ(bb->GetInt(ThinkingParticleBirth::kUseS), 1);
  EXPECT_EQ(bb->GetInt(ThinkingParticleBirth::kUseV), 0);
  // Radio and combo indices are ints.
  EXPECT_EQ(bb->GetParameterType(ThinkingParticleBirth::kRateType), TYPE_RADIOBTN_INDEX);
  EXPECT_EQ(bb->GetInt(ThinkingParticleBirth::kRateType), 0);
  EXPECT_TRUE(bb->SetValue(ThinkingParticleBirth::kRateType, 0, 1));
  // Set at time 0 and read at 480: the parameter is not animatable, so one value holds for both
  // times.
  EXPECT_EQ(bb->GetInt(ThinkingParticleBirth::kRateType, 480), 1);
  EXPECT_TRUE(bb->SetValue(ThinkingParticleBirth::kCombine, 0, 2));
  EXPECT_EQ(bb->GetInt(ThinkingParticleBirth::kCombine), 2);
  EXPECT_EQ(birth.GetParamBlockByID(0x1234), bb);
  // 0x1438 is a real block id, but of Sample and Force. Asking Birth for it must give null and not
  // the one block it has.
  EXPECT_EQ(birth.GetParamBlockByID(0x1438), nullptr);
  EXPECT_EQ(birth.GetParamBlock(1), nullptr);
  EXPECT_EQ(birth.GetReference(1), nullptr);
  EXPECT_EQ(birth.SubAnimName(0), u"Parameter");
}

// x = (j + 4 + (r - 1) x 0.25) x u for entry i (knot j = i / 3, role r = i mod 3), y = 1 on
// the middle knot, z = 0.
TEST(OperatorBlocks, BirthDefaultCurves) {
  ThinkingParticleBirth birth;
  IParamBlock2* b = birth.GetParamBlock(0);
  // The unit scales one common shape. For table 101 the knots lie at 4, 5 and 6 x 180, and the
  // first knot's neighbours a quarter unit to either side, at 675 and 765.
  const struct {
    ParamID id;
    double unit;
  } curves[] = {{101, 180}, {103, 0.1}, {105, 10}, {107, 0.1}};
  for (const auto& c : curves) {
    ASSERT_EQ(b->Count(c.id), 9) << c.id;
    for (int i = 0; i < 9; ++i) {
      const int j = i / 3, r = i % 3;
      const double x = (j + 4 + (r - 1) * 0.25) * c.unit;
      const Point3 p = b->GetPoint3(c.id, 0, i);
      // The tolerance is relative because x runs from 0.375 in the 0.1 tables to 1125 in table
      // 101. y and z are exactly 0 or 1 in float and need none.
      EXPECT_NEAR(p.x, x, 1e-5 * x) << c.id << " entry " << i;
      EXPECT_EQ(p.y, j == 1 ? 1.0f : 0.0f) << c.id << " entry " << i;
      EXPECT_EQ(p.z, 0.0f);
    }
  }
  // Entries 1, 4 and 7 are the knots themselves, whole multiples of 180 that a float holds
  // exactly, so they are compared with no tolerance.
  EXPECT_EQ(b->GetPoint3(101, 0, 1).x, 720.0f);
  EXPECT_EQ(b->GetPoint3(101, 0, 4).x, 900.0f);
  EXPECT_EQ(b->GetPoint3(101, 0, 7).x, 1080.0f);

  // A reset brings a changed curve back, whatever its length was.
  b->SetCount(103, 3);
  b->SetValue(103, 0, Point3(7, 7, 7), 0);
  // resetCurve takes the curve's index, not its parameter id, so 1 selects table 103. The reset
  // has to restore the length from 3 to 9 and also replace the moved first point: (0 + 4 - 0.25) x
  // 0.1 = 0.375.
  birth.resetCurve(1);
  ASSERT_EQ(b->Count(103), 9);
  EXPECT_NEAR(b->GetPoint3(103, 0, 0).x, 3.75 * 0.1, 1e-7);
  EXPECT_EQ(b->GetPoint3(103, 0, 0).y, 0.0f);
  birth.resetCurve(4);  // no such curve: nothing
  EXPECT_EQ(b->Count(107), 9);
}

}  // namespace
