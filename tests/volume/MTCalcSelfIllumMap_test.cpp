// The self-illumination sweep on small hand-built grids: shares on pyramid edges, boxes,
// attenuation, falloff, depth mode, empty runs and quadrant flags, reach limits, the reset of
// the working storage, and the recurrence against a plain slab-by-slab reference.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "SelfIllumSweepScene.h"

using LumoUtils::Color;
using vstest::SweepScene;

namespace {

void expectColour(const Color& got, const Color& want, float tol, const char* what) {
  EXPECT_NEAR(got.r, want.r, tol) << what;
  EXPECT_NEAR(got.g, want.g, tol) << what;
  EXPECT_NEAR(got.b, want.b, tol) << what;
}

void expectMaps(const std::vector<Color>& got, const std::vector<Color>& want, float rel) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const float tol = rel * (1 + std::fabs(want[i].r) + std::fabs(want[i].g) + std::fabs(want[i].b));
    EXPECT_NEAR(got[i].r, want[i].r, tol) << "cell " << i;
    EXPECT_NEAR(got[i].g, want[i].g, tol) << "cell " << i;
    EXPECT_NEAR(got[i].b, want[i].b, tol) << "cell " << i;
  }
}

const Color kLight(0.6f, 0.3f, 0.1f);

}  // namespace

TEST(MTCalcSelfIllumMap, ClearMediumGivesEveryCellTheSourceColourOnceSharedAcrossPyramids) {
  // Without extinction and falloff each pyramid carries the colour unchanged; a cell on an edge
  // of two pyramids takes half from each, one on a corner line a third from each of three.
  SweepScene scene(5, 5, 5);
  scene.addSource(2, 2, 2, kLight);
  const auto map = scene.run();
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool source = x == 2 && y == 2 && z == 2;
        expectColour(scene.at(map, x, y, z), source ? Color(0.0f) : kLight, 1e-6f, "cell");
      }
}

TEST(MTCalcSelfIllumMap, AxisNeighboursTakeHalfTheSourceCellsExtinctionAndTheirOwn) {
  SweepScene scene(3, 3, 3);
  const float e0 = -0.8f;
  scene.ext(1, 1, 1) = e0;
  const float own[6] = {-0.1f, -0.2f, -0.3f, -0.4f, -0.5f, -0.6f};
  const int nb[6][3] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {2, 1, 1}, {1, 2, 1}, {1, 1, 2}};
  for (int i = 0; i < 6; ++i) scene.ext(nb[i][0], nb[i][1], nb[i][2]) = own[i];
  scene.addSource(1, 1, 1, kLight);
  const auto map = scene.run();
  expectColour(scene.at(map, 1, 1, 1), Color(0.0f), 0, "source");
  for (int i = 0; i < 6; ++i) {
    const float t = std::exp(0.5f * e0 + own[i]);
    expectColour(scene.at(map, nb[i][0], nb[i][1], nb[i][2]), Color(kLight.r * t, kLight.g * t, kLight.b * t),
                 1e-6f, "neighbour");
  }
}

TEST(MTCalcSelfIllumMap, FalloffKinds) {
  struct Row {
    int kind;
    float inside;  // offset (2, 1, 0): one pyramid, distance sqrt 5
    float edge;    // offset (2, 2, 0): two pyramids of share 1/2, distance sqrt 8
  };
  const Row rows[] = {{0, 1.0f, 1.0f},
                      {1, 1.0f / std::sqrt(5.0f), 1.0f / std::sqrt(8.0f)},
                      {2, 1.0f / 5.0f, 1.0f / 8.0f},
                      {7, 1.0f, 1.0f}};
  for (const Row& row : rows) {
    SweepScene scene(3, 3, 1);
    scene.falloff = row.kind;
    scene.addSource(0, 0, 0, Color(1.0f));
    const auto map = scene.run();
    EXPECT_NEAR(scene.at(map, 2, 1, 0).r, row.inside, 1e-6f) << row.kind;
    EXPECT_NEAR(scene.at(map, 2, 2, 0).r, row.edge, 1e-6f) << row.kind;
  }
}

