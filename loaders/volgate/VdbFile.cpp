// OpenVDB file access. Every OpenVDB call that can throw is wrapped; a throw becomes a code and
// an error text.
#include "VdbFile.h"
#include <openvdb/io/Stream.h>
#include <openvdb/tools/ValueTransformer.h>
#include <sstream>

namespace volgate {

// Closing can throw, and an exception that leaves a destructor ends the process, so it is dropped
// here.
VdbFile::~VdbFile() {
  try {
    if (file_ && file_->isOpen()) file_->close();
  } catch (...) {
  }
}

// On failure file_ is reset, so the other methods see no open file instead of one that is half
// opened. The handler for bad_alloc has to come before the one for std::exception, its base class,
// or running out of memory would be reported as VdbUnreadable.
int VdbFile::open(const std::string& path) {
  try {
    file_ = std::make_unique<openvdb::io::File>(path);
    file_->setCopyMaxBytes(0);  // read from the file itself, no temporary copy
    file_->open(false);         // no delayed loading: a broken file fails here or on read
    return VdbOk;
  } catch (const std::bad_alloc&) {
    error_ = "out of memory";
    file_.reset();
    return VdbOutOfMemory;
  } catch (const std::exception& e) {
    error_ = e.what();
    file_.reset();
    return VdbUnreadable;
  }
}

// Reads all the grids at once from a private copy of the bytes, so the caller's buffer is not
// needed after the return. Null data or a size of 0 or less gives VdbUnreadable.
int VdbFile::openStream(const void* data, int64_t size) {
  if (!data || size <= 0) {
    error_ = "empty stream";
    return VdbUnreadable;
  }
  try {
    std::istringstream in(std::string(static_cast<const char*>(data), size_t(size)), std::ios::binary);
    openvdb::io::Stream s(in, false);
    streamGrids_ = s.getGrids();
    // An empty list instead of null marks the stream as opened, though it holds no grids.
    if (!streamGrids_) streamGrids_ = std::make_shared<openvdb::GridPtrVec>();
    return VdbOk;
  } catch (const std::bad_alloc&) {
    error_ = "out of memory";
    return VdbOutOfMemory;
  } catch (const std::exception& e) {
    error_ = e.what();
    return VdbUnreadable;
  }
}

// An open file takes precedence over stream grids. If the listing throws, the names collected up
// to then are returned and no error is reported.
std::vector<std::string> VdbFile::gridNames() const {
  std::vector<std::string> names;
  try {
    if (file_) {
      for (auto it = file_->beginName(); it != file_->endName(); ++it) names.push_back(*it);
    } else if (streamGrids_) {
      for (const auto& g : *streamGrids_) names.push_back(g->getName());
    }
  } catch (...) {
  }
  return names;
}

// Null stands both for a missing grid and for one whose header cannot be read. For a stream the
// result is the loaded grid itself, shared and with its tree, which is why headerBox in the import
// can fall back to the tree.
openvdb::GridBase::Ptr VdbFile::metadata(const std::string& name) const {
  try {
    if (file_) return file_->hasGrid(name) ? file_->readGridMetadata(name) : nullptr;
    if (streamGrids_)
      for (const auto& g : *streamGrids_)
        if (g->getName() == name) return g;
  } catch (...) {
  }
  return nullptr;
}

// The import derives its twelve transform numbers from the images of four points, which describes
// the whole map only if it is affine.
bool hasAffineTransform(const openvdb::GridBase& grid) {
  const openvdb::math::Transform& t = grid.constTransform();
  return t.isLinear() && t.baseMap()->getAffineMap() != nullptr;
}

namespace {
template <typename VecGridT>
void splitVector(const VecGridT& in, std::vector<openvdb::FloatGrid::Ptr>& out) {
  using ValueT = typename VecGridT::ValueType;
  // Only active values are copied below; everywhere else a component tree shows its part of this
  // background.
  const ValueT bg = in.background();
  for (int c = 0; c < 3; ++c) {
    auto g = openvdb::FloatGrid::create(float(bg[c]));
    g->setTransform(in.constTransform().copy());
    g->setName(in.getName());
    auto acc = g->getAccessor();
    for (auto it = in.cbeginValueOn(); it; ++it) {
      if (it.isVoxelValue()) {
        acc.setValue(it.getCoord(), float((*it)[c]));
      } else {
        // A tile is one value for a whole block of voxels. Filling its bounding box keeps that
        // extent, where setValue would set a single voxel.
        openvdb::CoordBBox box;
        it.getBoundingBox(box);
        g->tree().fill(box, float((*it)[c]), true);
      }
    }
    out.push_back(g);
  }
}
}  // namespace

// A float grid is passed on as it is, sharing its tree with the source, while the other types are
// converted into new trees. A caller that wants to change the values must therefore copy first, as
// targetGrid does.
bool toFloatChannels(const openvdb::GridBase::Ptr& grid, std::vector<openvdb::FloatGrid::Ptr>& out) {
  out.clear();
  if (auto f = openvdb::gridPtrCast<openvdb::FloatGrid>(grid)) {
    out.push_back(f);
  } else if (auto d = openvdb::gridPtrCast<openvdb::DoubleGrid>(grid)) {
    auto g = openvdb::FloatGrid::create(float(d->background()));
    g->setTransform(d->constTransform().copy());
    g->setName(d->getName());
    auto acc = g->getAccessor();
    for (auto it = d->cbeginValueOn(); it; ++it) {
      openvdb::CoordBBox box;
      it.getBoundingBox(box);
      if (it.isVoxelValue())
        acc.setValue(it.getCoord(), float(*it));
      else
        g->tree().fill(box, float(*it), true);
    }
    out.push_back(g);
  } else if (auto v = openvdb::gridPtrCast<openvdb::Vec3SGrid>(grid)) {
    splitVector(*v, out);
  } else if (auto vd = openvdb::gridPtrCast<openvdb::Vec3DGrid>(grid)) {
    splitVector(*vd, out);
  } else {
    return false;
  }
  return true;
}

// A missing grid gives VdbOk with out empty, so a caller must check the size of out and not just
// the code. The exception handlers clear out, so a throw during conversion leaves no partial set
// of components.
int VdbFile::readChannels(const std::string& name, std::vector<openvdb::FloatGrid::Ptr>& out) {
  out.clear();
  try {
    openvdb::GridBase::Ptr grid;
    if (file_) {
      if (!file_->hasGrid(name)) return VdbOk;  // absent: the caller leaves the channel out
      grid = file_->readGrid(name);
    } else if (streamGrids_) {
      for (const auto& g : *streamGrids_)
        if (g->getName() == name) grid = g;
      if (!grid) return VdbOk;
    }
    if (!grid) return VdbOk;
    if (!hasAffineTransform(*grid)) {
      error_ = "grid " + name + " has a transform that is not affine";
      return VdbUnsupported;
    }
    if (!toFloatChannels(grid, out)) {
      error_ = "grid " + name + " is of type " + grid->valueType() + ", not a float or vector grid";
      return VdbUnsupported;
    }
    return VdbOk;
  } catch (const std::bad_alloc&) {
    out.clear();
    error_ = "out of memory";
    return VdbOutOfMemory;
  } catch (const std::exception& e) {
    out.clear();
    error_ = std::string("grid ") + name + " cannot be read: " + e.what();
    return VdbUnreadable;
  }
}

}  // namespace volgate
