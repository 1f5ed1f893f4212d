// Volume shader parameters from the simulator's settings: channel ranges, flags, parameters,
// ramps, remapping, channel bindings, transforms, a frame that is missing, bad transforms and
// settings, the displacement pass and the release of the ramp tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <lumo/lumalloc.h>
#include <max/matrix3.h>

#include "Log.h"
#include "SettingsTable.h"
#include "TempDir.h"
#include "TestVolumeShader.h"
#include "max/VolumeShaderParams.h"
#include "volume/VolumeShader.h"

namespace {

using soltest::SettingsTable;
using soltest::TestFrame;
using soltest::TestRamps;
using Shader = vstest::TestVolumeShader;

// NaN compares false with every number, so a range check has to be written with that in mind: !(r
// > 0) catches it, r <= 0 lets it through.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Points the log at a file in a temporary directory and searches it. It has to be constructed
// before the call whose log line is wanted; has() reads the whole file again each time, so it also
// finds lines written since the last look.
class LogFile {
 public:
  LogFile() : path(soltest::makeTempDir("vsparams") + "/log.txt") { setLogFilePath(path.c_str(), 1); }
  bool has(const std::string& text) const { return soltest::readFile(path).find(text) != std::string::npos; }

 private:
  std::string path;
};

// A frame of 4^3 cells with Temperature 10..30, Smoke 0..2, the colour and texture channels.
void fillFrame(TestFrame& f) {
  // The last two arguments are minimum and maximum, while the range records hold minimum and
  // width: 10..30 here is expected as {10, 20} in the range cases below.
  f.addChannel(1, 10.0f, 30.0f);
  f.addChannel(2, 0.0f, 2.0f);
  for (int id : {7, 8, 9, 23, 24, 25}) f.addChannel(id, 0.0f, 1.0f);
}

// The binding cases depend on which texture ids are set, so one constant white texture serves for
// each id.
void setTextures(Shader& s, const std::vector<int>& ids) {
  for (int id : ids) s.setTexture(id, Shader::constant(1.0f, 1.0f, 1.0f));
}

float rangeOf(const float r[2], int i) { return r[i]; }

// The three vectors of the matrix are the images of the axes: the result is c[0] x p.x + c[1] x
// p.y + c[2] x p.z plus the offset. With 2 on the diagonal and an offset of 1, (2, 3, 4) becomes
// (5, 7, 9).
LumoUtils::Vector apply(const LumoUtils::Transform& t, const LumoUtils::Vector& p) {
  const LumoUtils::Vector* c = t.m.f;
  return LumoUtils::Vector(c[0].x * p.x + c[1].x * p.y + c[2].x * p.z + t.offs.x,
                           c[0].y * p.x + c[1].y * p.y + c[2].y * p.z + t.offs.y,
                           c[0].z * p.x + c[1].z * p.y + c[2].z * p.z + t.offs.z);
}

bool isFinite(const LumoUtils::Transform& t) {
  for (const LumoUtils::Vector& v : {t.m.f[0], t.m.f[1], t.m.f[2], t.offs})
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
  return true;
}

// Compares exactly, without a tolerance, so it accepts a transform that was reset to the identity
// but not one that was computed to be nearly so. Index 3 stands for the offset, after the three
// matrix vectors.
bool isIdentity(const LumoUtils::Transform& t) {
  const LumoUtils::Transform id = VolumeShader::identityTransform();
  for (int i = 0; i < 4; ++i) {
    const LumoUtils::Vector& a = i < 3 ? t.m.f[i] : t.offs;
    const LumoUtils::Vector& b = i < 3 ? id.m.f[i] : id.offs;
    if (a.x != b.x || a.y != b.y || a.z != b.z) return false;
  }
  return true;
}

TEST(SetupChannelArgs, RangesOfTheSelectedChannels) {
  // One call of setupChannelArgs: which picks the record (0 emission, 1 diffuse, 2 opacity) and
  // goes with the setting named beside it; min and range are the expected minimum and width.
  struct Case {
    int which;
    const char* setting;
    int value;
    bool withFrame;
    bool force;
    float min, range;
  };
  // Channel 1 gives {10, 20}, its minimum and 30 - 10. Values that name no grid channel, such as
  // earg 0, 4 and 5, give {0, 1}; targ 0 is the exception and reads Smoke as {0, 2}. An id the
  // frame lacks, or a missing frame, gives {0, 0}. Force gives {0, 1} ahead of both the channel
  // and the frame check, as the last row without a frame shows.
  const Case cases[] = {
      {0, "earg", 0, true, false, 0, 1},    {0, "earg", 4, true, false, 0, 1},
      {0, "earg", 5, true, false, 0, 1},    {0, "earg", 1, true, false, 10, 20},
      {0, "earg", 1, true, true, 0, 1},     {0, "earg", 1, false, false, 0, 0},
      {0, "earg", 10, true, false, 0, 0},   {0, "earg", 99, true, false, 0, 0},
      {0, "earg", -3, true, false, 0, 0},   {1, "darg", 0, true, false, 0, 1},
      {1, "darg", 4, true, false, 0, 1},    {1, "darg", 5, true, false, 0, 1},
      {1, "darg", 6, true, false, 0, 1},    {1, "darg", 1, true, false, 10, 20},
      {1, "darg", 2, false, false, 0, 0},   {2, "targ", 4, true, false, 0, 1},
      {2, "targ", 0, true, false, 0, 2},    {2, "targ", 1, true, false, 10, 20},
      {2, "targ", 0, false, false, 0, 0},   {2, "targ", 2, false, true, 0, 1},
  };
  TestFrame f;
  fillFrame(f);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.value) + (c.withFrame ? " frame" : "") +
                 (c.force ? " force" : ""));
    SettingsTable sim;
    sim.ints[c.setting] = c.value;
    TestRamps ramps;
    float* records[3] = {ramps.emissionRange, ramps.diffuseRange, ramps.opacityRange};
    // -7 is not an expected result in the table, so a record that was left alone can be told from
    // one that was written. The selected record must lose it and the minimum of the other two must
    // keep it.
    for (float* r : records) r[0] = r[1] = -7.0f;
    setupChannelArgs(&ramps, c.which, &sim, c.withFrame ? f.frame : nullptr, c.force);
    EXPECT_FLOAT_EQ(rangeOf(records[c.which], 0), c.min);
    EXPECT_FLOAT_EQ(rangeOf(records[c.which], 1), c.range);
    for (int other = 0; other < 3; ++other) {
      if (other == c.which) continue;
      EXPECT_EQ(records[other][0], -7.0f);
    }
    // The selectors are read at time 0. A selector that the call did not read has no recorded
    // times and adds no check.
    for (const char* name : {"earg", "darg", "targ"})
      for (double t : sim.times[name]) EXPECT_EQ(t, 0.0);
  }
}

