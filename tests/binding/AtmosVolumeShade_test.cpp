// The atmospheric export over a host volume list: which segments it shades and which it leaves,
// the direction of shadow rays, the fire-light and exclusion-list rules of shadow rays, the
// sample counts of the host's render settings, and the colour and coverage it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <VolumeInstanceTree.h>
#include <lumo/LumoShadeContext.h>
#include <lumo/lumalloc.h>
#include <max/excllist.h>
#include <max/inode.h>
#include <max/iparamb2.h>

#include "../host/RenderDataRig.h"
#include "../volume/AtmosphereScene.h"
#include "BindingHelpers.h"
#include "max/HostVolumeList.h"
#include "max/ShadowVolumeFilter.h"
#include "max/SolLumoExports.h"
#include "volume/VolumeFlags.h"

namespace {

using LumoUtils::AColor;
using LumoUtils::Vector;

// A scripted volume over the whole test segment with the node it belongs to; it notes the
// grid-space origin of its first march.
class NodeShader : public vstest::AtmosShader {
 public:
  NodeShader(float opacity, float emission) {
    vstest::placeShader(*this, 20, 20, 20, Vector(-10, -10, -10));
    flags = VolumeFlag::kGridBound;
    objectFlags = ObjectFlag::kGIGenerate;
    scripted = true;
    script = {{5.0f, AColor(opacity, opacity, opacity, 1.0f), AColor(emission, emission, emission, 1.0f),
               LumoUtils::Color(0.0f)}};
    renderParams.stoptransp = 0.001f;
    renderParams.shad_strength = 1.0f;
    renderParams.noscatter = 0;
  }
  int marchRay(RayMarchContext& ctx, Illuminator& illum, float time, bool start, LumoUtils::Color* d) override {
    if (start && marches++ == 0) firstOrigin = ctx.origin.xyz();
    return AtmosShader::marchRay(ctx, illum, time, start, d);
  }
  void* getHostObject(int index) override { return index == 1 ? nullptr : &node; }

  maxstub::Node node{u"fire", 3};
  int marches = 0;
  Vector firstOrigin{0, 0, 0};
};

// A host interface whose fire light may be the one a shadow ray comes from.
class FireHost final : public IVolumeShader3dsMax {
 public:
  ISolvaneFXVolRendSampler* getVolRendSampler() override { return nullptr; }
  VolumeRenderData* getRenderData() override { return nullptr; }
  LumoUtils::Box getBoundingBox() override { return LumoUtils::Box(); }
  int buildTransparencyMap() override { return 0; }
  uint8_t calcMotionBlurGrid(int) override { return 0; }
  bool matchesFireLight(const LumoUtils::LumoContext*, int* lightOff) override {
    ++asked;
    if (off) *lightOff = 1;
    return own;
  }
  bool getMotionBlurSettings(int, INode*, const int32_t*, int*, int*, bool*) override { return false; }
  Matrix3* getSimulatorTransform(Matrix3* out, INode*, int) override { return out; }
  bool own = false, off = false;
  int asked = 0;
};

class TestList final : public HostVolumeList {
 public:
  struct Settings {
    uint8_t bytes[kRenderSettingsParamBlock] = {};
    IParamBlock2* block = nullptr;
  };
  TestList() {
    // Ids 0 to 4 in order; the library reads 1, 3 and 4.
    block.addParam(u"exportAsVolumeGrid", TYPE_INT, {0});
    probabilistic = block.addParam(u"probabilistic", TYPE_INT, {0});
    block.addParam(u"gamma", TYPE_FLOAT, {1});
    samples = block.addParam(u"samples", TYPE_INT, {1});
    samplesGI = block.addParam(u"samplesGI", TYPE_INT, {1});
    settings.block = &block;
    host::VolumeInstanceTreeSettings t;
    t.threadCount = 4;
    tree.configure(t);
  }
  bool testSegment(float, const Vector&, const Vector&, float) override {
    ++tests;
    return touches;
  }
  void* renderSettings() override { return &settings; }
  SOLUtils::SolArray<VolumeHost>* volumeHosts() override { return &hosts; }
  SOLUtils::SolArray<VolumeShader*>* volumes() override { return &list; }
  QNDTree* instanceTree() override { return &tree; }
  float power() override { return 1.0f; }
  void add(VolumeShader* s) { list.appendItem(s); }

