// Synthetic simulation frames: a fire column whose hot core rises and drifts with time, and a
// sphere of liquid particles falling inside a matching liquid fraction.
#include "DemoSequences.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KelWriter.h"
#include "PackedGridWriter.h"

namespace demo {

namespace {

// Both the codec options and the file writer take this constant, so the packed channels match the
// version of the file they go into.
const int kVersion = 6;
const float kSecondsPerFrame = 1.0f / 30.0f;

// Grid transform: simulator units to cells, the grid centred on the origin at the bottom.
void gridTransform(const int32_t cells[3], float cellSize, float t[12]) {
  // t holds three rows of a scale matrix, then the origin in t[9] to t[11], and cell = world /
  // cellSize + origin. With 16 cells of 0.1, world x = 0 falls on cell 8 and 0.8 on cell 16; world
  // z = 0 is cell 0. The step 4 * a hits the diagonal, 0, 4 and 8.
  for (int i = 0; i < 12; ++i) t[i] = 0.0f;
  for (int a = 0; a < 3; ++a) t[4 * a] = 1.0f / cellSize;
  t[9] = float(cells[0]) / 2.0f;
  t[10] = float(cells[1]) / 2.0f;
  t[11] = 0.0f;
}

// Copies the bits, not the values: 1.0f becomes 0x3F800000. memcpy does this without breaking the
// aliasing rules.
std::vector<uint32_t> floatWords(const std::vector<float>& v) {
  std::vector<uint32_t> w(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    static_assert(sizeof(float) == 4, "32-bit floats");
    std::memcpy(&w[i], &v[i], 4);
  }
  return w;
}

// Frame 7 of "fire" becomes "/fire_0007.kel" after dir. Only this part has to fit into the 64
// characters; dir may have any length.
std::string frameName(const std::string& dir, const char* stem, int n) {
  char name[64];
  std::snprintf(name, sizeof name, "/%s_%04d.kel", stem, n);
  return dir + name;
}

host::EncodeOptions codecFor(const int32_t cells[3]) {
  host::EncodeOptions o = host::codecOptionsForVersion(kVersion, cells[0], cells[1]);
  return o;
}

}  // namespace

// Every value follows from the frame number alone, so a second run gives the same data. The first
// file that can't be written ends the sequence and leaves the earlier ones in place; zero frames
// succeed without writing.
bool writeFireSequence(const std::string& dir, int frames) {
  const int32_t cells[3] = {16, 16, 24};
  const int64_t n = int64_t(cells[0]) * cells[1] * cells[2];
  for (int f = 0; f < frames; ++f) {
    const float time = float(f) * kSecondsPerFrame;
    // The core swings between x = 6 and 10 and climbs half a cell per frame: its centre, at z = 4
    // in frame 0, is at z = 9 in frame 10.
    const float cx = 8.0f + 2.0f * std::sin(0.4f * float(f)), cy = 8.0f, rise = 0.5f * float(f);
    std::vector<float> temp(n), smoke(n), fuel(n), vx(n), vy(n), vz(n);
    for (int z = 0; z < cells[2]; ++z)
      for (int y = 0; y < cells[1]; ++y)
        for (int x = 0; x < cells[0]; ++x) {
          // x runs fastest, then y, then z: cell (1, 2, 3) is at 1 + 16 * (2 + 16 * 3) = 801.
          const size_t i = size_t(x + cells[0] * (y + cells[1] * z));
          const float dx = float(x) - cx, dy = float(y) - cy, dz = float(z) - 4.0f - rise;
          const float r2 = dx * dx + dy * dy;
          // core is 1 at the centre and falls towards 0, so the temperature runs from 300 to 1500
          // and the upward speed from 2 to 5. The smoke would reach 1.5 at the centre and is cut
          // to 1.
          const float core = std::exp(-r2 / 6.0f) * std::exp(-dz * dz / 40.0f);
          temp[i] = 300.0f + 1200.0f * core;
          smoke[i] = std::fmin(1.0f, 1.5f * core + 0.1f * std::exp(-r2 / 20.0f) * float(z) / float(cells[2]));
          fuel[i] = z < 4 ? std::exp(-r2 / 3.0f) : 0.0f;
          vx[i] = 0.8f * std::cos(0.4f * float(f));
          vy[i] = -0.1f * dy;
          vz[i] = 2.0f + 3.0f * core;
        }
    host::PackedGridWriter grid;
    const host::EncodeOptions o = codecFor(cells);
    grid.addCodecChannel(1, temp.data(), n, o);
    grid.addCodecChannel(2, smoke.data(), n, o);
    grid.addCodecChannel(4, vx.data(), n, o);
    grid.addCodecChannel(5, vy.data(), n, o);
    grid.addCodecChannel(6, vz.data(), n, o);
    grid.addCodecChannel(10, fuel.data(), n, o);

    // Sparks: a few particles rising from the core.
    host::KelGroup group;
    host::KelGroupSystem sparks;
    sparks.name = "Sparks";
    // One more spark per frame: 8 in frame 0, 9 in frame 1. The IDs start at 1 and follow the
    // index, so a spark keeps its ID from frame to frame.
    sparks.count = 8 + f;
    std::vector<float> pos, vel;
    std::vector<int64_t> ids;
    for (int p = 0; p < sparks.count; ++p) {
      const float a = 0.7f * float(p);
      // Positions are in cells, like the core's centre, not in the world units of the transform.
      pos.insert(pos.end(), {cx + std::cos(a), cy + std::sin(a), 2.0f + 0.3f * float(p) + rise});
      vel.insert(vel.end(), {0.1f * std::cos(a), 0.1f * std::sin(a), 1.5f});
      ids.push_back(p + 1);
    }
    sparks.channels[0] = floatWords(pos);
    sparks.channels[1] = floatWords(vel);
    sparks.writeIds = true;
    sparks.ids = ids;
    group.systems.push_back(sparks);

    float t[12];
    gridTransform(cells, 0.1f, t);
    host::KelWriter w(kVersion);
    // One bit for each channel number added to the grid above; adding or dropping a channel means
    // changing both places.
    w.tagChannelMask((1 << 1) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 6) | (1 << 10));
    w.tagTransform(t);
    w.tagGrid(cells, grid.words());
    w.tagFrameNumber(f);
    w.tagTimeScale(kSecondsPerFrame);
    w.tagTime(time);
    w.tagParticles(group);
    w.chunkDescription("demo fire");
    if (!w.write(frameName(dir, "fire", f))) return false;
  }
  return true;
}

