// Small .vdb files written with OpenVDB's own API: a level-set sphere, a fog volume with
// density and temperature, and a vector velocity grid.
#pragma once
#include <openvdb/openvdb.h>
#include <openvdb/tools/LevelSetSphere.h>
#include <string>

namespace vdbtest {

// Builds grids whose voxel values follow from their coordinates, so a test can work out an
// expected value without reading the file back. writeFogFile combines two fog volumes from fogGrid
// with a vector grid and a level-set sphere in one file; the sparse grid tests call fogGrid
// directly and stay in memory.
inline openvdb::FloatGrid::Ptr fogGrid(const std::string& name, float scale, const openvdb::Coord& lo,
                                       const openvdb::Coord& hi) {
  auto g = openvdb::FloatGrid::create(0.0f);
  g->setName(name);
  g->setGridClass(openvdb::GRID_FOG_VOLUME);
  auto acc = g->getAccessor();
  // Both corners are inclusive. Skipped voxels stay inactive and read as the background 0.
  for (int z = lo.z(); z <= hi.z(); ++z)
    for (int y = lo.y(); y <= hi.y(); ++y)
      for (int x = lo.x(); x <= hi.x(); ++x)
        if ((x + y + z) % 3 != 0) acc.setValue(openvdb::Coord(x, y, z), scale * float(x + 10 * y + 100 * z));
  return g;
}

inline std::string writeFogFile(const std::string& dir) {
  // OpenVDB needs its grid types registered before file input or output; repeated calls are
  // harmless.
  openvdb::initialize();
  auto density = fogGrid("density", 0.01f, openvdb::Coord(-3, 2, 5), openvdb::Coord(12, 9, 11));
  auto temperature = fogGrid("temperature", 1.0f, openvdb::Coord(-3, 2, 5), openvdb::Coord(12, 9, 11));
  auto xf = openvdb::math::Transform::createLinearTransform(0.5);
  // The shift follows the scaling: index (2, 0, 0) maps to world (2, 2, 3).
  xf->postTranslate(openvdb::Vec3d(1, 2, 3));
  density->setTransform(xf);
  temperature->setTransform(xf->copy());
  auto vel = openvdb::Vec3SGrid::create(openvdb::Vec3s(0));
  vel->setName("vel");
  vel->setTransform(xf->copy());
  auto va = vel->getAccessor();
  for (int z = 5; z <= 11; ++z)
    for (int y = 2; y <= 9; ++y)
      for (int x = -3; x <= 12; ++x) va.setValue(openvdb::Coord(x, y, z), openvdb::Vec3s(float(x), float(-y), 0.5f * float(z)));
  auto sphere = openvdb::tools::createLevelSetSphere<openvdb::FloatGrid>(2.0f, openvdb::Vec3f(0), 0.25f);
  sphere->setName("surface");
  openvdb::GridPtrVec grids{density, temperature, vel, sphere};
  std::string path = dir + "/fog.vdb";
  openvdb::io::File(path).write(grids);
  return path;
}

}  // namespace vdbtest
