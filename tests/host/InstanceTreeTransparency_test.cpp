// The renderer's transparency levels stored in the atmospheric's instance tree before a render,
// and the warning about them for many instanced volumes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LumoRendererScope.h"
#include "RenderDataRig.h"
#include "lumo/QNDTree.h"
#include "max/SolLumoExports.h"

namespace {

TEST(InstanceTreeTransparency, StoresTheLevelsAndWarnsForManyVolumesThatNeedMore) {
  struct Case {
    bool renderer;
    int levels, steps, volumes;
    bool enabled;
    int warning;  // the level the message asks for; 0: none
    int stored;
  };
  const Case cases[] = {
      {true, 50, 1, 10, true, 0, 50},        // ten volumes never warn
      {true, 50, 1, 100, true, 128, 50},     // 50 per ray for 100 volumes: 128 x 50 / 50
      {true, 50, 1, 100, false, 0, 50},      // a tree not enabled only stores the levels
      {true, 1000, 20, 100, true, 2560, 1000},  // 50 per ray: 128 x 1000 / 50
      {true, 1000, 10, 100, true, 0, 1000},  // 100 per ray reach all 100 volumes
      {true, 5, 10, 100, true, 640, 5},      // below one per ray counts as one
      {true, 50, 0, 100, true, 0, 50},       // no volume has a step count: nothing to divide by
      {false, 50, 1, 100, true, 0, -1},      // no renderer: -1 stored, no warning
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.levels << " " << c.steps << " " << c.volumes << " " << c.enabled);
    rdtest::HostScope scope;
    rdtest::LogFile log("treetransp");
    rdtest::ProbabilisticScope atmospheric(false);
    rdtest::Simulator sim;
    IVolumeShader3dsMax* none = nullptr;
    ASSERT_TRUE(sim.sim.volumeShaders.setSize(c.volumes, &none));
    QNDTree& tree = atmospheric.atmospheric.tree;
    tree.enabled = c.enabled ? 1 : 0;
    tree.maxStepsPerVolume = c.steps;
    tree.maxTranspLevels = 7;
    {
      std::unique_ptr<soltest::LumoRendererScope> renderer;
      if (c.renderer) {
        renderer.reset(new soltest::LumoRendererScope);
        renderer->core.settings.maxTransparencyLevels = c.levels;
      }
      setVolumeInstanceTreeMaxTransp(sim.params());
    }
    EXPECT_EQ(tree.maxTranspLevels, c.stored);
    const int warnings = log.count("you may need to increase the Max transparency levels of Lumo above ");
    if (c.warning) {
      EXPECT_EQ(warnings, 1);
      EXPECT_TRUE(log.has("levels of Lumo above " + std::to_string(c.warning) + "."));
    } else {
      EXPECT_EQ(warnings, 0);
    }
    sim.sim.volumeShaders.setSize(0);
  }
}

TEST(InstanceTreeTransparency, WithoutTheAtmosphericNothingHappens) {
  rdtest::Simulator sim;
  soltest::LumoRendererScope renderer;
  setVolumeInstanceTreeMaxTransp(sim.params());
  setVolumeInstanceTreeMaxTransp(nullptr);
}

}  // namespace
