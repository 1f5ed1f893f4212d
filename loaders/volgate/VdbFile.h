// Reading of OpenVDB files for volgate: grid listing, metadata for header-only imports, and
// float or vector grids split into float channel trees. OpenVDB's exceptions stop here.
// Thread contract: one VdbFile per thread.
#pragma once
#include <openvdb/openvdb.h>
#include <string>
#include <vector>

namespace volgate {

// volgate's result codes (besides 0); chosen apart from the codes the render side gives its
// own meanings (1, 2, 3, 5, 6, 7, 10, 13).
enum VdbResult {
  VdbOk = 0,
  VdbUnreadable = 11,   // not an OpenVDB file, corrupt, or cannot be opened
  VdbUnsupported = 12,  // a grid type, transform or size volgate does not handle
  VdbOutOfMemory = 9,
};

class VdbFile {
 public:
  int open(const std::string& path);
  int openStream(const void* data, int64_t size);
  ~VdbFile();

  std::vector<std::string> gridNames() const;
  // The grid's metadata and transform, no voxels; null when the file lacks it.
  openvdb::GridBase::Ptr metadata(const std::string& name) const;
  // Reads a float, double or vector grid as 1 or 3 float channel trees sharing the grid's
  // transform. Other grid types give VdbUnsupported.
  int readChannels(const std::string& name, std::vector<openvdb::FloatGrid::Ptr>& out);
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<openvdb::io::File> file_;
  openvdb::GridPtrVecPtr streamGrids_;
  std::string error_;
};

// Splits or converts a loaded grid into float channel trees (1 or 3); false for other types.
bool toFloatChannels(const openvdb::GridBase::Ptr& grid, std::vector<openvdb::FloatGrid::Ptr>& out);

// True when the grid's transform is affine (no frustum or other non-linear map).
bool hasAffineTransform(const openvdb::GridBase& grid);

}  // namespace volgate
