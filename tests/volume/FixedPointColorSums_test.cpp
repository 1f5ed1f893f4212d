// Fixed-point colour sums: the same total in any order of the parts, parts held at the bound,
// and no storage for a bound that is not finite and positive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "volume/FixedPointColorSums.h"

using LumoUtils::Color;

// Sorting first lets next_permutation visit all 720 orders of the six parts. Plain float addition
// could round differently from order to order; here every total must be identical.
TEST(FixedPointColorSums, AnyOrderOfThePartsGivesTheSameNearestTotal) {
  std::vector<float> parts = {0.1f, 0.7f, 1e-7f, 0.3f, 0.2f, 3e-5f};
  double exact = 0;
  for (float p : parts) exact += double(p);
  std::sort(parts.begin(), parts.end());
  std::vector<float> totals;
  do {
    FixedPointColorSums sums;
    ASSERT_TRUE(sums.reset(2, 1.0, double(parts.size())));
    for (float p : parts) sums.add(1, Color(p, -p, 0.0f));
    // addInto adds to what is already there: cell 1 starts at 0.5, which is subtracted again
    // below, and cell 0, given no parts, stays 0.
    Color out[2] = {Color(0.0f), Color(0.5f)};
    sums.addInto(out, 0, 2);
    EXPECT_EQ(out[0].r, 0.0f);
    EXPECT_EQ(out[1].g, 0.5f - float(exact));
    totals.push_back(out[1].r - 0.5f);
  } while (std::next_permutation(parts.begin(), parts.end()));
  for (float t : totals) EXPECT_EQ(t, totals[0]);
  EXPECT_NEAR(totals[0], exact, 1e-7);
}

// With a bound of 1, the part 5 counts as 1 and gives 1.25 with the 0.25 after it; -5 counts as
// -1. The NaN adds nothing, leaving 0.5.
TEST(FixedPointColorSums, PartsBeyondTheBoundAreHeldAtIt) {
  FixedPointColorSums sums;
  ASSERT_TRUE(sums.reset(1, 1.0, 2.0));
  sums.add(0, Color(5.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()));
  sums.add(0, Color(0.25f, 0.0f, 0.5f));
  Color out(0.0f);
  sums.addInto(&out, 0, 1);
  EXPECT_FLOAT_EQ(out.r, 1.25f);
  EXPECT_FLOAT_EQ(out.g, -1.0f);
  EXPECT_FLOAT_EQ(out.b, 0.5f);
}

// In the row with 1e300 twice, both values are finite but their product overflows, so checking
// each alone would not be enough.
TEST(FixedPointColorSums, NoStorageWithoutAFiniteBound) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    int64_t cells;
    double largest, parts;
  };
  for (const Row& r : {Row{4, 0.0, 3}, Row{4, inf, 3}, Row{4, 1.0, 0}, Row{0, 1.0, 3}, Row{4, 1e300, 1e300},
                       Row{4, std::nan(""), 3}}) {
    FixedPointColorSums sums;
    EXPECT_FALSE(sums.reset(r.cells, r.largest, r.parts)) << r.largest << " " << r.parts;
    EXPECT_FALSE(sums.active());
  }
}
