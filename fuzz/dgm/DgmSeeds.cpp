// Writes the seed inputs of dgm_fuzz into the folder given as the first argument: good Bezier
// and spline files, files ending after the extras or a bare tag, and the corrupt ones that the
// reader must refuse.
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "SeedFolder.h"

namespace {
struct Dgm {
  std::vector<uint8_t> b;
  Dgm& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Dgm& u16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  Dgm& f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u32(u);
  }
  Dgm& record(uint32_t count, uint32_t flags, const std::vector<float>& d) {
    u32(count).u32(flags);
    for (float v : d) f32(0).f32(0).f32(0).f32(v);
    return *this;
  }
};

// count points of knots along a rising line, a view, a mode word and the default extras.
Dgm head(uint32_t count, uint32_t stored, float ex, float ey, float ox, float oy, uint16_t mode) {
  Dgm d;
  d.u32(0xDC00).u32(count);
  for (uint32_t i = 0; i < stored; ++i) {
    const float x = 0.1f * float(i) + (i % 3 == 1 ? 0.0f : i % 3 == 0 ? -0.02f : 0.02f);
    d.f32(x).f32(0.05f * float(i)).u32(1);
  }
  d.f32(ex).f32(ey).f32(ox).f32(oy).u16(mode);
  d.f32(1).f32(1).f32(0.0625f).f32(0.25f);
  return d;
}

std::vector<uint8_t> cut(const Dgm& d, size_t n) { return std::vector<uint8_t>(d.b.begin(), d.b.begin() + long(n)); }
}  // namespace

int main(int argc, char** argv) {
  const char* folder = fuzzseeds::folderArgument(argc, argv);
  if (!folder) return 2;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Dgm bezier = head(6, 6, 1, 1, 0, 0, 0);
  Dgm bezierEnd = head(9, 9, 2, 4, 1, -1, 0x18);
  bezierEnd.u32(0);
  Dgm bare = head(3, 3, 1, 1, 0, 0, 0x2);
  bare.u32(7).u32(0);
  Dgm spline = head(3, 3, 1, 1, 0, 0, 0x204);
  spline.u32(1).u32(2 * (8 + 3 * 16)).record(3, 6, {0.1f, 0.5f, 0.9f}).record(3, 6, {0.2f, 0.4f, 0.3f}).u32(0);
  Dgm free = head(3, 3, 1, 1, 0, 0, 0x202);
  free.u32(1).u32(2 * (8 + 2 * 16)).record(2, 2, {0.9f, 0.1f}).record(2, 0, {0.2f, 0.4f});
  Dgm sizeOff = head(3, 3, 1, 1, 0, 0, 0x200);
  sizeOff.u32(1).u32(5).record(1, 2, {0.5f}).record(1, 0, {0.5f}).u32(0);
  Dgm countsDiffer = head(3, 3, 1, 1, 0, 0, 0x200);
  countsDiffer.u32(1).u32(8 + 16 + 8 + 32).record(1, 2, {0.5f}).record(2, 0, {0.5f, 0.6f}).u32(0);
  const std::vector<std::vector<uint8_t>> seeds = {
      bezier.b,
      bezierEnd.b,
      bare.b,
      spline.b,
      free.b,
      head(3, 3, 1, 1, nan, 0, 0).b,
      head(3, 3, 0, 1, 0, 0, 0).b,
      head(4, 4, 1, 1, 0, 0, 0).b,
      head(0xFFFFFFFFu, 3, 1, 1, 0, 0, 0).b,
      head(3, 3, 1, 1, 0, 0, 0x200).b,
      cut(spline, spline.b.size() - 9),
      cut(bezier, 11),
      cut(bezier, 97),
      sizeOff.b,
      countsDiffer.b,
      {0x00, 0xDD, 0, 0, 3, 0, 0, 0},
  };
  fuzzseeds::SeedFolder out(folder);
  for (const auto& s : seeds)
    if (!out.write(s)) return 1;
  return 0;
}
