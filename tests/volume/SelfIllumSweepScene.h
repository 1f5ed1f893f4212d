// Small hand-built scenes for the self-illumination sweep: a reduced grid with its extinction,
// skip words and sources, the sweep filled from them, and a reference of the same recurrence
// computed slab by slab, cell by cell.
#pragma once
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include <lumo/lumalloc.h>

#include "volume/MTCalcSelfIllumMap.h"
#include "volume/VolumeShader.h"

namespace vstest {

using LumoUtils::Color;

// Builds the input of a self-illumination sweep by hand and computes the same light a second,
// plain way for comparison. A test sets the extinction, the skip words and the sources, then run
// allocates a map, has fill point a sweep job at the scene's own arrays, and returns a copy of the
// swept cells. reference walks the same six pyramids per source without skip words or a cut-off.
// Both take their depth transfer values from transfer, so a difference between them comes from the
// sweep itself.
struct SweepScene {
  int n[3];
  std::vector<float> extinction;
  // Slots 0 to 2 belong to the sweeps towards lower X, Y and Z, slots 3 to 5 to those towards
  // higher ones.
  std::vector<uint16_t> skip[6];
  std::vector<Vec3i> positions;
  std::vector<Color> colours;
  int boxMin[3] = {0, 0, 0};
  int boxMax[3];
  bool depth = false;
  float depthScale = 1;
  int falloff = 0;
  float stoptransp = 0;
  float diffuse[3] = {0.5f, 0.5f, 0.5f};  // scattering colour of the depth transfer table
  std::shared_ptr<VolumeShader> shader = std::make_shared<VolumeShader>();  // copies share it

  SweepScene(int x, int y, int z) : n{x, y, z}, extinction(size_t(x) * y * z, 0.0f), boxMax{x - 1, y - 1, z - 1} {
    // Zero words mean nothing is skipped, so a scene sweeps every cell until a test assigns real
    // words.
    for (auto& s : skip) s.assign(extinction.size(), 0);
  }

  int64_t cells() const { return int64_t(n[0]) * n[1] * n[2]; }
  int64_t index(int x, int y, int z) const { return x + int64_t(n[0]) * (y + int64_t(n[1]) * z); }
  float& ext(int x, int y, int z) { return extinction[size_t(index(x, y, z))]; }
  void addSource(int x, int y, int z, Color c) {
    positions.push_back({x, y, z});
    colours.push_back(c);
  }

  // The depth transfer table: 1 at 0; 1 / (m + 1) for a channel above 0.99; otherwise with
  // x = m (1 - c), 0 from x = 12 on, else (1 - c) / (exp(x) - c).
  static float transfer(int m, float c) {
    // For example m = 1 with c = 0.5 gives x = 0.5 and 0.5 / (1.6487 - 0.5), about 0.435.
    if (m == 0) return 1;
    if (c > 0.99f) return 1.0f / float(m + 1);
    const float x = float(m) * (1 - c);
    if (x >= 12) return 0;
    return (1 - c) / (std::exp(x) - c);
  }

  // The job gets raw pointers into this scene's vectors, so the scene must outlive the run and
  // must not gain sources between fill and the sweep.
  void fill(MTCalcSelfIllumMap& job, ColorGridHandle& map) {
    shader->renderParams.stoptransp = stoptransp;
    job.cellCount = cells();
    for (int a = 0; a < 3; ++a) {
      job.reducedSize[a] = n[a];
      job.boxMin[a] = boxMin[a];
      job.boxMax[a] = boxMax[a];
    }
    job.sliceCells = n[0] * n[1];
    job.strides[0] = 1;
    job.strides[1] = n[0];
    job.strides[2] = n[0] * n[1];
    job.shader = shader.get();
    job.sourcePositions = positions.data();
    job.sourceColors = colours.data();
    job.sourceCount = int(positions.size());
    job.extinction = extinction.data();
    for (int d = 0; d < 6; ++d) job.skipMaps[d] = skip[d].data();
    job.map = map;
    job.depthMode = depth ? 1 : 0;
    job.depthScale = depthScale;
    job.falloffKind = falloff;
    for (int m = 0; m < MTCalcSelfIllumMap::kTransferEntries; ++m)
      job.transferTable[m] = Color(transfer(m, diffuse[0]), transfer(m, diffuse[1]), transfer(m, diffuse[2]));
    for (int m = 0; m < MTCalcSelfIllumMap::kTransferEntries; ++m) {
      const Color& e = job.transferTable[m];
      // The last entry has no successor and is paired with itself, which gives it a slope of 0.
      const Color next = m + 1 < MTCalcSelfIllumMap::kTransferEntries ? job.transferTable[m + 1] : e;
      job.transferSlopes[m] = Color(next.r - e.r, next.g - e.g, next.b - e.b);
    }
  }

  // Runs the sweep on threads jobs (1 without a registered manager) and returns the map (empty
  // when it cannot be had). failJobStorage: the first allocation of the jobs fails.
  std::vector<Color> run(int threads = 1, MTCalcSelfIllumMap* into = nullptr, bool failJobStorage = false) {
    ColorGridHandle map;
    const int32_t size[3] = {n[0], n[1], n[2]};
    if (!map.allocate(size)) return {};
    MTCalcSelfIllumMap own;
    MTCalcSelfIllumMap& job = into ? *into : own;
    fill(job, map);
    job.initThreads(threads);
    job.splitRange(job.sourceCount);
    // The failure is armed after the map is allocated and the job filled, so the count starts with
    // the allocations made by the jobs.
    if (failJobStorage) lumostub::failNthAllocation(1);
    job.runJobs(0, nullptr);
    // The hooks are cleared before the result is copied, so the vector and later tests allocate
    // normally.
    lumostub::resetAllocationHooks();
    std::vector<Color> out(map.holder->values.items, map.holder->values.items + cells());
    return out;
  }

