// XForm modifiers on a chain of modifier stacks turn the transform into A x B x tm, stack by
// stack from the top, with disabled and other modifiers left out; and the map tree validity.
#include <gtest/gtest.h>
#include <cmath>
#include <max/control.h>
#include <max/imtl.h>
#include <max/inode.h>
#include <max/iparamb2.h>
#include "max/TexmapValidity.h"
#include "max/XFormTransform.h"

namespace {

// Row-vector affine product a then b, written out here.
Matrix3 product(const Matrix3& a, const Matrix3& b) {
  // Points are rows here, so product(a, b) applies a first and b second.
  Point3 r[4];
  for (int i = 0; i < 4; ++i) {
    const Point3 x = a[i];
    Point3 v(x.x * b[0].x + x.y * b[1].x + x.z * b[2].x, x.x * b[0].y + x.y * b[1].y + x.z * b[2].y,
             x.x * b[0].z + x.y * b[1].z + x.z * b[2].z);
    // Rows 0 to 2 are directions and take just b's linear part. Row 3 is the position, so b's
    // translation is added to it alone.
    if (i == 3) v = Point3(v.x + b[3].x, v.y + b[3].y, v.z + b[3].z);
    r[i] = v;
  }
  return Matrix3(r[0], r[1], r[2], r[3]);
}

// The axis must have unit length. The scale multiplies the three rotated rows but not move, so the
// translation arrives exactly as given.
Matrix3 affine(float angle, const Point3& axis, const Point3& move, float scale) {
  const float c = std::cos(angle), s = std::sin(angle);
  Point3 rows[3];
  // Rotation about a unit axis (Rodrigues), rows as images of the unit vectors, then scaled.
  for (int i = 0; i < 3; ++i) {
    const Point3 e(i == 0, i == 1, i == 2);
    const float d = e.x * axis.x + e.y * axis.y + e.z * axis.z;
    // This is the cross product axis x e. For a quarter turn about z, e = (1, 0, 0) gives cr = (0,
    // 1, 0), so the x row turns into y.
    const Point3 cr(axis.y * e.z - axis.z * e.y, axis.z * e.x - axis.x * e.z, axis.x * e.y - axis.y * e.x);
    rows[i] = Point3((e.x * c + cr.x * s + axis.x * d * (1 - c)) * scale,
                     (e.y * c + cr.y * s + axis.y * d * (1 - c)) * scale,
                     (e.z * c + cr.z * s + axis.z * d * (1 - c)) * scale);
  }
  return Matrix3(rows[0], rows[1], rows[2], move);
}

void expectNear(const Matrix3& got, const Matrix3& want) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-5f) << "row " << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-5f) << "row " << i;
    EXPECT_NEAR(got[i].z, want[i].z, 1e-5f) << "row " << i;
  }
}

