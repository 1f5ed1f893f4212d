// The particle shader of a particle shader node as the host drives it: the create and delete
// entry points, the host interface, the render object and its instances, progress-free paths,
// the frame's maps, the camera type and the renderer checks.
#include <gtest/gtest.h>

#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/LumoShadeContext.h>
#include <lumo/RenderGlobalContext.h>
#include <lumo/SequenceData.h>
#include <lumo/lumalloc.h>
#include <max/imtl.h>
#include <max/iparamb2.h>
#include <max/maxapi.h>
#include <max/maxheap.h>
#include <max/render.h>

#include <string>

#include "LumoRendererScope.h"
#include "ParticleShaderHost.h"
#include "RecordingProgress.h"
#include "max/LibraryStartup.h"
#include "max/LightLumoInstanceMax.h"
#include "max/PartShaderLumoInstanceMax.h"
#include "max/ParticleShaderLumoMax.h"
#include "max/ParticleShaderLumoObjectMax.h"
#include "max/SolLumoExports.h"
#include "volume/VolumeFlags.h"
#include "RaylessContext.h"
#include "HeapBalance.h"

namespace {

// Checks the particle shader from the host's side: the export creates it, the
// IParticleShader3dsMax interface drives it and the delete export ends it. Tests usually hold a
// Made, whose shader makes one render object cached in the host; that object makes and owns the
// render instances, and their render and frame calls lead back into the shader. The production
// renderer, the allocation hooks and the render context are stubs shared by the process, and
// Balance compares live heap blocks before and after. Several tests clear pointers in the shader
// by hand, because the locals they point at are destroyed before it.
ParticleShaderLumoMax* whole(IParticleShader3dsMax* s) { return static_cast<ParticleShaderLumoMax*>(s); }

using Balance = soltest::HeapBalance;

using Context = soltest::RaylessContext;

// A map of one colour with alpha 0.3.
class TranslucentMap final : public Texmap {
 public:
  void Update(TimeValue, Interval&) override {}
  // The alpha is deliberately not 1, so that a sample coming back with alpha 1 shows that
  // SampleTexture replaced it.
  AColor EvalColor(ShadeContext&) override { return AColor(0.25f, 0.5f, 0.75f, 0.3f); }
};

// A shader made through the export for a host object, deleted at the end.
struct Made {
  // The library is started before the first shader is made. The host gets its shader pointer
  // afterwards, because the export needs the host's address to create the shader.
  Made() {
    LibraryStartup::start();
    iface = createParticleShaderLumoMax(&node, &simData, &host);
    host.shader = iface;
  }
  // Runs before the members are destroyed, so the node, the simulation data and the host that the
  // shader points at are still alive during the delete.
  ~Made() { deleteParticleShaderLumoMax(iface); }
  ParticleShaderLumoMax& shader() { return *whole(iface); }

  maxstub::Node node{u"PShader", 7};
  int simData = 0;
  host::ParticleShaderHost host;
  IParticleShader3dsMax* iface = nullptr;
};

}  // namespace