  maxstub::ParamBlock block;
  ParamID probabilistic = 0, samples = 0, samplesGI = 0;
  Settings settings;
  SOLUtils::SolArray<VolumeHost> hosts;
  SOLUtils::SolArray<VolumeShader*> list;
  host::VolumeInstanceTree tree;
  bool touches = true;
  int tests = 0;
};

class SkipLight final : public LightDesc {
 public:
  ExclList* GetExclList() override { return &excl; }
  ExclList excl;
};

// A render thread's ray context inside the renderer's 3ds Max shading context.
struct Ray {
  Ray() {
    sc.lumoContext = &context;
    context.maxContext = &sc;
    context.rayFlags = LumoUtils::kRayCamera;
  }
  bindtest::StubContext context{2};
  LumoUtils::LumoShadeContext sc;
};

struct Result {
  bool shaded;
  float colour[3];
  float coverage[3];
};

const Point3 kP0(0, 0, -5), kP1(0, 0, 5);

Result shadeSegment(TestList& list, Ray& ray, const Point3& p0 = kP0, const Point3& p1 = kP1) {
  Result r{false, {0.25f, 0.25f, 0.25f}, {-1, -1, -1}};
  r.shaded = atmosVolumeShadeLumo(&list, &ray.sc, p0, p1, r.colour, r.coverage);
  return r;
}

TEST(AtmosVolumeShade, CameraRaySegmentComposited) {
  NodeShader s(0.5f, 0.2f);
  TestList list;
  list.add(&s);
  Ray ray;
  const Result r = shadeSegment(list, ray);
  ASSERT_TRUE(r.shaded);
  // The background seen through half the light, plus the volume's emission in front.
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(r.colour[c], 0.5f * 0.25f + 0.2f);
    EXPECT_FLOAT_EQ(r.coverage[c], 0.5f);
  }
  EXPECT_EQ(list.tests, 1);
  // The march starts at p0, in grid space 10 units in.
  EXPECT_FLOAT_EQ(s.firstOrigin.z, 5.0f);
}

TEST(AtmosVolumeShade, SegmentsThatShadeNothing) {
  rdtest::HostScope scope;
  rdtest::LogFile log("atmos_nothing");
  {
    NodeShader s(0.5f, 0.2f);
    TestList list;
    list.add(&s);
    Ray ray;
    const Result r = shadeSegment(list, ray, kP0, kP0);
    EXPECT_FALSE(r.shaded) << "a segment of no length";
    EXPECT_EQ(r.colour[0], 0.25f);
    EXPECT_EQ(r.coverage[0], -1.0f);
    list.touches = false;
    EXPECT_FALSE(shadeSegment(list, ray).shaded) << "the host's test says no volume is near";
    EXPECT_EQ(s.marches, 0);
  }
  {
    // More than ten volumes go through the instance tree instead: an empty tree has no hit.
    std::vector<std::unique_ptr<NodeShader>> shaders;
    TestList list;
    for (int i = 0; i < 11; ++i) {
      shaders.emplace_back(new NodeShader(0.1f, 0.0f));
      list.add(shaders.back().get());
    }
    Ray ray;
    EXPECT_FALSE(shadeSegment(list, ray).shaded);
    EXPECT_EQ(list.tests, 0);
    // Ten volumes are shaded directly.
    list.list.setSize(10);
    EXPECT_TRUE(shadeSegment(list, ray).shaded);
    EXPECT_EQ(list.tests, 1);
    // A tree out of memory aborts the render once.
    list.list.appendItem(shaders.back().get());
    list.tree.failed = 1;
    EXPECT_FALSE(shadeSegment(list, ray).shaded);
    EXPECT_FALSE(shadeSegment(list, ray).shaded);
    EXPECT_EQ(scope.globals.abortFlag, 1);
    EXPECT_EQ(log.count("Out of memory during volumetric rendering initialization."), 1);
  }
  // Bad input.
  TestList list;
  Ray ray;
  float c[3] = {0, 0, 0}, t[3] = {0, 0, 0};
  EXPECT_FALSE(atmosVolumeShadeLumo(nullptr, &ray.sc, kP0, kP1, c, t));
  EXPECT_FALSE(atmosVolumeShadeLumo(&list, nullptr, kP0, kP1, c, t));
  EXPECT_FALSE(atmosVolumeShadeLumo(nullptr, &ray.sc, kP0, kP1, c, t));
  ray.sc.lumoContext = nullptr;
  EXPECT_FALSE(atmosVolumeShadeLumo(&list, &ray.sc, kP0, kP1, c, t));
  EXPECT_EQ(log.count("[ERROR] atmosVolumeShadeLumo: "), 2) << "once per render and kind";
  setVolumeInstanceTreeMaxTransp(nullptr);  // the next render set-up
  EXPECT_FALSE(atmosVolumeShadeLumo(&list, nullptr, kP0, kP1, c, t));
  EXPECT_EQ(log.count("[ERROR] atmosVolumeShadeLumo: "), 3);
}

