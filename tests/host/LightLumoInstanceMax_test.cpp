// The light render instance of an atmospheric volume: made only for a wanted, rendering node
// under the Lumo renderer with the lights of the renderer's second render global context, and
// bound to shading contexts outside the geometry modes.
#include <gtest/gtest.h>
#include <windows.h>

#include <lumo/LumoShadeContext.h>
#include <lumo/RenderGlobalContext.h>
#include <lumostub/RenderHeap.h>
#include <lumostub/SceneRender.h>
#include <max/maxheap.h>
#include <max/shadectx.h>

#include "LumoRendererScope.h"
#include "RenderDataRig.h"
#include "max/LightLumoInstanceMax.h"
#include "max/SolLumoExports.h"
#include "max/VolumeShaderLumoInstanceMax.h"
#include "max/VolumeShaderLumoMax.h"
#include "volume/VolumeFlags.h"
#include "RaylessContext.h"

namespace {

// The Itanium C++ mangled form of LumoUtils::getRenderGlobalContext2(), which takes no arguments.
// One test hides this export and another looks it up, so a change to the function's name,
// namespace or parameters must be repeated here.
const char kContext2Export[] = "_ZN9LumoUtils23getRenderGlobalContext2Ev";

// The renderer with its second context listing three lights.
struct LightsScope {
  // The context lists the addresses of this object's own array, and the stub keeps the address of
  // the context. A LightsScope must therefore stay where it was built and outlive every instance
  // that refers to its lights.
  LightsScope() {
    for (LightDesc& l : lights) context2.lights.push_back(&l);
    lumostub::setRenderGlobalContext2(&context2);
  }
  // Runs before the members go, so the stub's global never points to a dead context. The two
  // winstub resets undo what the null cases hide, which lets each loop pass start with the module
  // and its export present.
  ~LightsScope() {
    lumostub::setRenderGlobalContext2(nullptr);
    winstub::setMissingModule(nullptr);
    winstub::setMissingProcedure(nullptr);
  }
  soltest::LumoRendererScope renderer;
  LightDesc lights[3];
  LumoUtils::LumoRenderGlobalContext2 context2;
};

using Context = soltest::RaylessContext;

// Compares all four rows, the three axes and the translation, exactly and without a tolerance: the
// matrices are expected to be set to identity, not computed.
bool isIdentity(const Matrix3& m) {
  const Matrix3 id;
  for (int r = 0; r < 4; ++r)
    if (!(m[r] == id[r])) return false;
  return true;
}

// Runs the same checks under both renderer class ids, so an instance has to be made for either
// one.
TEST(LightLumoInstanceMax, MadeWithACopyOfTheNodesLights) {
  rdtest::LogFile log("lightinstance");
  for (const Class_ID id : {LUMO_RENDERER_CLASS_ID, SECOND_RENDERER_CLASS_ID}) {
    LightsScope scope;
    scope.renderer.maxRenderer.id = id;
    maxstub::Node node(u"fire", 7);
    // Read after the scope and the node exist, so the later difference counts only what
    // makeLightInstance allocates.
    const int64_t heap = maxstub::maxHeapLiveBlocks();
    LightLumoInstanceMax* in = makeLightInstance(&node, true);
    ASSERT_NE(in, nullptr);
    EXPECT_GT(maxstub::maxHeapLiveBlocks(), heap);
    EXPECT_TRUE(isIdentity(in->objToWorld));
    EXPECT_TRUE(isIdentity(in->objToCam));
    EXPECT_TRUE(isIdentity(in->normalObjToCam));
    EXPECT_TRUE(isIdentity(in->camToObj));
    EXPECT_TRUE(in->obBox.IsEmpty());
    EXPECT_EQ(in->name, "SolvaneFX");
    EXPECT_EQ(in->MeshValidity().Start(), FOREVER.Start());
    EXPECT_EQ(in->MeshValidity().End(), FOREVER.End());
    // The count must be exact, while the capacity may be larger because the list grows in steps of
    // 100.
    ASSERT_EQ(in->lights.count, 3);
    EXPECT_GE(in->lights.capacity, 3);
    EXPECT_EQ(in->lights.step, 100);
    // Compared by address: the instance's list refers to the renderer's own LightDesc objects and
    // does not duplicate them.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(in->lights.items[i], &scope.lights[i]);
    EXPECT_EQ(in->NumLights(), 3);
    // Neutral geometry answers.
    Point3 n[3];
    in->GetFaceVertNormals(0, n);
    for (const Point3& p : n) EXPECT_EQ(p, Point3(0, 0, 1));
    in->GetObjVerts(0, n);
    for (const Point3& p : n) EXPECT_EQ(p, Point3(0, 0, 0));
    delete in;
    EXPECT_EQ(maxstub::maxHeapLiveBlocks(), heap) << "the 3ds Max heap is back";
  }
  EXPECT_FALSE(log.has("[ERROR]"));
}

// Each pass spoils one condition and leaves the rest good, so a null answer can be put down to
// that condition alone.
TEST(LightLumoInstanceMax, NullWhenNotWantedOrTheRendererCannotGiveTheLights) {
  rdtest::LogFile log("lightinstance_null");
  enum What { kNotWanted, kOtherRenderer, kNoRenderer, kHidden, kNotRenderable, kNoNode, kNoModule, kNoFunction,
              kNoContext };
  for (What w : {kNotWanted, kOtherRenderer, kNoRenderer, kHidden, kNotRenderable, kNoNode, kNoModule, kNoFunction,
                 kNoContext}) {
    SCOPED_TRACE(int(w));
    LightsScope scope;
    maxstub::Node node(u"fire", 7);
    maxstub::Renderer other(Class_ID(0x1234, 0x5678));
    if (w == kOtherRenderer) maxstub::setRenderer(RS_Production, &other);
    if (w == kNoRenderer) maxstub::setRenderer(RS_Production, nullptr);
    if (w == kHidden) node.hiddenForRender = TRUE;
    if (w == kNotRenderable) node.renderable = FALSE;
    // Upper case here but lower case in the logged message: module names are matched without
    // regard to case, as on Windows.
    if (w == kNoModule) winstub::setMissingModule("LUMORENDER2021.DLR");
    if (w == kNoFunction) winstub::setMissingProcedure(kContext2Export);
    if (w == kNoContext) lumostub::setRenderGlobalContext2(nullptr);
    const int64_t heap = maxstub::maxHeapLiveBlocks();
    EXPECT_EQ(makeLightInstance(w == kNoNode ? nullptr : &node, w != kNotWanted), nullptr);
    EXPECT_EQ(maxstub::maxHeapLiveBlocks(), heap) << "a half-made instance is deleted";
    // Needed before the pass ends: "other" is destroyed ahead of the scope, and the production
    // renderer would otherwise still point to it.
    maxstub::setRenderer(RS_Production, &scope.renderer.maxRenderer);
  }
  // One log spans all nine passes, so this is a total. It fits the three cases that take away the
  // module, the function or the context; a node or renderer that merely doesn't qualify is no
  // error.
  EXPECT_EQ(log.count("[ERROR] makeLightInstance: "), 3);
  EXPECT_TRUE(log.has("lumorender2021.dlr is not loaded"));
}

TEST(LightLumoInstanceMax, TheRendererModuleIsFoundByItsName) {
  HMODULE m = GetModuleHandleA("lumorender2021.dlr");
  ASSERT_NE(m, nullptr);
  // Equal addresses mean that a lookup by name reaches the same stub, and so the same context,
  // that LightsScope sets.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m, kContext2Export)),
            reinterpret_cast<void*>(&LumoUtils::getRenderGlobalContext2));
  EXPECT_EQ(GetModuleHandleA("nosuchmodule.dll"), nullptr);
}