TEST(ParticleShaderLumoMaxExports, CreateSetsTheRecordAndDeleteBalancesBothHeaps) {
  maxstub::Node node(u"PShader", 7);
  int simData = 0;
  host::ParticleShaderHost host;
  // Taken after the node and the host exist, so that their own allocations do not count;
  // everything from the create to the delete has to cancel out.
  Balance b;
  IParticleShader3dsMax* s = createParticleShaderLumoMax(&node, &simData, &host);
  ASSERT_NE(s, nullptr);
  ParticleShaderLumoMax* p = whole(s);
  // The render data follows directly after the interface's virtual table pointer. The host depends
  // on this position, so no field may be put in front of it.
  EXPECT_EQ(reinterpret_cast<char*>(s->getRenderData()), reinterpret_cast<char*>(s) + sizeof(void*));
  EXPECT_EQ(s->getRenderData()->node, &node);
  EXPECT_EQ(s->getRenderData()->simData, &simData);
  EXPECT_EQ(s->getRenderData()->motionBlurOverride, nullptr);
  EXPECT_EQ(p->hostObject, &host);
  EXPECT_EQ(p->lightInstance, nullptr);
  // The shader has several base classes, and each has its own address within the object. The casts
  // give the adjusted addresses that the interface must return; the bare object pointer would not
  // do.
  EXPECT_EQ(s->getVolRendSampler(), static_cast<ISolvaneFXVolRendSampler*>(static_cast<VolumeShader*>(p)));
  EXPECT_EQ(s->getParticleRendData(), static_cast<ISolvaneFXParticleRendData*>(p));
  EXPECT_EQ(s->getParticleShaderCommon(), static_cast<ParticleShaderCommon*>(p));
  // Index 1 gives the simulation data; 0 and 2 both give the node.
  EXPECT_EQ(p->getHostObject(1), &simData);
  EXPECT_EQ(p->getHostObject(0), &node);
  EXPECT_EQ(p->getHostObject(2), &node);
  EXPECT_STREQ(p->getName(), "ParticleShaderLumoMax");
  // The host installs a motion-blur override on the renderer allocator; the shader frees it.
  auto* mb = static_cast<MotionBlurOverride*>(lumalloc(sizeof(MotionBlurOverride)));
  ASSERT_NE(mb, nullptr);
  s->getRenderData()->motionBlurOverride = mb;
  // A cached render object goes with the shader and the host's pointer is cleared.
  ASSERT_NE(s->getRenderObject(), nullptr);
  deleteParticleShaderLumoMax(s);
  EXPECT_EQ(host.renderObject, nullptr);
  b.expectBalanced("delete");
  // A null shader must be accepted and ignored.
  deleteParticleShaderLumoMax(nullptr);
}

TEST(ParticleShaderLumoMaxExports, EveryAllocationFailureWhileCreatingLeaksNothing) {
  maxstub::Node node(u"PShader", 7);
  host::ParticleShaderHost host;
  int failures = 0;
  // Fails the first allocation, then the second, and so on until a creation gets through, which
  // means every allocation in it has had its turn. The limit of 200 just keeps the loop finite.
  for (int n = 1; n < 200; ++n) {
    Balance b;
    lumostub::failNthAllocation(n);
    IParticleShader3dsMax* s = createParticleShaderLumoMax(&node, nullptr, &host);
    // Switched off before the delete and the checks, so that the hook cannot hit an allocation
    // outside the creation.
    lumostub::failNthAllocation(0);
    if (s) {
      deleteParticleShaderLumoMax(s);
      b.expectBalanced("made");
      break;
    }
    ++failures;
    b.expectBalanced(("allocation " + std::to_string(n)).c_str());
  }
  EXPECT_GE(failures, 1);
}

TEST(ParticleShaderLumoMax, RenderObjectCachedOnceAndFailureCachesNull) {
  Made m;
  Balance b;
  lumostub::failNthAllocation(1);
  EXPECT_EQ(m.iface->getRenderObject(), nullptr);
  lumostub::failNthAllocation(0);
  // A failed attempt must leave the host's pointer null, so that the next call tries again, as it
  // does below with success.
  EXPECT_EQ(m.host.renderObject, nullptr);
  ParticleShaderLumoObjectMax* o = m.iface->getRenderObject();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(m.host.renderObject, o);
  EXPECT_EQ(m.iface->getRenderObject(), o);
  EXPECT_EQ(o->hostObject, &m.host);
  EXPECT_EQ(o->instance, nullptr);
  m.iface->releaseRenderObject();
  EXPECT_EQ(m.host.renderObject, nullptr);
  // A second release finds nothing to free and must do no harm.
  m.iface->releaseRenderObject();
  b.expectBalanced("released");
}