TEST(AtmosVolumeShade, ShadowRaysRunFromTheLightAndWriteOnlyTheCoverage) {
  enum How { kMode, kFlagByte, kLinked };
  for (How how : {kMode, kFlagByte, kLinked}) {
    SCOPED_TRACE(int(how));
    NodeShader s(0.5f, 0.2f);
    TestList list;
    list.add(&s);
    Ray ray;
    if (how == kMode) ray.sc.mode = SCMODE_SHADOW;
    if (how != kMode) ray.context.flagsByte = LumoUtils::LumoContextFields::kFlagShadowRay;
    bindtest::StubContext other;
    if (how == kLinked) ray.context.link = &other;
    const Result r = shadeSegment(list, ray);
    ASSERT_TRUE(r.shaded);
    EXPECT_EQ(r.colour[0], 0.25f) << "no colour for a shadow ray";
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(r.coverage[c], 0.5f);
    // Grid z of the start: p1 (z 5) is 15 units into the grid, p0 (z -5) 5.
    EXPECT_FLOAT_EQ(s.firstOrigin.z, how == kLinked ? 5.0f : 15.0f);
  }
}

TEST(AtmosVolumeShade, ShadowRayOfAVolumesOwnFireLight) {
  struct Case {
    bool shadow, lightSample, own, off;
    bool shaded;
    float coverage;  // with the own shadow's extinction 1, another's 2: 1 - exp(-0.5 / x^2)
  };
  const float ownShadow = 1.0f - std::exp(-0.5f), otherShadow = 1.0f - std::exp(-0.5f / 4.0f);
  const Case cases[] = {
      {true, false, true, false, false, 0},             // the volume's own fire light casts it
      {false, true, true, false, false, 0},             // a light sample of that light
      {true, false, false, true, true, ownShadow},      // an off fire light: the own shadow
      {true, false, false, false, true, otherShadow},  // another light
      {false, false, true, false, true, 0.5f},          // a camera ray asks no fire light
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shadow << c.lightSample << c.own << c.off);
    NodeShader s(0.5f, 0.2f);
    s.renderParams.noscatter = 3;
    s.renderParams.transfown = 1.0f;
    s.renderParams.transfext = 2.0f;
    TestList list;
    list.add(&s);
    FireHost fire, noHost;
    fire.own = c.own;
    fire.off = c.off;
    noHost.own = true;
    int owner = 0;
    list.hosts.appendItem({nullptr, &noHost});  // an entry without its host is passed over
    list.hosts.appendItem({&owner, &fire});
    Ray ray;
    if (c.shadow) ray.sc.mode = SCMODE_SHADOW;
    if (c.lightSample) ray.context.flagsByte = LumoUtils::LumoContextFields::kFlagLightSample;
    const Result r = shadeSegment(list, ray);
    EXPECT_EQ(r.shaded, c.shaded);
    EXPECT_EQ(noHost.asked, 0);
    EXPECT_EQ(fire.asked, c.shadow || c.lightSample ? 1 : 0);
    if (c.shaded) {
      EXPECT_NEAR(r.coverage[1], c.coverage, 2e-3f);
    }
  }
}