bool writeLiquidSequence(const std::string& dir, int frames) {
  const int32_t cells[3] = {12, 12, 12};
  const int64_t n = int64_t(cells[0]) * cells[1] * cells[2];
  for (int f = 0; f < frames; ++f) {
    // The sphere sinks 0.8 cells per frame, from z = 8 to z = 4 in frame 5; surface and particles
    // both use cz and so stay together.
    const float cz = 8.0f - 0.8f * float(f);
    // Liquid fraction of a sphere of radius 3: 1 inside, 0 outside, a smooth step over the cell
    // on either side of the surface.
    std::vector<float> surface(n);
    for (int z = 0; z < cells[2]; ++z)
      for (int y = 0; y < cells[1]; ++y)
        for (int x = 0; x < cells[0]; ++x) {
          const float dx = float(x) - 6.0f, dy = float(y) - 6.0f, dz = float(z) - cz;
          const float d = std::sqrt(dx * dx + dy * dy + dz * dz) - 3.0f;
          // d is the distance to the surface, negative inside. It maps to u = 1 at d = -1, 0.5 at
          // 0 and 0 at 1, and the smooth step follows: d = 0.5 gives u = 0.25 and a fraction of
          // about 0.156.
          const float u = std::fmin(1.0f, std::fmax(0.0f, 0.5f - 0.5f * d));
          surface[size_t(x + cells[0] * (y + cells[1] * z))] = u * u * (3.0f - 2.0f * u);
        }
    host::PackedGridWriter grid;
    grid.addCodecChannel(1, surface.data(), n, codecFor(cells));

    host::KelGroup group;
    host::KelGroupSystem liquid;
    liquid.name = "Liquid";
    liquid.count = 64;
    std::vector<float> pos, vel;
    std::vector<int64_t> ids;
    for (int p = 0; p < liquid.count; ++p) {
      // 64 particles make 8 rings of 8, on a sphere of radius 2.5 that fits inside the liquid's 3.
      // The integer division picks the ring: p = 12 gives v = pi / 8 and u = pi. In ring 0 the
      // sine is 0, so its eight particles share the top point.
      const float u = float(p % 8) / 8.0f * 6.2831853f, v = float(p / 8) / 8.0f * 3.1415927f;
      pos.insert(pos.end(), {6.0f + 2.5f * std::sin(v) * std::cos(u), 6.0f + 2.5f * std::sin(v) * std::sin(u),
                             cz + 2.5f * std::cos(v)});
      vel.insert(vel.end(), {0.0f, 0.0f, -0.8f});
      ids.push_back(100 + p);
    }
    liquid.channels[0] = floatWords(pos);
    liquid.channels[1] = floatWords(vel);
    liquid.writeIds = true;
    liquid.ids = ids;
    group.systems.push_back(liquid);

    float t[12];
    gridTransform(cells, 0.1f, t);
    host::KelWriter w(kVersion);
    w.tagChannelMask(1 << 1);
    w.tagTransform(t);
    w.tagGrid(cells, grid.words());
    w.tagFrameNumber(f);
    w.tagTimeScale(kSecondsPerFrame);
    w.tagTime(float(f) * kSecondsPerFrame);
    w.tagParticles(group);
    if (!w.write(frameName(dir, "liquid", f))) return false;
  }
  return true;
}

}  // namespace demo
