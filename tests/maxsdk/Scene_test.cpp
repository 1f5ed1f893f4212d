// The stand-in's scene: nodes under the root in the order made, render switches and user
// properties, the current time, the current renderers with their class ids, cameras, boxes.
#include <gtest/gtest.h>
#include <max/box3.h>
#include <max/imtl.h>
#include <max/maxapi.h>
#include <max/object.h>

namespace {

TEST(Scene, RootListsRegisteredNodesInOrder) {
  INode* root = GetCOREInterface()->GetRootNode();
  ASSERT_NE(root, nullptr);
  // The root may already have children, so positions are counted from here and not from 0.
  const int before = root->NumberOfChildren();
  {
    // Constructing a node puts it under the root and destroying it takes it out, which is why the
    // scope closes before the last count.
    maxstub::Node a(u"a", 501), b(u"b", 502);
    ASSERT_EQ(root->NumberOfChildren(), before + 2);
    EXPECT_EQ(root->GetChildNode(before), &a);
    EXPECT_EQ(root->GetChildNode(before + 1), &b);
    EXPECT_EQ(root->GetChildNode(before + 2), nullptr);
    EXPECT_EQ(root->GetChildNode(-1), nullptr);
    EXPECT_EQ(a.NumberOfChildren(), 0);
  }
  EXPECT_EQ(root->NumberOfChildren(), before);
}

TEST(Scene, NodeSwitchesTransformsAndMaterial) {
  maxstub::Node n(u"n", 510);
  EXPECT_TRUE(n.Renderable());
  EXPECT_FALSE(n.IsNodeHidden());
  // The argument TRUE asks about hiding for the render. The flag set below counts only for that
  // question, and the plain call keeps saying visible.
  EXPECT_FALSE(n.IsNodeHidden(TRUE));
  EXPECT_TRUE(n.GetPrimaryVisibility());
  EXPECT_TRUE(n.CastShadows());
  EXPECT_EQ(n.GetMtl(), nullptr);
  n.hiddenForRender = TRUE;
  EXPECT_FALSE(n.IsNodeHidden());
  EXPECT_TRUE(n.IsNodeHidden(TRUE));
  maxstub::Material m;
  n.material = &m;
  EXPECT_EQ(n.GetMtl(), &m);
  EXPECT_EQ(m.SuperClassID(), MATERIAL_CLASS_ID);
  int iface = 0;
  m.addInterface(0x13072005, &iface);
  EXPECT_EQ(m.GetInterface(0x13072005), &iface);

  Matrix3 tm(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(4, 5, 6));
  // With this single key, the transform is the same at every time; that is why the validity asked
  // for at 200 comes back as FOREVER.
  n.SetNodeTM(100, tm);
  EXPECT_EQ(n.GetNodeTM(99).GetTrans(), Point3(4, 5, 6)) << "the first key holds before it too";
  EXPECT_EQ(n.GetObjectTM(100).GetTrans(), Point3(4, 5, 6));
  Interval valid = FOREVER;
  n.GetObjectTM(200, &valid);
  EXPECT_EQ(valid, FOREVER);
}

TEST(Scene, UserPropertyBools) {
  maxstub::Node n(u"n", 520);
  // The lines cover a carriage return before the newline, a leading blank, upper case keys, a
  // value that is no boolean and a line without an equals sign.
  n.SetUserPropBuffer(u"solvane_skip = true\r\n Other=0\nword = maybe\nYES_KEY=yes\nbare\n");
  MSTR buf;
  n.GetUserPropBuffer(buf);
  EXPECT_EQ(buf.substr(0, 12), u"solvane_skip");
  struct Case {
    const char16_t* key;
    BOOL found;
    BOOL value;
  };
  const Case cases[] = {
      {u"solvane_skip", TRUE, TRUE}, {u"other", TRUE, FALSE}, {u"word", FALSE, 7},
      {u"yes_key", TRUE, TRUE},      {u"bare", FALSE, 7},     {u"missing", FALSE, 7},
  };
  for (const Case& c : cases) {
    // 7 is neither TRUE nor FALSE, so the value check shows that a failed read leaves the variable
    // alone.
    BOOL b = 7;
    // The failure message shows the first four characters, so a key added to the table must have
    // at least four.
    EXPECT_EQ(n.GetUserPropBool(c.key, b), c.found) << std::string(c.key, c.key + 4);
    EXPECT_EQ(b, c.value);
  }
}

TEST(Scene, CurrentRenderersAndTime) {
  Interface* ip = GetCOREInterface();
  maxstub::setTime(480);
  EXPECT_EQ(ip->GetTime(), 480);
  maxstub::setTime(0);

  // The argument says whether a missing renderer may be made: false gives null, true creates the
  // default one.
  EXPECT_EQ(ip->GetCurrentRenderer(false), nullptr);
  Renderer* made = ip->GetCurrentRenderer(true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ClassID(), DEFAULT_RENDERER_CLASS_ID);
  EXPECT_EQ(made->SuperClassID(), RENDERER_CLASS_ID);

  maxstub::Renderer lumo(Class_ID(0x73bab286, 0x77f8fd0c));
  maxstub::Renderer medit(Class_ID(0x698a4b98, 0x4edd05f5));
  maxstub::setRenderer(RS_Production, &lumo);
  maxstub::setRenderer(RS_MEdit, &medit);
  // The current renderer is the one in the production slot; the material editor's slot is
  // separate.
  EXPECT_EQ(ip->GetCurrentRenderer(false), &lumo);
  EXPECT_EQ(ip->GetRenderer(RS_Production, false)->ClassID(), Class_ID(0x73bab286, 0x77f8fd0c));
  EXPECT_EQ(ip->GetRenderer(RS_MEdit, false), &medit);
  // Index 2 names neither of the two slots set here, and even permission to create does not
  // produce a renderer for it.
  EXPECT_EQ(ip->GetRenderer(2, true), nullptr);
  // Both renderers are locals, so their slots are emptied before they go out of scope.
  maxstub::setRenderer(RS_Production, nullptr);
  maxstub::setRenderer(RS_MEdit, nullptr);
  EXPECT_EQ(ip->GetRenderer(RS_MEdit, false), nullptr);
}

TEST(Scene, CameraObjectsAndBoxes) {
  maxstub::CameraObject cam(0.9f);
  EXPECT_EQ(cam.SuperClassID(), CAMERA_CLASS_ID);
  EXPECT_EQ(cam.ClassID(), SIMPLE_CAM_CLASS_ID);
  EXPECT_FLOAT_EQ(cam.GetFOV(0), 0.9f);
  EXPECT_EQ(cam.IsOrtho(), 0);
  ObjectState os(&cam);
  EXPECT_EQ(os.obj, &cam);

  Box3 b;
  // A new box is empty and contains no point, not even the origin.
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_FALSE(b.Contains(Point3()));
  // The first point becomes both corners and the second widens each axis separately: x runs from
  // -1 to 1, y from 2 to 5 and z from 0 to 3.
  b += Point3(1, 2, 3);
  b += Point3(-1, 5, 0);
  EXPECT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.Min(), Point3(-1, 2, 0));
  EXPECT_EQ(b.Max(), Point3(1, 5, 3));
  EXPECT_TRUE(b.Contains(Point3(0, 3, 1)));
  b.Init();
  EXPECT_TRUE(b.IsEmpty());

  EXPECT_EQ(Interface_ID(1, 2), Interface_ID(1, 2));
  // The two halves of the id are compared in order, so swapping them gives a different interface.
  EXPECT_NE(Interface_ID(1, 2), Interface_ID(2, 1));
}

}  // namespace
