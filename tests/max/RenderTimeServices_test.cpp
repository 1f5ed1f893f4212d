// The services the host asks of the current render: the shutter interval, the shading context's
// thread index and motion-blur time, the distributed-rendering flag and the asset path.
#include <gtest/gtest.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoShadeContext.h>
#include <lumo/RenderElements.h>
#include <cstdio>
#include <string>
#include "LumoRendererScope.h"
#include "max/SolLumoExports.h"
#include "SolString.h"
#include "TempDir.h"
#include "RaylessContext.h"

namespace {

// A context that carries only the thread data.
using ThreadContext = soltest::RaylessContext;

// A context of another renderer with the same members.
class OtherShadeContext final : public LumoUtils::LumoShadeContext {
 public:
  // The different class id is the only thing that sets this context apart, so it alone must stop
  // the queries from writing.
  Class_ID ClassID() override { return Class_ID(0x777f469e, 0x4b0675f3); }
};

struct Shutter {
  bool on;
  int start, end;
  bool velocity;
};

// The outputs start at -1 and true, values the first case does not expect, so an output the call
// forgot to write would show up.
Shutter acquire(int t) {
  Shutter s{true, -1, -1, true};
  s.on = acquireMotionBlurSettingsLumo(t, nullptr, &s.start, &s.end, &s.velocity);
  return s;
}

TEST(AcquireMotionBlurSettings, Cases) {
  // With 160 ticks per frame, a duration of 0.5 frames is 80 ticks. Centred on time 100, it runs
  // from 60 to 140.
  maxstub::setTicksPerFrame(160);
  {
    // This call comes before the renderer scope exists. The interval collapses to the asked time
    // and both flags are cleared.
    const Shutter s = acquire(100);  // no render
    EXPECT_FALSE(s.on);
    EXPECT_EQ(s.start, 100);
    EXPECT_EQ(s.end, 100);
    EXPECT_FALSE(s.velocity);
  }
  soltest::LumoRendererScope scope;
  LumoUtils::RenderSettings& settings = scope.core.settings;
  settings.motionBlurOn = 1;
  settings.motionBlurDuration = 0.5f;
  settings.motionBlurCenter = 0;
  LumoUtils::RenderElement velocity(113, "velocity"), other(112, "other");
  struct Case {
    const char* what;
    bool hasSettings;
    int on;
    bool interval;
    double open, close;
    bool timing;
    LumoUtils::RenderElement* element;
    Shutter want;
  };
  // The rows fix the order of sources: the renderer's interval wins over the frame timing, which
  // wins over duration and centre. Fractions are cut toward zero, so 10.9 gives 10 and -20.9 gives
  // -20. With motion blur off the interval is still filled in and only the result is false.
  // Without settings even the velocity element is ignored.
  const Case cases[] = {
      {"no settings", false, 1, true, 10.9, 20.9, true, &velocity, {false, 100, 100, false}},
      {"the renderer's interval, truncated", true, 1, true, 10.9, -20.9, true, nullptr, {true, 10, -20, false}},
      {"the frame timing", true, 1, false, 0, 0, true, &other, {true, 30, 170, false}},
      {"duration and centre", true, 1, false, 0, 0, false, nullptr, {true, 60, 140, false}},
      {"the velocity element", true, 1, false, 0, 0, false, &velocity, {true, 60, 140, true}},
      {"motion blur off", true, 0, false, 0, 0, false, nullptr, {false, 60, 140, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scope.core.hasSettings = c.hasSettings;
    settings.motionBlurOn = c.on;
    lumostub::setMoblurInterval(c.interval, c.open, c.close);
    scope.core.hasFrameTiming = c.timing;
    scope.core.frameTiming = {30.7, 170.2};
    scope.core.elements.elements.clear();
    if (c.element) scope.core.elements.elements.push_back(c.element);
    const Shutter s = acquire(100);
    EXPECT_EQ(s.on, c.want.on);
    EXPECT_EQ(s.start, c.want.start);
    EXPECT_EQ(s.end, c.want.end);
    EXPECT_EQ(s.velocity, c.want.velocity);
  }
  // The elements are locals declared after the scope and so are destroyed before it. Clearing the
  // list keeps the scope from holding pointers to dead objects.
  scope.core.elements.elements.clear();
}

TEST(ShadeContextQueries, OnlyTheRenderersContextWrites) {
  LumoUtils::ThreadRenderData thread;
  thread.index = 6;
  ThreadContext lumo;
  lumo.threadData = &thread;
  LumoUtils::LumoShadeContext sc;
  sc.lumoContext = &lumo;
  sc.motionBlurTime = 0.1;
  OtherShadeContext plain;
  // The other context gets the same valid thread data, so an unchanged index cannot be blamed on
  // missing data.
  plain.lumoContext = &lumo;
  plain.motionBlurTime = 0.2;

  int index = -5;
  float time = -5;
  getLumoThreadIndex(&sc, &index);
  getLumoMotionBlurTime(&sc, &time);
  EXPECT_EQ(index, 6);
  // The time is stored as a double and narrowed on the way out, which is why it is compared with
  // 0.1f.
  EXPECT_EQ(time, 0.1f);

  for (ShadeContext* other : {static_cast<ShadeContext*>(&plain), static_cast<ShadeContext*>(nullptr)}) {
    index = -5;
    time = -5;
    getLumoThreadIndex(other, &index);
    getLumoMotionBlurTime(other, &time);
    EXPECT_EQ(index, -5);
    EXPECT_EQ(time, -5);
  }
  // The index still holds -5 from the loop. Each missing link, first the ray context and then its
  // thread data, must leave it so.
  sc.lumoContext = nullptr;  // no ray context: no thread
  getLumoThreadIndex(&sc, &index);
  EXPECT_EQ(index, -5);
  lumo.threadData = nullptr;
  sc.lumoContext = &lumo;
  getLumoThreadIndex(&sc, &index);
  EXPECT_EQ(index, -5);
}

TEST(IsLumoDRServer, TheRenderersFlag) {
  EXPECT_FALSE(isLumoDRServer());
  soltest::LumoRendererScope scope;
  EXPECT_FALSE(isLumoDRServer());
  scope.core.settings.drServer = 1;
  EXPECT_TRUE(isLumoDRServer());
  // The flag itself is still 1 here, so false can only come from the missing settings.
  scope.core.hasSettings = false;
  EXPECT_FALSE(isLumoDRServer());
}

TEST(CheckLumoAssetPath, Cases) {
  const std::string dir = soltest::makeTempDir("assets");
  const std::string file = dir + "/smoke_0001.fxd";
  // An empty file is enough, since the path check needs it to exist but not to hold data.
  std::fclose(std::fopen(file.c_str(), "wb"));
  // This folder does not exist here, so only the file name at the end can match something in the
  // search folder.
  const std::string moved = "D:\\farm\\caches\\smoke_0001.fxd";

  SOLUtils::SolString path(moved.c_str());
  checkLumoAssetPath(&path);  // no render: as it is
  EXPECT_EQ(std::string(path.text()), moved);

  soltest::LumoRendererScope scope;
  lumostub::setAssetSearchFolders({dir});
  // The search folder is already set, yet without render settings the path must stay as it was.
  scope.core.hasSettings = false;
  checkLumoAssetPath(&path);
  EXPECT_EQ(std::string(path.text()), moved);

  scope.core.hasSettings = true;
  checkLumoAssetPath(&path);
  EXPECT_EQ(std::string(path.text()), file);
  checkLumoAssetPath(&path);  // a path that names its file stays
  EXPECT_EQ(std::string(path.text()), file);

  path = "D:\\farm\\caches\\missing.fxd";
  // A failed search does not keep the old path, so a caller that needs it for a message has to
  // copy it first.
  checkLumoAssetPath(&path);  // not found: the empty text is assigned
  EXPECT_EQ(std::string(path.text()), "");
  EXPECT_EQ(path.length(), 0);
}

}  // namespace
