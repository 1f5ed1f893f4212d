// Mesher cameras, camera models and approximators come from the renderer allocator: a failed
// allocation gives null without running a constructor, and deleting through the base's
// virtual destructor returns every block.
#include <gtest/gtest.h>
#include <cstring>
#include <new>
#include <lumo/lumalloc.h>
#include "max/cameras/CylindricCamera.h"
#include "max/cameras/FishEyeCamera.h"
#include "max/cameras/MapToScreenApproximatorCylinder.h"
#include "max/cameras/MapToScreenApproximatorSphere.h"
#include "max/cameras/MesherCameraDefault.h"
#include "max/cameras/MesherCameraLumoDome.h"
#include "max/cameras/MesherCameraPhysical.h"
#include "max/cameras/OrthoCamera.h"
#include "max/cameras/PanoramaCamera.h"
#include "max/cameras/PinholeCamera.h"
#include "max/cameras/SphereCamera.h"
#include "max/cameras/WarpedSphereCamera.h"

namespace {

// Shared by the Counted instantiations, so a test that reads it sets it to zero first.
int g_constructed = 0;

template <class T>
struct Counted : T {
  // The body runs after T's own constructor, so a count of zero means that no construction was
  // completed. Counted adds no data and inherits T's operator new and delete, so the allocation
  // under test is T's.
  Counted() { ++g_constructed; }
};

// The overloads convert the pointer to the base of its own hierarchy, so the delete expression
// sees just the base type and depends on the virtual destructor.
void destroy(MesherCamera* p) { delete p; }
void destroy(LumoUtils::Camera* p) { delete p; }
void destroy(MapToScreenApproximator* p) { delete p; }

template <class T>
class CameraAllocation : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so an armed failure cannot reach the next test.
  void TearDown() override { lumostub::resetAllocationHooks(); }
};

using Kinds = ::testing::Types<MesherCameraDefault, MesherCameraPhysical, MesherCameraLumoDome,
                               LumoUtils::PinholeCamera, LumoUtils::OrthoCamera, LumoUtils::SphereCamera,
                               LumoUtils::WarpedSphereCamera, LumoUtils::PanoramaCamera,
                               LumoUtils::CylindricCamera, LumoUtils::FishEyeCamera, MapToScreenApproximatorSphere,
                               MapToScreenApproximatorCylinder>;
TYPED_TEST_SUITE(CameraAllocation, Kinds);

TYPED_TEST(CameraAllocation, FailureGivesNullWithoutConstructing) {
  g_constructed = 0;
  const int64_t live = lumostub::liveBlocks();
  // Armed directly before the new expression, so the first allocation counted is the object's own.
  lumostub::failNthAllocation(1);
  // When a non-throwing operator new returns null, the new expression skips the constructor and
  // yields null.
  Counted<TypeParam>* p = new (std::nothrow) Counted<TypeParam>();
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_constructed, 0);
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

TYPED_TEST(CameraAllocation, DeleteThroughTheBaseReturnsTheBlock) {
  g_constructed = 0;
  const int64_t live = lumostub::liveBlocks();
  Counted<TypeParam>* p = new (std::nothrow) Counted<TypeParam>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_constructed, 1);
  // Exactly one block: constructing these classes takes no further memory from the allocator.
  EXPECT_EQ(lumostub::liveBlocks(), live + 1);
  destroy(p);
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

TYPED_TEST(CameraAllocation, BlocksComeCleared) {
  // The 24 extra bytes check that clearing follows the requested size and not the size of the
  // class.
  const size_t size = sizeof(TypeParam) + 24;
  // A block freed dirty first, so that a fresh one is likely to reuse it.
  void* dirty = TypeParam::operator new(size, std::nothrow);
  ASSERT_NE(dirty, nullptr);
  std::memset(dirty, 0xAB, size);
  TypeParam::operator delete(dirty);
  // Calling operator new directly runs no constructor, so the bytes are seen as the allocator left
  // them.
  unsigned char* p = static_cast<unsigned char*>(TypeParam::operator new(size, std::nothrow));
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << i;
  TypeParam::operator delete(p);
}

}  // namespace
