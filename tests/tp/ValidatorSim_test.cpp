// ValidatorSim: a "node" parameter takes simulator nodes only.
#include <gtest/gtest.h>

#include "TPDoubles.h"
#include "ValidatorSim.h"

namespace {

TEST(ValidatorSim, OnlySimulatorNodes) {
  tptest::SimulatorScene sim(1);
  tptest::SimulatorScene cacheOnly(2, false, true);  // a cache is no simulator presence
  maxstub::Object plainObject(GEOMOBJECT_CLASS_ID);
  maxstub::Node plain(u"box", 3);
  plain.setObjectRef(&plainObject);
  maxstub::Node empty(u"empty", 4);
  ValidatorSim validator;
  struct Case {
    const char* what;
    INode* node;
    BOOL valid;
  };
  // Only the first row exposes the simulator's object interface. The last two cover a node without
  // an object and a null node, which must be refused without being dereferenced.
  const Case cases[] = {
      {"simulator", &sim.node, TRUE},
      {"cache interface alone", &cacheOnly.node, FALSE},
      {"plain object", &plain, FALSE},
      {"no object", &empty, FALSE},
      {"no node", nullptr, FALSE},
  };
  for (const Case& c : cases) {
    PB2Value v;
    v.r = c.node;
    EXPECT_EQ(validator.Validate(v, nullptr, 0, 0), c.valid) << c.what;
    // The overload that takes only the value refuses even the real simulator node, so acceptance
    // has to come through the four-argument call.
    EXPECT_FALSE(validator.Validate(v)) << c.what << ": the value alone";
  }
}

}  // namespace
