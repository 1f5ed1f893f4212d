// The ocean mesher's camera through the dlopen'd render-side library, as the host makes it: a
// plain camera, a physical one, a dome and an orthographic viewport over a 100 x 100 output map
// the image points that hit the ocean plane back to themselves, and the host deletes each one
// through its virtual destructor with every renderer block returned.
#include <gtest/gtest.h>
#include <cstddef>
#include <string>
#include <lumo/lumalloc.h>
#include <max/maxapi.h>
#include <max/viewexp.h>
#include "LumoLibrary.h"
#include "OceanMesherParams.h"
#include "max/cameras/MesherCamera.h"
#include "max/cameras/OceanMesherParams.h"

namespace {

static_assert(sizeof(host::OceanMesherParams) == sizeof(::OceanMesherParams), "the record's size");
static_assert(offsetof(host::OceanMesherParams, planeAxis) == offsetof(::OceanMesherParams, planeAxis), "planeAxis");
static_assert(offsetof(host::OceanMesherParams, mesherTransform) == offsetof(::OceanMesherParams, mesherTransform),
              "mesherTransform");

TEST(OceanCameraLibrary, CamerasMapPlanePointsBackAndAreDeletedByTheHost) {
  host::LumoLibrary lib;
  ASSERT_TRUE(lib.open(std::string(SOL_BINARY_DIR) + "/lumo_render_max/libsolvanefx_lumo.so")) << lib.error();
  auto create = lib.exports().createOceanCameraForLumo;
  ASSERT_NE(create, nullptr);
  maxstub::setRenderOutputSize(100, 100);
  host::OceanMesherParams record;
  record.planeAxis = 2;
  const Matrix3 down(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(3, -2, 80));
  maxstub::CameraObject plain(1.0f), physical(1.0f, Class_ID(0x405e3feeu, 0x4f6513beu)),
      dome(3.14159265f, Class_ID(0x1d04418du, 0x4e486c84u));
  maxstub::View ortho;
  ortho.perspective = false;
  ortho.viewportZoom = 0.5f;
  ortho.affine = Inverse(down);
  const int64_t live = lumostub::liveBlocks();
  struct Case {
    const char* name;
    maxstub::CameraObject* object;
    ViewExp* view;
  } cases[] = {{"plain", &plain, nullptr}, {"physical", &physical, nullptr}, {"dome", &dome, nullptr},
               {"orthographic viewport", nullptr, &ortho}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    maxstub::Node node(u"camera", 5401);
    node.setObjectRef(k.object);
    node.setObjTM(down);
    MesherCamera* c = create(k.object ? &node : nullptr, k.view, 0, reinterpret_cast<::OceanMesherParams*>(&record),
                             true, false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->view.width, 100);
    EXPECT_EQ(c->view.height, 100);
    int hits = 0;
    for (int y = 0; y < 100; y += 3)
      for (int x = 0; x < 100; x += 3) {
        LumoUtils::Vector p;
        if (!c->intersectAxisPlane(float(x), float(y), 0.0f, 2, p)) continue;
        ++hits;
        const LumoUtils::Vector s = c->mapToScreen(p);
        EXPECT_NEAR(s.x, x, 0.02);
        EXPECT_NEAR(s.y, y, 0.02);
      }
    EXPECT_GE(hits, 100);
    delete c;
    EXPECT_EQ(lumostub::liveBlocks(), live);
  }
  maxstub::setRenderOutputSize(640, 480);
}

}  // namespace
