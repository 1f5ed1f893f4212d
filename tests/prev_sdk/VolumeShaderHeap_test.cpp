// In the previous-SDK build a volume shader is a block of the C heap, freed with free, while
// its render instance stays on the 3ds Max heap; a render instance frees the lights' blocks
// the renderer gave it, and an override camera frees its models as plain records.
#include <gtest/gtest.h>
#include <malloc.h>
#include <cstdlib>
#include <new>
#include <max/inode.h>
#include <max/maxheap.h>
#include "max/VolumeShaderLumoInstanceMax.h"
#include "max/VolumeShaderLumoMax.h"
#include "max/cameras/Camera.h"
#include "max/cameras/MesherCameraLumoOverride.h"
#include "max/cameras/PinholeCamera.h"

TEST(VolumeShaderHeap, TheShaderIsAMallocBlockAndItsInstanceIsOnTheMaxHeap) {
  maxstub::Node node(u"fire", 7);
  const int64_t maxBlocks = maxstub::maxHeapLiveBlocks();
  VolumeShaderLumoMax* shader = new (std::nothrow) VolumeShaderLumoMax(&node, nullptr);
  ASSERT_NE(shader, nullptr);
  ASSERT_NE(shader->renderInstance, nullptr);
  EXPECT_GE(malloc_usable_size(shader), sizeof(VolumeShaderLumoMax));
  EXPECT_GT(maxstub::maxHeapLiveBlocks(), maxBlocks);
  // free of the block: the sanitizer build reports a block that did not come from malloc.
  shader->~VolumeShaderLumoMax();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
  std::free(shader);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  EXPECT_EQ(maxstub::maxHeapLiveBlocks(), maxBlocks);
}

TEST(VolumeShaderHeap, TheShadersOwnDeleteFreesItOnTheCHeap) {
  maxstub::Node node(u"fire", 8);
  for (int i = 0; i < 3; ++i) {
    VolumeShaderLumoMax* shader = new (std::nothrow) VolumeShaderLumoMax(&node, nullptr);
    ASSERT_NE(shader, nullptr);
    delete shader;
  }
}

TEST(VolumeShaderHeap, CameraModelsAreCHeapRecords) {
  LumoUtils::PinholeCamera* model = new (std::nothrow) LumoUtils::PinholeCamera();
  ASSERT_NE(model, nullptr);
  EXPECT_GE(malloc_usable_size(model), sizeof(LumoUtils::PinholeCamera));
  MesherCameraLumoOverride camera(false);
  camera.setModel(model);  // freed with free when the camera goes
}