// Settings that every binding case starts from: volumetric, every quantity from a channel.
std::map<std::string, int> baseInts() {
  // targ is 2, the id of Smoke, because targ 0 also binds Smoke but with a fixed remap and no
  // opacity curve; the cases for targ 0 and targ 4 check that path.
  return {{"rendMode", 0}, {"earg", 1}, {"darg", 1}, {"targ", 2}, {"sarg", 1}};
}

// One set of settings and what the shader must hold afterwards. ints overrides single entries of
// baseInts(), and slots is the full list: a render slot that is not named there must be unbound.
struct BindCase {
  const char* name;
  std::map<std::string, int> ints;
  std::vector<int> textures;
  bool useRamps;
  uint32_t flags;
  // Bit 1 goes with emission and bit 2 with diffuse. 0x70 appears in just those rows whose slots
  // also include the colour channels in 4, 5 and 6.
  int request;
  std::map<int, int> slots;  // render slot -> grid channel id
  unsigned ramps;            // 1 the emission tables, 2 the diffuse colours, 4 the opacity curve
  bool smokeRemap;           // opacity remap {0, 1}
  uint8_t rgbDiffuse;
};

// The flags common to the cases of rendMode 0 and 5. kGeom lacks 0x10 and serves modes 1, 2 and 3,
// where mode 2 adds 0x4 and mode 3 adds 0x8 unless useRamps is passed.
const uint32_t kBase = 0x200000 | 0x2000 | 0x10;
const uint32_t kGeom = 0x200000 | 0x2000;

// Completes a list of slots with the texture channels 23..25 in slots 12..14 and, when rgb is set,
// the colour channels 7..9 in slots 4..6. For example slotsOf({{3, 1}}, false) expects slots 3,
// 12, 13 and 14. insert keeps an entry that is already there.
std::map<int, int> slotsOf(std::map<int, int> s, bool rgb, bool tex = true) {
  if (tex) s.insert({{12, 23}, {13, 24}, {14, 25}});
  if (rgb) s.insert({{4, 7}, {5, 8}, {6, 9}});
  return s;
}

// Slot 0 follows earg, slot 1 darg, slot 2 targ and slot 3 sarg, so the base settings 1, 1, 2 and
// 1 give this map.
const std::map<int, int> kAll = {{0, 1}, {1, 1}, {2, 2}, {3, 1}};

