// The fire-light operations of a simulator's volume shader: the host's fire-light object and
// its scene light node made before a render, the per-frame lighting preparation into the fire
// light (multipliers over radmult squared, radii times radmult, the both-zero and unusable
// radmult cases, a cancelled pass), and the test of the light a context samples.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <lumo/LumoContext.h>
#include <lumo/lumalloc.h>
#include <max/maxapi.h>
#include <max/maxheap.h>

#include "FireLightObject.h"
#include "RecordingProgress.h"
#include "RenderDataRig.h"
#include "max/FireLightsLumoMax.h"
#include "max/SolLumoExports.h"
#include "max/VolumeShaderLumoMax.h"
#include "volume/VolumeFlags.h"
#include "RaylessContext.h"

namespace {

using rdtest::HostScope;
using rdtest::LogFile;
using rdtest::Simulator;

// A context of the tests: no rays; only the light it samples matters.
using Context = soltest::RaylessContext;

// The shader whose progress cancels every pass at its first query.
struct CancellingShader final : VolumeShaderLumoMax {
  // Zero queries are let through before the abort value 1 is reported, so a pass is cancelled
  // before it can finish any work.
  explicit CancellingShader(INode* node) : VolumeShaderLumoMax(node, nullptr) {
    progress.abortValue = 1;
    progress.abortAfterQueries = 0;
  }
  // Hands out its own progress object, which puts the cancelling answers in the place of the
  // host's.
  LumoUtils::ProgressCallback* startProgress() override { return &progress; }
  void setProgressText(const char*) override {}
  bool setProgress(int64_t, int64_t) override { return true; }
  void endProgress() override {}
  soltest::RecordingProgress progress;
};

// A simulator node whose fire lights the scene, its shader, the host's fire-light class and the
// host records; the scene's made nodes go at the end.
struct FireScene {
  // The shader takes the node's address, so the node is declared before it. The settings differ
  // from each other where a mix-up would otherwise go unseen, such as 6, 3 and 5 for the three
  // subdivisions.
  FireScene() : node(u"fire", 4101), shader(new (std::nothrow) VolumeShaderLumoMax(&node, nullptr)) {
    sim.settings.setInt("earg", 1);
    sim.settings.setInt("al_enable", 1);
    sim.settings.setInt("rendMode", 0);
    sim.settings.setInt("csubdivs", 6);
    sim.settings.setInt("gisubdivs", 3);
    sim.settings.setInt("subdivs", 5);
    sim.settings.setInt("selfshadow", 1);
    sim.settings.setFloat("al_cutoff", 0.02f);
    sim.settings.setFloat("radmult", 2.0f);
    sim.settings.setFloat("lightsmult", 8.0f);
    sim.settings.setFloat("lightsmultself", 4.0f);
  }
  ~FireScene() {
    // Deleted by hand in the destructor's body, while the host records, the node and the simulator
    // still exist. The scene's made nodes go after the shader that lists them.
    delete shader;
    maxstub::deleteCreatedNodes();
  }
  // The fire light as the renderer asks the host's object for it at render begin.
  FireLightsLumoMax* renderBegin() {
    // fireLight is an untyped pointer, so it is read as ::Object first and only then cast down. A
    // direct cast to the derived class could give a wrong address.
    auto* object = static_cast<host::FireLightObject*>(static_cast<::Object*>(shader->fireLight));
    // Uses the first listed node, so createFireLightNode has to have run and listed one. Without a
    // light object the list is not touched.
    desc = object ? object->CreateLightDesc(shader->renderData.fireLightNodes.items[0]) : nullptr;
    return object ? object->lights() : nullptr;
  }
  // Every description made by renderBegin has to be ended here before the scene goes. Clearing the
  // pointer makes a second call do nothing.
  void renderEnd() {
    if (desc) desc->DeleteThis();
    desc = nullptr;
  }

