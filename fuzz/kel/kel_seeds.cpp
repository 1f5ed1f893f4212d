// Writes the seed corpus of kel_fuzz into the folder argv[1]: host-written files of every
// version with grids, both particle group kinds, IDs and every chunk, and copies of them with a
// damaged footer, chunk size, count, group offset or a truncated ID stream.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "KelWriter.h"
#include "PackedGridWriter.h"
#include "ParticleChannelEncoder.h"
#include "SeedFolder.h"

namespace {

// Returns float bit patterns, all within 4 of base. words(6, 3, 1.0f) gives 18 words, the first
// being 1.0 because the sine starts at zero.
std::vector<uint32_t> words(int n, int perParticle, float base) {
  std::vector<uint32_t> w(size_t(n) * perParticle);
  for (size_t i = 0; i < w.size(); ++i) {
    const float v = base + std::sin(0.3f * float(i)) * 4.0f;
    std::memcpy(&w[i], &v, 4);
  }
  return w;
}

// Builds one file, tags first and chunks after them, and has the writer fill layout with the
// offsets that main uses to damage copies. Moving a tag or chunk call can therefore change which
// field a damaged copy hits.
std::vector<uint8_t> sample(int version, bool compressed, bool descriptors, host::KelLayout* layout) {
  host::KelWriter w(version);
  w.tagChannelMask(0x16);
  float t[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0.5f, 0.5f};
  w.tagTransform(t);
  // 4 * 3 * 2 gives the 24 cells that the grid values, the colours and the channel counts below
  // must agree with.
  const int32_t cells[3] = {4, 3, 2};
  std::vector<float> grid(24);
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = std::cos(0.2f * float(i));
  host::PackedGridWriter p;
  host::EncodeOptions o = host::codecOptionsForVersion(version, 4, 3);
  o.quantBits = 10;
  p.addCodecChannel(1, grid.data(), 24, o);
  p.addCodecChannel(4, grid.data(), 24, o);
  std::vector<uint32_t> rgb(24, host::packRGB(10, 20, 30));
  p.addColorChannel(rgb.data(), 24);
  w.tagGrid(cells, p.words());
  w.tagFrameNumber(3);
  w.tagTimeScale(0.04f);
  w.tagSimRecord(std::vector<uint8_t>(40, 7));
  w.tagTime(0.1f);
  w.tagOrder(2, 0.5f);
  host::KelGroup g;
  g.compressed = compressed;
  g.codec.blockValues = 16;
  host::KelGroupSystem a;
  a.name = "liquid";
  a.count = 6;
  a.channels[0] = words(6, 3, 1.0f);
  a.channels[3] = words(6, 1, 2.0f);
  a.writeInfo = true;
  a.systemInfo = 1;
  a.writeExtra = true;
  a.writeIds = true;
  // One ID for each of the six particles, with a step back and runs of consecutive values. The
  // second system stores its IDs with raw coding instead.
  a.ids = {9, 3, 4, 20, 21, 22};
  host::KelGroupSystem b;
  b.name = "foam";
  b.count = 2;
  b.channels[0] = words(2, 3, -1.0f);
  b.writeIds = true;
  b.idCoding = host::Coding::Raw;
  b.ids = {1, 2};
  g.systems = {a, b};
  w.tagParticles(g);
  if (descriptors) {
    const float box[6] = {-5, -5, -5, 5, 5, 5};
    w.chunkDescriptors({{"liquid", 6, 9, 1}, {"foam", 2, 1, 0}}, box);
  }
  w.chunkDescription("seed");
  std::vector<uint32_t> pos = words(5, 3, 0.0f);
  host::KelCompressedSystem c;
  c.name = "packed";
  c.count = 5;
  // Covers each packing method from 0 to 4 on the same five positions. The channel number equals
  // the method, except that method 4 goes to channel 8.
  for (int method = 0; method < 5; ++method)
    c.channels.push_back({method == 4 ? 8 : method, method, host::packParticleChannel(method, pos.data(), 5, 3)});
  w.chunkCompressedSystems({c});
  w.chunkRanges({{1, {0.0f, 1.0f}}, {4, {-1.0f, 1.0f}}});
  w.chunkValues({{2, 77}});
  uint8_t d[24] = {1, 2, 3};
  w.chunk1005(d);
  w.chunkRaw(5000, {1, 2, 3, 4});
  return w.bytes(layout);
}

// A write that would pass the end of the file is skipped, which leaves the copy unchanged.
void setI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  if (at + 4 <= b.size()) std::memcpy(b.data() + at, &v, 4);
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = fuzzseeds::folderArgument(argc, argv);
  if (!folder) return 2;
  fuzzseeds::SeedFolder seeds(folder);
  auto write = [&](const std::vector<uint8_t>& bytes) { return seeds.write(bytes); };
  // Seven versions with four combinations each give 28 undamaged files, and each version adds
  // eight damaged copies.
  for (int version = 1; version <= 7; ++version)
    for (bool compressed : {false, true})
      for (bool descriptors : {false, true}) {
        host::KelLayout l;
        const std::vector<uint8_t> base = sample(version, compressed, descriptors, &l);
        if (!write(base)) return 1;
        // Only the variant without compression and descriptors goes on to be damaged.
        if (compressed || descriptors) continue;
        std::vector<uint8_t> b = base;
        b[b.size() - 1] ^= 0x20;  // footer tag
        write(b);
        b = base;
        // An offset equal to the file size points just past the last byte.
        setI32(b, l.footerAt, int32_t(b.size()));  // data offset
        write(b);
        b = base;
        // The size sits four bytes after the chunk ID. The last chunk is the raw one numbered
        // 5000, and its size becomes negative.
        if (!l.chunkIdAt.empty()) setI32(b, l.chunkIdAt.back() + 4, -4);  // chunk size
        write(b);
        b = base;
        // Claims 3000 systems where the sample wrote two.
        setI32(b, l.groupSystemsAt[0], 3000);  // system count
        write(b);
        b = base;
        setI32(b, l.offsetTableAt[0] + 12, 40);  // a group offset
        write(b);
        b = base;
        setI32(b, l.idStreamAt[0], 3);  // a truncated ID stream
        write(b);
        b = base;
        // Index 2 is the grid because sample() writes it third, after the channel mask and the
        // transform.
        setI32(b, l.tagAt[2] + 4, -1);  // grid cells
        write(b);
        b = base;
        b.resize(b.size() / 2);
        write(b);
      }
  return 0;
}