// Each row starts from a new shader and new ramps, so no binding or flag carries over from the row
// before; the frame is shared, since its channel holders are what the slots are compared with.
TEST(ReadVolumeShaderParams, FlagsRampsRemapsAndBindings) {
  // In "earg 4 with texture" the texture replaces the grid channel: slot 0 drops out, 0x40 marks
  // the texture, mod_e 1 adds 0x4000 and the colour channels come in with 0x70. Without the
  // texture emission is off, so bit 1 is missing from flags and request. targ 4 without its
  // texture falls back to Smoke as targ 0 does. In "switches by bit 0" pmbounces 2 sets nothing,
  // as its bit 0 is clear, while pmbounces 1 adds 0x40000.
  const std::vector<BindCase> cases = {
      {"channels drive everything", {}, {}, false, kBase | 0x3, 3, slotsOf(kAll, false), 7, false, 0},
      {"targ 0 binds Smoke", {{"targ", 0}}, {}, false, kBase | 0x3, 3, slotsOf(kAll, false), 3, true, 0},
      {"earg 4 without texture", {{"earg", 4}}, {}, false, kBase | 0x2, 2,
       slotsOf({{1, 1}, {2, 2}, {3, 1}}, false), 7, false, 0},
      {"earg 4 with texture", {{"earg", 4}, {"mod_e", 1}}, {0}, false, kBase | 0x3 | 0x40 | 0x4000, 0x73,
       slotsOf({{1, 1}, {2, 2}, {3, 1}}, true), 7, false, 0},
      {"earg 5", {{"earg", 5}}, {}, false, kBase | 0x3, 0x73, slotsOf({{1, 1}, {2, 2}, {3, 1}}, true), 6, false, 0},
      {"darg 6", {{"darg", 6}}, {}, false, kBase | 0x3, 0x71, slotsOf({{0, 1}, {2, 2}, {3, 1}}, true), 5, false, 1},
      {"darg 5", {{"darg", 5}}, {}, false, kBase | 0x3, 1, slotsOf({{0, 1}, {2, 2}, {3, 1}}, false), 5, false, 0},
      {"darg 4 with texture", {{"darg", 4}, {"mod_d", 1}}, {1}, false, kBase | 0x3 | 0x100 | 0x10000, 0x71,
       slotsOf({{0, 1}, {2, 2}, {3, 1}}, true), 5, false, 0},
      {"darg 4 without texture", {{"darg", 4}}, {}, false, kBase | 0x1, 1,
       slotsOf({{0, 1}, {2, 2}, {3, 1}}, false), 7, false, 0},
      {"targ 4 with texture", {{"targ", 4}, {"mod_t", 1}}, {2}, false, kBase | 0x3 | 0x200 | 0x20000, 0x73,
       slotsOf({{0, 1}, {1, 1}, {3, 1}}, true), 7, false, 0},
      {"targ 4 without texture", {{"targ", 4}}, {}, false, kBase | 0x3, 3, slotsOf(kAll, false), 3, true, 0},
      {"sarg 0 with texture", {{"sarg", 0}}, {3}, false, kBase | 0x3 | 0x400, 3,
       slotsOf({{0, 1}, {1, 1}, {2, 2}}, false), 7, false, 0},
      {"sarg 0 without texture", {{"sarg", 0}}, {}, false, kBase | 0x3, 3, slotsOf({{0, 1}, {1, 1}, {2, 2}}, false),
       7, false, 0},
      {"both emission textures", {{"earg", 4}, {"mod_et", 2}}, {0, 11}, false, kBase | 0x3 | 0x40 | 0x80, 0x72,
       slotsOf({{1, 1}, {2, 2}, {3, 1}}, true), 7, false, 0},
      {"mod_et 1", {{"mod_et", 1}}, {11}, false, kBase | 0x3 | 0x8000, 3, slotsOf(kAll, false), 7, false, 0},
      {"fire opacity 2 without emission-opacity texture", {{"fire_opacity_mode", 2}, {"mod_et", 2}}, {}, false,
       kBase | 0x2, 2, slotsOf({{1, 1}, {2, 2}, {3, 1}}, false), 7, false, 0},
      {"fire opacity 2 with emission-opacity texture", {{"fire_opacity_mode", 2}, {"mod_et", 2}}, {11}, false,
       kBase | 0x3 | 0x80, 0x73, slotsOf(kAll, true), 7, false, 0},
      {"rendMode 3", {{"rendMode", 3}}, {}, false, kGeom | 0x8 | 0x3, 3, slotsOf({{3, 1}}, false), 7, false, 0},
      {"rendMode 3 with useRamps", {{"rendMode", 3}}, {}, true, kGeom | 0x3, 3, slotsOf(kAll, false), 7, false, 0},
      {"rendMode 3 with surface texture and colour", {{"rendMode", 3}, {"sarg", 0}, {"darg", 6}}, {3}, false,
       kGeom | 0x8 | 0x400 | 0x3, 0x71, slotsOf({}, true), 5, false, 1},
      {"rendMode 2", {{"rendMode", 2}}, {}, false, kGeom | 0x4 | 0x3, 3, slotsOf(kAll, false), 7, false, 0},
      {"rendMode 1", {{"rendMode", 1}}, {}, false, kGeom | 0x3, 3, slotsOf(kAll, false), 7, false, 0},
      {"rendMode 5", {{"rendMode", 5}}, {}, false, kBase | 0x3, 3, slotsOf(kAll, false), 7, false, 0},
      {"switches by bit 0",
       {{"lightcache", 3}, {"pmbounces", 2}, {"pmprimary", 1}, {"jitter", 1}, {"invgizmo", 5}, {"al_enable", 1}},
       {}, false, kBase | 0x3 | 0x800 | 0x1000000 | 0x1000 | 0x100000 | 0x4000000, 3, slotsOf(kAll, false), 7,
       false, 0},
      {"pmbounces 1", {{"pmbounces", 1}}, {}, false, kBase | 0x3 | 0x40000, 3, slotsOf(kAll, false), 7, false, 0},
      {"channel ids outside the grid", {{"earg", 99}, {"darg", -3}, {"sarg", 40}}, {}, false, kBase | 0x3, 3,
       slotsOf({{2, 2}}, false), 7, false, 0},
      {"emission and diffuse off", {{"earg", 0}, {"darg", 0}}, {}, false, kBase, 0,
       slotsOf({{2, 2}, {3, 1}}, false), 7, false, 0},
  };
  TestFrame f;
  fillFrame(f);
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsTable sim;
    sim.ints = baseInts();
    for (const auto& kv : c.ints) sim.ints[kv.first] = kv.second;
    TestRamps ramps;
    // The ranges are set by hand as minimum and width, and the remaps expected at the end of the
    // loop follow from them, not from the channels of the frame.
    ramps.emissionRange[0] = 10, ramps.emissionRange[1] = 20;
    ramps.diffuseRange[0] = 0, ramps.diffuseRange[1] = 4;
    ramps.opacityRange[0] = 1, ramps.opacityRange[1] = 2;
    Shader shader;
    setTextures(shader, c.textures);
    const Matrix3 node;
    // False means that no displacement pass was aborted; these settings leave displacement off, so
    // the call must run to its end.
    EXPECT_FALSE(readVolumeShaderParams(&ramps, &sim, &shader, f.frame, &node, 0.0, false, false, c.useRamps));

    EXPECT_EQ(shader.flags, c.flags) << std::hex << shader.flags << " vs " << c.flags;
    EXPECT_EQ(shader.renderParams.shadingRequest, c.request);
    EXPECT_EQ(shader.renderParams.rgbDiffuse, c.rgbDiffuse);
    // Goes over the slots rather than over c.slots, so a channel bound by mistake fails as well as
    // a missing one. Comparing holders shows that the slot refers to the right channel of this
    // frame.
    for (int slot = 0; slot < VolumeShader::kRenderChannels; ++slot) {
      const auto it = c.slots.find(slot);
      if (it == c.slots.end()) {
        EXPECT_FALSE(shader.renderChannels[slot].isPresent()) << "slot " << slot;
      } else {
        EXPECT_TRUE(shader.renderChannels[slot].isPresent()) << "slot " << slot;
        EXPECT_EQ(shader.renderChannels[slot].holder, f.holder(it->second)) << "slot " << slot;
      }
    }
    // Bit 1 of ramps covers two tables, the emission colours and the emission curve, which are
    // handed over or withheld together.
    EXPECT_EQ(shader.emissionRamp, c.ramps & 1 ? ramps.emissionColors : nullptr);
    EXPECT_EQ(shader.emissionOpacityRamp, c.ramps & 1 ? ramps.emissionCurve : nullptr);
    EXPECT_EQ(shader.diffuseRamp, c.ramps & 2 ? ramps.diffuseColors : nullptr);
    EXPECT_EQ(shader.opacityRamp, c.ramps & 4 ? ramps.opacityCurve : nullptr);
    // scale = 1 / range, offset = -(scale x minimum).
    EXPECT_FLOAT_EQ(shader.channelRemap[0].scale, 0.05f);
    // For {10, 20} the scale is 1 / 20 = 0.05 and the offset -(0.05 x 10) = -0.5, which takes 10
    // to 0 and 30 to 1.
    EXPECT_FLOAT_EQ(shader.channelRemap[0].offset, -0.5f);
    EXPECT_FLOAT_EQ(shader.channelRemap[1].scale, 0.25f);
    EXPECT_FLOAT_EQ(shader.channelRemap[1].offset, 0.0f);
    // With smokeRemap the stored range {1, 2} is passed over for {0, 1}, so the scale is 1 and not
    // 1 / 2.
    EXPECT_FLOAT_EQ(shader.channelRemap[2].scale, c.smokeRemap ? 1.0f : 0.5f);
    EXPECT_FLOAT_EQ(shader.channelRemap[2].offset, c.smokeRemap ? 0.0f : -0.5f);
    EXPECT_FLOAT_EQ(shader.channelRemap[3].offset, 0.0f);
    EXPECT_FLOAT_EQ(shader.channelRemap[3].scale, 1.0f);
    // The plain diffuse colour: the table's first entry, else "simple_color" (here 0).
    const float d = c.ramps & 2 ? 0.1f : 0.0f;
    EXPECT_FLOAT_EQ(shader.renderParams.diffuseColor.r, d);
  }
}