  HostScope host;
  host::FireLightClass fireClass{&createFireLightsBaseLumoMax};
  maxstub::Node node;
  Simulator sim;
  VolumeShaderLumoMax* shader;
  ObjLightDesc* desc = nullptr;
};

TEST(FireLightNode, NoneInAPreviewOrWhenTheFireLightsNothing) {
  for (int c = 0; c < 3; ++c) {
    FireScene s;
    // Any non-null pointer will do: it shows that the call clears a stale light instead of just
    // leaving the field alone.
    s.shader->fireLight = &s;
    if (c == 0) s.host.globals.previewMode = 1;
    if (c == 1) s.sim.settings.setInt("al_enable", 0);
    if (c == 2) s.sim.settings.setInt("rendMode", 2);
    s.shader->createFireLightNode(s.sim.params());
    EXPECT_EQ(s.shader->fireLight, nullptr) << c;
    EXPECT_EQ(s.shader->renderData.fireLightNodes.count, 0) << c;
    EXPECT_TRUE(maxstub::createdNodes().empty()) << c;
  }
}

TEST(FireLightNode, TheHostsLightWithTheShaderInASceneLightNode) {
  // Taken before the scene is built and compared after it is gone, so the light object, its node
  // and the description all have to be freed by then.
  const int64_t maxBlocks = maxstub::maxHeapLiveBlocks();
  {
    FireScene s;
    s.shader->createFireLightNode(s.sim.params());
    ASSERT_NE(s.shader->fireLight, nullptr);
    auto* object = static_cast<host::FireLightObject*>(static_cast<::Object*>(s.shader->fireLight));
    EXPECT_TRUE(object->slotsInPlace());
    EXPECT_EQ(object->SuperClassID(), LIGHT_CLASS_ID);
    EXPECT_EQ(object->ClassID(), Class_ID(0x127A6E1B, 0x012C0C0A));
    EXPECT_EQ(object->shader(), static_cast<VolumeShader*>(s.shader));  // byte 192
    // The library's light does not exist yet. It appears only when the renderer asks for the
    // description.
    EXPECT_EQ(object->lights(), nullptr);
    const std::vector<INode*> made = maxstub::createdNodes();
    ASSERT_EQ(made.size(), 1u);
    INode* light = made[0];
    EXPECT_EQ(light->GetObjectRef(), static_cast<::Object*>(object));
    EXPECT_TRUE(maxstub::isSceneLight(light));
    const Matrix3 tm = light->GetNodeTM(0);
    const Matrix3 identity;
    // The node sits at the identity, so it adds no transform of its own to the lights' positions.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(tm.GetRow(r), identity.GetRow(r)) << r;
    ASSERT_EQ(s.shader->renderData.fireLightNodes.count, 1);
    EXPECT_EQ(s.shader->renderData.fireLightNodes.items[0], light);
    int v = 0;
    // The subdivisions travel to the renderer as user properties of the node: csubdivs 6 for
    // caustics and gisubdivs 3 for diffuse.
    EXPECT_TRUE(light->GetUserPropInt(u"Lumo_Caustics_Subdivs", v));
    EXPECT_EQ(v, 6);
    EXPECT_TRUE(light->GetUserPropInt(u"Lumo_Diffuse_Subdivs", v));
    EXPECT_EQ(v, 3);

    // The renderer asks the object for its description: the library's fire light at byte 200.
    FireLightsLumoMax* lights = s.renderBegin();
    ASSERT_NE(lights, nullptr);
    // The description and the library's fire light are one object seen through two types, so
    // ending the description ends the light as well.
    EXPECT_EQ(static_cast<ObjLightDesc*>(lights), s.desc);
    EXPECT_EQ(lights->volumeShader, static_cast<VolumeShader*>(s.shader));
    EXPECT_EQ(lights->inode, light);
    s.renderEnd();
  }
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), maxBlocks);
}

