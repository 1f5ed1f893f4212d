// Frame channels out to OpenVDB grids: dense holders through OpenVDB's dense copy, sparse ones
// from their trees.
#include "VdbFrameExport.h"

#include <openvdb/tools/Dense.h>

#include <cmath>

#include "VdbFile.h"
#include "VdbFrameImport.h"
#include "VdbSparseGrid.h"
#include "cache/GridMapping.h"
#include "cache/SolvaneFrameData.h"

namespace volgate {

namespace {
// Cell positions to world space: the inverse of the frame's world-to-cell map, in OpenVDB's
// row-vector convention (row k is the image of axis k, row 3 the translation).
openvdb::math::Transform::Ptr cellToWorld(const float t[12]) {
  // With rows as axis images, cell = world * m. For t with 2 on the diagonal and t[9] = -3, world
  // x = 1.5 lands on cell 0, and the inverse takes cell 0 back to 1.5.
  openvdb::math::Mat4d m = openvdb::math::Mat4d::identity();
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) m(k, j) = t[3 * k + j];
  for (int j = 0; j < 3; ++j) m(3, j) = t[9 + j];
  const double det = m.getMat3().det();
  // A map with no usable inverse gives null, which exportFrame turns into VdbUnsupported before it
  // builds a grid.
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return nullptr;
  return openvdb::math::Transform::createLinearTransform(m.inverse());
}
}  // namespace

int exportFrame(const char* path, const SolvaneFrameData& frame, const CacheIO::GridMapping* mappings,
                int mappingCount) {
  auto xform = cellToWorld(frame.transform);
  if (!xform) {
    logLine("the frame's transform is singular; %s is not written", path);
    return VdbUnsupported;
  }
  const int32_t* res = frame.resolution;
  try {
    openvdb::GridPtrVec grids;
    for (int i = 0; i < mappingCount; ++i) {
      const CacheIO::GridMapping& m = mappings[i];
      // Entries with a channel out of range or not present in the frame are passed over without
      // failing the export.
      if (m.channel < 0 || m.channel >= GridRenderChannels) continue;
      const FloatGridHandle& h = frame.channels[m.channel];
      if (!h.isPresent()) continue;
      // Undoes the factor the import applies: with scale 2 a stored 6 is written as 3 and reads
      // back as 6. A scale of 0 cannot be undone, so the values are then written unchanged.
      const float inv = m.scale != 0.0f ? 1.0f / m.scale : 1.0f;
      openvdb::FloatGrid::Ptr g;
      if (h.holder->isSparse()) {
        auto* sparse = static_cast<VdbSparseGrid*>(h.holder->sparseGrid);
        openvdb::FloatGrid::Ptr src = sparse ? sparse->slotGrid(h.holder->sparseSlot) : nullptr;
        if (!src) continue;
        // The frame is only read, so any change to the values has to be made on a copy.
        g = src->deepCopy();
        // Index space of the export: frame cells, whatever origin the sparse grid had.
        const openvdb::Coord o = sparse->origin();
        if (o != openvdb::Coord(0, 0, 0)) {
          auto moved = openvdb::FloatGrid::create(g->background());
          auto acc = moved->getAccessor();
          for (auto it = g->cbeginValueOn(); it; ++it) acc.setValue(it.getCoord() - o, *it);
          g = moved;
        }
        if (inv != 1.0f)
          for (auto it = g->beginValueAll(); it; ++it) it.setValue(*it * inv);
      } else {
        // Without cells along each axis the box below would be empty or inverted.
        if (res[0] <= 0 || res[1] <= 0 || res[2] <= 0) continue;
        g = openvdb::FloatGrid::create(0.0f);
        // The upper corner is inclusive, so 4 cells along an axis run from 0 to 3.
        const openvdb::CoordBBox box(openvdb::Coord(0, 0, 0), openvdb::Coord(res[0] - 1, res[1] - 1, res[2] - 1));
        // This wraps the holder's own array without copying it. LayoutXYZ makes x the fastest
        // axis, which matches the linear index x + nx * (y + ny * z).
        openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(box, h.holder->values.items);
        // Tolerance 0 leaves out just the cells equal to the background 0; small values are kept.
        openvdb::tools::copyFromDense(dense, *g, 0.0f);
        if (inv != 1.0f)
          for (auto it = g->beginValueOn(); it; ++it) it.setValue(*it * inv);
      }
      g->setName(m.name.text() ? m.name.text() : "");
      g->setTransform(xform->copy());
      grids.push_back(g);
    }
    // The grids are all built before the file is opened for writing, so a failure in the loop
    // above does not touch the file.
    openvdb::io::File(path).write(grids);
    return VdbOk;
  } catch (const std::bad_alloc&) {
    logLine("out of memory writing %s", path);
    return VdbOutOfMemory;
  } catch (const std::exception& e) {
    logLine("%s cannot be written: %s", path, e.what());
    return VdbUnreadable;
  }
}

}  // namespace volgate