TEST(ReadVolumeShaderParams, EmptyRangesGiveAZeroScale) {
  TestFrame f;
  fillFrame(f);
  SettingsTable sim;
  sim.ints = baseInts();
  TestRamps ramps;  // every range {0, 0}
  // A negative width counts as empty too. Dividing by it would give a scale of -1 and an offset of
  // 5; dividing by the zero widths of the other two would give no finite scale at all.
  ramps.diffuseRange[0] = 5, ramps.diffuseRange[1] = -1;
  Shader shader;
  const Matrix3 node;
  readVolumeShaderParams(&ramps, &sim, &shader, f.frame, &node, 0.0, false, false, false);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(shader.channelRemap[i].scale, 0.0f);
    EXPECT_EQ(shader.channelRemap[i].offset, 0.0f);
  }
}

TEST(ReadVolumeShaderParams, ParametersAndTheirTimes) {
  TestFrame f;
  fillFrame(f);
  SettingsTable sim;
  sim.ints = {{"earg", 1}, {"darg", 5}, {"targ", 2}, {"sarg", 1}, {"bounces", 5}, {"rendstep", 80},
              {"rendshadstep", 200}, {"fadebylevel", 2}, {"fadebyvel", 0}, {"usefadeobj", 1}, {"sampler", 1},
              {"usebias", 1}, {"noscatter", 3}, {"al_enable", 1}, {"selfshadow", 2}, {"al_decay", 4},
              {"mbgrid", 7}, {"mbsmooth", 5}, {"optvolpass", 0}, {"transpmode", 0}, {"volnorm", 1},
              {"volzdepth", 2}, {"solidbelow", 1}};
  sim.floats = {{"hhfactor", 12.5f}, {"borderFade", 0.5f}, {"displmul", 0.0f}, {"displfade", 0.1f},
                {"displvelfade", 0.2f}, {"displgeomfade", 0.3f}, {"surflevel", 0.7f}, {"difmul", 1.5f},
                {"transfext", 0.8f}, {"transfown", 0.9f}, {"shad_strength", 0.6f}, {"subred", 0.5f},
                {"smoketransp", 0.25f}, {"stoptransp", 0.2f}, {"skiptransp", 0.3f}, {"play_speed", 1.25f},
                {"bias", 0.125f}, {"brdfscatter", 0.4f}, {"brdfscatternogi", 0.45f}, {"gridreduct", 50.0f},
                {"self_illum_map_min_pow", 0.3f}, {"emult", 2.0f}, {"etmult", 3.0f}};
  sim.points["simple_color"] = Point3(0.9f, 0.8f, 0.7f);
  sim.scale = 2.0f;
  TestRamps ramps;
  Shader shader;
  const Matrix3 node;
  // Any time other than 0 would do: it lets the two lists at the end of the test tell the settings
  // read at the given time from those read at 0.
  const double t = 320.0;
  EXPECT_FALSE(readVolumeShaderParams(&ramps, &sim, &shader, f.frame, &node, t, false, false, false));

  const VolumeRenderParams& p = shader.renderParams;
  // The volatile variable makes each product round to float on its own, so the exact comparison
  // sees the same two roundings: 12.5 x -0.000293 = -0.0036625, then about -0.0000122. Merging the
  // two constants could change the last bit.
  volatile float hh = 12.5f;
  hh = hh * -0.000293f;
  hh = hh * 0.0033333334f;
  EXPECT_EQ(p.hhfactor, hh);
  EXPECT_EQ(p.bounces, 5);
  // The step settings are percentages: 80 becomes 0.8 and 200 becomes 2.
  EXPECT_EQ(p.rendstep, 80.0f * 0.01f);
  EXPECT_EQ(p.rendshadstep, 200.0f * 0.01f);
  EXPECT_EQ(p.borderFade, 0.5f);
  EXPECT_EQ(p.displmul, 0.0f);
  // 2 is stored as 1, so this setting is tested for being nonzero and not by its bit 0, which is
  // clear in 2.
  EXPECT_EQ(p.fadebylevel, 1);
  EXPECT_EQ(p.fadebyvel, 0);
  EXPECT_EQ(p.usefadeobj, 1);
  EXPECT_EQ(p.displfade, 0.1f);
  EXPECT_EQ(p.displvelfade, 0.2f);
  EXPECT_EQ(p.displgeomfade, 0.3f);
  EXPECT_EQ(p.surflevel, 0.7f);
  EXPECT_EQ(p.difmul, 1.5f);
  EXPECT_EQ(p.transfext, 0.8f);
  EXPECT_EQ(p.transfown, 0.9f);
  EXPECT_EQ(p.shad_strength, 0.6f);
  EXPECT_EQ(p.subred, 0.5f);
  EXPECT_EQ(p.sampler, 1);
  EXPECT_EQ(p.stoptransp, 0.2f);
  EXPECT_EQ(p.skiptransp, 1.0f - 0.3f);
  // The transparency becomes a logarithm times the simulator's scale: log(0.25) is about -1.386,
  // and with the scale 2 the result is about -2.773.
  EXPECT_FLOAT_EQ(p.smoketransp, std::log(0.25f) * 2.0f);
  EXPECT_EQ(p.play_speed, 1.25f);
  // One thirtieth, with play_speed 1.25 here and equally with play_speed 0 in the test where every
  // setting is missing.
  EXPECT_EQ(p.frameDuration, 0.033333335f);
  EXPECT_EQ(p.bias, 0.125f);
  EXPECT_EQ(p.noscatter, 3);
  EXPECT_EQ(p.brdfscatter, 0.4f);
  EXPECT_EQ(p.brdfscatternogi, 0.45f);
  // Follows from al_enable 1 together with selfshadow 2; two of the single-setting cases show that
  // neither is enough by itself.
  EXPECT_EQ(p.selfIllumLookup, 1);
  EXPECT_EQ(p.gridreduct, 1.0f / (50.0f * 0.01f));
  EXPECT_EQ(p.self_illum_map_min_pow, 0.3f);
  EXPECT_EQ(p.al_decay, 4);
  EXPECT_EQ(p.mbgrid, 1);
  EXPECT_EQ(p.mbsmooth, 5);
  EXPECT_EQ(p.optvolpass, 0);
  EXPECT_EQ(p.emult, 2.0f);
  EXPECT_EQ(p.etmult, 3.0f);
  EXPECT_EQ(p.fire_opacity_mode, 0);
  EXPECT_EQ(p.volnorm, 1);
  EXPECT_EQ(p.volzdepth, 2);
  EXPECT_EQ(p.displ2d, 0);  // displmul 0: no displacement
  EXPECT_EQ(p.diffuseColor.r, 0.9f);
  EXPECT_EQ(p.diffuseColor.g, 0.8f);
  EXPECT_EQ(p.diffuseColor.b, 0.7f);
  // With solidbelow 1 the surface remap is turned over: offset 1.4 and scale -1 give 1.4 - value,
  // which is positive below the level. With solidbelow 0, as in the binding cases, the scale is 1.
  EXPECT_FLOAT_EQ(shader.channelRemap[3].offset, 2.0f * 0.7f);
  EXPECT_EQ(shader.channelRemap[3].scale, -1.0f);
  // Comparing with a list of one entry also checks that the scale is asked for exactly once, and
  // for this frame.
  EXPECT_EQ(sim.scaleFrames, std::vector<SolvaneFrameData*>{f.frame});

  const char* atT[] = {"hhfactor", "jitter", "invgizmo", "borderFade", "displmul", "surflevel", "transfext",
                       "transfown", "shad_strength", "smoketransp", "stoptransp", "skiptransp", "play_speed",
                       "gridreduct", "simple_color", "solidbelow"};
  const char* atZero[] = {"rendMode", "lightcache", "pmbounces", "pmprimary", "bounces", "rendstep",
                          "rendshadstep", "fadebylevel", "displfade", "difmul", "subred", "sampler", "usebias",
                          "bias", "noscatter", "al_enable", "selfshadow", "self_illum_map_min_pow", "al_decay",
                          "mbgrid", "emult", "transpmode", "fire_opacity_mode", "earg", "darg", "targ", "sarg",
                          "mod_e", "mod_et", "volnorm", "volzdepth", "displacement"};
  for (const char* name : atT) {
    // Without this check a setting that is no longer read would pass, since the loop over its
    // times would have nothing to compare. A setting that is read more than once has each of its
    // times checked.
    ASSERT_FALSE(sim.times[name].empty()) << name;
    for (double time : sim.times[name]) EXPECT_EQ(time, t) << name;
  }
  for (const char* name : atZero) {
    ASSERT_FALSE(sim.times[name].empty()) << name;
    for (double time : sim.times[name]) EXPECT_EQ(time, 0.0) << name;
  }
}

