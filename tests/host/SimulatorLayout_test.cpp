// The members of the host's simulator object, base object and atmospheric sit at the byte
// offsets the render bridge reads them at; the bridge's accessors reach the same members.
#include <gtest/gtest.h>
#include <cstddef>
#include "SimulatorAtmospheric.h"
#include "SimulatorBaseObject.h"
#include "SimulatorNode.h"
#include "SimulatorParams.h"
#include "max/SimulatorAccess.h"
#include "max/SimulatorLayout.h"

namespace {

// Byte distance from object to member. The caller must pass the pointer the bridge itself starts
// from, because a base class pointer can differ from the address of the whole object.
ptrdiff_t offsetIn(const void* object, const void* member) {
  return static_cast<const char*>(member) - static_cast<const char*>(object);
}

TEST(SimulatorLayout, EveryMemberAtItsOffset) {
  host::SimulatorNode node("Layout01");
  // Offsets are counted from this interface pointer, the one the bridge's accessors take, and not
  // from the address of the host's class.
  ISimulatorParams* sim = node.params();
  host::SimulatorParams& p = node.simulator();
  const RenderRamps& ramps = p;
  const FrameLoader& loader = p.frameLoader;
  struct Row {
    const char* name;
    ptrdiff_t offset;
    const void* member;
  };
  // Expected offsets are plain byte numbers, so a member added, removed or resized in the host's
  // class shows up in the rows behind it. For example, defaultGridSize at 16 and
  // defaultGridTransform at 28 leave exactly 12 bytes for the grid size. The loader's end and
  // requestedTime both stand at 840, so nothing may grow or slip in between them.
  const Row rows[] = {
      {"renderRamps", 8, &ramps},
      {"defaultGridSize", 16, ramps.defaultGridSize},
      {"defaultGridTransform", 28, ramps.defaultGridTransform},
      {"emissionCurve", 80, &ramps.emissionCurve},
      {"emissionColors", 88, &ramps.emissionColors},
      {"diffuseColors", 96, &ramps.diffuseColors},
      {"opacityCurve", 104, &ramps.opacityCurve},
      {"emissionRange", 112, ramps.emissionRange},
      {"diffuseRange", 120, ramps.diffuseRange},
      {"opacityRange", 128, ramps.opacityRange},
      {"simObject", 136, &p.simObject},
      {"simFlags", 208, &p.simFlags},
      {"simBaseObject", 216, &p.simBaseObject},
      {"frameLoader", 224, &loader},
      {"loopBlend", 228, &loader.loopWeight},
      {"loopFrame", 232, &loader.loopFrame},
      {"loadedTime (currentTime)", 236, &loader.currentTime},
      {"currentFrame", 800, &loader.currentFrame},
      {"blendFrame (loadedFrame)", 808, &loader.loadedFrame},
      {"readError (lastFailureCode)", 816, &loader.lastFailureCode},
      {"end of the loader", 840, reinterpret_cast<const char*>(&loader) + sizeof(FrameLoader)},
      {"requestedTime", 840, &p.requestedTime},
      {"lastLoadTime", 848, &p.lastLoadTime},
      {"loadStamp", 856, &p.loadStamp},
      {"renderMesh", 864, &p.renderMesh},
      {"volumeShaders items", 880, &p.volumeShaders.items},
      {"volumeShaders count", 888, &p.volumeShaders.count},
      {"volumeShaders capacity", 892, &p.volumeShaders.max},
      {"volumeShaders growth divisor", 896, &p.volumeShaders.growDiv},
      {"hostFrameByte", 904, &p.hostFrameByte},
  };
  for (const Row& r : rows) EXPECT_EQ(offsetIn(sim, r.member), r.offset) << r.name;

  // The bridge's accessors find the same members.
  EXPECT_EQ(simRenderRamps(sim), &ramps);
  EXPECT_EQ(simObject(sim), &p.simObject);
  // Accessors that return references are compared by address, since an equal value read from
  // another place would otherwise pass.
  EXPECT_EQ(&simFlags(sim), &p.simFlags);
  EXPECT_EQ(simBaseObject(sim), &node.baseObject());
  EXPECT_EQ(simFrameLoader(sim), &node.loader);
  EXPECT_EQ(&simRequestedTime(sim), &p.requestedTime);
  EXPECT_EQ(&simLastLoadTime(sim), &p.lastLoadTime);
  EXPECT_EQ(&simLoadStamp(sim), &p.loadStamp);
  EXPECT_NE(simRenderMesh(sim), nullptr);
  EXPECT_EQ(&simVolumeShaders(sim), &p.volumeShaders.items);
  EXPECT_EQ(&simVolumeCount(sim), &p.volumeShaders.count);
  EXPECT_EQ(&simVolumeCapacity(sim), &p.volumeShaders.max);
  EXPECT_EQ(&simVolumeGrowDiv(sim), &p.volumeShaders.growDiv);
  EXPECT_EQ(&simHostFrameByte(sim), &p.hostFrameByte);

  const host::SimulatorBaseObject& base = node.baseObject();
  // The slot's offset counts from the ::Object part of the base object, hence the cast before
  // measuring.
  EXPECT_EQ(offsetIn(static_cast<const ::Object*>(&base), &base.renderObjectSlot),
            SimulatorLayout::kBaseObjectRenderSlot);
  EXPECT_EQ(base.renderObjectSlot, nullptr) << "kept free for the render object";
}

// The frame counts as held when hostFrameByte is set and bit 0x10 of simFlags is clear. With the
// byte at 1, flags 0x10 give false, while 0x0f, all four lower bits, gives true, so those bits
// have no say.
TEST(SimulatorLayout, FrameHeldByHost) {
  host::SimulatorNode node("Layout02");
  ISimulatorParams* sim = node.params();
  host::SimulatorParams& p = node.simulator();
  EXPECT_FALSE(frameHeldByHost(sim));
  p.hostFrameByte = 1;
  EXPECT_TRUE(frameHeldByHost(sim));
  p.simFlags = 0x10;
  EXPECT_FALSE(frameHeldByHost(sim));
  p.simFlags = 0x0f;
  EXPECT_TRUE(frameHeldByHost(sim));
}

TEST(SimulatorLayout, AtmosphericMembersAtTheirOffsets) {
  host::SimulatorAtmospheric a;
  const ::Atmospheric* base = &a;
  EXPECT_EQ(offsetIn(base, &a.pblock), 152);
  EXPECT_EQ(offsetIn(base, &a.invGamma), 296);
  EXPECT_EQ(offsetIn(base, &a.tree), 304);
  // The bridge's SimulatorAtmospheric is a different type from the host's class of the same name.
  // The cast only relabels the address, so the accessors below find the right members through the
  // offsets alone.
  auto* view = reinterpret_cast<SimulatorAtmospheric*>(&a);
  EXPECT_EQ(atmosphericParams(view), &a.block);
  EXPECT_EQ(&atmosphericInvGamma(view), &a.invGamma);
  // The cast turns the host's tree into its QNDTree base, the type the accessor returns, so that
  // both sides are compared as the same kind of pointer.
  EXPECT_EQ(atmosphericInstanceTree(view), static_cast<QNDTree*>(&a.tree));
  EXPECT_EQ(a.block.GetFloat(SimulatorAtmosphericLayout::kGamma), 1.0f);
}

// The lookup has to work for the simulator's own node and for a second node that reaches the same
// base object through a modifier stack. It answers null for a null node, a node without an object
// and an object that lacks the interface.
TEST(SimulatorLayout, ParamsFromTheNodeChain) {
  host::SimulatorNode node("Layout03");
  EXPECT_EQ(getSimulatorParams(node.sceneNode()), node.params());
  maxstub::DerivedObject stack(&node.baseObject());
  maxstub::Node instanced(u"instance", 0x4501);
  instanced.setObjectRef(&stack);
  EXPECT_EQ(getSimulatorParams(&instanced), node.params());
  EXPECT_EQ(getSimulatorParams(nullptr), nullptr);
  maxstub::Node bare(u"bare", 0x4502);
  EXPECT_EQ(getSimulatorParams(&bare), nullptr);
  maxstub::Object plain(GEOMOBJECT_CLASS_ID);
  bare.setObjectRef(&plain);
  EXPECT_EQ(getSimulatorParams(&bare), nullptr);
}

}  // namespace
