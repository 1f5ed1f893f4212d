// ObjMesh: the OBJ text of boxes (expected text written out by hand) and face orientation.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "ObjMesh.h"
#include "TempDir.h"
#include "lumo/lumalloc.h"

using LumoUtils::Box;
using LumoUtils::Vector;

namespace {
// Passes the mesh through a real file, since write takes a FILE*. The file is closed before it is
// read back, because text still in the stdio buffer would otherwise be absent from the result.
std::string written(const ObjMesh& m) {
  std::string path = soltest::makeTempDir("obj") + "/m.obj";
  FILE* f = std::fopen(path.c_str(), "w");
  EXPECT_NE(f, nullptr);
  m.write(f);
  std::fclose(f);
  return soltest::readFile(path);
}

// The box from (0,0,0) to (1,2,3). Sides do not share vertices: each of the 8 corners appears
// three times, once per side that meets there, which gives 6 x 4 = 24 lines. The order of sides
// and of corners within a side matters, because the quads refer to vertices by position.
const char* const kBox123Vertices =
    "v 0.000000 0.000000 0.000000\n"  // y0 side
    "v 1.000000 0.000000 0.000000\n"
    "v 1.000000 0.000000 3.000000\n"
    "v 0.000000 0.000000 3.000000\n"
    "v 1.000000 0.000000 0.000000\n"  // x1 side
    "v 1.000000 2.000000 0.000000\n"
    "v 1.000000 2.000000 3.000000\n"
    "v 1.000000 0.000000 3.000000\n"
    "v 1.000000 2.000000 0.000000\n"  // y1 side
    "v 0.000000 2.000000 0.000000\n"
    "v 0.000000 2.000000 3.000000\n"
    "v 1.000000 2.000000 3.000000\n"
    "v 0.000000 2.000000 0.000000\n"  // x0 side
    "v 0.000000 0.000000 0.000000\n"
    "v 0.000000 0.000000 3.000000\n"
    "v 0.000000 2.000000 3.000000\n"
    "v 0.000000 0.000000 3.000000\n"  // z1 side
    "v 1.000000 0.000000 3.000000\n"
    "v 1.000000 2.000000 3.000000\n"
    "v 0.000000 2.000000 3.000000\n"
    "v 0.000000 0.000000 0.000000\n"  // z0 side
    "v 0.000000 2.000000 0.000000\n"
    "v 1.000000 2.000000 0.000000\n"
    "v 1.000000 0.000000 0.000000\n";

// OBJ numbers vertices from 1, so side s, counted from 0, uses 4s+1 to 4s+4; the last side, s = 5,
// gets 21 to 24.
const char* const kBox123Quads =
    "f 1 2 3 4\n"
    "f 5 6 7 8\n"
    "f 9 10 11 12\n"
    "f 13 14 15 16\n"
    "f 17 18 19 20\n"
    "f 21 22 23 24\n";
}  // namespace

// The headers are written even when their lists are empty. Boxes add to the quad list alone, so "#
// Faces" has no entries in the box tests either.
TEST(ObjMesh, EmptyMeshWritesTheThreeHeaders) {
  ObjMesh m;
  EXPECT_EQ(written(m), "# Vertices\n# Faces\n# Quad Faces\n");
}

TEST(ObjMesh, OneBox) {
  ObjMesh m;
  ASSERT_TRUE(m.addBox(Box(Vector(0, 0, 0), Vector(1, 2, 3))));
  EXPECT_EQ(written(m), std::string("# Vertices\n") + kBox123Vertices + "# Faces\n# Quad Faces\n" + kBox123Quads);
}

