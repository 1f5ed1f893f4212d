// From the rollup to the step: the temperature curve's middle knot dragged down with the mouse
// on Birth's page, then a Birth step over a uniform grid at that knot's temperature accepts the
// cells whose replayed draw is at most the table entry the lookup picks, computed here from the
// dragged curve with a Bezier of our own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <max/hold.h>
#include <tp/helpernodes.h>
#include <tp/tpobject.h>
#include <tp/tpsdk.h>
#include "CDiagramControl.h"
#include "FrameAccess.h"
#include "KelWriter.h"
#include "PackedGridWriter.h"
#include "PluginAttach.h"
#include "TPDoubles.h"
#include "TPExports.h"
#include "TPFrameLoader.h"
#include "TempDir.h"
#include "ThinkingParticleBirth.h"

namespace {

using B = ThinkingParticleBirth;
using SOLUtils::CDiagramControl;
using SOLUtils::CIWnd;
using winstub::MouseButton;

constexpr int kNX = 4, kNY = 3, kNZ = 2, kCells = kNX * kNY * kNZ;
constexpr float kTransform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Every cell at temperature t (channel 1).
std::string writeUniformFrame(float t) {
  std::vector<float> temp(kCells, t);
  host::EncodeOptions lossless;
  lossless.lossless = true;
  lossless.blockValues = 50;
  host::PackedGridWriter grid;
  grid.addCodecChannel(1, temp.data(), int64_t(temp.size()), lossless);
  const int32_t cells[3] = {kNX, kNY, kNZ};
  host::KelWriter w(6);
  w.tagChannelMask(1 << 1);
  w.tagTransform(kTransform);
  w.tagGrid(cells, grid.words());
  w.tagFrameNumber(0);
  w.tagTimeScale(1.0f);
  const std::string dir = soltest::makeTempDir("tpdrag");
  w.write(dir + "/drag_0000.kel");
  return dir + "/drag_####.kel";
}

struct P {
  double x, y;
};

// y of the function-mode Bezier through the knots (entries 1, 4, 7 of the triples) at x: the
// segment whose knots hold x, its cubic x(t) solved by bisection; the end knots' y outside.
double curveAt(const std::vector<P>& pts, double x) {
  const int knots = int(pts.size()) / 3;
  if (x <= pts[1].x) return pts[1].y;
  if (x >= pts[size_t(3 * knots - 2)].x) return pts[size_t(3 * knots - 2)].y;
  for (int j = 0; j + 1 < knots; ++j) {
    const P& p0 = pts[size_t(3 * j + 1)];
    const P& p1 = pts[size_t(3 * j + 2)];
    const P& p2 = pts[size_t(3 * j + 3)];
    const P& p3 = pts[size_t(3 * j + 4)];
    if (x > p3.x) continue;
    auto at = [&](double t, double a, double b, double c, double d) {
      const double s = 1 - t;
      return s * s * s * a + 3 * s * s * t * b + 3 * s * t * t * c + t * t * t * d;
    };
    double lo = 0, hi = 1;
    for (int k = 0; k < 100; ++k) {
      const double mid = 0.5 * (lo + hi);
      (at(mid, p0.x, p1.x, p2.x, p3.x) < x ? lo : hi) = mid;
    }
    return at(0.5 * (lo + hi), p0.y, p1.y, p2.y, p3.y);
  }
  return pts.back().y;
}

POINT client(CDiagramControl* d, POINT mirrored) { return POINT{mirrored.x, d->clientSize().cy - 1 - mirrored.y}; }

TEST(BirthRollupDrag, TheDraggedTemperatureCurveDecidesTheNextStepThroughItsTable) {
  PluginAttach::run();
  maxstub::clearUndo();
  tpstub::ThinkingParticlesObject tp;
  B op;
  IParamBlock2* pb = op.GetParamBlock(0);
  pb->SetValue(B::kUseS, 0, 0);
  op.BeginEditParams(nullptr, 0, &tp);
  ASSERT_NE(op.map, nullptr);
  auto* d = dynamic_cast<CDiagramControl*>(CIWnd::fromHandle(GetDlgItem(op.map->GetHWnd(), 1155)));
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->values.count, 9);
  ASSERT_FLOAT_EQ(d->values.items[4].x, 900.0f);
  ASSERT_FLOAT_EQ(d->values.items[4].y, 1.0f);

  // Straight down from height 1 to the pixel row halfway to the knots at height 0.
  const POINT knot = d->pointToScreen(4), low = d->pointToScreen(1);
  const POINT start = client(d, knot);
  const POINT end = client(d, POINT{knot.x, (knot.y + low.y) / 2});
  winstub::mouseDown(d->hwnd, MouseButton::Left, start);
  winstub::mouseMove(d->hwnd, POINT{start.x, (start.y + end.y) / 2});
  winstub::mouseMove(d->hwnd, end);
  winstub::mouseUp(d->hwnd, MouseButton::Left, end);
  EXPECT_EQ(maxstub::undoNames(), std::vector<MSTR>{u"Diagram: drag"});
  ASSERT_EQ(pb->Count(B::kTD), 9);
  std::vector<P> pts;
  for (int i = 0; i < 9; ++i) pts.push_back({pb->GetPoint3(B::kTD, 0, i).x, pb->GetPoint3(B::kTD, 0, i).y});
  EXPECT_NEAR(pts[4].y, 0.5, 0.05);
  EXPECT_NEAR(pts[4].x, 900.0, 5.0) << "the knot keeps its column, to the pixel";
  op.EndEditParams(nullptr, 1);

  // The step over a grid at the knot's temperature.
  const float v = float(pts[4].x);
  tptest::SimulatorScene sim{9};
  sim.cache.pattern = writeUniformFrame(v);
  host::TPFrameLoader loader;
  maxstub::setTicksPerFrame(160);
  setFrameLoader(&loader);
  releaseCachedFrames();
  maxstub::pickNode(pb, B::kNode, &sim.node);
  InOutNode node{&op};
  MasterSystem system;
  DYN dyn;
  dyn.system = &system;
  dyn.time = 0;
  dyn.elapsedTicks = 160;
  tpstub::run(&node, &dyn);

  // The lookup: index = floor((v - min) x 1024 / (max - min) + 0.5) over the points' x range,
  // the entry the curve at min + index x (max - min) / 1023.
  double mn = pts[0].x, mx = pts[0].x;
  for (const P& p : pts) {
    mn = std::min(mn, p.x);
    mx = std::max(mx, p.x);
  }
  const double index = std::min(1023.0, std::floor((v - mn) * 1024.0 / (mx - mn) + 0.5));
  const double entry = curveAt(pts, mn + index * (mx - mn) / 1023.0);
  EXPECT_GT(entry, 0.3);
  EXPECT_LT(entry, 0.7);
  // Every cell's first draw against the entry; the accepted ones use three more draws.
  TP_Random48 r;
  r.srand48(0);
  int accepted = 0;
  for (int i = 0; i < kCells; ++i) {
    if (r.drand48() > entry) continue;
    ++accepted;
    r.drand48();
    r.drand48();
    r.drand48();
  }
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, kCells);
  EXPECT_EQ(system.count(), accepted);
  releaseCachedFrames();
  setFrameLoader(nullptr);
  maxstub::clearUndo();
}

}  // namespace
