// The Birth operator's 1024-entry curve table: 1024 Bezier::evaluate calls over the curve's x
// range, beside the limit of the same points by de Casteljau at parameters known in advance.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include "Bezier.h"

using SOLUtils::Bezier;

namespace {

constexpr int kTable = 1024;

// Points come in threes: handle before the knot, the knot, handle after it. Nine points therefore
// give knots at x 720, 900 and 1080 with heights 0, 1 and 0, each with handles 45 to either side.
Bezier temperatureCurve() {
  Bezier b;
  b.flags = Bezier::kFunction;
  const float pts[9][2] = {{675, 0}, {720, 0}, {765, 0}, {855, 1}, {900, 1}, {945, 1}, {1035, 0}, {1080, 0}, {1125, 0}};
  b.points.setSize(9);
  for (int i = 0; i < 9; ++i) b.points[i] = Bezier::Point(pts[i][0], pts[i][1]);
  return b;
}

// Same three-point layout as above. Handles reach 15 to each side of knots 50 apart, so
// neighbouring handles do not cross and x keeps rising along the curve; knot 1 has points at x 35,
// 50 and 65.
Bezier twentyKnots() {
  Bezier b;
  b.flags = Bezier::kFunction;
  b.points.setSize(60);
  for (int j = 0; j < 20; ++j) {
    const float x = 50.0f * float(j), y = std::sin(0.7f * float(j));
    b.points[3 * j] = Bezier::Point(x - 15, y - 0.1f);
    b.points[3 * j + 1] = Bezier::Point(x, y);
    b.points[3 * j + 2] = Bezier::Point(x + 15, y + 0.1f);
  }
  return b;
}

Bezier curveFor(int which) { return which == 0 ? temperatureCurve() : twentyKnots(); }

// The table's x values as the Birth operator spaces them over the points' x range.
std::vector<float> tableX(const Bezier& b) {
  // The range covers the handles as well as the knots. For curve 0 it runs from 675 to 1125, so
  // the first and last entries lie outside the knots at 720 and 1080 and take the straight end
  // pieces.
  float lo = b.points[0].x, hi = lo;
  for (int i = 0; i < b.points.count; ++i) {
    lo = std::fmin(lo, b.points[i].x);
    hi = std::fmax(hi, b.points[i].x);
  }
  std::vector<float> x(kTable);
  for (int i = 0; i < kTable; ++i) x[size_t(i)] = lo + float(i) * (hi - lo) * (1.0f / 1023.0f);
  return x;
}

void BM_EvaluateTable(benchmark::State& state) {
  const Bezier b = curveFor(int(state.range(0)));
  const std::vector<float> x = tableX(b);
  std::vector<float> table(kTable);
  for (auto _ : state) {
    for (int i = 0; i < kTable; ++i) table[size_t(i)] = b.evaluate(x[size_t(i)]);
    benchmark::DoNotOptimize(table.data());
    benchmark::ClobberMemory();
  }
  // One item is a whole table of 1024 values, not a single evaluation.
  state.SetItemsProcessed(state.iterations());
}

// The limit: each point's segment and t found beforehand, then one de Casteljau of y per point.
void BM_CasteljauLimit(benchmark::State& state) {
  const Bezier b = curveFor(int(state.range(0)));
  const std::vector<float> x = tableX(b);
  // code is kLeft, kRight or the index of the segment's first control point; t is the position
  // within that piece.
  struct At {
    int code;
    float t;
  };
  std::vector<At> at(kTable);
  for (int i = 0; i < kTable; ++i) at[size_t(i)].code = b.findSegment(x[size_t(i)], at[size_t(i)].t);
  std::vector<float> table(kTable);
  const Bezier::Point* p = b.points.items;
  const int n = b.points.count;
  for (auto _ : state) {
    for (int i = 0; i < kTable; ++i) {
      const At a = at[size_t(i)];
      float y;
      if (a.code == Bezier::kLeft) {
        // Before the first knot the curve is the line from the knot p[1] at t = 0 to its outer
        // handle p[0] at t = 1. The right end mirrors this with the last two points.
        y = p[1].y + (p[0].y - p[1].y) * a.t;
      } else if (a.code == Bezier::kRight) {
        y = p[n - 2].y + (p[n - 1].y - p[n - 2].y) * a.t;
      } else {
        const Bezier::Point* c = p + a.code;
        const float t = a.t;
        const float p01 = c[0].y + (c[1].y - c[0].y) * t, p12 = c[1].y + (c[2].y - c[1].y) * t;
        const float p23 = c[2].y + (c[3].y - c[2].y) * t;
        const float q0 = p01 + (p12 - p01) * t, q1 = p12 + (p23 - p12) * t;
        // With heights 0, 0, 1, 1 and t = 0.5 the first round gives 0, 0.5 and 1, the second 0.25
        // and 0.75, and y is 0.5.
        y = q0 + (q1 - q0) * t;
      }
      table[size_t(i)] = y;
    }
    benchmark::DoNotOptimize(table.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The argument picks the curve and also ends the benchmark's name as "/0" or "/1", which main uses
// to find the results.
BENCHMARK(BM_EvaluateTable)->Arg(0)->Arg(1);
BENCHMARK(BM_CasteljauLimit)->Arg(0)->Arg(1);

// Keeps the time per table so that the ratios can be printed after the run.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> micros;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Times arrive in the run's own unit. Dividing by the unit's multiplier gives seconds and 1e6
    // makes them microseconds: 1500 ns becomes 1.5.
    for (const Run& r : runs)
      if (r.iterations > 0) micros[r.benchmark_name()] = r.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* names[2] = {"temperature curve (3 knots)", "20-knot curve"};
  for (int k = 0; k < 2; ++k) {
    const std::string arg = "/" + std::to_string(k);
    auto ours = reporter.micros.find("BM_EvaluateTable" + arg);
    auto limit = reporter.micros.find("BM_CasteljauLimit" + arg);
    // A command-line filter may have left out either benchmark; without both times there is no
    // ratio to print.
    if (ours == reporter.micros.end() || limit == reporter.micros.end() || limit->second <= 0) continue;
    std::printf("%-28s evaluate %.2f us/table  de Casteljau limit %.2f us/table  ratio %.1f  four tables %.3f ms (limit 1 ms)\n",
                names[k], ours->second, limit->second, ours->second / limit->second, 4 * ours->second * 1e-3);
  }
  benchmark::Shutdown();
  return 0;
}