  Color at(const std::vector<Color>& m, int x, int y, int z) const { return m[size_t(index(x, y, z))]; }

  // The same recurrence written plainly, for a box that is the whole grid, zero skip words and
  // a cut-off of 0: every cell of every pyramid inside the grid is lit.
  std::vector<Color> reference() const {
    std::vector<Color> out(size_t(cells()), Color(0.0f));
    static const int axisOf[6] = {0, 1, 2, 0, 1, 2}, stepOf[6] = {-1, -1, -1, 1, 1, 1};
    // u and v are the two axes across the sweep axis, so a, u and v together name each axis once.
    static const int uOf[6] = {1, 0, 0, 1, 0, 0}, vOf[6] = {2, 2, 1, 2, 2, 1};
    for (size_t e = 0; e < positions.size(); ++e) {
      const int p[3] = {positions[e].x, positions[e].y, positions[e].z};
      const Color c = colours[e];
      for (int d = 0; d < 6; ++d) {
        const int a = axisOf[d], s = stepOf[d], u = uOf[d], v = vOf[d];
        const int nu = n[u], nv = n[v];
        auto cell = [&](int ca, int cu, int cv) {
          int q[3];
          q[a] = ca;
          q[u] = cu;
          q[v] = cv;
          return index(q[0], q[1], q[2]);
        };
        // Depth mode marks unreached cells with -1, because 0 is a valid depth there; otherwise 0
        // simply means no light.
        const float unset = depth ? -1.0f : 0.0f;
        std::vector<float> prev(size_t(nu) * nv, unset), cur(prev.size(), unset);
        // The source's own cell counts for half its extinction, as light starts from its middle.
        const float half = std::exp(0.5f * extinction[size_t(cell(p[a], p[u], p[v]))]);
        prev[size_t(p[v] * nu + p[u])] = depth ? 1 - half : half;
        // Slab j lies j cells from the source, and the pyramid is 2j + 1 cells wide there before
        // the grid cuts it off. The loop ends at the grid face.
        for (int j = 1;; ++j) {
          const int ca = p[a] + s * j;
          if (ca < 0 || ca >= n[a]) break;
          // After the swap this buffer still holds an older slab, which must not leak into the new
          // one.
          std::fill(cur.begin(), cur.end(), unset);
          for (int cv = 0; cv < nv; ++cv)
            for (int cu = 0; cu < nu; ++cu) {
              const int du = cu - p[u], dv = cv - p[v];
              const int U = std::abs(du), V = std::abs(dv);
              if (U > j || V > j) continue;
              const int su = (du > 0) - (du < 0), sv = (dv > 0) - (dv < 0);
              // Bilinear weights of the four cells in the previous slab that the ray to the source
              // passes between; they sum to j * j. With j = 2, U = 1, V = 0 they are 2, 2, 0, 0,
              // so the cell straight behind and the one nearer the axis count equally.
              const float w[4] = {float((j - U) * (j - V)), float(U * (j - V)), float((j - U) * V),
                                  float(U * V)};
              const float b[4] = {prev[size_t(cv * nu + cu)], prev[size_t(cv * nu + cu - su)],
                                  prev[size_t((cv - sv) * nu + cu)], prev[size_t((cv - sv) * nu + cu - su)]};
              const float m = float(du * du + dv * dv), j2 = float(j * j), path = std::sqrt(j2 + m);
              // A cell on a pyramid's edge is reached by two sweeps and one on its corner by
              // three. Dividing by k makes those shares add up to one full contribution.
              const int k = 1 + (U == j) + (V == j);
              const float f = falloff == 1 ? path * k : falloff == 2 ? k * (j2 + m) : float(k);
              const float ex = extinction[size_t(cell(ca, cu, cv))];
              float value;
              if (depth) {
                float num = 0, den = 0;
                for (int i = 0; i < 4; ++i)
                  if (b[i] != -1.0f) num += w[i] * b[i], den += w[i];
                value = num / den;
                // The ray crosses one slab over path / j cells: at offset (2, 1, 0) that is
                // sqrt(5) / 2, about 1.118.
                if (ex != 0) value += 1 - std::exp(path * ex / float(j));
                // The scaled depth is split into a table entry and a fraction: 2.25 lies a quarter
                // of the way from entry 2 to entry 3.
                const float x = value * depthScale;
                const int i = int(x);
                const float t = x - float(i);
                const size_t at = size_t(cell(ca, cu, cv));
                const float g[3] = {transfer(i, diffuse[0]) + t * (transfer(i + 1, diffuse[0]) - transfer(i, diffuse[0])),
                                    transfer(i, diffuse[1]) + t * (transfer(i + 1, diffuse[1]) - transfer(i, diffuse[1])),
                                    transfer(i, diffuse[2]) + t * (transfer(i + 1, diffuse[2]) - transfer(i, diffuse[2]))};
                out[at].r += g[0] / f * c.r;
                out[at].g += g[1] / f * c.g;
                out[at].b += g[2] / f * c.b;
              } else {
                value = (w[0] * b[0] + w[1] * b[1] + w[2] * b[2] + w[3] * b[3]) / j2;
                if (ex != 0) value *= std::exp(path * ex / float(j));
                const size_t at = size_t(cell(ca, cu, cv));
                out[at].r += value / f * c.r;
                out[at].g += value / f * c.g;
                out[at].b += value / f * c.b;
              }
              cur[size_t(cv * nu + cu)] = value;
            }
          std::swap(prev, cur);
        }
      }
    }
    return out;
  }
};

}  // namespace vstest