TEST(FireLightNode, AListThatCannotGrowKeepsItsNodes) {
  LogFile log("firelightnode");
  FireScene s;
  SOLUtils::SolArray<INode*>& nodes = s.shader->renderData.fireLightNodes;
  // Nine nodes fill the list exactly: growing from empty gives 0 + 1 + max(8, 0) = 9 places.
  maxstub::Node others[9] = {{u"a", 1}, {u"b", 2}, {u"c", 3}, {u"d", 4}, {u"e", 5},
                             {u"f", 6}, {u"g", 7}, {u"h", 8}, {u"i", 9}};
  for (maxstub::Node& n : others) ASSERT_TRUE(nodes.appendItem(&n));
  // The refusal below depends on this: only a full list has to allocate for the next node.
  ASSERT_EQ(nodes.count, nodes.max);  // full
  lumostub::failNthAllocation(1);
  s.shader->createFireLightNode(s.sim.params());
  lumostub::failNthAllocation(0);
  ASSERT_EQ(nodes.count, 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(nodes.items[i], &others[i]) << i;
  // The light itself is still made; only its entry in the list is missing.
  EXPECT_NE(s.shader->fireLight, nullptr);
  EXPECT_TRUE(log.has("[ERROR] createFireLightNode: no memory to list fire-light node"));
  // With memory the next one is listed: capacity n + 1 + max(8, (n + 1) / 4).
  s.shader->createFireLightNode(s.sim.params());
  EXPECT_EQ(nodes.count, 10);
  // From nine entries the growth is 9 + 1 + max(8, 10 / 4) = 18.
  EXPECT_EQ(nodes.max, 18);
}

void gather(VolumeShaderLumoMax* shader, int n) {
  SOLUtils::SolArray<FireLightProps>& lights = shader->renderData.fireLights;
  // Replaces what an earlier call gathered. Light i stands at x = i, which lets a test recognise
  // it later, and its radius is 0.5 + 0.25 i.
  lights.clearAndFree();
  for (int i = 0; i < n; ++i)
    ASSERT_TRUE(lights.appendItem(FireLightProps{LumoUtils::Color(1.0f + i, 0.5f, 0.25f),
                                                 LumoUtils::Vector(float(i), 0, 1), 0.5f + 0.25f * i}));
}

TEST(PrepareLighting, NoFireLightNodesIsDoneAtOnce) {
  FireScene s;
  // A radmult of 0 would turn lights off, but with no node listed there is nothing to prepare and
  // the answer is simply true.
  s.sim.settings.setFloat("radmult", 0.0f);
  EXPECT_TRUE(s.shader->prepareLighting(s.sim.params(), 0));
}

TEST(PrepareLighting, FillsTheFireLightWithTheFramesLightsAndSettings) {
  FireScene s;
  s.shader->createFireLightNode(s.sim.params());
  // The order matters: the node is made first, then the description, and only then is there a fire
  // light for prepareLighting to fill.
  FireLightsLumoMax* lights = s.renderBegin();
  ASSERT_NE(lights, nullptr);
  s.shader->renderParams.al_decay = 1;
  gather(s.shader, 3);
  EXPECT_TRUE(s.shader->prepareLighting(s.sim.params(), 0));
  EXPECT_EQ(lights->disabled, 0);
  ASSERT_EQ(lights->lights.count, 3);
  float radii[3] = {0, 0, 0};
  // The fire light may hold the lights in another order than they were gathered, so each is found
  // again by its x position before its radius is compared.
  for (int i = 0; i < 3; ++i) radii[int(lights->lights.items[i].position.x)] = lights->lights.items[i].radius;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(radii[i], 2.0f * (0.5f + 0.25f * i)) << i;  // radius x radmult
  // The scaling has to work on a copy. This list is used again for the second preparation below,
  // and scaling it in place would double the radii once more.
  EXPECT_EQ(s.shader->renderData.fireLights.items[1].radius, 0.75f);  // the gathered list is kept
  // Multipliers are divided by radmult squared: 8 / (2 * 2) = 2 for other objects and 4 / (2 * 2)
  // = 1 for the smoke itself.
  EXPECT_EQ(lights->otherMult, 8.0f / 4.0f);
  EXPECT_EQ(lights->selfMult, 4.0f / 4.0f);
  EXPECT_EQ(lights->decay, 1);
  EXPECT_EQ(lights->subdivs, 5);
  EXPECT_EQ(lights->causticSubdivs, 6);
  EXPECT_EQ(lights->useRendererSampling, 1);
  EXPECT_EQ(lights->selfShadow, 1);
  EXPECT_EQ(lights->cutoff, 0.02f);
  EXPECT_EQ(lights->packs.count, 1);
  EXPECT_EQ(lights->lightProbs.count, 3);
  // The probabilities add up along the list, so the last entry has to reach exactly 1.
  EXPECT_EQ(lights->lightProbs.items[2].cumulative, 1.0f);

  // Zero subdivisions switch off the renderer's sampling, and the light already in use takes the
  // change with the next preparation.
  s.sim.settings.setInt("subdivs", 0);
  EXPECT_TRUE(s.shader->prepareLighting(s.sim.params(), 0));
  EXPECT_EQ(lights->useRendererSampling, 0);
  s.renderEnd();
}

TEST(PrepareLighting, BothMultipliersZeroDisablesOnlyThatFrame) {
  FireScene s;
  // The settings are keyed by time: both multipliers are 0 at time 0, and only "lightsmult" is on
  // at 160.
  s.sim.settings.setFloatAt("lightsmult", 0, 0.0f);
  s.sim.settings.setFloatAt("lightsmult", 160, 8.0f);
  s.sim.settings.setFloatAt("lightsmultself", 0, 0.0f);
  s.sim.settings.setFloatAt("lightsmultself", 160, 0.0f);
  s.shader->createFireLightNode(s.sim.params());
  FireLightsLumoMax* lights = s.renderBegin();
  ASSERT_NE(lights, nullptr);
  gather(s.shader, 2);
  // Nothing to light is not a failure: the answer is true and the render goes on, with the light
  // disabled and empty.
  EXPECT_TRUE(s.shader->prepareLighting(s.sim.params(), 0));
  EXPECT_EQ(lights->disabled, 1);
  EXPECT_EQ(lights->lights.count, 0);
  EXPECT_TRUE(s.shader->prepareLighting(s.sim.params(), 160));
  EXPECT_EQ(lights->disabled, 0);  // lit again once "lightsmult" is on
  EXPECT_EQ(lights->lights.count, 2);
  EXPECT_EQ(lights->otherMult, 2.0f);
  EXPECT_EQ(lights->selfMult, 0.0f);
  s.renderEnd();
}

TEST(PrepareLighting, UnusableRadmultTurnsTheFireLightsOffWithoutInfinities) {
  // The value 1e-30 is positive and finite, but its square is too small for a float and becomes 0,
  // so dividing by it would give infinity.
  for (const float r : {0.0f, -1.0f, NAN, INFINITY, 1e-30f}) {
    LogFile log("preparelighting");
    FireScene s;
    // The usable radmult at time 0 fills the light first, so the bad frame meets a light that
    // already holds values.
    s.sim.settings.setFloatAt("radmult", 0, 1.0f);
    s.sim.settings.setFloatAt("radmult", 160, r);
    s.shader->createFireLightNode(s.sim.params());
    FireLightsLumoMax* lights = s.renderBegin();
    ASSERT_NE(lights, nullptr);
    gather(s.shader, 2);
    EXPECT_TRUE(s.shader->prepareLighting(s.sim.params(), 0));
    EXPECT_EQ(lights->disabled, 0);
    EXPECT_TRUE(s.shader->prepareLighting(s.sim.params(), 160)) << r;
    EXPECT_EQ(lights->disabled, 1) << r;
    EXPECT_TRUE(std::isfinite(lights->otherMult)) << r;
    EXPECT_TRUE(std::isfinite(lights->selfMult)) << r;
    for (int i = 0; i < lights->lights.count; ++i) EXPECT_TRUE(std::isfinite(lights->lights.items[i].radius)) << r;
    EXPECT_TRUE(log.has("the fire lights are off for this frame")) << r;
    s.renderEnd();
  }
}

TEST(PrepareLighting, ACancelledPassAbortsTheRenderOnceAndLeavesNoLights) {
  FireScene s;
  // Declared after the scene, so it is destroyed before the scene deletes the made nodes. It has
  // no simulator of its own; the params come with each call.
  CancellingShader shader(&s.node);
  shader.createFireLightNode(s.sim.params());
  ASSERT_EQ(shader.renderData.fireLightNodes.count, 1);
  const int size[3] = {8, 8, 8};
  shader.setGridSize(size);
  shader.flags |= VolumeFlag::kGridBound | VolumeFlag::kEmission;
  shader.renderParams.gridreduct = 1;
  FloatGridHandle emission;
  ASSERT_TRUE(emission.allocate(size));
  // Every cell emits, so the grid has something for a lighting pass to work on.
  for (int64_t i = 0; i < emission.holder->values.count; ++i) emission.holder->values.items[i] = 1.0f;
  shader.setChannel(nullptr, VolumeShader::kSlotEmission, emission);
  gather(&shader, 4);
  // The lights are gathered only once, so the second pass starts with an empty list and still has
  // to report the cancelled render.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_FALSE(shader.prepareLighting(s.sim.params(), 0)) << pass;
    EXPECT_EQ(s.host.globals.abortFlag, 1) << pass;  // set once, kept
    EXPECT_EQ(shader.renderData.fireLights.count, 0) << pass;
    EXPECT_EQ(shader.renderData.fireLights.items, nullptr) << pass;
  }
  shader.releaseChannels();
}

