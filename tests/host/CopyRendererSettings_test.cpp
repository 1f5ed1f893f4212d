// The atmospheric's settings copied into the simulator at time 0 and its inverse gamma into the
// atmospheric and every volume shader; nothing without the atmospheric.
#include <gtest/gtest.h>
#include <max/maxapi.h>
#include "SimulatorAtmospheric.h"
#include "SimulatorNode.h"
#include "SimulatorParams.h"
#include "max/IVolumeShader3dsMax.h"
#include "max/SimulatorAtmospheric.h"
#include "volume/VolumeShader.h"

namespace {

// Copies the atmospheric's parameter block values into a simulator node's settings and passes its
// inverse gamma to the volume shaders, checked here from outside through copyRendererSettings.
// Scene joins a node, an atmospheric and two of these minimal shaders, whose sampler is a plain
// VolumeShader member that the tests read back. The atmospheric is found through the host's
// registered list, so a test must add it before the copy and remove it before the Scene goes away.
class TestShader final : public IVolumeShader3dsMax {
 public:
  ISolvaneFXVolRendSampler* getVolRendSampler() override { return &core; }
  VolumeRenderData* getRenderData() override { return nullptr; }
  LumoUtils::Box getBoundingBox() override { return LumoUtils::Box(); }
  int buildTransparencyMap() override { return 0; }
  uint8_t calcMotionBlurGrid(int) override { return 0; }
  bool getMotionBlurSettings(int, INode*, const int32_t*, int*, int*, bool*) override { return false; }
  Matrix3* getSimulatorTransform(Matrix3* out, INode*, int) override { return out; }
  VolumeShader core;
};

// An atmospheric of another class.
class Fog final : public ::Atmospheric {
 public:
  // Differs from the simulator atmospheric's id, so a lookup by class has to pass over this one.
  Class_ID ClassID() override { return Class_ID(5, 5); }
};

struct Scene {
  host::SimulatorNode node{"Copy01"};
  host::SimulatorAtmospheric atmos;
  TestShader a, b;
  Scene() {
    // The null entry between the shaders checks that the copy skips a gap and still reaches b.
    IVolumeShader3dsMax* shaders[] = {&a, nullptr, &b};
    host::SimulatorParams& p = node.simulator();
    for (IVolumeShader3dsMax* s : shaders) p.volumeShaders.appendItem(s);
    namespace L = SimulatorAtmosphericLayout;
    atmos.block.SetValue(L::kExportAsVolumeGrid, 0, 1);
    // 3 rather than 1, to show that the copy turns this value into a switch: the node receives 1.
    atmos.block.SetValue(L::kProbabilisticShading, 0, 3);
    atmos.block.SetValue(L::kSamples, 0, 8);
    atmos.block.SetValue(L::kSamplesGI, 0, 2);
    // Values from before time 0, which a write at time 0 must not reach back to.
    for (const char* name : {"exportasvolgrid", "prob_rend", "prob_samples", "prob_samples_gi"})
      node.settings.setIntAt(name, -100, 77);
    node.settings.setFloatAt("gamma_mult", -100, 77);
  }
};

TEST(CopyRendererSettings, SettingsAtTimeZeroAndTheInverseGamma) {
  Scene s;
  Fog other;
  // Registered first, so that taking simply the first atmospheric in the list would give the wrong
  // one.
  maxstub::addAtmospheric(&other);
  maxstub::addAtmospheric(&s.atmos);
  EXPECT_EQ(reinterpret_cast<void*>(findSimulatorAtmospheric()), static_cast<void*>(&s.atmos));

  s.atmos.block.SetValue(SimulatorAtmosphericLayout::kGamma, 0, 2.0f);
  copyRendererSettings(s.node.params());
  const host::NodeSettings& n = s.node.settings;
  EXPECT_EQ(n.getIntAt("exportasvolgrid", 0), 1);
  EXPECT_EQ(n.getIntAt("prob_rend", 0), 1) << "a switch: 0 or 1";
  EXPECT_EQ(n.getIntAt("prob_samples", 0), 8);
  EXPECT_EQ(n.getIntAt("prob_samples_gi", 0), 2);
  EXPECT_EQ(n.getFloatAt("gamma_mult", 0), 2.0f);
  // The copy adds a value at time 0 and leaves the earlier one alone: at -50 the value set at -100
  // still holds, so 77 is read and not 8 or something between.
  EXPECT_EQ(n.getIntAt("prob_samples", -50), 77) << "written at time 0";
  EXPECT_EQ(n.getFloatAt("gamma_mult", -50), 77.0f);
  // A gamma of 2 is above the 1e-4 limit and is inverted: 1 / 2 = 0.5.
  EXPECT_EQ(s.atmos.invGamma, 0.5f);
  EXPECT_EQ(s.a.core.renderParams.invGamma, 0.5f);
  EXPECT_EQ(s.b.core.renderParams.invGamma, 0.5f);

  // Inverting this gamma would give 20000; being under the limit, it is passed on unchanged.
  s.atmos.block.SetValue(SimulatorAtmosphericLayout::kGamma, 0, 0.00005f);
  copyRendererSettings(s.node.params());
  EXPECT_EQ(s.atmos.invGamma, 0.00005f) << "a gamma at or below 1e-4 is kept as it is";
  EXPECT_EQ(s.b.core.renderParams.invGamma, 0.00005f);

  // Both atmospherics are locals while the registered list outlives the test. Left in, they would
  // dangle, and the next test, which expects to find none, would fail.
  maxstub::removeAtmospheric(&s.atmos);
  maxstub::removeAtmospheric(&other);
}

TEST(CopyRendererSettings, NothingWithoutTheAtmospheric) {
  Scene s;
  EXPECT_EQ(findSimulatorAtmospheric(), nullptr);
  copyRendererSettings(s.node.params());
  EXPECT_EQ(s.node.settings.getIntAt("prob_samples", 0), 77);
  EXPECT_EQ(s.a.core.renderParams.invGamma, 1.0f);
  maxstub::addAtmospheric(&s.atmos);
  // The atmospheric is registered by now, so this call tests the null parameters alone, and the
  // next one the missing block.
  copyRendererSettings(nullptr);
  s.atmos.pblock = nullptr;
  copyRendererSettings(s.node.params());
  EXPECT_EQ(s.node.settings.getIntAt("prob_samples", 0), 77) << "no block: nothing";
  maxstub::removeAtmospheric(&s.atmos);
}

}  // namespace