TEST(LightLumoInstanceMax, OutsideTheGeometryModesTheVolumeBindsItsLightInstance) {
  LightsScope scope;
  maxstub::Node node(u"fire", 7);
  // Taken before the shader is built and compared after the inner block has destroyed it, so the
  // shader, its render instance and both light instances have to be returned.
  const int64_t heap = maxstub::maxHeapLiveBlocks();
  {
    VolumeShaderLumoMax shader(&node, nullptr);
    LumoUtils::LumoShadeContext maxContext;
    Context context;
    context.maxContext = &maxContext;

    // A geometry mode: no light instance, the render instance is bound.
    EXPECT_EQ(shader.createLightInstance(), nullptr);
    shader.bindContext(context);
    // The cast gives the pointer the base type that the context stores, so both sides name the
    // same subobject.
    EXPECT_EQ(maxContext.boundInstance, static_cast<LumoUtils::LumoRenderInstance*>(shader.renderInstance));

    // Mode 0 without a light instance binds nothing.
    maxContext.boundInstance = nullptr;
    shader.flags |= VolumeFlag::kNotGeometry;
    // boundInstance was cleared just before, so the pointer left by the geometry mode bind can't
    // be mistaken for a new one.
    shader.bindContext(context);
    EXPECT_EQ(maxContext.boundInstance, nullptr);

    LightLumoInstanceMax* first = shader.createLightInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(shader.lightInstance, first);
    EXPECT_EQ(first->lights.count, 3);
    shader.bindContext(context);
    EXPECT_EQ(maxContext.boundInstance, static_cast<LumoUtils::LumoRenderInstance*>(first));
    EXPECT_EQ(maxContext.lumoContext, &context);
    // A second render set-up replaces it.
    LightLumoInstanceMax* second = shader.createLightInstance();
    // Not compared with "first": that instance has been replaced, and the heap may hand out its
    // address again. Don't use "first" from here on.
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(shader.lightInstance, second);
  }
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), heap) << "the shader deletes its light instance";
}

}  // namespace