TEST(AtmosVolumeShade, SampleCountFromTheHostsRenderSettings) {
  // One step of opacity 0.5 at the sampler's 0.5: n stratified points cover (floor((n - 1) / 2)
  // + 1) / n; without sampling the step covers 0.5.
  auto stochastic = [](int n) { return float((n - 1) / 2 + 1) / float(n); };
  struct Case {
    int probabilistic, samples, samplesGI;
    uint64_t rayFlags;
    float coverage;
  };
  const Case cases[] = {
      {0, 5, 5, 0, 0.5f},                     // parameter 1 off: no samples
      {1, 5, 1, 0, stochastic(5)},            // camera rays: parameter 3
      {1, 1, 5, 0x40, stochastic(5)},         // secondary rays: parameter 4
      {1, 1, 5, 1u << 12, stochastic(5)},     // reduced rays: parameter 4
      {1, -3, 1, 0, stochastic(1)},           // a negative count is 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.probabilistic << " " << c.samples << " " << c.rayFlags);
    NodeShader s(0.5f, 0.2f);
    TestList list;
    list.block.SetValue(list.probabilistic, 0, c.probabilistic);
    list.block.SetValue(list.samples, 0, c.samples);
    list.block.SetValue(list.samplesGI, 0, c.samplesGI);
    list.add(&s);
    Ray ray;
    ray.context.rayFlags |= c.rayFlags;
    const Result r = shadeSegment(list, ray);
    ASSERT_TRUE(r.shaded);
    EXPECT_FLOAT_EQ(r.coverage[0], c.coverage);
    EXPECT_EQ(s.shadePointCalls > 0, c.probabilistic != 0);
  }
}

TEST(AtmosVolumeShade, ExclusionListOfTheShadowedLight) {
  // Volume a (0.5) is in the list, b (0.2) is not; what a shadow ray keeps covers 1 - the
  // product of what passes.
  struct Case {
    bool shadow, include, shadowBit;
    float coverage;
  };
  const Case cases[] = {
      {true, false, true, 0.2f},   // excluded a is not affected: it casts no shadow
      {true, false, false, 0.5f},
      {true, true, true, 0.5f},    // included a alone casts
      {true, true, false, 0.2f},
      {false, false, true, 0.6f},  // camera rays keep every volume
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shadow << c.include << c.shadowBit);
    NodeShader a(0.5f, 0.0f), b(0.2f, 0.0f), noNode(0.0f, 0.0f);
    TestList list;
    list.add(&a);
    list.add(&b);
    SkipLight light;
    light.excl.AddNode(&a.node);
    light.excl.SetFlag(NT_INCLUDE, c.include);
    light.excl.SetFlag(NT_AFFECTSHADOWCAST, c.shadowBit);
    Ray ray;
    ray.sc.atmosSkipLight = &light;
    if (c.shadow) ray.sc.mode = SCMODE_SHADOW;
    const Result r = shadeSegment(list, ray);
    ASSERT_TRUE(r.shaded);
    EXPECT_NEAR(r.coverage[0], c.coverage, 1e-6f);
    EXPECT_EQ(list.list.count, 2) << "the host's list stays as it is";
  }
}

// A volume without a host node: no list rule applies to it.
class NoNodeShader final : public NodeShader {
 public:
  using NodeShader::NodeShader;
  void* getHostObject(int) override { return nullptr; }
};

// What a shadow ray of the light goes through, as the rule reads: last volume first, a volume
// with a node whose "affected" (not in the list, flipped by the include bit) differs from the
// shadow-casting bit is replaced by the last volume.
std::vector<VolumeShader*> referenceFilter(std::vector<VolumeShader*> volumes, const std::vector<INode*>& listed,
                                           bool include, bool shadowBit) {
  int count = int(volumes.size());
  for (int i = count - 1; i >= 0; --i) {
    INode* node = volumes[i] ? static_cast<INode*>(volumes[i]->getHostObject(0)) : nullptr;
    if (!node) continue;
    const bool inList = std::find(listed.begin(), listed.end(), node) != listed.end();
    const bool affected = !inList ^ include;
    if (affected != shadowBit) {
      volumes[i] = volumes[count - 1];
      --count;
    }
  }
  volumes.resize(size_t(count));
  return volumes;
}