TEST(ReadVolumeShaderParams, SingleSettingCases) {
  using Get = double (*)(const VolumeShader&);
  struct Case {
    const char* name;
    std::map<std::string, int> ints;
    std::map<std::string, float> floats;
    Get get;
    double expected;
  };
  // These lambdas capture nothing, so they convert to the plain function pointer Get. A double
  // holds an int or a float exactly, which lets one table compare both kinds without a tolerance.
  const Get bounces = [](const VolumeShader& s) { return double(s.renderParams.bounces); };
  const Get subred = [](const VolumeShader& s) { return double(s.renderParams.subred); };
  const Get smoke = [](const VolumeShader& s) { return double(s.renderParams.smoketransp); };
  const Get stop = [](const VolumeShader& s) { return double(s.renderParams.stoptransp); };
  const Get skip = [](const VolumeShader& s) { return double(s.renderParams.skiptransp); };
  const Get reduct = [](const VolumeShader& s) { return double(s.renderParams.gridreduct); };
  const Get minPow = [](const VolumeShader& s) { return double(s.renderParams.self_illum_map_min_pow); };
  const Get bias = [](const VolumeShader& s) { return double(s.renderParams.bias); };
  const Get lookup = [](const VolumeShader& s) { return double(s.renderParams.selfIllumLookup); };
  // subred is held to 0..0.999, and NaN becomes 0. smoketransp is held to 1e-12..1 before the
  // logarithm, so 0 gives about -27.63 x 2 = -55.26 instead of minus infinity. transpmode decides
  // which value is turned over: mode 0 keeps stoptransp 0.2 and makes skiptransp 1 - 0.3 = 0.7,
  // mode 1 makes stoptransp 0.8 and keeps skiptransp 0.3. A gridreduct of 1e-39 is positive, but
  // its reciprocal does not fit in a float, so it gives 1 like zero, negative and NaN input.
  const Case cases[] = {
      {"bounces 0 is no limit", {{"bounces", 0}}, {}, bounces, 2147483647.0},
      {"bounces 7", {{"bounces", 7}}, {}, bounces, 7.0},
      {"subred 1.5", {}, {{"subred", 1.5f}}, subred, double(0.999f)},
      {"subred -1", {}, {{"subred", -1.0f}}, subred, 0.0},
      {"subred NaN", {}, {{"subred", kNaN}}, subred, 0.0},
      {"smoketransp 0", {}, {{"smoketransp", 0.0f}}, smoke, double(std::log(1e-12f) * 2.0f)},
      {"smoketransp above 1", {}, {{"smoketransp", 3.0f}}, smoke, 0.0},
      {"transpmode 1 smoke", {{"transpmode", 1}}, {{"smoketransp", 0.25f}}, smoke,
       double(std::log(1.0f - 0.25f) * 2.0f)},
      {"transpmode 1 stop", {{"transpmode", 1}}, {{"stoptransp", 0.2f}}, stop, double(1.0f - 0.2f)},
      {"transpmode 1 skip kept", {{"transpmode", 1}}, {{"skiptransp", 0.3f}}, skip, double(0.3f)},
      {"transpmode 0 stop kept", {}, {{"stoptransp", 0.2f}}, stop, double(0.2f)},
      {"transpmode 0 skip", {}, {{"skiptransp", 0.3f}}, skip, double(1.0f - 0.3f)},
      {"gridreduct 50", {}, {{"gridreduct", 50.0f}}, reduct, 2.0},
      {"gridreduct 0", {}, {{"gridreduct", 0.0f}}, reduct, 1.0},
      {"gridreduct -5", {}, {{"gridreduct", -5.0f}}, reduct, 1.0},
      {"gridreduct NaN", {}, {{"gridreduct", kNaN}}, reduct, 1.0},
      {"gridreduct tiny", {}, {{"gridreduct", 1e-39f}}, reduct, 1.0},
      {"fire_opacity_mode 2 squares", {{"fire_opacity_mode", 2}}, {{"self_illum_map_min_pow", 0.3f}}, minPow,
       double(0.3f * 0.3f)},
      {"fire_opacity_mode 1 keeps", {{"fire_opacity_mode", 1}}, {{"self_illum_map_min_pow", 0.3f}}, minPow,
       double(0.3f)},
      {"usebias 0", {{"usebias", 0}}, {{"bias", 0.5f}}, bias, 0.0},
      {"self-illumination lookups need selfshadow 2", {{"al_enable", 1}, {"selfshadow", 1}}, {}, lookup, 0.0},
      {"self-illumination lookups need al_enable", {{"al_enable", 0}, {"selfshadow", 2}}, {}, lookup, 0.0},
  };
  TestFrame f;
  fillFrame(f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFile log;
    SettingsTable sim;
    sim.ints = baseInts();
    for (const auto& kv : c.ints) sim.ints[kv.first] = kv.second;
    // 100 percent gives a factor of 1 by the normal path. Left out, the setting would read as 0
    // and each case would go through the fallback and its log line.
    sim.floats = {{"gridreduct", 100.0f}};
    for (const auto& kv : c.floats) sim.floats[kv.first] = kv.second;
    sim.scale = 2.0f;
    TestRamps ramps;
    Shader shader;
    const Matrix3 node;
    readVolumeShaderParams(&ramps, &sim, &shader, f.frame, &node, 0.0, false, false, false);
    EXPECT_EQ(c.get(shader), c.expected);
    const float r = sim.floats["gridreduct"];
    // Selects the rows that fall back to 1: the negated comparison takes in NaN along with 0 and
    // -5, and the small bound takes in 1e-39. For these the log line is required as well as the
    // value.
    if (!(r > 0.0f) || r < 1e-30f) {
      EXPECT_TRUE(log.has("grid reduction")) << "a log line";
    }
  }
}

