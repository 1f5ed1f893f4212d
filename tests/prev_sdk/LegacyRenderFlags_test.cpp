// The five older render-mode settings brought into line with "rendMode" at time 0.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "RecordingSimulator.h"
#include "max/LegacyRenderFlags.h"

namespace {
// The order matters: it is the order of the values in each row and of the reads and writes
// expected below.
const char* const kNames[5] = {"mesher", "ocean", "heathaze", "rendsolid", "geommode"};

struct ModeRow {
  int mode;
  int values[5];  // mesher, ocean, heathaze, rendsolid, geommode
};

// Modes -1 and 7, on either side of the modes that set something, expect all zeros just as mode 0
// does.
const ModeRow kRows[] = {
    {-1, {0, 0, 0, 0, 0}}, {0, {0, 0, 0, 0, 0}}, {1, {0, 0, 0, 0, 1}},
    {2, {0, 0, 1, 0, 1}},  {3, {0, 0, 0, 1, 1}}, {4, {1, 0, 0, 0, 0}},
    {5, {1, 1, 0, 0, 0}},  {6, {1, 0, 0, 0, 0}}, {7, {0, 0, 0, 0, 0}},
};
}  // namespace

TEST(LegacyRenderFlags, WritesEachDifferingSettingInOrderAtTimeZero) {
  for (const ModeRow& row : kRows) {
    // With both starts each setting is seen once written and once left alone. Mode 2 from 0 must
    // write heathaze and geommode, from 1 mesher, ocean and rendsolid.
    for (int start : {0, 1}) {
      soltest::RecordingSimulator sim;
      sim.ints["rendMode"] = row.mode;
      for (const char* n : kNames) sim.ints[n] = start;
      applyLegacyRenderFlags(&sim);

      std::vector<std::string> expected;
      for (int i = 0; i < 5; ++i)
        if (row.values[i] != start) expected.push_back(kNames[i]);
      // Stops here on a mismatch, because the loop below indexes the writes by the expected count.
      ASSERT_EQ(sim.writes.size(), expected.size()) << "mode " << row.mode << " start " << start;
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sim.writes[i].name, expected[i]);
        EXPECT_EQ(sim.writes[i].time, 0.0);
        // Settings are 0 or 1, so one that differs from start can only become 1 - start.
        EXPECT_EQ(sim.writes[i].value, 1 - start);
      }
      for (int i = 0; i < 5; ++i) EXPECT_EQ(sim.ints[kNames[i]], row.values[i]) << kNames[i];
      // rendMode first, then each setting once, all at time 0.
      ASSERT_EQ(sim.reads.size(), 6u);
      EXPECT_EQ(sim.reads[0].name, "rendMode");
      for (int i = 0; i < 5; ++i) EXPECT_EQ(sim.reads[i + 1].name, kNames[i]);
      for (const auto& r : sim.reads) EXPECT_EQ(r.time, 0.0);
      EXPECT_EQ(sim.ints["rendMode"], row.mode);
    }
  }
}

TEST(LegacyRenderFlags, SettingsThatAlreadyHoldTheirValuesAreNotWritten) {
  for (const ModeRow& row : kRows) {
    soltest::RecordingSimulator sim;
    sim.ints["rendMode"] = row.mode;
    for (int i = 0; i < 5; ++i) sim.ints[kNames[i]] = row.values[i];
    applyLegacyRenderFlags(&sim);
    EXPECT_TRUE(sim.writes.empty()) << row.mode;
  }
}

// Passes if the call returns without touching the null pointer.
TEST(LegacyRenderFlags, NoSimulatorIsNoWork) { applyLegacyRenderFlags(nullptr); }
