// Displacement, one thread: a displaced sample (smoothed surface normals, request 0xF) beside
// the same sample without displacement (the limit), and the four spectral passes on a 48^3
// sphere beside a separable spatial blur of reach 6 over the seven fields that they smooth
// (what a spatial filter costs instead of the spectrum). Ends with the table of ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "volume/VolumeShader.h"

using LumoUtils::Vector;

namespace {

// A power of two, so that BM_Sample can wrap its index with a mask.
const size_t kPositions = 1 << 14;

// A sphere in the surface channel, linear fields in channels 0 to 2 and a constant displacement
// texture.
class SphereShader : public VolumeShader {
 public:
  explicit SphereShader(int n) {
    const int size[3] = {n, n, n};
    setGridSize(size);
    renderParams.sampler = 1;
    renderParams.surflevel = 0.0f;
    renderParams.displ2d = 1;
    // For n = 64 the centre is 31.5 and the radius 19.2; for n = 48 they are 23.5 and 14.4, so the
    // sphere keeps its share of the grid.
    const float c = 0.5f * float(n - 1), r = 0.3f * float(n);
    for (int slot = 0; slot <= 3; ++slot) {
      FloatGridHandle h;
      h.allocate(size);
      float* cells = h.holder->values.items;
      int64_t i = 0;
      for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x, ++i) {
            const float dx = x - c, dy = y - c, dz = z - c;
            // Slot 3 holds the distance to the sphere's surface, positive inside and negative
            // outside, so a surflevel of 0 puts the surface at radius r. The other slots get a
            // linear ramp shifted by the slot number.
            cells[i] = slot == 3 ? r - std::sqrt(dx * dx + dy * dy + dz * dz)
                                 : 0.1f * float(x + slot) + 0.05f * float(y) - 0.02f * float(z);
          }
      setChannel(nullptr, slot, h);
    }
  }
  LumoUtils::ProgressCallback* startProgress() override { return nullptr; }
  bool setProgress(int64_t, int64_t) override { return false; }
  // The same value at every position, and zero for any other id. hasTexture() must name the same
  // id.
  LumoUtils::AColor SampleTexture(int id, const Vector&, const Vector&) override {
    return id == TextureId::kDisplacement ? LumoUtils::AColor(0.5f, 0.5f, 0.5f, 1.0f)
                                          : LumoUtils::AColor(0.0f);
  }
  bool hasTexture(int id) override { return id == TextureId::kDisplacement; }
};

struct Setup {
  SphereShader shader{64};
  std::vector<Vector> positions;
  Setup() {
    // Done once here, so its cost stays out of the sampling times.
    shader.calcDisplacementChannels(true);
    std::mt19937 rng(3);
    // 0 to 63 is the range of cell indices of the 64^3 grid, so the positions stay within the
    // cells.
    std::uniform_real_distribution<float> p(0.0f, 63.0f);
    for (size_t i = 0; i < kPositions; ++i) positions.emplace_back(p(rng), p(rng), p(rng));
  }
};

// Built on the first call; main() makes that call before any benchmark runs, so the construction
// falls into no measurement.
Setup& setup() {
  static Setup s;
  return s;
}

// Both registrations run this body over the same positions in the same order; the request differs
// only in bit 0x8000.
void BM_Sample(benchmark::State& state, int request) {
  Setup& s = setup();
  size_t i = 0;
  for (auto _ : state) {
    VolumeSample out;
    s.shader.sample(s.positions[i], out, request, nullptr, 0.0f, -1);
    benchmark::DoNotOptimize(out);
    // Wraps from 16383 back to 0 without a division.
    i = (i + 1) & (kPositions - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Passes(benchmark::State& state) {
  // Filled before the loop, so only the passes are timed.
  SphereShader sh(48);
  for (auto _ : state) {
    sh.calcDisplacement(TextureId::kDisplacement, true, true);
    benchmark::DoNotOptimize(sh.displacementOffsets.items);
  }
  state.SetItemsProcessed(state.iterations());
}

// Seven fields of n^3 floats blurred along x, y and z with a (2 x 6 + 1)-tap kernel.
void BM_SpatialBlur(benchmark::State& state) {
  const int n = 48, reach = 6;
  const int64_t cells = int64_t(n) * n * n;
  std::vector<float> field(cells), line(n);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> v(0.0f, 1.0f);
  for (float& f : field) f = v(rng);
  float kernel[2 * reach + 1];
  for (int k = -reach; k <= reach; ++k) kernel[k + reach] = std::exp(-0.5f * k * k / 9.0f);
  // Steps between neighbours along x, y and z: 1, 48 and 2304 cells.
  const int64_t stride[3] = {1, n, int64_t(n) * n};
  for (auto _ : state) {
    // The same array is swept seven times, which makes 7 x 3 x 48^2 = 48384 lines per iteration.
    for (int f = 0; f < 7; ++f)
      for (int a = 0; a < 3; ++a) {
        // s walks along the blurred axis; s1 and s2 span the plane of lines across it. For a = 1
        // they are 48, 2304 and 1.
        const int64_t s = stride[a], s1 = stride[(a + 1) % 3], s2 = stride[(a + 2) % 3];
        for (int j = 0; j < n; ++j)
          for (int k = 0; k < n; ++k) {
            float* base = field.data() + j * s1 + k * s2;
            for (int x = 0; x < n; ++x) {
              float acc = 0.0f;
              for (int t = -reach; t <= reach; ++t) {
                const int q = x + t;
                // Taps beyond the ends of the line are left out, so the first cell sums 7 taps
                // instead of 13.
                if (q >= 0 && q < n) acc += kernel[t + reach] * base[q * s];
              }
              // Goes to a side buffer, because the cells ahead still need the old values of this
              // line; it is copied back once the line is complete.
              line[x] = acc;
            }
            for (int x = 0; x < n; ++x) base[x * s] = line[x];
          }
      }
    benchmark::DoNotOptimize(field.data());
  }
  state.SetItemsProcessed(state.iterations());
}

class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Filled while the benchmarks run and read by main() afterwards, under the names given at
  // registration.
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setup();
  // These names must match the strings in pairs letter for letter, since main() looks the rates up
  // by them.
  benchmark::RegisterBenchmark("sample/displaced", BM_Sample, 0xF);
  benchmark::RegisterBenchmark("sample/undisplaced", BM_Sample, 0x800F);
  benchmark::RegisterBenchmark("spectral passes 48^3", BM_Passes)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("separable blur 48^3 x7", BM_SpatialBlur)
      ->Unit(benchmark::kMillisecond);
  const std::pair<const char*, const char*> pairs[] = {
      {"sample/displaced", "sample/undisplaced"},
      {"spectral passes 48^3", "separable blur 48^3 x7"}};

  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-28s %12s %-28s %12s %8s\n", "ours", "ns", "beside", "ns", "ratio");
  for (const auto& [ours, partner] : pairs) {
    const auto a = reporter.rates.find(ours), b = reporter.rates.find(partner);
    // A row is printed only if both partners ran; a command-line filter can leave one out.
    if (a == reporter.rates.end() || b == reporter.rates.end()) continue;
    // Each iteration counts as one item, so the inverse rate is the time per iteration: 2e7 items
    // per second give 50 ns.
    const double na = 1e9 / a->second, nb = 1e9 / b->second;
    // A ratio below 1 means that the left-hand side is the faster one.
    std::printf("%-28s %12.1f %-28s %12.1f %8.2f\n", ours, na, partner, nb, na / nb);
  }
  benchmark::Shutdown();
  return 0;
}