TEST(MTCalcSelfIllumMap, SourcesOutsideOrOnTheFaceOfTheBoxSpreadNothingThatWay) {
  // Box x in [3, 5]; a source at x = 1 lies two cells outside it.
  SweepScene outside(6, 3, 1);
  outside.boxMin[0] = 3;
  outside.addSource(1, 0, 0, Color(1.0f));
  auto map = outside.run();
  for (int x = 0; x < 6; ++x) {
    if (x == 1) continue;
    EXPECT_EQ(outside.at(map, x, 0, 0).r, 0.0f) << "axis cell " << x;
  }
  // The +Y pyramid still reaches the box: (3, 2, 0) lies on its edge, half from it alone.
  EXPECT_NEAR(outside.at(map, 3, 2, 0).r, 0.5f, 1e-6f);

  // A source on the box's +X face lights nothing beyond it along +X, and -X as usual.
  SweepScene face(6, 1, 1);
  face.boxMax[0] = 3;
  face.addSource(3, 0, 0, Color(1.0f));
  map = face.run();
  EXPECT_EQ(face.at(map, 4, 0, 0).r, 0.0f);
  EXPECT_EQ(face.at(map, 5, 0, 0).r, 0.0f);
  EXPECT_NEAR(face.at(map, 2, 0, 0).r, 1.0f, 1e-6f);
  EXPECT_NEAR(face.at(map, 0, 0, 0).r, 1.0f, 1e-6f);
}

TEST(MTCalcSelfIllumMap, DepthModeTransferAndStops) {
  // A line along +X: the source half cell and every cell add 0.5 to the depth; with a scale of
  // 2 cell x lies at depth x + 1 and, for a channel above 0.99, takes 1 / (depth + 1).
  SweepScene scene(8, 1, 1);
  scene.depth = true;
  scene.depthScale = 2;
  for (float& c : scene.diffuse) c = 0.995f;
  scene.ext(0, 0, 0) = 2 * std::log(0.5f);
  for (int x = 1; x < 8; ++x) scene.ext(x, 0, 0) = std::log(0.5f);
  scene.addSource(0, 0, 0, Color(1.0f));
  auto map = scene.run();
  for (int x = 1; x < 8; ++x) EXPECT_NEAR(scene.at(map, x, 0, 0).r, 1.0f / float(x + 2), 1e-5f) << x;

  // With a scale of 60 the depths are 60, 90, 120, ...: the line stops where it reaches 100, and
  // nothing behind is lit.
  scene.depthScale = 60;
  map = scene.run();
  EXPECT_NEAR(scene.at(map, 1, 0, 0).r, 1.0f / 61, 1e-5f);
  EXPECT_NEAR(scene.at(map, 2, 0, 0).r, 1.0f / 91, 1e-5f);
  for (int x = 3; x < 8; ++x) EXPECT_EQ(scene.at(map, x, 0, 0).r, 0.0f) << x;
  // An opaque layer: a cell that adds a whole optical depth of 1 at a scale of 120 stops the
  // line on it, while the thin cells before it (0.01 each) pass.
  scene.depthScale = 120;
  scene.ext(0, 0, 0) = 0;
  for (int x = 1; x < 8; ++x) scene.ext(x, 0, 0) = std::log(0.99f);
  scene.ext(3, 0, 0) = -1000;
  map = scene.run();
  EXPECT_GT(scene.at(map, 2, 0, 0).r, 0.0f);
  for (int x = 3; x < 8; ++x) EXPECT_EQ(scene.at(map, x, 0, 0).r, 0.0f) << x;

  // transfown 0: an infinite depth scale. Cells without depth pass the light, the first cell
  // with depth stops the line, and nothing is NaN.
  SweepScene clear(6, 1, 1);
  clear.depth = true;
  clear.depthScale = INFINITY;
  clear.ext(4, 0, 0) = -0.5f;
  clear.addSource(0, 0, 0, Color(1.0f));
  map = clear.run();
  for (int x = 0; x < 6; ++x) EXPECT_TRUE(std::isfinite(clear.at(map, x, 0, 0).r)) << x;
  for (int x = 1; x < 4; ++x) EXPECT_NEAR(clear.at(map, x, 0, 0).r, 1.0f, 1e-6f) << x;
  EXPECT_EQ(clear.at(map, 4, 0, 0).r, 0.0f);
  EXPECT_EQ(clear.at(map, 5, 0, 0).r, 0.0f);
}

