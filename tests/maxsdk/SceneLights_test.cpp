// The stand-in's scene lights: objects made from the class directory, nodes made for them and
// registered as scene lights, int user properties, and a light description's transforms.
#include <gtest/gtest.h>
#include <max/maxapi.h>
#include <max/maxheap.h>
#include <max/objlight.h>
#include <max/plugapi.h>

namespace {

class TestLight final : public LightObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x51, 0x52); }
  // Each call makes a new description, which the caller then owns.
  ObjLightDesc* CreateLightDesc(INode* n, BOOL) override { return new ObjLightDesc(n); }
};

class TestLightClass final : public ClassDesc {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override {
    ++made;
    // The pointer becomes Object* before it turns into void*. The reader casts the void* back to
    // Object*, and that is valid only if both sides name the same type.
    return static_cast<Object*>(new TestLight);
  }
  const MCHAR* ClassName() override { return u"test light"; }
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x51, 0x52); }
  const MCHAR* Category() override { return u""; }
  int made = 0;
};

TEST(SceneLights, InstancesFromTheClassDirectoryInNodesThatAreSceneLights) {
  TestLightClass desc;
  maxstub::addClass(&desc);
  Interface* core = GetCOREInterface();
  // The directory matches on super class and class id together: this call has the wrong class id,
  // the next one the wrong super class.
  EXPECT_EQ(core->CreateInstance(LIGHT_CLASS_ID, Class_ID(0x51, 0x53)), nullptr);
  EXPECT_EQ(core->CreateInstance(GEOMOBJECT_CLASS_ID, Class_ID(0x51, 0x52)), nullptr);
  void* made = core->CreateInstance(LIGHT_CLASS_ID, Class_ID(0x51, 0x52));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(desc.made, 1);
  // Counted while the light already exists. Ending below this number therefore shows that deleting
  // the node freed the light as well, and not just what was allocated for the node.
  const int64_t blocks = maxstub::maxHeapLiveBlocks();
  INode* root = core->GetRootNode();
  const int children = root->NumberOfChildren();
  INode* node = core->CreateObjectNode(static_cast<Object*>(made));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(root->NumberOfChildren(), children + 1);
  EXPECT_EQ(node->GetObjectRef(), static_cast<Object*>(made));
  EXPECT_EQ(core->GetINodeByHandle(node->GetHandle()), node);
  // Creating a node does not make it a scene light; that takes AddLightToScene.
  EXPECT_FALSE(maxstub::isSceneLight(node));
  core->AddLightToScene(node);
  core->AddLightToScene(node);
  EXPECT_TRUE(maxstub::isSceneLight(node));
  ASSERT_EQ(maxstub::createdNodes().size(), 1u);

  maxstub::Node other(u"other", 7801);
  // This node stands under the root too, but it did not come from CreateObjectNode, so the call
  // refuses it and leaves it alone.
  EXPECT_FALSE(maxstub::deleteCreatedNode(&other));
  EXPECT_TRUE(maxstub::deleteCreatedNode(node));  // with its object
  EXPECT_TRUE(maxstub::createdNodes().empty());
  EXPECT_EQ(root->NumberOfChildren(), children + 1);  // the other node only
  EXPECT_LT(maxstub::maxHeapLiveBlocks(), blocks);
  // desc is a local whose address the directory holds, so it has to be taken out before the test
  // returns.
  maxstub::removeClass(&desc);
  EXPECT_EQ(core->CreateInstance(LIGHT_CLASS_ID, Class_ID(0x51, 0x52)), nullptr);
}

TEST(SceneLights, IntUserPropertiesReplaceTheirLine) {
  maxstub::Node n(u"n", 7802);
  n.SetUserPropBuffer(u"a = 1\nName = text\n");
  n.SetUserPropInt(u"Count", 12);
  n.SetUserPropInt(u"a", -4);
  MSTR buf;
  n.GetUserPropBuffer(buf);
  // The existing key keeps its place in the buffer and only its value changes; a new key is added
  // at the end, and unrelated lines stay as they were.
  EXPECT_EQ(buf, MSTR(u"a = -4\nName = text\nCount = 12\n"));
  int v = 0;
  // Keys are matched without regard to case or to blanks around them.
  EXPECT_TRUE(n.GetUserPropInt(u" count ", v));
  EXPECT_EQ(v, 12);
  EXPECT_TRUE(n.GetUserPropInt(u"A", v));
  EXPECT_EQ(v, -4);
  // A marker value: text, a missing key and a number too large for an int must each return FALSE
  // and leave v untouched. 99999999999 is far above 2147483647.
  v = 99;
  EXPECT_FALSE(n.GetUserPropInt(u"Name", v));
  EXPECT_FALSE(n.GetUserPropInt(u"missing", v));
  n.SetUserPropBuffer(u"big = 99999999999\n");
  EXPECT_FALSE(n.GetUserPropInt(u"big", v));
  EXPECT_EQ(v, 99);
}

TEST(SceneLights, LightDescriptionFollowsItsNode) {
  maxstub::Node n(u"lamp", 7803);
  Matrix3 tm;
  // Row 3 of the matrix is the translation.
  tm.SetRow(3, Point3(1, 2, 3));
  n.setObjTM(tm, 0);
  ObjLightDesc d(&n);
  EXPECT_EQ(d.state, 0);
  EXPECT_EQ(d.Update(0, nullptr, TRUE, TRUE), 1);
  EXPECT_EQ(d.LightPosition(), Point3(1, 2, 3));
  Matrix3 view;
  view.SetRow(3, Point3(0, 0, -10));
  // The view matrix is applied on top of the node's transform, so z becomes 3 - 10 = -7. After
  // this call the position is in view space and no longer in world space.
  EXPECT_EQ(d.UpdateViewDepParams(view), 1);
  EXPECT_EQ(d.LightPosition(), Point3(1, 2, -7));
  EXPECT_EQ(d.GetInterface(Interface_ID(1, 2)), nullptr);
}

}  // namespace
