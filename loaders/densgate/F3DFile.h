// Reader of Field3D files in their HDF5 form: lists partitions and layers with their mappings,
// and reads one layer's voxels (dense or sparse; float, half or double) into floats.
// Thread contract: one F3DFile per thread; HDF5 itself is serialised by the caller.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace densgate {

// Result codes of the reader, as densgate returns them.
enum F3DResult { F3DOk = 0, F3DRefused = 6, F3DOutOfMemory = 7 };

enum class F3DValueType { Float, Half, Double };

struct F3DBox {
  int min[3] = {0, 0, 0};
  int max[3] = {-1, -1, -1};
  int64_t size(int axis) const { return int64_t(max[axis]) - min[axis] + 1; }
  bool operator==(const F3DBox& o) const;
};

struct F3DLayer {
  std::string partition;       // display name: the group name up to its last '.'
  std::string partitionGroup;  // the group's own name, e.g. "density.0"
  std::string name;            // the layer group's name
  bool sparse = false;
  int components = 1;
  F3DValueType valueType = F3DValueType::Float;
  F3DBox extents;
  F3DBox dataWindow;
  double localToWorld[16];  // row-vector convention: world = [local 1] * M
  // Sparse layers only.
  int blockOrder = 0;
  int blockRes[3] = {0, 0, 0};
  int64_t numBlocks = 0;
  int64_t numOccupied = 0;

  // voxel-space point -> world, through the extents and localToWorld.
  void voxelToWorld(const double voxel[3], double world[3]) const;
  // The 4x4 row-vector matrix taking continuous voxel space to world.
  void voxelToWorldMatrix(double m[16]) const;
};

class F3DFile {
 public:
  // Opens the file and lists every partition and layer it can read. Layers of a kind it does
  // not read (MAC, MIP, other components) are listed in `unsupported` with the reason. On
  // failure returns F3DRefused and sets error.
  int open(const std::string& path);
  void close();
  ~F3DFile() { close(); }

  const std::vector<F3DLayer>& layers() const { return layers_; }
  const std::vector<std::string>& unsupported() const { return unsupported_; }
  const std::string& error() const { return error_; }

  // Finds a layer by "partition:layer", or by layer name alone when exactly one layer has it.
  const F3DLayer* find(const std::string& selector) const;

  // Reads the data window's voxels, x fastest, components interleaved, into out
  // (dataWindow voxel count x components floats).
  int readLayer(const F3DLayer& layer, std::vector<float>& out);

 private:
  int64_t file_ = -1;
  std::vector<F3DLayer> layers_;
  std::vector<std::string> unsupported_;
  std::string error_;
  int fail(const std::string& message);
  int readDense(const F3DLayer& layer, std::vector<float>& out);
  int readSparse(const F3DLayer& layer, std::vector<float>& out);
};

// IEEE binary16 bits to float (exact).
float halfBitsToFloat(uint16_t bits);

// Cap on the voxels of one layer that the reader will hold (float count).
constexpr int64_t kMaxLayerFloats = int64_t(1) << 31;

}  // namespace densgate