// The product of the node's inverse and the grid transform, as the core uses it: the world
// position of a grid corner goes back to that corner.
TEST(ReadVolumeShaderParams, WorldToGridTakesAGridCornerHome) {
  TestFrame f(6);
  fillFrame(f);
  // Grid from object space: g = (0.5 x + 1, 0.25 y + 2, 2 z + 3).
  const float grid[12] = {0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 2.0f, 1.0f, 2.0f, 3.0f};
  // The twelve floats are three axis vectors followed by the offset, so entry 4 is the y of the
  // second axis and entry 11 the z of the offset, as the checks of frameTransform at the end
  // confirm.
  for (int i = 0; i < 12; ++i) f.frame->transform[i] = grid[i];
  // The length of (1, 2, 3) is sqrt(1 + 4 + 9), so dividing by it gives the rotation a unit axis.
  const float n = std::sqrt(14.0f);
  Matrix3 node = RotAngleAxisMatrix(Point3(1 / n, 2 / n, 3 / n), 0.7f);
  // The scale of 2 on top of the rotation makes the node's inverse differ from its transpose, so
  // taking one for the other would fail here. The translation is set afterwards and stays
  // unscaled.
  for (int r = 0; r < 3; ++r) node.SetRow(r, node.GetRow(r) * 2.0f);
  node.SetTrans(Point3(5.0f, -3.0f, 7.0f));

  SettingsTable sim;
  sim.ints = baseInts();
  TestRamps ramps;
  Shader shader;
  readVolumeShaderParams(&ramps, &sim, &shader, f.frame, &node, 0.0, false, false, false);

  for (const Point3& corner : {Point3(6, 0, 6), Point3(0, 0, 0), Point3(0, 6, 3)}) {
    // Solves the grid transform for the object position: the corner (6, 0, 6) comes from (10, -8,
    // 1.5). The node then takes it to world space, and the shader's transform has to undo both
    // steps.
    const Point3 object((corner.x - 1.0f) / 0.5f, (corner.y - 2.0f) / 0.25f, (corner.z - 3.0f) / 2.0f);
    const Point3 world = node.PointTransform(object);
    // The shader stores two transforms and is asked at both ends of the time range. A single node
    // matrix was passed in, so the answers must agree.
    for (float time : {0.0f, 1.0f}) {
      LumoUtils::Transform w;
      shader.getWorldToGrid(time, w);
      const LumoUtils::Vector g = apply(w, LumoUtils::Vector(world.x, world.y, world.z));
      // The tolerance covers float rounding through the rotation, the inverse and the product, at
      // coordinates of up to 6.
      EXPECT_NEAR(g.x, corner.x, 2e-4f);
      EXPECT_NEAR(g.y, corner.y, 2e-4f);
      EXPECT_NEAR(g.z, corner.z, 2e-4f);
    }
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shader.worldToGrid[0].m.f[i].x, shader.worldToGrid[1].m.f[i].x);
  EXPECT_EQ(shader.frameTransform.m.f[1].y, 0.25f);
  EXPECT_EQ(shader.frameTransform.offs.z, 3.0f);
  EXPECT_EQ(shader.gridSize[0], 6);
  EXPECT_EQ(shader.gridSize[2], 6);
}

