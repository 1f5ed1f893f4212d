// Frames from grids of any shape: the input describes grids (type, transform, voxels), OpenVDB
// writes them to a stream, and the import reads them back with a mapping that names them all.
// OpenVDB's own parsing of damaged bytes is not fuzzed here: it allocates what a damaged file
// asks for, which the sanitizer build cannot take. The voxels of a grid lie in [0, 256) or in
// [-256, 0) on every axis, so that every grid is small and in one top-level node of its tree
// (voxels far apart have tests of their own), and OpenVDB runs on the calling thread only. Seeds (volgate_seeds): a float grid and a vector
// grid of 8 voxels with linear transforms.
#include <openvdb/io/Stream.h>
#include <openvdb/openvdb.h>
#include <tbb/global_control.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "VdbFile.h"
#include "VdbFrameImport.h"
#include "VdbSparseGrid.h"
#include "cache/LoaderBindings.h"
#include "cache/GridMapping.h"
#include "cache/SolvaneFrameData.h"

namespace {
struct Reader {
  const uint8_t* p;
  size_t n;
  template <class T>
  T get() {
    T v{};
    if (n >= sizeof(T)) {
      std::memcpy(&v, p, sizeof(T));
      p += sizeof(T);
      n -= sizeof(T);
    } else {
      n = 0;
    }
    return v;
  }
};

openvdb::math::Transform::Ptr transformOf(Reader& r) {
  switch (r.get<uint8_t>() % 4) {
    case 0: return openvdb::math::Transform::createLinearTransform(double(r.get<float>()));
    case 1: {
      openvdb::math::Mat4d m = openvdb::math::Mat4d::identity();
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = double(r.get<float>());
      return openvdb::math::Transform::createLinearTransform(m);
    }
    case 2: {
      openvdb::BBoxd box(openvdb::Vec3d(0), openvdb::Vec3d(8));
      return openvdb::math::Transform::createFrustumTransform(box, 0.5, 2.0, 1.0);
    }
    default: return openvdb::math::Transform::createLinearTransform(0.5);
  }
}

// below: the voxels lie below the origin on every axis.
template <class GridT, class Fn>
typename GridT::Ptr fill(Reader& r, int voxels, bool below, Fn value) {
  auto g = GridT::create();
  auto acc = g->getAccessor();
  auto coordinate = [&r, below] { return ((r.get<int32_t>() >> 2) & 255) - (below ? 256 : 0); };
  for (int i = 0; i < voxels && r.n > 0; ++i) {
    const int32_t x = coordinate(), y = coordinate(), z = coordinate();
    const openvdb::Coord ijk(x, y, z);
    acc.setValue(ijk, value(r));
  }
  return g;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
  openvdb::initialize();
  // Frames free their sparse channels through the bound delete, as the library binds it.
  CacheIO::boundVolgate().DeleteVDBgridData = [](void* grid, int32_t slot) {
    auto* g = static_cast<volgate::VdbSparseGrid*>(grid);
    if (g && g->deleteSlot(slot)) delete g;
  };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  openvdb::GridPtrVec grids;
  std::string mapping;
  const int count = 1 + r.get<uint8_t>() % 4;
  for (int k = 0; k < count && r.n > 0; ++k) {
    const uint8_t kindByte = r.get<uint8_t>();
    const int kind = kindByte % 4;
    const bool below = (kindByte & 4) != 0;
    const int voxels = r.get<uint8_t>() % 64;
    openvdb::GridBase::Ptr g;
    if (kind == 0) g = fill<openvdb::FloatGrid>(r, voxels, below, [](Reader& q) { return q.get<float>(); });
    if (kind == 1) g = fill<openvdb::Vec3SGrid>(r, voxels, below, [](Reader& q) {
      return openvdb::Vec3s(q.get<float>(), q.get<float>(), q.get<float>());
    });
    if (kind == 2) g = fill<openvdb::DoubleGrid>(r, voxels, below, [](Reader& q) { return q.get<double>(); });
    if (kind == 3) g = fill<openvdb::Int32Grid>(r, voxels, below, [](Reader& q) { return q.get<int32_t>(); });
    try {
      g->setTransform(transformOf(r));
    } catch (...) {  // a scale OpenVDB refuses: keep the default transform
    }
    const std::string name = "g" + std::to_string(k);
    g->setName(name);
    grids.push_back(g);
    mapping += std::to_string(int(r.get<uint8_t>() % 34) - 1) + "," + name + ";";
  }
  std::ostringstream out(std::ios::binary);
  try {
    openvdb::io::Stream(out).write(grids);
  } catch (...) {
    return 0;
  }
  const std::string bytes = out.str();
  CacheIO::GridMappingList list;
  CacheIO::parseGridMappings(mapping.c_str(), list);
  volgate::VdbFile file;
  if (file.openStream(bytes.data(), int64_t(bytes.size())) != volgate::VdbOk) return 0;
  for (int headerOnly = 0; headerOnly < 2; ++headerOnly) {
    SolvaneFrameData frame;
    bool complete = false;
    // A small dense limit, so that the sparse path is taken as well.
    volgate::importFrame(file, &frame, &complete, headerOnly != 0, list.items, int(list.count), 4096);
  }
  return 0;
}