TEST(MatchesFireLight, OnlyTheShadersOwnFireLightWhileItIsOn) {
  FireScene s;
  int lightOff = 0;
  Context c;
  EXPECT_FALSE(s.shader->matchesFireLight(&c, &lightOff));  // no fire light yet
  s.shader->createFireLightNode(s.sim.params());
  FireLightsLumoMax* lights = s.renderBegin();
  ASSERT_NE(lights, nullptr);
  // The context names its light by the owner object, so that pointer is what the shader compares.
  c.light = static_cast<FireLightsLumo*>(lights)->getOwnerObject();
  EXPECT_TRUE(s.shader->matchesFireLight(&c, &lightOff));
  EXPECT_EQ(lightOff, 0);
  lights->state = 1;
  // A light that is off gives the same false as a foreign one; lightOff = 1 is what tells the two
  // apart.
  EXPECT_FALSE(s.shader->matchesFireLight(&c, &lightOff));
  EXPECT_EQ(lightOff, 1);
  // Reset, so that the next check shows a foreign light leaves the flag alone.
  lightOff = 0;
  int other = 0;
  c.light = &other;
  EXPECT_FALSE(s.shader->matchesFireLight(&c, &lightOff));
  EXPECT_EQ(lightOff, 0);
  EXPECT_FALSE(s.shader->matchesFireLight(nullptr, &lightOff));
  s.renderEnd();
}

}  // namespace