TEST(ParticleShaderLumoMax, InstancesOwnedByTheRenderObject) {
  Made m;
  LumoUtils::LumoCore core;
  ParticleShaderLumoObjectMax* o = m.iface->getRenderObject();
  ASSERT_NE(o, nullptr);
  Balance b;
  // "geommode" 0: the particles render as an atmospheric, no instance.
  EXPECT_EQ(o->newInstance(&m.node, &core, 0), nullptr);
  b.expectBalanced("geommode 0");

  m.host.ints["geommode"] = 1;
  LumoUtils::LumoRenderInstance* first = o->newInstance(&m.node, &core, 0);
  LumoUtils::LumoRenderInstance* second = o->newInstance(&m.node, &core, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // The object points at its newest instance. Deleting the second brings the first back to the
  // front, so the instances form a chain that a delete has to relink.
  EXPECT_EQ(static_cast<LumoUtils::LumoRenderInstance*>(o->instance), second);
  auto* inst = static_cast<PartShaderLumoInstanceMax*>(second);
  EXPECT_EQ(inst->particleShader, &m.shader());
  EXPECT_EQ(inst->shader, static_cast<VolumeShaderLumo*>(&m.shader()));
  EXPECT_EQ(inst->hostInterface, m.iface);
  EXPECT_EQ(inst->node, &m.node);
  EXPECT_EQ(inst->index, 1);
  EXPECT_EQ(inst->object, o);
  // Filled with ones so that the zeros expected below prove that all four values were written.
  float uvw[4] = {1, 1, 1, 1};
  Context context;
  inst->getUVWCoords(uvw, context);
  for (float f : uvw) EXPECT_EQ(f, 0.0f);

  o->deleteInstance(second);
  EXPECT_EQ(static_cast<LumoUtils::LumoRenderInstance*>(o->instance), first);
  int foreign = 0;
  // The address is that of a plain int, so the object may compare it with its own instances but
  // must not read through it. The chain has to stay as it was, which the delete of the first
  // instance then confirms.
  o->deleteInstance(reinterpret_cast<LumoUtils::LumoRenderInstance*>(&foreign));  // not one of its own
  o->deleteInstance(nullptr);
  o->deleteInstance(first);
  EXPECT_EQ(o->instance, nullptr);
  b.expectBalanced("both deleted");

  // Instances still held go with the object.
  ASSERT_NE(o->newInstance(&m.node, &core, 2), nullptr);
  ASSERT_NE(o->newInstance(&m.node, &core, 3), nullptr);
  m.iface->releaseRenderObject();
  // Just the Max heap is compared here. The render object was made before the baseline was taken,
  // so releasing it brings the renderer's heap below that baseline.
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), b.max);
}

TEST(ParticleShaderLumoMax, BindContextHandsTheActiveInstance) {
  Made m;
  LumoUtils::LumoCore core;
  LumoUtils::LumoShadeContext maxContext;
  Context context;
  context.maxContext = &maxContext;
  ParticleShaderLumoMax& s = m.shader();
  // The calls from here on remove one obstacle at a time: no render object, then an object without
  // an instance, then the atmospheric flag without a light instance. None of them may bind
  // anything or fail.
  s.bindContext(context);  // no render object
  EXPECT_EQ(maxContext.boundInstance, nullptr);
  ParticleShaderLumoObjectMax* o = m.iface->getRenderObject();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->newInstance(&m.node, &core, 0), nullptr);  // "geommode" 0
  s.bindContext(context);
  EXPECT_EQ(maxContext.boundInstance, nullptr);
  s.VolumeShader::flags |= VolumeFlag::kNotGeometry;  // no light instance made
  s.bindContext(context);
  EXPECT_EQ(maxContext.boundInstance, nullptr);

  m.host.ints["geommode"] = 1;
  s.VolumeShader::flags &= ~uint32_t(VolumeFlag::kNotGeometry);
  LumoUtils::LumoRenderInstance* inst = o->newInstance(&m.node, &core, 0);
  ASSERT_NE(inst, nullptr);
  s.bindContext(context);
  EXPECT_EQ(maxContext.boundInstance, inst);
  // Cleared by hand, so that the null expected after the next call shows that nothing was bound,
  // not that an old value was removed.
  maxContext.boundInstance = nullptr;
  s.VolumeShader::flags |= VolumeFlag::kNotGeometry;
  s.bindContext(context);
  EXPECT_EQ(maxContext.boundInstance, nullptr) << "the atmospheric path binds no geometry instance";
  EXPECT_EQ(m.iface->createLightInstance(), nullptr);
}