TEST(ReadVolumeShaderParams, WithoutAFrameTheDefaultsServeAndNothingIsBound) {
  TestFrame f;
  fillFrame(f);
  SettingsTable sim;
  sim.ints = baseInts();
  sim.ints["bounces"] = 3;
  TestRamps ramps;
  // Three different sizes, so that a mix-up of the axes would show.
  ramps.defaultGridSize[0] = 3, ramps.defaultGridSize[1] = 5, ramps.defaultGridSize[2] = 7;
  const float grid[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 1, 1};
  for (int i = 0; i < 12; ++i) ramps.defaultGridTransform[i] = grid[i];
  Shader shader;
  const Matrix3 node;
  // Binds the channels of a real frame first, so that the later call without a frame has something
  // to release.
  readVolumeShaderParams(&ramps, &sim, &shader, f.frame, &node, 0.0, false, false, false);
  ASSERT_TRUE(shader.renderChannels[0].isPresent());
  // The address is used as a recognisable non-null value and does not point to a tree, so it must
  // not be dereferenced; the test compares the pointer and nothing more.
  const SOLUtils::SolKDTree* cutter = reinterpret_cast<const SOLUtils::SolKDTree*>(&ramps);
  shader.cutter = cutter;  // kept by a preparation with a frame, dropped by a release

  readVolumeShaderParams(&ramps, &sim, &shader, f.frame, &node, 0.0, false, false, false);
  EXPECT_EQ(shader.cutter, cutter);

  EXPECT_FALSE(readVolumeShaderParams(&ramps, &sim, &shader, nullptr, &node, 0.0, false, false, false));
  EXPECT_EQ(shader.cutter, nullptr);
  for (int slot = 0; slot < VolumeShader::kRenderChannels; ++slot)
    EXPECT_FALSE(shader.renderChannels[slot].isPresent()) << slot;
  EXPECT_EQ(shader.gridSize[0], 3);
  EXPECT_EQ(shader.gridSize[1], 5);
  EXPECT_EQ(shader.gridSize[2], 7);
  // The grid flag stays set with no channel bound, because the default size and transform take the
  // place of the frame's.
  EXPECT_TRUE(shader.flags & VolumeFlag::kGridBound);
  LumoUtils::Transform w;
  shader.getWorldToGrid(0.0f, w);
  // The node is the identity, so just the default grid transform acts: 2 x 2 + 1 = 5, 2 x 3 + 1 =
  // 7 and 2 x 4 + 1 = 9.
  const LumoUtils::Vector g = apply(w, LumoUtils::Vector(2, 3, 4));
  EXPECT_FLOAT_EQ(g.x, 5.0f);
  EXPECT_FLOAT_EQ(g.y, 7.0f);
  EXPECT_FLOAT_EQ(g.z, 9.0f);
  // The settings are still read without a frame, and the scale is asked for with a null frame.
  EXPECT_EQ(shader.renderParams.bounces, 3);
  EXPECT_EQ(sim.scaleFrames.back(), nullptr);
}

