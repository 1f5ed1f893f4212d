// The leak detector of the cache tests: after every test of the program the frame registry
// must be empty again. Any test that loads, blends or registers a frame and does not release
// it fails here.
#pragma once
#include <gtest/gtest.h>

#include "cache/FrameDataArray.h"
#include "cache/SolvaneFrameData.h"

namespace frametest {

class FrameRegistryCheck : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo&) override {
    FrameDataArray* r = getFrameRegistry();
    if (!r || r->count == 0) return;
    ADD_FAILURE() << r->count << " frame(s) left in the registry, first: "
                  << r->items[0]->path.text() << " ref " << r->items[0]->refCount;
    while (r->count > 0) {
      SolvaneFrameData* f = r->items[r->count - 1];
      f->refCount = 1;
      releaseFrame(f);
    }
  }
  // Installs the check once per test program.
  static bool install() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FrameRegistryCheck);
    return true;
  }
};

}  // namespace frametest
