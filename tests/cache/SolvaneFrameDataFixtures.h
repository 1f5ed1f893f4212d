// Frames for the frame-data tests: packed records from the host's writer copied into a frame
// as the cache reader does (a newArray<int> block of exactly the record words), value ramps
// and a log capture.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Log.h"
#include "PackedGridWriter.h"
#include "SolAlloc.h"
#include "TempDir.h"
#include "cache/SolvaneFrameData.h"

namespace frametest {

inline void setPacked(SolvaneFrameData& f, const std::vector<int32_t>& words) {
  f.freePackedGridData();
  ASSERT_TRUE(SOLUtils::newArray(f.packedGridData, words.size()));
  if (!words.empty()) std::memcpy(f.packedGridData, words.data(), words.size() * 4);
  f.packedGridDataSzInts = int64_t(words.size());
}

inline void setResolution(SolvaneFrameData& f, int x, int y, int z) {
  f.resolution[0] = x;
  f.resolution[1] = y;
  f.resolution[2] = z;
}

// Distinct, exactly representable values per channel id.
inline std::vector<float> ramp(int64_t cells, int id) {
  std::vector<float> v(static_cast<size_t>(cells));
  for (int64_t i = 0; i < cells; ++i) v[size_t(i)] = float(id) * 100.0f + float(i % 97) * 0.25f - 7.0f;
  return v;
}

// Lossless flat blocks: decoded values equal the written ones.
inline host::EncodeOptions lossless() {
  host::EncodeOptions o;
  o.lossless = true;
  o.blockValues = 50;
  return o;
}

inline std::vector<float> cellsOf(const FloatGridHandle& h) {
  if (!h.isPresent()) return {};
  return std::vector<float>(h.holder->values.items, h.holder->values.items + h.holder->values.count);
}

class LogCapture {
 public:
  LogCapture() : path(soltest::makeTempDir("frame") + "/log.txt") { setLogFilePath(path.c_str(), 1); }
  std::string text() const { return soltest::readFile(path); }
  int count(const std::string& line) const {
    const std::string t = text();
    int n = 0;
    for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) ++n;
    return n;
  }

 private:
  std::string path;
};

}  // namespace frametest
