// A particle shader node in a render through the dlopen'd render-side library: in the geometry
// modes the renderer's instance prepares each frame; in "geommode" 0 the host builds the frame's
// particles itself; releasing the frame and deleting the shader return every block.
#include <gtest/gtest.h>

#include <lumo/LumoCore.h>
#include <lumo/LumoRenderObject.h>
#include <lumo/lumalloc.h>
#include <max/inode.h>
#include <max/maxheap.h>

#include <string>

#include "../particles/CollectHarness.h"
#include "LumoLibrary.h"
#include "ParticleShaderHost.h"
#include "ParticleShaderRender.h"
#include "particles/ISolvaneFXParticleRendData.h"
#include "max/IParticleShader3dsMax.h"
#include "max/ParticleRenderData.h"
#include "HeapBalance.h"

namespace {

using Balance = soltest::HeapBalance;

// A particle shader node with one system of n particles on a line.
struct Node {
  explicit Node(int n = 12) {
    // EXPECT, because a fatal ASSERT can't return from a constructor. Each test that builds a Node
    // therefore asserts isOpen() itself before it uses the exports.
    EXPECT_TRUE(lib.open(std::string(SOL_BINARY_DIR) + "/lumo_render_max/libsolvanefx_lumo.so")) << lib.error();
    for (int i = 0; i < n; ++i) source.add(LumoUtils::Vector(float(i), 0.0f, 0.0f), 0.5f, i);
    host.nodes["part_systems"] = {&system};
    // Answers a new copy on each call, so the fixture's particles survive a released frame and
    // serve the next round. Other nodes get null. The lambda captures this, so a Node must not be
    // copied or moved.
    host.sourceFactory = [this](INode* n) -> ParticleSource* {
      if (n != &system) return nullptr;
      auto* s = new ptest::VectorSource();
      s->positions = source.positions;
      s->velocities = source.velocities;
      s->sizes = source.sizes;
      s->agesV = source.agesV;
      s->ids = source.ids;
      return s;
    };
    host.floats["cntmul"] = 1.0f;
    host.floats["szmul"] = 1.0f;
    host.floats["ptSize"] = 1.0f;
    host.floats["ptAlpha"] = 0.5f;
    host.readyForPrepare = 1;
    host.readyForBuild = 1;
  }
  // Valid only while "render" points to a live object that has a shader.
  int particles() { return render->shader()->getParticleRendData()->getParticleCount(); }

  // Declared first and so destroyed last: the library stays loaded while the host and the other
  // members are torn down.
  host::LumoLibrary lib;
  maxstub::Node node{u"PShader", 7};
  maxstub::Node system{u"Liquid", 8};
  ptest::VectorSource source;
  host::ParticleShaderHost host;
  // Not owned. It points to a local of the current round and dangles once that block ends, until
  // the next round sets it again.
  host::ParticleShaderRender* render = nullptr;
};

}  // namespace

TEST(ParticleShaderRender, GeometryModeInstancePreparesEachFrame) {
  Node n;
  ASSERT_TRUE(n.lib.isOpen());
  // The first frame also makes the library's lazily built statics: the second must balance.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Created before the render object and checked after its block, so the shader, the render
    // object and the frame's data all count.
    Balance b;
    {
      host::ParticleShaderRender render(n.host, n.lib.exports(), &n.node);
      n.render = &render;
      ASSERT_NE(render.shader(), nullptr);
      EXPECT_EQ(n.host.shader, render.shader());
      // Set before the instance is requested, since with "geommode" 0 newInstance answers null.
      n.host.ints["geommode"] = 1;
      LumoUtils::LumoRenderObject* object = render.renderObject();
      ASSERT_NE(object, nullptr);
      // A second call must answer the same object, not build another.
      EXPECT_EQ(render.renderObject(), object);
      LumoUtils::LumoCore core;
      LumoUtils::LumoRenderInstance* instance = object->newInstance(&n.node, &core, 0);
      ASSERT_NE(instance, nullptr);
      EXPECT_FALSE(render.atmosphericFrame(160)) << "the instance prepares in the geometry modes";
      // Begin and end calls nest: render, then frame, then the reverse. The instance goes back to
      // the object that made it, before the frame is released.
      instance->renderBegin(160, &core);
      instance->frameBegin(160, &core);
      EXPECT_EQ(render.shader()->getRenderData()->time, 160);
      EXPECT_EQ(n.particles(), 12);
      instance->frameEnd(&core);
      instance->renderEnd(&core);
      object->deleteInstance(instance);
      render.releaseFrame();
      EXPECT_EQ(n.particles(), 0);
    }
    // Destroying the render object must clear the host's pointers, or the next round would start
    // with stale ones.
    EXPECT_EQ(n.host.shader, nullptr);
    EXPECT_EQ(n.host.renderObject, nullptr);
    if (round == 1) b.expectBalanced("geometry mode");
  }
}

// "geommode" is left unset, which counts as 0. The frame is then built by atmosphericFrame alone,
// with no instance and no begin or end calls.
TEST(ParticleShaderRender, AtmosphericModeBuildsTheFrameInTheHost) {
  Node n(7);
  ASSERT_TRUE(n.lib.isOpen());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Balance b;
    {
      host::ParticleShaderRender render(n.host, n.lib.exports(), &n.node);
      n.render = &render;
      ASSERT_NE(render.shader(), nullptr);
      LumoUtils::LumoRenderObject* object = render.renderObject();
      ASSERT_NE(object, nullptr);
      LumoUtils::LumoCore core;
      EXPECT_EQ(object->newInstance(&n.node, &core, 0), nullptr) << "no render instance in \"geommode\" 0";
      EXPECT_TRUE(render.atmosphericFrame(0));
      EXPECT_EQ(n.particles(), 7);
      EXPECT_EQ(render.lightInstance(), nullptr);
      render.releaseFrame();
      // The shader outlives its frame: it still answers, with a count of 0.
      EXPECT_EQ(n.particles(), 0);
    }
    if (round == 1) b.expectBalanced("atmospheric");
  }
}

TEST(ParticleShaderRender, WithoutTheExportsNothingIsMade) {
  host::ParticleShaderHost h;
  // A default table has no entry points, so each call below must answer null or false instead of
  // calling through one.
  host::LumoExports none;
  maxstub::Node node(u"PShader", 7);
  host::ParticleShaderRender render(h, none, &node);
  EXPECT_EQ(render.shader(), nullptr);
  EXPECT_EQ(render.renderObject(), nullptr);
  EXPECT_FALSE(render.atmosphericFrame(0));
  // Nothing to compare: releasing without a shader only has to return.
  render.releaseFrame();
}