TEST(MTCalcSelfIllumMap, EmptyRunsCarryTheLightAndQuadrantFlagsEndLines) {
  SweepScene line(8, 1, 1);
  const float e0 = -0.4f, e1 = -0.3f, e5 = -0.2f;
  line.ext(0, 0, 0) = e0;
  line.ext(1, 0, 0) = e1;
  line.ext(5, 0, 0) = e5;
  // Cells 2 to 4 are an empty run; +X words count the cells left in the run.
  line.skip[3][2] = 3;
  line.skip[3][3] = 2;
  line.skip[3][4] = 1;
  line.addSource(0, 0, 0, Color(1.0f));
  auto map = line.run();
  EXPECT_NEAR(line.at(map, 1, 0, 0).r, std::exp(0.5f * e0 + e1), 1e-6f);
  for (int x = 2; x <= 4; ++x) EXPECT_EQ(line.at(map, x, 0, 0).r, 0.0f) << x;
  EXPECT_NEAR(line.at(map, 5, 0, 0).r, std::exp(0.5f * e0 + e1 + e5), 1e-6f);
  EXPECT_NEAR(line.at(map, 6, 0, 0).r, std::exp(0.5f * e0 + e1 + e5), 1e-6f);

  // The diagonal line (y 2, z 2) of +X's (+u, +v) quadrant meets an empty cell at x = 2: with the
  // quadrant's flag on that cell the line ends there and (3, 2, 2) stays dark.
  for (uint16_t word : {uint16_t(1), uint16_t(1 | 0x1000)}) {
    SweepScene q(4, 3, 3);
    q.addSource(0, 1, 1, Color(1.0f));
    q.skip[3][size_t(q.index(2, 2, 2))] = word;
    map = q.run();
    const float expected = (word & 0x1000) ? 0.0f : 1.0f;
    EXPECT_NEAR(q.at(map, 3, 2, 2).r, expected, 1e-6f) << word;
  }
}

TEST(MTCalcSelfIllumMap, LinesGoOnBelowTheCutOffUpToTheirReachLimit) {
  // Light falls by e^-1 a cell; with a cut-off of 0.05 on a red light the cells of steps 1 and
  // 2 pass (0.37, 0.14) and step 3 (0.0498) does not.
  SweepScene scene(12, 1, 1);
  scene.stoptransp = 0.05f;
  for (int x = 0; x < 12; ++x) scene.ext(x, 0, 0) = -1.0f;
  MTCalcSelfIllumMap job;
  ColorGridHandle map;
  const int32_t size[3] = {12, 1, 1};
  map.allocate(size);
  scene.fill(job, map);
  std::vector<float> work(12, 0.0f);
  work[0] = 1;  // the source cell's value
  const int first[3] = {1, 0, 0}, offset[3] = {1, 0, 0};
  struct Row {
    int limit, written;
  };
  for (const Row& row : {Row{0, 3}, Row{5, 6}, Row{20, 11}}) {
    int32_t written = -1;
    std::fill(work.begin() + 1, work.end(), 0.0f);
    EXPECT_EQ(job.marchLine(3, false, Color(1, 0, 0), work.data(), row.limit, first, offset, written), 2);
    EXPECT_EQ(written, row.written) << row.limit;
  }
}