// Many volumes, some listed, with nodes of the scene that are no volume's in the list too.
struct LongList {
  LongList(int volumes, int listEvery, int others) {
    for (int i = 0; i < volumes; ++i) {
      const float opacity = 0.001f * float(1 + i % 4);
      shaders.emplace_back(i % 37 == 5 ? new NoNodeShader(opacity, 0.0f) : new NodeShader(opacity, 0.0f));
      if (listEvery && i % listEvery == 0) listed.push_back(&shaders.back()->node);
    }
    // Others interleaved with the listed volumes, and one empty entry.
    for (int k = 0; k < others; ++k) {
      otherNodes.emplace_back(new maxstub::Node(u"other", ULONG(1000 + k)));
      listed.insert(listed.begin() + std::ptrdiff_t(std::min(listed.size(), 2 * size_t(k))), otherNodes.back().get());
    }
    if (!listed.empty()) listed.insert(listed.begin() + std::ptrdiff_t(listed.size() / 2), nullptr);
    for (INode* n : listed) light.excl.AddNode(n);
  }
  std::vector<std::unique_ptr<NodeShader>> shaders;
  std::vector<std::unique_ptr<maxstub::Node>> otherNodes;
  std::vector<INode*> listed;
  SkipLight light;
};

TEST(AtmosVolumeShade, ShadowFilterOfLongLists) {
  // Short lists are asked node by node, long ones sorted once (on the stack, on the heap, and
  // asked node by node again when the heap refuses): the same volumes in the same places.
  struct Case {
    int volumes, listEvery, others;
    bool refuseHeap;
  };
  const Case cases[] = {
      {2, 2, 0, false}, {40, 3, 10, false}, {50, 2, 50, false}, {300, 2, 200, false},
      {300, 3, 200, true}, {200, 0, 300, false},  // no volume listed
  };
  for (const Case& c : cases) {
    LongList scene(c.volumes, c.listEvery, c.others);
    for (int mode = 0; mode < 4; ++mode) {
      const bool include = mode & 1, shadowBit = mode & 2;
      SCOPED_TRACE(testing::Message() << c.volumes << " volumes, " << scene.listed.size() << " entries, include "
                                      << include << ", shadow bit " << shadowBit);
      scene.light.excl.SetFlag(NT_INCLUDE, include);
      scene.light.excl.SetFlag(NT_AFFECTSHADOWCAST, shadowBit);
      std::vector<VolumeShader*> volumes;
      for (auto& s : scene.shaders) volumes.push_back(s.get());
      volumes[volumes.size() / 3] = nullptr;
      const std::vector<VolumeShader*> expected = referenceFilter(volumes, scene.listed, include, shadowBit);
      if (c.refuseHeap) lumostub::failNthAllocation(1);
      const int kept = filterVolumesForShadow(volumes.data(), int(volumes.size()), scene.light.excl);
      lumostub::resetAllocationHooks();
      ASSERT_EQ(kept, int(expected.size()));
      volumes.resize(size_t(kept));
      EXPECT_EQ(volumes, expected);
    }
  }
}

TEST(AtmosVolumeShade, ExclusionListOfManyVolumes) {
  // 300 volumes under a list of 350 entries: what the ray goes through covers 1 - the product
  // of what passes each volume kept.
  LongList scene(300, 2, 200);
  TestList list;
  list.tree.enabled = 0;
  std::vector<VolumeShader*> all;
  for (auto& s : scene.shaders) {
    list.add(s.get());
    all.push_back(s.get());
  }
  for (int mode = 0; mode < 8; ++mode) {
    const bool include = mode & 1, shadowBit = mode & 2, shadow = mode & 4;
    SCOPED_TRACE(testing::Message() << "include " << include << ", shadow bit " << shadowBit << ", shadow "
                                    << shadow);
    scene.light.excl.SetFlag(NT_INCLUDE, include);
    scene.light.excl.SetFlag(NT_AFFECTSHADOWCAST, shadowBit);
    double passes = 1.0;
    for (VolumeShader* v : shadow ? referenceFilter(all, scene.listed, include, shadowBit) : all)
      passes *= 1.0 - double(static_cast<NodeShader*>(v)->script[0].opacity.r);
    Ray ray;
    ray.sc.atmosSkipLight = &scene.light;
    if (shadow) ray.sc.mode = SCMODE_SHADOW;
    const Result r = shadeSegment(list, ray);
    ASSERT_TRUE(r.shaded);
    EXPECT_NEAR(r.coverage[0], 1.0 - passes, 1e-4);
    EXPECT_EQ(list.list.count, 300) << "the host's list stays as it is";
  }
}

}  // namespace