TEST(ObjMesh, TwoBoxesNumberTheSecondFromTwentyFive) {
  ObjMesh m;
  ASSERT_TRUE(m.addBox(Box(Vector(0, 0, 0), Vector(1, 2, 3))));
  // Negative and fractional bounds; 0.5 is exact in a float, so its six decimals can be compared
  // as text.
  ASSERT_TRUE(m.addBox(Box(Vector(-1, -1, -1), Vector(0.5f, 0, 0))));
  const std::string second =
      "v -1.000000 -1.000000 -1.000000\n"
      "v 0.500000 -1.000000 -1.000000\n"
      "v 0.500000 -1.000000 0.000000\n"
      "v -1.000000 -1.000000 0.000000\n"
      "v 0.500000 -1.000000 -1.000000\n"
      "v 0.500000 0.000000 -1.000000\n"
      "v 0.500000 0.000000 0.000000\n"
      "v 0.500000 -1.000000 0.000000\n"
      "v 0.500000 0.000000 -1.000000\n"
      "v -1.000000 0.000000 -1.000000\n"
      "v -1.000000 0.000000 0.000000\n"
      "v 0.500000 0.000000 0.000000\n"
      "v -1.000000 0.000000 -1.000000\n"
      "v -1.000000 -1.000000 -1.000000\n"
      "v -1.000000 -1.000000 0.000000\n"
      "v -1.000000 0.000000 0.000000\n"
      "v -1.000000 -1.000000 0.000000\n"
      "v 0.500000 -1.000000 0.000000\n"
      "v 0.500000 0.000000 0.000000\n"
      "v -1.000000 0.000000 0.000000\n"
      "v -1.000000 -1.000000 -1.000000\n"
      "v -1.000000 0.000000 -1.000000\n"
      "v 0.500000 0.000000 -1.000000\n"
      "v 0.500000 -1.000000 -1.000000\n";
  // Indices run on through the whole file: the second box adds 24 to each index of the first, so
  // its first quad is 1+24 to 4+24.
  const std::string secondQuads =
      "f 25 26 27 28\n"
      "f 29 30 31 32\n"
      "f 33 34 35 36\n"
      "f 37 38 39 40\n"
      "f 41 42 43 44\n"
      "f 45 46 47 48\n";
  EXPECT_EQ(written(m), std::string("# Vertices\n") + kBox123Vertices + second + "# Faces\n# Quad Faces\n" +
                            kBox123Quads + secondQuads);
}

TEST(ObjMesh, EveryFaceNormalPointsOutward) {
  ObjMesh m;
  // Unequal sides away from the origin, so a swapped axis or a normal taken relative to the origin
  // would show. The centre is (1, 2.25, 2.25).
  const Vector lo(-1, 2, 0.5f), hi(3, 2.5f, 4);
  ASSERT_TRUE(m.addBox(Box(lo, hi)));
  ASSERT_EQ(m.quads.count, 6);
  const Vector centre((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2);
  auto sub = [](Vector a, Vector b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); };
  auto cross = [](Vector a, Vector b) {
    return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
  };
  auto dot = [](Vector a, Vector b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  for (int q = 0; q < 6; ++q) {
    const Vector* p[4];
    // In memory the indices start at 0 and address vertices.items directly; the numbering from 1
    // exists just in the written text.
    for (int k = 0; k < 4; ++k) p[k] = &m.vertices.items[m.quads.items[q].v[k]];
    Vector mid(0, 0, 0);
    for (auto* v : p) mid = Vector(mid.x + v->x / 4, mid.y + v->y / 4, mid.z + v->z / 4);
    // From the box centre to the middle of the side, which is outward for a convex box. For the y0
    // side this is (1,2,2.25) - (1,2.25,2.25) = (0,-0.25,0).
    const Vector out = sub(mid, centre);
    // Each corner turns the same way (counter-clockwise seen from outside).
    for (int k = 0; k < 4; ++k) {
      // Cross product of the two edges that meet at the next corner, with % 4 wrapping round the
      // quad. On the y0 side the first pair is (4,0,0) and (0,0,3.5), giving (0,-14,0); its dot
      // product with (0,-0.25,0) is 3.5, so it points outward. Reversed winding would make it
      // negative.
      Vector n = cross(sub(*p[(k + 1) % 4], *p[k]), sub(*p[(k + 2) % 4], *p[(k + 1) % 4]));
      EXPECT_GT(dot(n, out), 0.0f) << "quad " << q << " corner " << k;
    }
  }
}

TEST(ObjMesh, FailedGrowthLeavesTheMeshAsItWas) {
  ObjMesh m;
  ASSERT_TRUE(m.addBox(Box(Vector(0, 0, 0), Vector(1, 1, 1))));
  lumostub::failNthAllocation(1);
  bool added = true;
  // Spare capacity may take some boxes before an allocation is needed, so boxes are added until
  // one is refused.
  for (int i = 0; i < 8 && added; ++i) added = m.addBox(Box(Vector(0, 0, 0), Vector(2, 2, 2)));
  // Reset before the assertion, since a failing ASSERT leaves the test at once and would keep the
  // hook active for later tests.
  lumostub::resetAllocationHooks();
  ASSERT_FALSE(added);
  // Whole boxes only.
  EXPECT_EQ(m.vertices.count % 24, 0);
  // The two lists must agree: four vertices per quad. One box gives 6 quads and 24 vertices.
  EXPECT_EQ(m.quads.count * 4, m.vertices.count);
  // The last quad must end on the last vertex, index 23 for one box, so a refused box leaves no
  // vertices behind that no quad uses.
  EXPECT_EQ(m.quads.items[m.quads.count - 1].v[3], m.vertices.count - 1);
}