TEST(ParticleShaderLumoMax, RenderBeginBindsAndRenderEndEmptiesTheBox) {
  Made m;
  LumoUtils::LumoCore core;
  m.host.ints["geommode"] = 1;
  ParticleShaderLumoObjectMax* o = m.iface->getRenderObject();
  ASSERT_NE(o, nullptr);
  auto* inst = static_cast<PartShaderLumoInstanceMax*>(o->newInstance(&m.node, &core, 0));
  ASSERT_NE(inst, nullptr);
  ParticleShaderLumoMax& s = m.shader();
  inst->renderBegin(0, &core);
  EXPECT_EQ(s.instanceShadeData, static_cast<LumoUtils::LumoShadeData*>(inst));
  EXPECT_EQ(s.renderer, &core);
  inst->renderEnd(&core);
  EXPECT_EQ(s.instanceShadeData, nullptr);
  EXPECT_EQ(s.renderer, nullptr);
  // An empty box is turned inside out, with the minimum at 1e20 and the maximum at -1e20, so the
  // first point added to it sets both corners.
  EXPECT_EQ(s.worldBBox.pmin.x, 1e20f);
  EXPECT_EQ(s.worldBBox.pmin.y, 1e20f);
  EXPECT_EQ(s.worldBBox.pmin.z, 1e20f);
  EXPECT_EQ(s.worldBBox.pmax.x, -1e20f);
  EXPECT_EQ(s.worldBBox.pmax.y, -1e20f);
  EXPECT_EQ(s.worldBBox.pmax.z, -1e20f);
}

