// Layer choice, transform checks and grid placement of a Field3D import, and the hand-over of
// finished channel grids to the frame: every grid is built before the frame is touched, so a
// failed import leaves nothing half-filled behind.
#include "F3DImport.h"
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include "DensgateLog.h"
#include "cache/GridMapping.h"
#include "cache/SolvaneFrameData.h"
#include "volume/GridHandle.h"

namespace densgate {

namespace {

// Cells of one channel grid densgate will hold (floats).
constexpr int64_t kMaxGridCells = kMaxLayerFloats;

// Holders are made here and freed by the render side's handles; both ends use the runtime's
// heap for the holder and the renderer allocator for its cells.
FloatGridHolder* makeHolder(const int32_t size[3], int64_t cells) {
  // The caller owns the returned holder. Null means that either the holder or its cells could not
  // be allocated, and a half-made holder is deleted here.
  FloatGridHolder* h = new (std::nothrow) FloatGridHolder;
  if (!h) return nullptr;
  if (!h->values.setSize(cells, nullptr, true)) {
    delete h;
    return nullptr;
  }
  for (int a = 0; a < 3; ++a) h->size[a] = size[a];
  return h;
}

// A finished grid waiting for hand-over. The pointer is raw, so the list has to go through
// freeBuilt on failure or be moved into the frame on success.
struct BuiltChannel {
  int channel;
  FloatGridHolder* holder;
};

void freeBuilt(std::vector<BuiltChannel>& built) {
  for (BuiltChannel& b : built) delete b.holder;
  built.clear();
}

// Extents count as part of the transform because voxelToWorld goes through them. The matrices are
// compared byte by byte, so even a rounding difference or 0.0 against -0.0 makes two layers
// differ.
bool sameTransform(const F3DLayer& a, const F3DLayer& b) {
  return a.extents == b.extents && std::memcmp(a.localToWorld, b.localToWorld, sizeof a.localToWorld) == 0;
}

// Inverse of the row-vector 3x3 block m; false when it is singular or not finite.
bool invert3(const double m[3][3], double inv[3][3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  // Only an exact zero is caught here. A tiny determinant can still overflow the reciprocal, which
  // the finite check on the result catches.
  if (!std::isfinite(det) || det == 0.0) return false;
  const double r = 1.0 / det;
  inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * r;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * r;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * r;
  inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * r;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * r;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * r;
  inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * r;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * r;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!std::isfinite(inv[i][j])) return false;
  return true;
}

// Also guards the indexing of taken and of the frame's channels, so it has to pass before either
// is used.
bool validChannel(int c) { return c > 0 && c < kFrameChannels && c != kPackedColor; }

}  // namespace

// Logs the message under path_ and returns F3DRefused, so a caller can log and leave in one
// statement. Text beyond 767 characters is cut off.
int F3DImport::refuse(const char* format, ...) {
  char text[768];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  logLine("%s: %s", path_.c_str(), text);
  return F3DRefused;
}

// Turns the mappings into layer and channel pairs. An ambiguous name, an unreadable kind or a
// badly placed vector layer refuses the whole import; a missing name, an unusable channel or a
// clash drops just that mapping.
int F3DImport::select(const CacheIO::GridMapping* mappings, int count, std::vector<ImportLayer>& out) {
  out.clear();
  bool taken[kFrameChannels] = {};
  for (int i = 0; i < count; ++i) {
    const char* name = mappings[i].name.text();
    const int c = mappings[i].channel;
    const F3DLayer* L = file.find(name);
    if (!L) {
      // A layer the reader lists as unreadable is named on purpose: say what it is.
      const std::string wanted(name);
      // Entries are matched up to the " (" that starts the reason, with or without a partition in
      // front: "vel" matches "vel (" and "fluid:vel (", but not "vel_old (".
      for (const std::string& u : file.unsupported())
        if (u.compare(0, wanted.size() + 2, wanted + " (") == 0 || u.find(":" + wanted + " (") != std::string::npos)
          return refuse("the mapped layer %s is of a kind densgate does not read", u.c_str());
      // find also returns null for a bare name that several layers share, so the hits are counted
      // to tell ambiguous from absent.
      int hits = 0;
      for (const F3DLayer& l : file.layers()) hits += l.name == wanted;
      if (hits > 1) return refuse("the layer name \"%s\" is not unique; name it as partition:layer", name);
      logLine("%s: no layer \"%s\"; channel %d stays empty", path_.c_str(), name, c);
      continue;
    }
    if (!validChannel(c)) {
      logLine("%s: layer \"%s\" is mapped to channel %d, which an import cannot fill", path_.c_str(), name, c);
      continue;
    }
    // A vector layer fills c, c + 1 and c + 2, so it may start only at the first channel of a
    // velocity or colour triple.
    if (L->components == 3 && c != kVelocityX && c != kColorR)
      return refuse("the vector layer %s:%s is mapped to channel %d, which holds one value", L->partition.c_str(),
                    L->name.c_str(), c);
    const int n = L->components == 3 ? 3 : 1;
    bool clash = false;
    // All n channels are tested before one is marked, so a rejected vector layer reserves nothing.
    // The earlier mapping wins.
    for (int k = 0; k < n; ++k) clash = clash || taken[c + k];
    if (clash) {
      logLine("%s: channel %d is mapped twice; \"%s\" is left out", path_.c_str(), c, name);
      continue;
    }
    for (int k = 0; k < n; ++k) taken[c + k] = true;
    out.push_back(ImportLayer{L, c, mappings[i].scale});
  }
  // placeLayers takes the front of this list, so it must not be empty.
  if (out.empty()) return refuse("none of the mapped layers is in the file");
  return F3DOk;
}

// Computes one grid that holds all the layers: the union of their data windows, its resolution,
// and the world-to-grid matrix. A shared transform is required because layers are later copied by
// whole-cell offsets, without resampling.
int F3DImport::placeLayers(const std::vector<ImportLayer>& layers, ImportGrid& grid) {
  const F3DLayer& first = *layers.front().layer;
  for (const ImportLayer& l : layers)
    if (!sameTransform(first, *l.layer))
      return refuse("the layers %s:%s and %s:%s have different voxel-to-world transforms", first.partition.c_str(),
                    first.name.c_str(), l.layer->partition.c_str(), l.layer->name.c_str());
  grid.window = first.dataWindow;
  for (const ImportLayer& l : layers)
    for (int a = 0; a < 3; ++a) {
      // Windows of 0..9 and 5..14 on an axis give 0..14, that is 15 cells.
      grid.window.min[a] = std::min(grid.window.min[a], l.layer->dataWindow.min[a]);
      grid.window.max[a] = std::max(grid.window.max[a], l.layer->dataWindow.max[a]);
    }
  int64_t cells = 1;
  for (int a = 0; a < 3; ++a) {
    const int64_t n = grid.window.size(a);
    if (n < 1 || n > INT32_MAX) return refuse("the data windows span more cells than a grid can hold");
    grid.resolution[a] = int32_t(n);
    cells *= n;  // below 2^31 x 2^31 after each check, so no overflow
    // The cap is 2^31 cells: a cube of 1290 a side (2,146,689,000) fits, one of 1291 does not.
    if (cells > kMaxGridCells) {
      logLine("%s: the grid of the mapped layers is too large to hold", path_.c_str());
      return F3DOutOfMemory;
    }
  }

  double v2w[16];
  first.voxelToWorldMatrix(v2w);
  // With row vectors the last column holds the projective terms. They must be zero, and the corner
  // nonzero, for the division below to leave a plain affine matrix.
  if (v2w[3] != 0.0 || v2w[7] != 0.0 || v2w[11] != 0.0 || v2w[15] == 0.0)
    return refuse("the mapping of %s is not affine", first.partition.c_str());
  // The divisor is itself the last element visited, so it keeps its value until the others are
  // scaled.
  for (double& e : v2w) e /= v2w[15];
  // grid g = voxel - window.min - 0.5, so world = g A + b with b = (window.min + 0.5) A + t.
  double A[3][3], inv[3][3], b[3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) A[r][c] = v2w[r * 4 + c];
  for (int c = 0; c < 3; ++c) {
    b[c] = v2w[12 + c];
    // The half cell puts grid coordinate 0 at the centre of the first cell. With window.min 10,
    // voxel size 0.1 and no translation, b is 1.05.
    for (int r = 0; r < 3; ++r) b[c] += (double(grid.window.min[r]) + 0.5) * A[r][c];
  }
  if (!invert3(A, inv)) return refuse("the mapping of %s cannot be inverted", first.partition.c_str());
  // g = w inv - b inv: world axis r goes to row r of inv.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) grid.worldToGrid[r * 3 + c] = float(inv[r][c]);
  // The offset row is -b inv. Continuing the example, inv is 10 and the offset -10.5, so world
  // 1.05 maps to 0.
  for (int c = 0; c < 3; ++c) {
    double o = 0;
    for (int r = 0; r < 3; ++r) o -= b[r] * inv[r][c];
    grid.worldToGrid[9 + c] = float(o);
  }
  return F3DOk;
}

// Checks and placement come first, then voxels are read into private grids, and the frame is
// written last. With headerOnly the voxel step is skipped, but mask, resolution and transform are
// still set.
int F3DImport::run(const char* path, SolvaneFrameData* frame, bool headerOnly, const CacheIO::GridMapping* mappings,
                   int count) {
  // Set before the first refuse, which logs it.
  path_ = path ? path : "";
  if (!path) return refuse("no file name");
  if (!frame) return refuse("no frame to fill");
  if (!mappings || count <= 0) return refuse("no mapped layers");
  if (file.open(path) != F3DOk) return refuse("%s", file.error().c_str());
  std::vector<ImportLayer> layers;
  int rc = select(mappings, count, layers);
  if (rc != F3DOk) return rc;
  ImportGrid grid;
  rc = placeLayers(layers, grid);
  if (rc != F3DOk) return rc;
  // A channel that still holds a grid is refused, since the hand-over would overwrite its pointer.
  // Testing before the read avoids loading voxels in vain.
  for (const ImportLayer& l : layers)
    for (int k = 0; k < l.layer->components; ++k)
      if (frame->channels[l.channel + k].holder)
        return refuse("channel %d of the frame still holds a grid", l.channel + k);

  std::vector<BuiltChannel> built;
  if (!headerOnly) {
    const int64_t nx = grid.resolution[0], ny = grid.resolution[1], cells = nx * ny * grid.resolution[2];
    std::vector<float> values;
    for (const ImportLayer& l : layers) {
      const F3DLayer& L = *l.layer;
      rc = file.readLayer(L, values);
      if (rc != F3DOk) {
        freeBuilt(built);
        if (rc == F3DOutOfMemory) {
          logLine("%s: out of memory reading %s:%s", path_.c_str(), L.partition.c_str(), L.name.c_str());
          return rc;
        }
        return refuse("%s", file.error().c_str());
      }
      const int comps = L.components;
      const int64_t lx = L.dataWindow.size(0), ly = L.dataWindow.size(1), lz = L.dataWindow.size(2);
      // Offsets of the layer inside the union window; never negative, because the union's minimum
      // is at or below each layer's.
      const int64_t ox = L.dataWindow.min[0] - grid.window.min[0], oy = L.dataWindow.min[1] - grid.window.min[1],
                    oz = L.dataWindow.min[2] - grid.window.min[2];
      for (int k = 0; k < comps; ++k) {
        FloatGridHolder* h = makeHolder(grid.resolution, cells);
        if (!h) {
          freeBuilt(built);
          logLine("%s: out of memory for channel %d", path_.c_str(), l.channel + k);
          return F3DOutOfMemory;
        }
        // Listed at once, so a failure on a later component or layer frees this grid too.
        built.push_back(BuiltChannel{l.channel + k, h});
        float* out = h->values.items;
        const float* in = values.data() + k;
        for (int64_t z = 0; z < lz; ++z)
          for (int64_t y = 0; y < ly; ++y) {
            // Only the layer's own window is written. With nx 15, ny 10, ox 5 and no other offset,
            // the row y = 2, z = 1 starts at 5 + 15 * (2 + 10 * 1) = 185.
            float* row = out + ox + nx * ((y + oy) + ny * (z + oz));
            const float* src = in + (lx * (y + ly * z)) * comps;
            // Stepping by comps picks component k out of the interleaved values, and the mapping's
            // scale applies to each component alike.
            for (int64_t x = 0; x < lx; ++x) row[x] = src[x * comps] * l.scale;
          }
      }
    }
  }

  // Nothing can fail from here on.
  int32_t mask = 0;
  // Built from the layers rather than from built, so a headerOnly run reports its channels as
  // well.
  for (const ImportLayer& l : layers)
    for (int k = 0; k < l.layer->components; ++k) mask |= int32_t(1) << (l.channel + k);
  for (BuiltChannel& b : built) {
    FloatGridHandle& handle = frame->channels[b.channel];
    // The frame's handle is the one reference, and ownership passes to it here; built must not be
    // freed afterwards.
    b.holder->refCount = 1;
    handle.holder = b.holder;
    handle.present = 1;
  }
  frame->channelMask = mask;
  std::memcpy(frame->resolution, grid.resolution, sizeof grid.resolution);
  std::memcpy(frame->transform, grid.worldToGrid, sizeof grid.worldToGrid);
  return F3DOk;
}

}  // namespace densgate
