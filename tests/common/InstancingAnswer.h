// A scene-instancing interface of the renderer for tests: answers a fixed transform and keeps
// the time it was asked for.
#pragma once
#include <lumo/Instancing.h>

namespace soltest {

class InstancingAnswer final : public LumoUtils::InstancingInterface {
 public:
  InstancingAnswer(uint64_t id, float offsetX) : id(id) {
    tm.m.f[0] = {0, 1, 0};
    tm.m.f[1] = {-2, 0, 0};
    tm.m.f[2] = {0, 0, 3};
    tm.offs = {offsetX, 5, 6};
  }
  uint32_t getInterfaceID() const override { return uint32_t(id); }
  LumoUtils::Transform getTransform(double time) override {
    askedAt = time;
    return tm;
  }

  uint64_t id;
  LumoUtils::Transform tm;
  double askedAt = -1;
};

}  // namespace soltest