TEST(ParticleShaderLumoMax, PrepareFrameOnlyWhenEveryGateHolds) {
  struct Case {
    const char* what;
    bool object, node, renderable, hidden;
    int32_t hostFlags;
    uint8_t ready;
    bool runs;
  };
  // Each failing row breaks exactly one gate, so a failure names the gate that was lost. Host
  // flags of 6 are bits 1 and 2 and must pass, while bit 0 alone stops the preparation.
  const Case cases[] = {
      {"all gates hold", true, true, true, false, 0, 1, true},
      {"other host flags", true, true, true, false, 6, 1, true},
      {"no render object", false, true, true, false, 0, 1, false},
      {"no node", true, false, true, false, 0, 1, false},
      {"not renderable", true, true, false, false, 0, 1, false},
      {"hidden for rendering", true, true, true, true, 0, 1, false},
      {"host flag bit 0", true, true, true, false, 1, 1, false},
      {"not ready", true, true, true, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    Made m;
    if (c.object) {
      ASSERT_NE(m.iface->getRenderObject(), nullptr);
    }
    // Cleared after the render object was made, so that this row differs from the passing one in
    // the node alone.
    if (!c.node) m.iface->getRenderData()->node = nullptr;
    m.node.renderable = c.renderable;
    m.node.hiddenForRender = c.hidden;
    m.host.hostFlags = c.hostFlags;
    m.host.readyForPrepare = c.ready;
    m.iface->prepareFrame(320);
    // The preparation's first step records the frame's time.
    EXPECT_EQ(m.iface->getRenderData()->time, c.runs ? 320 : 0) << c.what;
  }
}

TEST(ParticleShaderLumoMax, FrameBeginRunsThePreparation) {
  Made m;
  LumoUtils::LumoCore core;
  m.host.ints["geommode"] = 1;
  m.host.readyForPrepare = 1;
  ParticleShaderLumoObjectMax* o = m.iface->getRenderObject();
  ASSERT_NE(o, nullptr);
  auto* inst = static_cast<PartShaderLumoInstanceMax*>(o->newInstance(&m.node, &core, 0));
  ASSERT_NE(inst, nullptr);
  inst->renderBegin(0, &core);
  inst->frameBegin(480, &core);
  // The time can reach the record only if frameBegin went through the shader's prepareFrame and
  // passed all of its gates.
  EXPECT_EQ(m.iface->getRenderData()->time, 480);
  inst->frameEnd(&core);
  inst->renderEnd(&core);
}

TEST(ParticleShaderLumoMax, SampleTextureThroughTheFrameMaps) {
  Made m;
  ParticleShaderLumoMax& s = m.shader();
  ParticleRenderData& d = s.renderData;
  const LumoUtils::Vector p(0.25f, 0.5f, 0.75f), q(5, 4, 10);
  // Runs one past each end of the valid indices 0 to 2. Out of range and without a map give the
  // same answer: black with alpha 1.
  for (int index = -1; index <= 3; ++index) {
    const LumoUtils::AColor c = s.SampleTexture(index, p, q);
    EXPECT_EQ(c.r, 0) << index;
    EXPECT_EQ(c.g, 0) << index;
    EXPECT_EQ(c.b, 0) << index;
    EXPECT_EQ(c.a, 1) << index;
  }
  TranslucentMap translucent;
  maxstub::ProbeMap view(maxstub::ProbeMap::kView), world(maxstub::ProbeMap::kPoint);
  d.reflMap = &translucent;
  d.envMap = &view;
  d.colorMap = &world;
  // Map to world: scale 2, then move by (1, 2, 3).
  d.mapToWorld.m.f[0] = LumoUtils::Vector(2, 0, 0);
  d.mapToWorld.m.f[1] = LumoUtils::Vector(0, 2, 0);
  d.mapToWorld.m.f[2] = LumoUtils::Vector(0, 0, 2);
  d.mapToWorld.offs = LumoUtils::Vector(1, 2, 3);
  const LumoUtils::AColor t = s.SampleTexture(0, p, q);
  EXPECT_FLOAT_EQ(t.r, 0.25f);
  EXPECT_FLOAT_EQ(t.b, 0.75f);
  // The map answers with alpha 0.3, but a sample is opaque whatever the map says.
  EXPECT_EQ(t.a, 1.0f);
  // The environment map gets the first vector as its view direction, unchanged, so its answer
  // repeats p.
  const LumoUtils::AColor v = s.SampleTexture(1, p, q);
  EXPECT_FLOAT_EQ(v.r, 0.25f);
  EXPECT_FLOAT_EQ(v.g, 0.5f);
  EXPECT_FLOAT_EQ(v.b, 0.75f);
  const LumoUtils::AColor w = s.SampleTexture(2, p, q);
  // The colour map gets the second vector taken to world space: (5, 4, 10) becomes (11, 10, 23).
  // Had the transform been left out, the answer would be q itself.
  EXPECT_FLOAT_EQ(w.r, 2 * 5 + 1);
  EXPECT_FLOAT_EQ(w.g, 2 * 4 + 2);
  EXPECT_FLOAT_EQ(w.b, 2 * 10 + 3);
  // The maps are locals declared after the shader's owner and die first, so the shader must not
  // keep them.
  d.reflMap = d.envMap = d.colorMap = nullptr;
}

TEST(ParticleShaderLumoMax, CameraTypeSetsTheFootprint) {
  struct Case {
    bool present;
    int type;
    bool alongView;
  };
  // Camera type 6 alone turns the footprint away from the view direction. A renderer without the
  // parameter counts as along the view.
  const Case cases[] = {{false, 0, true}, {true, 0, true}, {true, 5, true},
                        {true, 6, false}, {true, 7, true}, {true, 8, true}};
  Made m;
  for (const Case& c : cases) {
    maxstub::ParamBlock block;
    // The absent case still has a parameter block, under another name, so the lookup itself must
    // cope with finding nothing.
    block.addParam(c.present ? u"camera_type" : u"other_setting", TYPE_INT, {double(c.type)});
    maxstub::Renderer lumo(Class_ID(0x73bab286, 0x77f8fd0c));
    lumo.blocks.push_back(&block);
    maxstub::setRenderer(RS_Production, &lumo);
    // Starts from the opposite of the expected value, so a call that changes nothing fails in
    // every row.
    m.shader().footprintAlongView = c.alongView ? 0 : 1;
    m.iface->updateCameraType();
    maxstub::setRenderer(RS_Production, nullptr);
    EXPECT_EQ(m.shader().footprintAlongView != 0, c.alongView) << c.present << " " << c.type;
  }
}

TEST(ParticleShaderLumoMax, CheckRendererKeepsALumoRenderer) {
  struct Case {
    const char* what;
    Class_ID id;
    bool ipr;
    bool kept, showProgress;
  };
  // The renderer is kept for both Lumo classes and dropped for another one. Progress is hidden for
  // interactive production and for the second class, but the interactive flag has no effect when
  // the renderer is not Lumo, as the last row shows.
  const Case cases[] = {
      {"Lumo", Class_ID(0x73bab286, 0x77f8fd0c), false, true, true},
      {"Lumo, interactive production", Class_ID(0x73bab286, 0x77f8fd0c), true, true, false},
      {"second Lumo class", Class_ID(0x698a4b98, 0x4edd05f5), true, true, false},
      {"another renderer", Class_ID(0x1234, 0x5678), true, false, true},
  };
  for (const Case& c : cases) {
    Made m;
    soltest::LumoRendererScope scope;
    maxstub::Renderer current(c.id);
    maxstub::setRenderer(RS_Production, &current);
    LumoUtils::SequenceData sequence;
    sequence.productionIPR = c.ipr;
    scope.core.sequence = &sequence;
    bool progress = false, warnings = false;
    m.iface->checkRenderer(&progress, &warnings);
    EXPECT_TRUE(warnings) << c.what;
    EXPECT_EQ(progress, c.showProgress) << c.what;
    EXPECT_EQ(m.shader().renderer, c.kept ? &scope.core : nullptr) << c.what;
    // The scope holding the core is destroyed before the shader, so the pointer must not stay.
    m.shader().renderer = nullptr;
  }
}

TEST(ParticleShaderLumoMax, PrintMessageKeepsPercentSigns) {
  Made m;
  // The first three calls each lack one more link of the chain from renderer to sequence to
  // progress callback; each must return quietly.
  m.iface->printMessage("no renderer");  // nothing to print to
  LumoUtils::LumoCore core;
  m.shader().renderer = &core;
  m.iface->printMessage("no sequence");
  LumoUtils::SequenceData sequence;
  core.sequence = &sequence;
  m.iface->printMessage("no callback");
  soltest::RecordingProgress progress;
  sequence.progress = &progress;
  // The text has to be passed on as data. Used as a format string, its %s and %n would read
  // arguments that do not exist.
  m.iface->printMessage("System %s%n of node 100%");
  m.iface->printMessage(nullptr);
  // One line from five calls: the three without a callback and the null message add nothing.
  ASSERT_EQ(progress.lines.size(), 1u);
  EXPECT_NE(progress.lines[0].find("System %s%n of node 100%"), std::string::npos) << progress.lines[0];
  m.shader().renderer = nullptr;
}

TEST(ParticleShaderLumoMax, LinkedShaderBySceneNode) {
  Made m;
  ParticleShaderLumoMax& s = m.shader();
  maxstub::Node liquidNode(u"Liquid", 9), otherNode(u"Other", 10);
  Made liquid, same, other;
  liquid.shader().renderData.node = &liquidNode;
  // A different shader on the same node as the liquid. It must count as linked, which shows that
  // nodes are compared and not shader pointers.
  same.shader().renderData.node = &liquidNode;
  other.shader().renderData.node = &otherNode;
  EXPECT_FALSE(s.isLinkedShader(&liquid.shader())) << "no liquid link";
  s.liquidShader = &liquid.shader();
  // Having a liquid is not enough; the flag set on the next line is needed too.
  EXPECT_FALSE(s.isLinkedShader(&same.shader())) << "without \"nolqshadows\"";
  s.VolumeShader::flags |= VolumeFlag::kLinkedShader;
  EXPECT_TRUE(s.isLinkedShader(&same.shader()));
  EXPECT_TRUE(s.isLinkedShader(&liquid.shader()));
  EXPECT_FALSE(s.isLinkedShader(&other.shader()));
  EXPECT_FALSE(s.isLinkedShader(nullptr));
  // The liquid's owner was declared after m and is destroyed first, so the link is cut here.
  s.liquidShader = nullptr;
}

TEST(ParticleShaderLumoMax, MotionBlurOverrideAndProgressWithoutAWindow) {
  Made m;
  // The fields are the switch, the start and the end. With the switch at 0, as in the second
  // array, the call returns false although times are given.
  const int32_t on[3] = {1, -80, 80};
  int start = 0, end = 0;
  // Starts true, so the false expected below proves that the call wrote it.
  bool velocity = true;
  EXPECT_TRUE(m.iface->getMotionBlurSettings(0, &m.node, on, &start, &end, &velocity));
  EXPECT_EQ(start, -80);
  EXPECT_EQ(end, 80);
  EXPECT_FALSE(velocity);
  const int32_t off[3] = {0, 1, 2};
  EXPECT_FALSE(m.iface->getMotionBlurSettings(0, &m.node, off, &start, &end, &velocity));
  // This thread is no host UI thread: every progress call is a no-op.
  ParticleShaderLumoMax& s = m.shader();
  EXPECT_EQ(s.startProgress(), nullptr);
  s.setProgressText("t");
  EXPECT_FALSE(s.setProgress(1, 2));
  s.endProgress();
  EXPECT_EQ(s.renderData.progressWindow, nullptr);
}

TEST(ParticleShaderLumoMax, AtmosphericParticlesAreLitThroughTheirLightInstance) {
  // Declared outside the block, so that the shader, the light instances and the contexts are all
  // gone when the balance is checked.
  Balance b;
  {
    soltest::LumoRendererScope renderer;
    LightDesc light;
    LumoUtils::LumoRenderGlobalContext2 context2;
    context2.lights.push_back(&light);
    lumostub::setRenderGlobalContext2(&context2);
    Made m;
    ParticleShaderLumoMax& s = m.shader();
    EXPECT_EQ(m.iface->createLightInstance(), nullptr) << "the geometry modes need none";
    // The flag marks the particles as atmospheric. Without geometry they have no render instance
    // to be shaded through, so the light instance takes that place.
    s.VolumeShader::flags |= VolumeFlag::kNotGeometry;
    LightLumoInstanceMax* in = m.iface->createLightInstance();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(s.lightInstance, in);
    ASSERT_EQ(in->lights.count, 1);
    EXPECT_EQ(in->lights.items[0], &light);
    LumoUtils::LumoShadeContext maxContext;
    Context context;
    context.maxContext = &maxContext;
    s.bindContext(context);
    // The counterpart of the geometry test above: with the flag set, the context is given the
    // light instance.
    EXPECT_EQ(maxContext.boundInstance, static_cast<LumoUtils::LumoRenderInstance*>(in));
    // The next frame's preparation asks again; the shader keeps only the newest.
    EXPECT_NE(m.iface->createLightInstance(), nullptr);
    lumostub::setRenderGlobalContext2(nullptr);
  }
  // The second createLightInstance replaced the first, so the heaps balance only if the first was
  // freed at that point and the second with the shader.
  b.expectBalanced("light instances");
}
