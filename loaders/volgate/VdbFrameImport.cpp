// OpenVDB grids into a cached frame. Cell (0, 0, 0) of the frame is the minimum of the union of
// the mapped grids' active index boxes; the frame transform maps world space to cell positions.
#include "VdbFrameImport.h"

#include <openvdb/tools/Dense.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "VdbSparseGrid.h"
#include "cache/GridMapping.h"
#include "cache/SolvaneFrameData.h"

namespace volgate {

// Takes printf arguments and adds the library prefix and the newline itself, so a format should
// not end in one.
void logLine(const char* format, ...) {
  std::fprintf(stderr, "volgate: ");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

namespace {

// One file grid used by the import.
struct Source {
  // The name is the key by which later mapping entries find this source again, so a grid mapped to
  // several channels is read once.
  std::string name;
  // Keeps the grid alive, and with it the transform that ref points to in importFrameImpl.
  openvdb::GridBase::Ptr meta;
  bool vector = false;
  // One tree for a scalar grid and three for a vector grid; stays empty in a header-only import.
  std::vector<openvdb::FloatGrid::Ptr> comps;
  openvdb::CoordBBox box;  // empty when the grid has no active values
};

// One channel filled from a source: component 0..2, or -1 for the vector's length.
struct Target {
  int channel;
  // An index into the sources list, not a pointer, because that list may still grow and move its
  // elements.
  int source;
  int component;
  float scale;
};

// These are the types toFloatChannels can convert. Testing them on the header refuses a grid
// before its voxels are read.
bool isFloatOrVector(const openvdb::GridBase& g) {
  return g.isType<openvdb::FloatGrid>() || g.isType<openvdb::DoubleGrid>() ||
         g.isType<openvdb::Vec3SGrid>() || g.isType<openvdb::Vec3DGrid>();
}

// The active index box of a grid read for its header only: the file's stored box when there
// is one, else the tree's (grids from a stream carry their trees).
openvdb::CoordBBox headerBox(const openvdb::GridBase& meta) {
  auto lo = meta.getMetadata<openvdb::Vec3IMetadata>(openvdb::GridBase::META_FILE_BBOX_MIN);
  auto hi = meta.getMetadata<openvdb::Vec3IMetadata>(openvdb::GridBase::META_FILE_BBOX_MAX);
  if (lo && hi) {
    openvdb::CoordBBox b(openvdb::Coord(lo->value()), openvdb::Coord(hi->value()));
    // An inverted stored box means no active values, and the default box is the form the union
    // expects for that.
    return b.empty() ? openvdb::CoordBBox() : b;
  }
  return meta.evalActiveVoxelBoundingBox();
}

// Sets every value of grid (voxels, tiles and the background) to fn(coord, value).
template <class Fn>
void mapValues(openvdb::FloatGrid& grid, Fn fn) {
  // Coord::max() tells fn that the value is the background and has no position. The new background
  // is computed first but set last.
  const float bg = fn(openvdb::Coord::max(), grid.background());
  for (auto it = grid.beginValueAll(); it; ++it) it.setValue(fn(it.getCoord(), *it));
  // The loop has already mapped the inactive values, so the children must not be updated again.
  // With a scale of 0.5 and background 1, an inactive 2 has become 1, and an update would mistake
  // it for the old background and turn it into 0.5.
  grid.tree().root().setBackground(bg, false);
}

// The grid that fills one target: a private copy, scaled, or the vector's length.
openvdb::FloatGrid::Ptr targetGrid(const Source& s, const Target& t) {
  openvdb::FloatGrid::Ptr g;
  if (t.component >= 0) {
    // The source tree may serve several targets with different scales, so each target scales its
    // own copy.
    g = s.comps[size_t(t.component)]->deepCopy();
  } else {
    g = s.comps[0]->deepCopy();
    auto ay = s.comps[1]->getConstAccessor();
    auto az = s.comps[2]->getConstAccessor();
    const float by = s.comps[1]->background(), bz = s.comps[2]->background();
    // The three trees were split from one vector grid and share its active layout, so y and z read
    // at the position of x belong to the same vector. A vector (3, 4, 12) gives 13, and the scale
    // is applied to that length afterwards.
    mapValues(*g, [&](const openvdb::Coord& ijk, float x) {
      const bool bgOnly = ijk == openvdb::Coord::max();
      const float y = bgOnly ? by : ay.getValue(ijk), z = bgOnly ? bz : az.getValue(ijk);
      return std::sqrt(x * x + y * y + z * z);
    });
  }
  if (t.scale != 1.0f) mapValues(*g, [&](const openvdb::Coord&, float v) { return v * t.scale; });
  return g;
}

// What an import filled so far, undone on an error.
struct Filled {
  SolvaneFrameData* frame = nullptr;
  VdbSparseGrid* sparse = nullptr;
  std::vector<int> channels;

  // The sparse channels share one grid object. Each holder is detached from it before release, so
  // that it is deleted once, at the end. The filled channels end up empty.
  void undo() {
    for (int c : channels) {
      FloatGridHandle& h = frame->channels[c];
      if (h.holder && h.holder->isSparse()) h.holder->sparseGrid = nullptr;  // freed below
      h.release();
    }
    channels.clear();
    delete sparse;
    sparse = nullptr;
  }
};

// The box is the union over all sources, not the source's own, so that one cell index means the
// same place in each channel. A channel is recorded in filled only once its holder exists, which
// keeps undo away from channels that failed to allocate.
int fillChannel(Filled& filled, VdbSparseGrid* sparse, const openvdb::CoordBBox& box,
                const int32_t res[3], const Source& s, const Target& t) {
  FloatGridHandle& h = filled.frame->channels[t.channel];
  h.release();
  openvdb::FloatGrid::Ptr g = targetGrid(s, t);
  if (!sparse) {
    if (!h.allocate(res)) {
      h.release();
      return VdbOutOfMemory;
    }
    filled.channels.push_back(t.channel);
    // The Dense object writes straight into the holder's array, with the minimum of box at element
    // 0. Inactive cells receive the grid's value too, so the whole array is set.
    openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(box, h.holder->values.items);
    openvdb::tools::copyToDense(*g, dense);
    return VdbOk;
  }
  if (!h.create()) return VdbOutOfMemory;
  filled.channels.push_back(t.channel);
  // The slot number is the channel number, so channels in the shared sparse grid cannot collide.
  sparse->setSlot(t.channel, g);
  FloatGridHolder* holder = h.holder;
  holder->refCount = 1;
  holder->kind = 1;
  holder->sparseGrid = sparse;
  holder->sparseSlot = t.channel;
  for (int a = 0; a < 3; ++a) holder->size[a] = res[a];
  h.present = 1;
  return VdbOk;
}

// Works in stages: resolve the mappings to sources and targets, read voxels or headers, derive
// resolution and transform, fill the channels, then write the frame's header fields. A missing
// grid or a differing transform only clears complete, while an unsupported type or a read error
// ends the import.
int importFrameImpl(VdbFile& file, SolvaneFrameData* frame, bool* complete, bool headerOnly,
                    const CacheIO::GridMapping* mappings, int mappingCount, int64_t denseCellLimit,
                    Filled& filled) {
  bool all = true;
  std::vector<Source> sources;
  std::vector<Target> targets;
  std::set<int> named;  // channels a mapping entry names itself
  // Collected before the main loop so that a vector grid can also give way to entries that come
  // later in the list.
  for (int i = 0; i < mappingCount; ++i) named.insert(mappings[i].channel);

  const openvdb::math::Transform* ref = nullptr;
  std::set<int> taken;
  for (int i = 0; i < mappingCount; ++i) {
    const CacheIO::GridMapping& m = mappings[i];
    const char* name = m.name.text() ? m.name.text() : "";
    if (m.channel < 0 || m.channel >= GridRenderChannels) {
      logLine("mapping of grid \"%s\" names channel %d, which does not exist", name, m.channel);
      all = false;
      continue;
    }
    // The first entry to claim a channel keeps it. A duplicate does not make the import
    // incomplete.
    if (taken.count(m.channel)) {
      logLine("channel %d is mapped more than once; grid \"%s\" is not used", m.channel, name);
      continue;
    }
    int si = -1;
    for (size_t k = 0; k < sources.size(); ++k)
      if (sources[k].name == name) si = int(k);
    if (si < 0) {
      openvdb::GridBase::Ptr meta = file.metadata(name);
      if (!meta) {
        logLine("grid \"%s\" is not in the file; channel %d stays empty", name, m.channel);
        all = false;
        continue;
      }
      if (!isFloatOrVector(*meta)) {
        logLine("grid \"%s\" is of type %s, not a float or vector grid", name, meta->valueType().c_str());
        return VdbUnsupported;
      }
      if (!hasAffineTransform(*meta)) {
        logLine("grid \"%s\" has a transform that is not affine", name);
        return VdbUnsupported;
      }
      // The boxes are merged in index space, which is only meaningful when equal indices mean
      // equal world positions. The first accepted grid sets the reference.
      if (ref && *ref != meta->constTransform()) {
        logLine("grid \"%s\" has another transform than the first mapped grid; channel %d stays empty",
                name, m.channel);
        all = false;
        continue;
      }
      if (!ref) ref = &meta->constTransform();
      Source s;
      s.name = name;
      s.meta = meta;
      s.vector = meta->isType<openvdb::Vec3SGrid>() || meta->isType<openvdb::Vec3DGrid>();
      sources.push_back(std::move(s));
      si = int(sources.size()) - 1;
    }
    // A vector grid is spread over three channels only when mapped to the first velocity or colour
    // channel. On any other channel it is reduced to its length, marked by component -1.
    const bool spread = sources[size_t(si)].vector &&
                        (m.channel == GridChannelVelocityX || m.channel == GridChannelColorR);
    if (!sources[size_t(si)].vector) {
      targets.push_back({m.channel, si, 0, m.scale});
      taken.insert(m.channel);
    } else if (!spread) {
      targets.push_back({m.channel, si, -1, m.scale});
      taken.insert(m.channel);
    } else {
      for (int k = 0; k < 3; ++k) {
        const int c = m.channel + k;
        // A channel with an entry of its own wins over the spread. If a vector is mapped to
        // GridChannelVelocityX and another grid to the channel after it, the vector fills just the
        // first and third.
        if ((k > 0 && named.count(c)) || taken.count(c)) continue;
        targets.push_back({c, si, k, m.scale});
        taken.insert(c);
      }
    }
  }

  // Voxels (unless header only) and the union of the active boxes.
  openvdb::CoordBBox box;
  for (Source& s : sources) {
    if (headerOnly) {
      s.box = headerBox(*s.meta);
    } else {
      if (int code = file.readChannels(s.name, s.comps)) {
        logLine("grid \"%s\": %s", s.name.c_str(), file.error().c_str());
        return code;
      }
      // readChannels reports an absent grid as success with no trees, and targetGrid indexes comps
      // without a check, so the count is verified here.
      if (s.comps.size() != (s.vector ? 3u : 1u)) return VdbUnreadable;
      for (const auto& c : s.comps) s.box.expand(c->evalActiveVoxelBoundingBox());
    }
    if (!s.box.empty()) box.expand(s.box);
  }

  int32_t res[3] = {0, 0, 0};
  if (!box.empty()) {
    int64_t cells = 1;
    for (int a = 0; a < 3; ++a) {
      // Computed in 64 bits because the difference of two 32-bit corners can exceed 32 bits. Both
      // ends count: -3 to 4 is 8 cells. The box is not empty, so n is at least 1 and the division
      // below is valid.
      const int64_t n = int64_t(box.max()[a]) - int64_t(box.min()[a]) + 1;
      if (n > INT32_MAX || cells > INT64_MAX / n) {
        logLine("the grids' index box is too large (%lld cells along axis %d)", (long long)n, a);
        return VdbUnsupported;
      }
      res[a] = int32_t(n);
      cells *= n;
    }
  }

  float xf[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // no grid: identity
  if (ref) {
    // The image of the world origin is the translation, and the image of each unit vector minus it
    // is that axis's row. With voxel size 0.5 and box minimum 4 in x, xf[0] is 2 and xf[9] is -4,
    // so world x = 3 is index 6 and cell 2.
    const openvdb::Vec3d o = ref->worldToIndex(openvdb::Vec3d(0, 0, 0));
    for (int k = 0; k < 3; ++k) {
      openvdb::Vec3d e(0, 0, 0);
      e[k] = 1;
      const openvdb::Vec3d col = ref->worldToIndex(e) - o;
      for (int j = 0; j < 3; ++j) xf[3 * k + j] = float(col[j]);
    }
    for (int j = 0; j < 3; ++j) xf[9 + j] = float(o[j] - double(box.empty() ? 0 : box.min()[j]));
    for (float v : xf)
      if (!std::isfinite(v)) {
        logLine("the grids' transform is singular or not finite");
        return VdbUnsupported;
      }
  }

  if (!headerOnly && !box.empty()) {
    // This product cannot overflow, since the resolution loop has already checked it.
    int64_t cells = int64_t(res[0]) * res[1] * res[2];
    // The limit itself still counts as dense: with a limit of 1000, 10 x 10 x 10 is dense and 10 x
    // 10 x 11 is sparse.
    if (cells > denseCellLimit) {
      filled.sparse = new VdbSparseGrid(box.min(), res);
    }
    for (const Target& t : targets)
      if (int code = fillChannel(filled, filled.sparse, box, res, sources[size_t(t.source)], t)) {
        logLine("out of memory for channel %d (%d x %d x %d cells)", t.channel, res[0], res[1], res[2]);
        return code;
      }
  }

  // Written only after the fills succeeded, so a failed import leaves resolution, transform and
  // mask as they were.
  for (int a = 0; a < 3; ++a) frame->resolution[a] = res[a];
  for (int k = 0; k < 12; ++k) frame->transform[k] = xf[k];
  for (const Target& t : targets) {
    // An empty box gives no cells: the channel has nothing to hold.
    if (!headerOnly && box.empty()) continue;
    // Bits are added to the mask and none are cleared. In a header-only import they announce the
    // mapped channels although no data was loaded.
    frame->channelMask |= int32_t(1u << t.channel);
  }
  if (complete) *complete = all;
  return VdbOk;
}

}  // namespace

// Wraps importFrameImpl so that exceptions become codes and a failure of any kind is undone in one
// place. A null frame, or a null list with a positive count, gives VdbUnreadable; a negative count
// is treated as 0.
int importFrame(VdbFile& file, SolvaneFrameData* frame, bool* complete, bool headerOnly,
                const CacheIO::GridMapping* mappings, int mappingCount, int64_t denseCellLimit) {
  if (complete) *complete = false;
  if (!frame || (mappingCount > 0 && !mappings)) return VdbUnreadable;
  if (mappingCount < 0) mappingCount = 0;
  Filled filled;
  filled.frame = frame;
  int code;
  try {
    code = importFrameImpl(file, frame, complete, headerOnly, mappings, mappingCount, denseCellLimit,
                           filled);
  } catch (const std::bad_alloc&) {
    logLine("out of memory while reading the grids");
    code = VdbOutOfMemory;
  } catch (const std::exception& e) {
    logLine("the grids cannot be read: %s", e.what());
    code = VdbUnreadable;
  }
  if (code != VdbOk) {
    filled.undo();
    if (complete) *complete = false;
    return code;
  }
  // On success the sparse grid belongs to the channel holders that point to it. With no slot in
  // use it would have no owner, so it is deleted here.
  if (filled.sparse) {
    bool any = false;
    for (int s = 0; s < VdbSparseGrid::kSlots; ++s) any = any || filled.sparse->hasSlot(s);
    if (!any) delete filled.sparse;  // every channel was dense after all
  }
  return VdbOk;
}

}  // namespace volgate