TEST(MTCalcSelfIllumMap, EqualsThePlainRecurrenceOnSmallGrids) {
  struct Size {
    int x, y, z;
  };
  const Size sizes[] = {{1, 1, 1}, {1, 3, 2}, {2, 2, 2}, {4, 4, 4}, {7, 2, 5}, {3, 7, 1}, {6, 5, 7}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> extRange(-1.2f, 0.0f);
  for (const Size& sz : sizes)
    for (int mode = 0; mode < 2; ++mode)
      for (int kind = 0; kind <= 2; ++kind) {
        SweepScene scene(sz.x, sz.y, sz.z);
        scene.depth = mode == 1;
        scene.depthScale = 1.5f;
        scene.falloff = kind;
        for (float& e : scene.extinction) e = rng() % 4 == 0 ? 0.0f : extRange(rng);
        scene.addSource(0, 0, 0, Color(0.7f, 0.2f, 0.4f));                   // a corner
        scene.addSource(sz.x - 1, sz.y / 2, sz.z - 1, Color(0.1f, 0.5f, 0.3f));  // an edge or face
        scene.addSource(sz.x / 2, sz.y / 2, sz.z / 2, Color(0.9f, 0.9f, 0.2f));  // inside
        SCOPED_TRACE(::testing::Message() << sz.x << "x" << sz.y << "x" << sz.z << " depth " << mode
                                          << " falloff " << kind);
        expectMaps(scene.run(), scene.reference(), 2e-5f);
      }
}

TEST(MTCalcSelfIllumMap, EverySourceLeavesTheWorkingStorageAsItFoundIt) {
  std::mt19937 rng(5);
  for (int round = 0; round < 24; ++round) {
    const int nx = 2 + int(rng() % 7), ny = 1 + int(rng() % 7), nz = 1 + int(rng() % 7);
    SweepScene scene(nx, ny, nz);
    scene.depth = round % 2 == 1;
    scene.depthScale = 1 + float(rng() % 40);
    scene.falloff = int(rng() % 3);
    scene.stoptransp = 0.002f * float(rng() % 200);
    for (int a = 0; a < 3; ++a) {
      scene.boxMin[a] = int(rng() % 2) * (scene.n[a] / 3);
      scene.boxMax[a] = scene.n[a] - 1 - int(rng() % 2) * (scene.n[a] / 3);
    }
    for (float& e : scene.extinction) e = rng() % 3 == 0 ? 0.0f : -0.05f * float(rng() % 40);
    for (auto& s : scene.skip)
      for (uint16_t& w : s) w = rng() % 4 == 0 ? uint16_t((rng() % 4) | ((rng() % 16) << 12)) : 0;
    for (int e = 0; e < 2; ++e)
      scene.addSource(int(rng() % nx), int(rng() % ny), int(rng() % nz), Color(0.2f + 0.1f * e, 0.4f, 0.3f));

    MTCalcSelfIllumMap job;
    ColorGridHandle map;
    const int32_t size[3] = {nx, ny, nz};
    map.allocate(size);
    scene.fill(job, map);
    MTCalcSelfIllumMap::WorkStorage work;
    ASSERT_TRUE(work.allocate(job));
    for (int e = 0; e < 2; ++e) {
      job.spreadFromSource(work, scene.colours[size_t(e)], scene.positions[size_t(e)]);
      for (int64_t i = 0; i < scene.cells(); ++i) ASSERT_EQ(work.workValues[i], work.initial) << "round " << round;
      for (int d = 0; d < 6; ++d) {
        const int lines = scene.n[d % 3 == 0 ? 1 : 0] * scene.n[d % 3 == 2 ? 1 : 2];
        for (int l = 0; l < lines; ++l) {
          ASSERT_EQ(work.reachLimits[d][l], 0) << "round " << round << " direction " << d;
          ASSERT_EQ(work.writtenCounts[d][l], 0) << "round " << round << " direction " << d;
        }
      }
    }
    work.release();

    // So two sources together light what each lights alone.
    const auto both = scene.run();
    SweepScene first = scene, second = scene;
    first.positions.resize(1);
    first.colours.resize(1);
    second.positions.erase(second.positions.begin());
    second.colours.erase(second.colours.begin());
    const auto a = first.run(), b = second.run();
    std::vector<Color> sum(a.size());
    for (size_t i = 0; i < a.size(); ++i) sum[i] = Color(a[i].r + b[i].r, a[i].g + b[i].g, a[i].b + b[i].b);
    expectMaps(both, sum, 1e-6f);
  }
}

namespace {
// A sweep whose abort state turns on after the barrier has asked once.
class AbortAfterBarrier : public MTCalcSelfIllumMap {
 public:
  int isAborted() override { return asked++ > 0; }
  int asked = 0;
};
}  // namespace

TEST(MTCalcSelfIllumMap, AnAbortStopsBetweenSourcesAndAFailedJobLightsNothing) {
  SweepScene scene(5, 4, 3);
  for (float& e : scene.extinction) e = -0.3f;
  for (int e = 0; e < 5; ++e) scene.addSource(e, e % 4, e % 3, Color(0.2f * float(e + 1)));
  SweepScene firstOnly = scene;
  firstOnly.positions.resize(1);
  firstOnly.colours.resize(1);

  AbortAfterBarrier aborting;
  expectMaps(scene.run(1, &aborting), firstOnly.run(), 0);
  EXPECT_EQ(aborting.progressCounter.load(), 0);

  MTCalcSelfIllumMap failing;
  scene.run(1, &failing);  // the pass's own records are made on a first run
  const auto dark = scene.run(1, &failing, true);
  EXPECT_EQ(failing.ok.load(), 0);
  ASSERT_EQ(dark.size(), size_t(scene.cells()));
  for (const Color& c : dark) EXPECT_EQ(c.r + c.g + c.b, 0.0f);
}

TEST(MTCalcSelfIllumMap, ASparseMapReceivesNothing) {
  SweepScene scene(3, 3, 3);
  scene.addSource(1, 1, 1, Color(1.0f));
  ColorGridHandle map;
  const int32_t size[3] = {3, 3, 3};
  ASSERT_TRUE(map.allocate(size));
  map.holder->values.clearAndFree();
  map.holder->kind = 1;  // kept elsewhere: no dense colours to add into
  {
    MTCalcSelfIllumMap job;
    scene.fill(job, map);
    job.initThreads(1);
    job.splitRange(1);
    job.runJobs(0, nullptr);
    EXPECT_GT(job.processedCells.load(), 0);
    EXPECT_STREQ(job.getName(), "MTCalcSelfIllumMap");
  }
  EXPECT_EQ(map.holder->values.items, nullptr);
  map.holder->kind = 0;
}
