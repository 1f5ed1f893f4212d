// The seed files of a fuzz target's corpus in one folder: the writing every seeder shares,
// apart from what each target puts into its seeds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace fuzzseeds {

// The folder named by the first argument; null after printing the usage line when none is.
inline const char* folderArgument(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return nullptr;
  }
  return argv[1];
}

// Writes size bytes to path; false when the file cannot be made.
inline bool writeSeedFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return true;
}

// Numbered seeds seed0, seed1, ... in one folder.
class SeedFolder {
 public:
  explicit SeedFolder(std::string folder) : folder_(std::move(folder)) {}
  // Writes the next seed; false when its file cannot be made (its number is taken either way).
  bool write(const void* data, size_t size) {
    return writeSeedFile(folder_ + "/seed" + std::to_string(count_++), data, size);
  }
  bool write(const std::vector<uint8_t>& bytes) { return write(bytes.data(), bytes.size()); }
  bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }

 private:
  std::string folder_;
  int count_ = 0;
};

}  // namespace fuzzseeds