TEST(XFormTransform, TwoXFormsAndADisabledOneOnADerivedChain) {
  const Point3 z(0, 0, 1), x(1, 0, 0);
  // The rotations use different axes and the scales and offsets differ, so these matrices do not
  // commute and a wrong multiplication order shows in the result.
  const Matrix3 gizmo1 = affine(0.5f, z, Point3(1, 2, 3), 2.0f);
  const Matrix3 centre1 = affine(0.0f, z, Point3(-4, 0, 1), 1.0f);
  const Matrix3 gizmo2 = affine(1.1f, x, Point3(0, 5, 0), 0.5f);
  const Matrix3 centre2 = affine(-0.3f, z, Point3(2, -1, 0), 1.0f);
  // c1 is given the position controller's class id while the others keep the stub's default. The
  // expected product uses centre1 in full, so both kinds must contribute.
  maxstub::MatrixControl g1(gizmo1), c1(centre1, CTRL_POSITION_CLASS_ID), g2(gizmo2), c2(centre2);
  maxstub::MatrixControl ignored(affine(2.0f, z, Point3(9, 9, 9), 3.0f));
  // Reference 0 is the gizmo and reference 1 the centre, though the centre comes first in the
  // product.
  maxstub::Modifier xform1(XFORM_MODIFIER_CLASS_ID, {&g1, &c1});
  maxstub::Modifier off(XFORM_MODIFIER_CLASS_ID, {&ignored, &ignored});
  off.enabled = false;
  // This one stays enabled and has the same kind of references, so just its class id can keep it
  // out.
  maxstub::Modifier other(Class_ID(0x1234, 0), {&ignored, &ignored});
  maxstub::Modifier xform2(XFORM_MODIFIER_CLASS_ID, {&g2, &c2});

  maxstub::Object base(GEOMOBJECT_CLASS_ID);
  maxstub::DerivedObject lower(&base);
  lower.modifiers = {&other, &xform2};
  // The node refers to top, which wraps lower, which wraps base.
  maxstub::DerivedObject top(&lower);
  top.modifiers = {&xform1, &off};
  maxstub::Node node(u"sim", 0x4401);
  node.setObjectRef(&top);
  ASSERT_EQ(top.SuperClassID(), GEN_DERIVOB_CLASS_ID);

  Matrix3 tm = affine(0.2f, x, Point3(10, 0, -2), 1.5f);
  Matrix3 out;
  EXPECT_EQ(getTMIncludingXForms(&out, &node, 480, &tm), &out);
  // The top stack first: tm1 = centre1 x gizmo1 x tm; then the lower: centre2 x gizmo2 x tm1.
  const Matrix3 tm1 = product(product(centre1, gizmo1), tm);
  // Written out, this is centre2 x gizmo2 x centre1 x gizmo1 x tm: each XForm found later is
  // multiplied on the left.
  expectNear(out, product(product(centre2, gizmo2), tm1));
  EXPECT_EQ(g1.lastTime, 480);
  EXPECT_EQ(c2.lastTime, 480);
  EXPECT_EQ(ignored.calls, 0) << "disabled and other modifiers are not asked";
}

TEST(XFormTransform, MissingPartsLeaveTheTransform) {
  const Matrix3 tm = affine(0.7f, Point3(0, 1, 0), Point3(1, 1, 1), 1.0f);
  Matrix3 in = tm, out;
  getTMIncludingXForms(&out, nullptr, 0, &in);
  expectNear(out, tm);
  // out still holds tm from the call before, so an identity here proves that it was written.
  getTMIncludingXForms(&out, nullptr, 0, nullptr);
  EXPECT_TRUE(out.IsIdentity()) << "no transform given: the identity";

  // A reference that is present but is no controller has to be passed over just like a null one.
  maxstub::ParamBlock notAControl;
  maxstub::Modifier empty(XFORM_MODIFIER_CLASS_ID, {nullptr, &notAControl});
  // The chain ends in null instead of a base object, and the modifier list has a null entry too.
  maxstub::DerivedObject stack(nullptr);
  stack.modifiers = {&empty, nullptr};
  maxstub::Node node(u"sim", 0x4402);
  node.setObjectRef(&stack);
  getTMIncludingXForms(&out, &node, 0, &in);
  expectNear(out, tm);
  EXPECT_EQ(getTMIncludingXForms(nullptr, &node, 0, &in), nullptr);
}

TEST(TexmapValidity, SubMapsIntersectAndNullSlotsAreSkipped) {
  maxstub::Texmap root(Interval(0, 1000)), sub(Interval(200, 5000)), subsub(Interval(100, 800));
  root.subMaps = {nullptr, &sub};
  sub.subMaps = {&subsub, nullptr};
  // The start value lies outside the expected range, so a result left unwritten would fail.
  Interval out(-5, -5);
  EXPECT_EQ(getValidityInterval(&out, &root, 320), &out);
  // [0, 1000] and [200, 5000] share [200, 1000], and [100, 800] cuts that to [200, 800].
  EXPECT_EQ(out, Interval(200, 800));
  for (maxstub::Texmap* m : {&root, &sub, &subsub}) {
    // The counts are checked before the next call, which visits the maps again and would raise
    // them.
    EXPECT_EQ(m->loads, 1);
    EXPECT_EQ(m->updates, 1);
    EXPECT_EQ(m->loadTime, 320);
    EXPECT_EQ(m->updateTime, 320);
  }
  maxstub::Texmap apart(Interval(2000, 3000));
  root.subMaps.push_back(&apart);
  getValidityInterval(&out, &root, 0);
  EXPECT_TRUE(out.Empty()) << "no common time";
  getValidityInterval(&out, nullptr, 0);
  EXPECT_EQ(out, FOREVER);
  EXPECT_EQ(getValidityInterval(nullptr, &root, 0), nullptr);
}

}  // namespace
