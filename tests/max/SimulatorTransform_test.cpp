// The simulator's transform for rendering: identity without a node, the renderer's instancing
// transform at time 0, else the node's transform less the scene offset (in double precision)
// with its XForm modifiers, and the flags word of the result.
#include <gtest/gtest.h>
#include <max/control.h>
#include <max/inode.h>
#include "InstancingAnswer.h"
#include "LumoRendererScope.h"
#include "max/SolLumoExports.h"

namespace {

void expectRows(const Matrix3& m, const Point3 (&rows)[4]) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m[i].x, rows[i].x) << "row " << i;
    EXPECT_EQ(m[i].y, rows[i].y) << "row " << i;
    EXPECT_EQ(m[i].z, rows[i].z) << "row " << i;
  }
}

TEST(SimulatorTransform, NullNodeGivesTheIdentityAndNoFlags) {
  Matrix3 out(Point3(9, 9, 9), Point3(9, 9, 9), Point3(9, 9, 9), Point3(9, 9, 9));
  EXPECT_EQ(getSimulatorTFormIncludingXFormLumo(nullptr, 160, &out), 0u);
  expectRows(out, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}});
  EXPECT_EQ(out.GetIdentFlags(), 0u);
}

TEST(SimulatorTransform, TheInstancingTransformAtTimeZero) {
  soltest::LumoRendererScope scope;
  soltest::InstancingAnswer only2016(0x2016020123ull, 4);
  scope.core.setInterface(only2016.id, &only2016);
  maxstub::Node node(u"sim", 0x5001);
  Matrix3 out;
  EXPECT_EQ(getSimulatorTFormIncludingXFormLumo(&node, 800, &out), 0u);
  EXPECT_EQ(only2016.askedAt, 0.0);
  expectRows(out, {{0, 1, 0}, {-2, 0, 0}, {0, 0, 3}, {4, 5, 6}});
  EXPECT_EQ(out.GetIdentFlags(), 0u);
  scope.core.setInterface(only2016.id, nullptr);
}

TEST(SimulatorTransform, TheNodeLessTheSceneOffsetThenTheXForms) {
  soltest::LumoRendererScope scope;
  maxstub::Node node(u"sim", 0x5002);
  Matrix3 placed;
  placed.SetTrans(Point3(10000002.0f, 0, 0));
  node.setObjTM(placed);
  scope.core.settings.hasSceneOffset = true;
  scope.core.settings.sceneOffset[0] = 10000000.375;
  Matrix3 out;
  // Rounding the offset to float first would give 2.
  EXPECT_EQ(getSimulatorTFormIncludingXFormLumo(&node, 0, &out), uint32_t(ROT_IDENT | SCL_IDENT));
  expectRows(out, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1.625f, 0, 0}});

  // An XForm whose gizmo moves by (0, 1, 0) at t and turns a quarter about z.
  Matrix3 gizmo(Point3(0, 1, 0), Point3(-1, 0, 0), Point3(0, 0, 1), Point3(0, 1, 0));
  maxstub::MatrixControl g(gizmo), c{Matrix3()};
  maxstub::Modifier xform(XFORM_MODIFIER_CLASS_ID, {&g, &c});
  maxstub::Object base(GEOMOBJECT_CLASS_ID);
  maxstub::DerivedObject stack(&base);
  stack.modifiers = {&xform};
  node.setObjectRef(&stack);
  const uint32_t flags = getSimulatorTFormIncludingXFormLumo(&node, 320, &out);
  EXPECT_EQ(g.lastTime, 320);
  EXPECT_EQ(flags, out.GetIdentFlags());
  expectRows(out, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1.625f, 1, 0}});

  // Without a scene offset the node's identity stays known as such.
  node.setObjectRef(nullptr);
  node.setObjTM(Matrix3());
  scope.core.settings.hasSceneOffset = false;
  EXPECT_EQ(getSimulatorTFormIncludingXFormLumo(&node, 0, &out), uint32_t(MAT_IDENT));
}

}  // namespace
