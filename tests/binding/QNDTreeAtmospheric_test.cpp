// Atmospheric shading over many volume instances through the instance tree's context gives
// what it gives through the stand-in context that clips every instance directly.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include <VolumeInstanceTree.h>
#include <lumo/QNDTreeAtmosphericContext.h>

#include "../volume/AtmosphereScene.h"
#include "QNDTreeHelpers.h"
#include "volume/AtmosphericShading.h"
#include "volume/VolumeFlags.h"

namespace {

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;

struct Shaded {
  int result;
  Color colour, alpha;
};

// Both contexts get the same ray, from (2, 2, -1) to (2, 2, 40), through the middle of every 4 x 4
// face placed at x = 0. Alpha starts at -1, so a result that was never written shows. With colour
// false a null pointer is passed and r.colour keeps its 0.25.
Shaded shade(IAtmosphericContext* context, std::vector<VolumeShader*>& list, bool colour) {
  vstest::TestIlluminator illum;
  illum.threadIndex = 1;
  Shaded r;
  r.colour = Color(0.25f);
  r.alpha = Color(-1.0f);
  r.result = shadeAtmosphericSegments(context, Vector(2, 2, -1), Vector(2, 2, 40),
                                      colour ? &r.colour : nullptr, r.alpha, illum, 0.0f,
                                      list.data(), int(list.size()), false, 1.0f, 0);
  return r;
}

}  // namespace

TEST(QNDTreeAtmospheric, TreeContextShadesAsTheDirectClip) {
  // The counts lie on either side of 1024, where the direct context changes from its small to its
  // large query.
  for (int count : {40, 1100}) {
    // Sized once and never grown, since the list and the tree keep pointers to the elements.
    std::vector<vstest::AtmosShader> shaders(static_cast<size_t>(count));
    std::vector<VolumeShader*> list;
    host::VolumeInstanceTree tree(qndtest::settings(0, 64, 2));
    tree.maxTranspLevels = INT_MAX;
    for (int i = 0; i < count; ++i) {
      vstest::AtmosShader& s = shaders[size_t(i)];
      const float at = 0.013f * i;
      // Every seventh instance off the ray.
      const float x = i % 7 == 3 ? 30.0f : 0.0f;
      vstest::placeShader(s, 4, 4, 1 + i % 3, Vector(x, 0, at));
      s.flags = VolumeFlag::kGridBound;
      s.scripted = true;
      // The ray enters this box at distance 1 + at, so 1.2 + at is inside even the shallowest box,
      // one cell deep. The red value changes with i % 5, which makes mixed-up instances visible.
      s.script = {{1.2f + at, AColor(0.002f, 0.002f, 0.002f, 1.0f), AColor(0.001f * (i % 5), 0, 0.001f, 1.0f),
                   Color(0.0f)}};
      s.renderParams.stoptransp = 0.0f;
      const LumoUtils::Box world(Vector(x, 0, at), Vector(x + 4, 4, at + 1 + i % 3));
      QNDTree::addVolumeInstance(&tree, &s, world);
      list.push_back(&s);
    }
    vstest::FakeAtmosphericContext direct;
    direct.shaders = list;
    QNDTreeAtmosphericContext context(&tree);
    for (bool colour : {true, false}) {
      const Shaded want = shade(&direct, list, colour);
      const Shaded got = shade(&context, list, colour);
      // Without this, two contexts that both shade nothing would agree.
      ASSERT_GT(want.result, 0) << count;
      EXPECT_EQ(got.result, want.result) << count;
      EXPECT_FLOAT_EQ(got.colour.r, want.colour.r) << count;
      EXPECT_FLOAT_EQ(got.colour.b, want.colour.b) << count;
      EXPECT_FLOAT_EQ(got.alpha.g, want.alpha.g) << count;
    }
    // One query for each of the two colour passes.
    EXPECT_EQ(count > 1024 ? direct.largeQueries : direct.smallQueries, 2);
  }
}
