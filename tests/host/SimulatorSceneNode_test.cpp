// The host's simulator node in the scene: the node chain to its settings interface with a null
// at each link, the settings read back by name, time and element, and the render object that
// comes from the render-side library's table.
#include <gtest/gtest.h>
#include <string>

#include <lumo/LumoRenderObject.h>
#include <max/maxapi.h>
#include "LumoLibrary.h"
#include "SimulatorBaseObject.h"
#include "SimulatorNode.h"
#include "max/ISimulatorParams.h"

namespace {

// The chain the render bridge walks: node, its object, the base object, the interface query.
ISimulatorParams* paramsOf(INode* node) {
  ::Object* ref = node ? node->GetObjectRef() : nullptr;
  ::Object* base = ref ? ref->FindBaseObject() : nullptr;
  // GetInterface hands back an untyped pointer, so this cast is right only if the object answered
  // the id with its ISimulatorParams part. The params pointer comparisons in the tests below would
  // catch another base's address.
  return base ? static_cast<ISimulatorParams*>(base->GetInterface(kSimulatorParamsInterfaceId)) : nullptr;
}

TEST(SimulatorSceneNode, NodeChainAnswersTheSimulatorAndNullAtEachLink) {
  host::SimulatorNode sim("Smoke01");
  INode* node = sim.sceneNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(std::u16string(node->GetName()), u"Smoke01");
  EXPECT_EQ(GetCOREInterface()->GetINodeByHandle(node->GetHandle()), node);
  EXPECT_EQ(node->GetObjectRef(), &sim.baseObject());
  EXPECT_EQ(paramsOf(node), sim.params());
  EXPECT_NE(sim.baseObject().GetInterface(kSimulatorObjectInterfaceId), nullptr);

  // Under a modifier stack the chain still ends at the simulator.
  maxstub::DerivedObject stack(&sim.baseObject());
  // A second node with its own handle shares the simulator's base object, so both nodes must lead
  // to the same settings.
  maxstub::Node instanced(u"Smoke01 instance", 0x7000);
  instanced.setObjectRef(&stack);
  EXPECT_EQ(paramsOf(&instanced), sim.params());

  EXPECT_EQ(paramsOf(nullptr), nullptr) << "no node";
  // One node is reused for the remaining cases, and each new object reference moves the break one
  // link further down the chain.
  maxstub::Node bare(u"bare", 0x7001);
  EXPECT_EQ(paramsOf(&bare), nullptr) << "no object";
  maxstub::DerivedObject empty(nullptr);
  bare.setObjectRef(&empty);
  EXPECT_EQ(paramsOf(&bare), nullptr) << "no base object";
  maxstub::Object plain(GEOMOBJECT_CLASS_ID);
  bare.setObjectRef(&plain);
  EXPECT_EQ(paramsOf(&bare), nullptr) << "no interface";
}

TEST(SimulatorSceneNode, SettingsReadBackByNameTimeAndElement) {
  host::SimulatorNode sim;
  ISimulatorParams* p = sim.params();
  sim.settings.setInt("rendMode", 2);
  // A value holds from its own time until the next one: rendMode is 2 at 319 and 4 from 320 on.
  // The first value also covers earlier times, so -1000 reads 2.
  sim.settings.setIntAt("rendMode", 320, 4);
  sim.settings.setFloatAt("emission", 0, 1.5f);
  sim.settings.setFloatAt("emission", 160, 3.0f);
  // The last argument is the element: 0x10 goes to element 1 and reads back as 16, while elements
  // 0, 2 and -1 read 0, just like an unknown name.
  sim.settings.setIntAt("dontshow", 0, 0x10, 1);
  sim.settings.setTriple("diffuse", 0.1f, 0.2f, 0.3f);
  sim.settings.setText("name", "Fire");
  struct IntCase {
    const char* name;
    double t;
    int index;
    int want;
  };
  const IntCase ints[] = {
      {"rendMode", -1000, 0, 2}, {"rendMode", 319, 0, 2},  {"rendMode", 320, 0, 4}, {"rendMode", 1e6, 0, 4},
      {"rendMode", 0, 1, 0},     {"dontshow", 0, 0, 0},    {"dontshow", 50, 1, 16}, {"dontshow", 0, 2, 0},
      {"missing", 0, 0, 0},      {"dontshow", 0, -1, 0},
  };
  for (const IntCase& c : ints) EXPECT_EQ(p->getInt(c.name, c.t, c.index), c.want) << c.name << " " << c.t;
  EXPECT_FLOAT_EQ(p->getFloat("emission", -5, 0), 1.5f) << "the first value holds before its time";
  // Times are compared as fractions, not rounded: 159.5 is still before the value set at 160.
  EXPECT_FLOAT_EQ(p->getFloat("emission", 159.5, 0), 1.5f);
  EXPECT_FLOAT_EQ(p->getFloat("emission", 160, 0), 3.0f);
  EXPECT_FLOAT_EQ(p->getFloat("rendMode", 0, 0), 0.0f) << "ints and floats are apart";
  EXPECT_EQ(p->getPoint3("diffuse", 0, 0), Point3(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(std::string(p->getString("name", 0, 0).text()), "Fire");
  EXPECT_EQ(p->getTexmap("map", 0, 0), nullptr);

  // Writes through the interface land at their time; earlier times keep the old value.
  p->setInt("rendMode", 100, 1, 0);
  EXPECT_EQ(p->getInt("rendMode", 99, 0), 2);
  EXPECT_EQ(p->getInt("rendMode", 100, 0), 1);
  EXPECT_EQ(p->getInt("rendMode", 320, 0), 4);
  p->setFloat("density", 0, 0.5f, 2);
  EXPECT_FLOAT_EQ(p->getFloat("density", 0, 2), 0.5f);
  EXPECT_FLOAT_EQ(p->getFloat("density", 0, 1), 0.0f);
  EXPECT_EQ(sim.settings.getInt("rendMode"), 2) << "the plain read is the value at time 0";

  maxstub::Node other(u"light", 0x7100);
  // A null entry still counts towards the two nodes. Index 2, past the end, reads null as well, so
  // only getNodeCount tells an empty entry from the end of the list.
  sim.settings.setNodes("lights", {&other, nullptr});
  EXPECT_EQ(p->getNodeCount("lights"), 2);
  EXPECT_EQ(p->getNode("lights", 0, 0), &other);
  EXPECT_EQ(p->getNode("lights", 0, 1), nullptr);
  EXPECT_EQ(p->getNode("lights", 0, 2), nullptr);
  EXPECT_EQ(p->getNodeCount("missing"), 0);
  // The pointer starts as a non-null dummy, never used as a block here, so that the null
  // afterwards proves findParam clears it when it answers -1.
  IParamBlock2* block = reinterpret_cast<IParamBlock2*>(&other);
  EXPECT_EQ(p->findParam("dontshow", &block), -1);
  EXPECT_EQ(block, nullptr);
}

// Only the address of this object matters to the test; newInstance is there because the interface
// demands it.
struct FakeRenderObject : LumoUtils::LumoRenderObject {
  LumoUtils::LumoRenderInstance* newInstance(INode*, LumoUtils::LumoCore*, int) override { return nullptr; }
};
FakeRenderObject g_renderObject;
// The table's entries are free functions without an object of their own, so they record the
// simulator they were called with in these globals.
ISimulatorParams* g_createdFor = nullptr;
ISimulatorParams* g_destroyedFor = nullptr;
LumoUtils::LumoRenderObject* fakeCreate(ISimulatorParams* s) {
  g_createdFor = s;
  return &g_renderObject;
}
void fakeDestroy(ISimulatorParams* s) { g_destroyedFor = s; }

TEST(SimulatorSceneNode, RenderObjectComesFromTheLibrarysTable) {
  // Declared before the node and outside its block, because the node's destructor still calls
  // through the table.
  host::LumoExports table;
  // Kept past the node's life for the last check, which compares the address and never follows it.
  ISimulatorParams* params = nullptr;
  {
    host::SimulatorNode sim;
    params = sim.params();
    EXPECT_EQ(sim.baseObject().GetInterface(LumoUtils::kLumoRenderObjectInterfaceId), nullptr) << "no library";
    sim.setRenderLibrary(&table);
    EXPECT_EQ(sim.baseObject().GetInterface(LumoUtils::kLumoRenderObjectInterfaceId), nullptr) << "no export";
    table.createRenderSpecificData = fakeCreate;
    table.destroyRenderSpecificData = fakeDestroy;
    // The same query failed twice above and succeeds once the entries are filled in, so a null
    // answer must not be remembered. The expected pointer goes through LumoRenderObject first, as
    // the caller will cast the untyped result back to that type.
    EXPECT_EQ(sim.baseObject().GetInterface(LumoUtils::kLumoRenderObjectInterfaceId),
              static_cast<void*>(static_cast<LumoUtils::LumoRenderObject*>(&g_renderObject)));
    EXPECT_EQ(g_createdFor, params);
    EXPECT_EQ(g_destroyedFor, nullptr);
  }
  // Checked after the closing brace, since the destroy call comes from the node's destructor;
  // inside the block the record was still null.
  EXPECT_EQ(g_destroyedFor, params) << "the node destroys the render object it asked for";
}

}  // namespace