TEST(ReadVolumeShaderParams, ATransformThatCannotBeUsedRendersNothing) {
  struct Case {
    const char* name;
    Matrix3 node;
    float gridX;  // the frame transform's first entry
    const char* log;
  };
  Matrix3 flat;
  // Zero axes have no inverse, whatever the translation set next.
  flat.Zero();
  flat.SetTrans(Point3(1, 2, 3));
  Matrix3 nan;
  nan.SetRow(1, Point3(0, kNaN, 0));
  Matrix3 far;
  far.SetTrans(Point3(kInf, 0, 0));
  Matrix3 tiny;
  for (int r = 0; r < 3; ++r) tiny.SetRow(r, tiny.GetRow(r) * 1e-39f);  // the inverse overflows a float
  // A null log text marks the one usable row. The others name the message they must cause, which
  // tells a bad node matrix from a bad grid transform.
  const Case cases[] = {
      {"regular", Matrix3(), 1.0f, nullptr},
      {"scaled to zero", flat, 1.0f, "cannot be inverted"},
      {"NaN axis", nan, 1.0f, "cannot be inverted"},
      {"infinite offset", far, 1.0f, "cannot be inverted"},
      {"inverse overflows", tiny, 1.0f, "cannot be inverted"},
      {"NaN grid transform", Matrix3(), kNaN, "grid transform is not finite"},
      {"infinite grid transform", Matrix3(), kInf, "grid transform is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFile log;
    TestFrame f;
    fillFrame(f);
    f.frame->transform[0] = c.gridX;
    SettingsTable sim;
    sim.ints = baseInts();
    sim.ints["rendstep"] = 80;
    sim.floats["gridreduct"] = 100.0f;
    TestRamps ramps;
    Shader shader;
    const SOLUtils::SolKDTree* cutter = reinterpret_cast<const SOLUtils::SolKDTree*>(&ramps);
    shader.cutter = cutter;
    EXPECT_FALSE(readVolumeShaderParams(&ramps, &sim, &shader, f.frame, &c.node, 0.0, false, false, false));
    int bound = 0;
    // isPresent() adds 0 or 1. The usable row reaches 7: slots 0 to 3 for the selected channels
    // and 12 to 14 for the texture channels.
    for (int slot = 0; slot < VolumeShader::kRenderChannels; ++slot) bound += shader.renderChannels[slot].isPresent();
    EXPECT_TRUE(isFinite(shader.worldToGrid[0]));
    EXPECT_TRUE(isFinite(shader.worldToGrid[1]));
    // A bad transform costs the channels and the cutter but not the settings: the step and the
    // flags are the same as in the usable row.
    EXPECT_EQ(shader.renderParams.rendstep, 80.0f * 0.01f);
    EXPECT_EQ(shader.flags, kBase | 0x3);
    if (!c.log) {
      EXPECT_EQ(bound, 7);
      EXPECT_EQ(shader.cutter, cutter);
      continue;
    }
    EXPECT_TRUE(log.has(c.log));
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(shader.cutter, nullptr);  // released, as without a frame
    // The bad product is replaced as a whole by the identity, so no NaN or infinity is left for a
    // later lookup of a grid position.
    EXPECT_TRUE(isIdentity(shader.worldToGrid[0]));
  }
}

TEST(ReadVolumeShaderParams, EverySettingMissingGivesADefinedState) {
  LogFile log;
  TestFrame f;
  fillFrame(f);
  SettingsTable sim;  // every read answers 0
  sim.scale = 3.0f;
  TestRamps ramps;
  Shader shader;
  // The node is null as well, which the call accepts as long as the ramps, the simulator and the
  // shader are given.
  EXPECT_FALSE(readVolumeShaderParams(&ramps, &sim, &shader, f.frame, nullptr, 0.0, false, false, false));
  // earg and darg read 0, so neither emission nor diffuse sets its bit and the request below is 0.
  EXPECT_EQ(shader.flags, kBase);
  EXPECT_EQ(shader.renderParams.shadingRequest, 0);
  EXPECT_EQ(shader.renderParams.bounces, 2147483647);
  EXPECT_EQ(shader.renderParams.gridreduct, 1.0f);
  EXPECT_EQ(shader.renderParams.rendstep, 0.0f);
  EXPECT_EQ(shader.renderParams.skiptransp, 1.0f);
  // A transparency of 0 is raised to 1e-12 before the logarithm: about -27.63 x 3 = -82.9 with
  // this scale.
  EXPECT_FLOAT_EQ(shader.renderParams.smoketransp, std::log(1e-12f) * 3.0f);
  EXPECT_EQ(shader.renderParams.frameDuration, 0.033333335f);
  // "targ" 0 is Smoke at {0, 1}; "sarg" 0 without a texture names no grid channel.
  EXPECT_EQ(shader.renderChannels[2].holder, f.holder(2));
  EXPECT_EQ(shader.channelRemap[2].scale, 1.0f);
  EXPECT_FALSE(shader.renderChannels[3].isPresent());
  EXPECT_EQ(shader.opacityRamp, nullptr);
  EXPECT_TRUE(log.has("grid reduction"));
}

TEST(ReadVolumeShaderParams, NullInputsChangeNothing) {
  SettingsTable sim;
  TestRamps ramps;
  Shader shader;
  // A marker: had one of the calls gone on to read the settings, the missing "bounces" would have
  // replaced 9 by 2147483647.
  shader.renderParams.bounces = 9;
  EXPECT_FALSE(readVolumeShaderParams(nullptr, &sim, &shader, nullptr, nullptr, 0.0, false, false, false));
  EXPECT_FALSE(readVolumeShaderParams(&ramps, nullptr, &shader, nullptr, nullptr, 0.0, false, false, false));
  EXPECT_FALSE(readVolumeShaderParams(&ramps, &sim, nullptr, nullptr, nullptr, 0.0, false, false, false));
  EXPECT_EQ(shader.renderParams.bounces, 9);
  setupChannelArgs(nullptr, 0, &sim, nullptr, false);
  // 3 and -1 lie outside the records 0 to 2. These calls, like the ones with null ramps, have only
  // to return.
  setupChannelArgs(&ramps, 3, &sim, nullptr, false);
  setupChannelArgs(&ramps, -1, &sim, nullptr, false);
  freeRenderParamBuffers(nullptr);
}

// A displacement set-up: a surface in Temperature above the level in part of the grid, the
// displacement map bound, and displ2d 1 (the spectral passes, which report progress).
struct DisplacementSetup {
  TestFrame f;
  SettingsTable sim;
  // Members are destroyed in reverse order, so the ramps and the frame outlive the shader, which
  // keeps pointers to their tables and channels.
  TestRamps ramps;
  Shader shader;
  Matrix3 node;

  DisplacementSetup() {
    fillFrame(f);
    sim.ints = baseInts();
    sim.ints["displacement"] = 1;
    sim.ints["displ2d"] = 1;
    // volnorm is set after the pass, so the value 4 in the shader shows that the call went on past
    // it, and 0 that it stopped there.
    sim.ints["volnorm"] = 4;
    // 20 lies in the middle of Temperature's 10..30, so the surface crosses the grid.
    sim.floats = {{"displmul", 1.0f}, {"surflevel", 20.0f}};
    shader.setTexture(TextureId::kDisplacement, Shader::constant(0.5f, 0.5f, 0.5f));
    shader.progress.abortValue = 1;
    shader.progress.abortAfterQueries = 1;  // the first query aborts
  }
  bool run(bool skip) {
    // skip is the first of the three switches; the last one is useRamps.
    return readVolumeShaderParams(&ramps, &sim, &shader, f.frame, &node, 0.0, skip, false, false);
  }
};

TEST(ReadVolumeShaderParams, AnAbortedDisplacementPassReturnsAtOnce) {
  DisplacementSetup s;
  // True reports the abort. The parameters after the pass are then not filled in, so a caller must
  // not render with this shader.
  EXPECT_TRUE(s.run(false));
  // A progress call shows that the pass had really started before it was aborted.
  EXPECT_GE(s.shader.setProgressCalls.load(), 1);
  EXPECT_EQ(s.shader.renderParams.displ2d, 1);
  EXPECT_EQ(s.shader.renderParams.volnorm, 0);  // the steps after the pass did not run
  EXPECT_EQ(s.shader.renderParams.shadingRequest, 0);
}

// The abort stays armed in each block, so a pass that ran by mistake would show up twice, as a
// true result and as a progress call. A new setup for each block keeps the call counts apart.
TEST(ReadVolumeShaderParams, SkipDisplacementOrNoMultiplierNeverRunsThePass) {
  {
    DisplacementSetup s;
    EXPECT_FALSE(s.run(true));
    EXPECT_EQ(s.shader.setProgressCalls.load(), 0);
    // The setting asks for displ2d 1, yet 0 is stored when the pass is skipped, and volnorm 4
    // shows that the later steps still run.
    EXPECT_EQ(s.shader.renderParams.displ2d, 0);
    EXPECT_EQ(s.shader.renderParams.volnorm, 4);
  }
  {
    DisplacementSetup s;
    s.sim.floats["displmul"] = 0.0f;
    EXPECT_FALSE(s.run(false));
    EXPECT_EQ(s.shader.setProgressCalls.load(), 0);
  }
  {
    DisplacementSetup s;
    s.sim.ints["displacement"] = 0;
    EXPECT_FALSE(s.run(false));
    EXPECT_EQ(s.shader.setProgressCalls.load(), 0);
  }
}

TEST(FreeRenderParamBuffers, ReturnsTheTablesToTheAllocator) {
  // The builders are empty, so the tables in this object are just the ones the test allocates by
  // hand.
  struct Ramps : RenderRamps {
    void buildEmissionTables(double) override {}
    void buildDiffuseColors(double) override {}
    void buildOpacityCurve(double) override {}
  } ramps;
  // Blocks may already be live from elsewhere, so the test compares with this count rather than
  // with 0.
  const int64_t before = lumostub::liveBlocks();
  // The tables have to come from lumalloc, because the release hands them back to that allocator.
  ramps.emissionCurve = static_cast<float*>(lumalloc(sizeof(float) * RenderRamps::kEntries));
  ramps.emissionColors = static_cast<LumoUtils::Color*>(lumalloc(sizeof(LumoUtils::Color) * RenderRamps::kEntries));
  ramps.diffuseColors = static_cast<LumoUtils::Color*>(lumalloc(sizeof(LumoUtils::Color) * RenderRamps::kEntries));
  ramps.opacityCurve = static_cast<float*>(lumalloc(sizeof(float) * RenderRamps::kEntries));
  ASSERT_EQ(lumostub::liveBlocks(), before + 4);
  freeRenderParamBuffers(&ramps);
  EXPECT_EQ(lumostub::liveBlocks(), before);
  // The pointers are cleared as well as freed; a second release would otherwise free the same
  // blocks again.
  EXPECT_EQ(ramps.emissionCurve, nullptr);
  EXPECT_EQ(ramps.emissionColors, nullptr);
  EXPECT_EQ(ramps.diffuseColors, nullptr);
  EXPECT_EQ(ramps.opacityCurve, nullptr);
  freeRenderParamBuffers(&ramps);  // twice: nothing left to free
  EXPECT_EQ(lumostub::liveBlocks(), before);
}

}  // namespace
