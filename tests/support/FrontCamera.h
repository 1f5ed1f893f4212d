// A 3ds Max camera node for picture tests: at eye, looking along world +y with +z up, its field
// of view across the width, as the pinhole rays of PinholeRays.h assume.
#pragma once
#include <lumo/VectorMath.h>
#include <max/inode.h>
#include <max/matrix3.h>
#include <max/object.h>

namespace soltest {

struct FrontCamera {
  FrontCamera(float fov, const LumoUtils::Vector& eye) : object(fov), node(u"Camera01", 9001) {
    node.setObjectRef(&object);
    node.setObjTM(Matrix3(Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, -1, 0), Point3(eye.x, eye.y, eye.z)));
  }
  maxstub::CameraObject object;
  maxstub::Node node;
};

}  // namespace soltest
