// The demo's operator run through the library loaded with LoadLibraryA, three frames of the
// sample fire: births owed by the per-second rate, Force's blend toward the scaled grid
// velocity, Sample against the host loader's own samples, and a rerun after the reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <tp/helpernodes.h>
#include <tp/mastersystem.h>
#include <tp/scene.h>
#include "DemoHostGrid.h"
#include "DemoOperators.h"
#include "DemoSequences.h"
#include "TempDir.h"
#include <win/library.h>

namespace {

constexpr int kFrames = 3;
constexpr TimeValue kStep = demo::OperatorRun::kTicksPerFrame;

// Held for the whole program, so what the library makes once is not left behind by an unload.
void holdLibrary() {
  static HMODULE held = LoadLibraryA((std::string(SOL_TP_DIR) + "/libthinking_particles_sol.so").c_str());
  ASSERT_NE(held, nullptr);
}

std::string fireDir() {
  const std::string dir = soltest::makeTempDir("tpdemo");
  EXPECT_TRUE(demo::writeFireSequence(dir, kFrames));
  return dir;
}

std::string runCaptured(const std::string& dir, int frames, int& rc) {
  testing::internal::CaptureStdout();
  rc = demo::runOperators(dir, frames);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

double length(const Point3& p) { return std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z); }

void expectNear(const Point3& got, const Point3& want, double tol, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

// The recorded rows of the last step by particle.
std::map<int, const tpstub::Recorder::Row*> rowsByParticle(const demo::OperatorRun& run) {
  std::map<int, const tpstub::Recorder::Row*> rows;
  for (const tpstub::Recorder::Row& r : run.recorder().rows()) rows[r.particle] = &r;
  return rows;
}

struct Particle {
  bool alive;
  Point3 position, velocity;
  Point3 alignment[4];
  TimeValue life;
  float size, mass;
  PGroup* group;
};

std::vector<Particle> snapshot(MasterSystem& sys) {
  std::vector<Particle> out;
  for (int id = 0; id < sys.count(); ++id) {
    const Matrix3 a = sys.Alignment(id);
    out.push_back({sys.alive(id), sys.Position(id), sys.Velocity(id), {a[0], a[1], a[2], a[3]}, sys.life(id),
                   sys.size(id), sys.Mass(id), sys.group(id)});
  }
  return out;
}

bool same(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST(DemoOperators, BirthsFollowThePerSecondRate) {
  holdLibrary();
  const std::string dir = fireDir();
  int rc = -1;
  const std::string first = runCaptured(dir, kFrames, rc);
  EXPECT_EQ(rc, 0) << first;
  std::istringstream lines(first);
  std::string line;
  int frame = 0, total = 0;
  while (std::getline(lines, line)) {
    int f = -1, candidates = -1, born = -1, t = -1;
    if (std::sscanf(line.c_str(), "tp frame %d: candidates %d, born %d (total %d", &f, &candidates, &born, &t) != 4)
      continue;
    // 300 per second at 160 ticks per frame, elapsed (frame + 1) frames: floor(300 x ticks / 4800),
    // at most the accepted candidates.
    const int owed = int(std::floor(300.0 * (frame + 1) * 160 / 4800)) - total;
    EXPECT_EQ(f, frame);
    EXPECT_GE(candidates, 0) << line;
    EXPECT_EQ(born, std::min(candidates, owed)) << line;
    EXPECT_EQ(t, total + born) << line;
    total = t;
    ++frame;
  }
  EXPECT_EQ(frame, kFrames) << first;
  EXPECT_GT(total, 0);
  EXPECT_NE(first.find("operators: frames left in the registry: 0"), std::string::npos) << first;
}

// New velocity = target x U + old x (1 - U) with the target the grid velocity at the particle
// turned by G and scaled by the frame's scale over the step, U = 1 - (1 - 0.5)^(160 / 4800); a
// particle that died lay outside the grid box.
TEST(DemoOperators, ForceBlendsTowardTheScaledGridVelocity) {
  holdLibrary();
  const std::string dir = fireDir();
  demo::OperatorRun run(dir, kFrames);
  ASSERT_TRUE(run.ready());
  const double U = 1.0 - std::pow(0.5, double(kStep) / 4800.0);
  int blended = 0, blendedFromMotion = 0;
  for (int f = 0; f < kFrames; ++f) {
    const std::vector<Particle> before = snapshot(run.system());
    const demo::OperatorFrame r = run.runFrame(f);
    const std::vector<Particle> after = snapshot(run.system());
    const std::unique_ptr<demo::HostGrid> grid = run.grid(f);
    ASSERT_TRUE(grid->loaded());
    const auto rows = rowsByParticle(run);
    int died = 0;
    for (size_t id = 0; id < after.size(); ++id) {
      const bool newborn = id >= before.size();
      if (!newborn && !before[id].alive) continue;
      const std::string what = "frame " + std::to_string(f) + ", particle " + std::to_string(id);
      if (!after[id].alive) {
        // A dead particle does not move: its position is where Force found it.
        EXPECT_FALSE(grid->inBox(grid->toGrid(after[id].position))) << what;
        ++died;
        continue;
      }
      const auto row = rows.find(int(id));
      ASSERT_NE(row, rows.end()) << what;
      const Point3 g = grid->toGrid(row->second->values[4].p);
      ASSERT_TRUE(grid->inBox(g)) << what;
      const Point3 target = grid->velocity(g, kStep);
      const Point3 old = newborn ? Point3() : before[id].velocity;
      const double tol = 1e-5 * (length(target) + length(old));
      expectNear(after[id].velocity, target * float(U) + old * float(1.0 - U), tol, what);
      EXPECT_NEAR(length(after[id].velocity - target), (1.0 - U) * length(old - target), tol) << what;
      ++blended;
      if (!newborn && length(old) > 0) ++blendedFromMotion;
    }
    EXPECT_EQ(died, r.deletedOutside) << "frame " << f;
  }
  EXPECT_GT(blended, 20);
  EXPECT_GT(blendedFromMotion, 10);
  EXPECT_EQ(run.finish(), 0);
}

// Velocity = the grid velocity turned by G times the frame's scale over the step, Speed its
// length, Temperature and Smoke the loader's samples at g = position x Q; all zeros outside
// 0 <= g < resolution - 1, where a particle on the box's last face (g.x = 15) stays alive.
TEST(DemoOperators, SampleGivesTheHostLoadersOwnSample) {
  holdLibrary();
  const std::string dir = fireDir();
  demo::OperatorRun run(dir, kFrames);
  ASSERT_TRUE(run.ready());
  int inside = 0, outside = 0;
  for (int f = 0; f < kFrames; ++f) {
    std::unique_ptr<demo::HostGrid> grid = run.grid(f);
    ASSERT_TRUE(grid->loaded());
    // The writer's grid transform with the node at the identity: 10 cells per unit, the grid's
    // x-y centre (8, 8) at the origin.
    const Matrix3& Q = grid->worldToGrid();
    EXPECT_TRUE(same(Q[0], Point3(10, 0, 0)) && same(Q[1], Point3(0, 10, 0)) && same(Q[2], Point3(0, 0, 10)) &&
                same(Q[3], Point3(8, 8, 0)));
    int moved = -1;
    if (f == kFrames - 1) {
      // A live particle moved onto the last x face, in the box but outside Sample's test.
      MasterSystem& sys = run.system();
      for (int id = 0; id < sys.count() && moved < 0; ++id)
        if (sys.alive(id)) moved = id;
      ASSERT_GE(moved, 0);
      Point3 p(0.7f, 0.0f, 0.8f);
      for (int k = 0; k < 8 && grid->toGrid(p).x != 15.0f; ++k)
        p.x = std::nextafter(p.x, grid->toGrid(p).x < 15.0f ? 1.0f : 0.0f);
      ASSERT_EQ(grid->toGrid(p).x, 15.0f);
      sys.SetPosition(moved, p);
    }
    const demo::OperatorFrame r = run.runFrame(f);
    int outsideHere = 0;
    for (const tpstub::Recorder::Row& row : run.recorder().rows()) {
      const std::string what = "frame " + std::to_string(f) + ", particle " + std::to_string(row.particle);
      for (const auto& v : row.values) ASSERT_TRUE(v.read) << what;
      const Point3 g = grid->toGrid(row.values[4].p);
      const Point3 velocity = row.values[0].p;
      const float temperature = row.values[1].f, smoke = row.values[2].f, speed = row.values[3].f;
      if (!grid->inside(g)) {
        EXPECT_TRUE(same(velocity, Point3()) && temperature == 0 && smoke == 0 && speed == 0) << what;
        ++outsideHere;
        continue;
      }
      const Point3 want = grid->velocity(g, kStep);
      expectNear(velocity, want, 1e-5 * length(want), what);
      EXPECT_NEAR(speed, length(want), 1e-5 * length(want)) << what;
      EXPECT_NEAR(temperature, grid->sample(g, 1), 1e-3) << what;
      EXPECT_NEAR(smoke, grid->sample(g, 2), 1e-6) << what;
      ++inside;
    }
    EXPECT_EQ(r.outside, outsideHere) << "frame " << f;
    EXPECT_EQ(r.sampled, int(run.recorder().rows().size())) << "frame " << f;
    if (moved >= 0) {
      EXPECT_EQ(outsideHere, 1);
      EXPECT_TRUE(run.system().alive(moved));
    }
    outside += outsideHere;
  }
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 1);
  EXPECT_EQ(run.finish(), 0);
}

// Running frame 0 again resets the scene (notification 1007): the same candidates, births and
// particles, bit for bit, frame by frame.
TEST(DemoOperators, ARerunAfterTheResetGivesTheSameParticles) {
  holdLibrary();
  const std::string dir = fireDir();
  demo::OperatorRun run(dir, kFrames);
  ASSERT_TRUE(run.ready());
  std::vector<std::vector<Particle>> first;
  std::vector<demo::OperatorFrame> reports;
  for (int f = 0; f < kFrames; ++f) {
    reports.push_back(run.runFrame(f));
    first.push_back(snapshot(run.system()));
  }
  ASSERT_GT(first.back().size(), 0u);
  EXPECT_EQ(run.scene().resetCount(), 1);
  for (int f = 0; f < kFrames; ++f) {
    const demo::OperatorFrame r = run.runFrame(f);
    EXPECT_EQ(r.candidates, reports[size_t(f)].candidates) << f;
    EXPECT_EQ(r.born, reports[size_t(f)].born) << f;
    EXPECT_EQ(r.alive, reports[size_t(f)].alive) << f;
    const std::vector<Particle> again = snapshot(run.system());
    ASSERT_EQ(again.size(), first[size_t(f)].size()) << f;
    for (size_t id = 0; id < again.size(); ++id) {
      const Particle &a = again[id], &b = first[size_t(f)][id];
      const std::string what = "frame " + std::to_string(f) + ", particle " + std::to_string(id);
      EXPECT_EQ(a.alive, b.alive) << what;
      EXPECT_TRUE(same(a.position, b.position) && same(a.velocity, b.velocity)) << what;
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(same(a.alignment[i], b.alignment[i])) << what;
      EXPECT_EQ(a.life, b.life) << what;
      EXPECT_EQ(a.size, b.size) << what;
      EXPECT_EQ(a.mass, b.mass) << what;
      EXPECT_EQ(a.group, b.group) << what;
    }
  }
  EXPECT_EQ(run.scene().resetCount(), 2);
  EXPECT_EQ(run.finish(), 0);
}

}  // namespace
