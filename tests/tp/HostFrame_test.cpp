// The plug-in's in-place reads of a frame that the host loaded: resolution, grid transform and
// velocity scale, and the world-to-grid pair built from a node and that frame.
#include <gtest/gtest.h>

#include "FrameFields.h"
#include "HostFrames.h"
#include "TPFrameLoader.h"
#include "TempDir.h"
#include "WorldToGrid.h"
#include "cache/FrameDataArray.h"

namespace {

TEST(HostFrame, FieldsAndWorldToGridFromTheLoadedFrame) {
  const std::string pattern = hosttest::writeSmokeFrame(soltest::makeTempDir("tphost"), 3);
  host::TPFrameLoader loader;
  SolvaneFrameData* frame = nullptr;
  ASSERT_EQ(loader.loadFrame(&frame, 3, pattern.c_str(), nullptr, true, true, false, false, false), 0);

  const int32_t* res = frameResolution(frame);
  EXPECT_EQ(res[0], hosttest::kResX);
  EXPECT_EQ(res[1], hosttest::kResY);
  EXPECT_EQ(res[2], hosttest::kResZ);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(frameGridTransform(frame)[i], hosttest::kGridTransform[i]) << i;
  EXPECT_EQ(frameVelocityScale(frame), hosttest::kVelocityScale);

  // The node doubles the simulator's object space and moves it by (10, 0, 0) from frame 1 on.
  maxstub::Node node(u"sim", 1);
  Matrix3 n;
  for (int i = 0; i < 3; ++i) n.SetRow(i, Matrix3()[i] * 2.0f);
  n.SetTrans(Point3(10, 0, 0));
  node.setObjTM(Matrix3(), TIME_NegInfinity);
  node.setObjTM(n, 160);

  Matrix3 Q, G;
  ASSERT_TRUE(worldToGrid(&node, 160, frame, &Q, &G));
  // World (12, 2, 4) is object (1, 1, 2), which is grid 4 x (1, 1, 2) + (1.5, 1, 0.5).
  const Point3 g = Point3(12, 2, 4) * Q;
  EXPECT_FLOAT_EQ(g.x, 5.5f);
  EXPECT_FLOAT_EQ(g.y, 5.0f);
  EXPECT_FLOAT_EQ(g.z, 8.5f);
  const Point3 w = Point3(5.5f, 5, 8.5f) * G;
  EXPECT_FLOAT_EQ(w.x, 12.0f);
  EXPECT_FLOAT_EQ(w.y, 2.0f);
  EXPECT_FLOAT_EQ(w.z, 4.0f);
  const Point3 dir = G.VectorTransform(Point3(1, 0, 0));
  EXPECT_FLOAT_EQ(dir.x, 0.5f) << "one cell is a quarter of an object unit, twice that in the world";

  ASSERT_TRUE(worldToGrid(&node, 0, frame, &Q, &G));
  EXPECT_FLOAT_EQ((Point3(1, 1, 2) * Q).x, 5.5f) << "the transform at frame 0 is the identity";

  loader.releaseFrame(frame);
  EXPECT_EQ(getFrameRegistry()->count, 0);
}

}  // namespace
