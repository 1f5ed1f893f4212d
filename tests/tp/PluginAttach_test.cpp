// Process attach: the module handle of the code that holds the plug-in, no frame loader, and
// the "DiagramControl" window class with its factory, registered once.
#include <gtest/gtest.h>

#include "CIWnd.h"
#include "DiagramControlFactory.h"
#include "FrameAccess.h"
#include "PluginAttach.h"
#include "TPDoubles.h"
#include "TPExports.h"

namespace {

const SOLUtils::CIWnd::ClsCouple* registered(const char16_t* name) {
  SOLUtils::SolArray<SOLUtils::CIWnd::ClsCouple>& r = SOLUtils::CIWnd::classRegistry();
  for (int i = 0; i < r.count; ++i)
    if (std::u16string(r.items[i].name) == name) return &r.items[i];
  return nullptr;
}

SOLUtils::CIWnd* otherFactory() { return nullptr; }

TEST(PluginAttach, ModuleLoaderAndDiagramControlClass) {
  tptest::RecordingLoader loader;
  setFrameLoader(&loader);
  PluginAttach::run();
  EXPECT_EQ(frameLoader(), nullptr) << "attach clears the loader";

  // In a test program the plug-in's code is the program's.
  HMODULE self = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&otherFactory), &self));
  EXPECT_EQ(pluginModule(), self);

  const SOLUtils::CIWnd::ClsCouple* c = registered(u"DiagramControl");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->factory, &createDiagramControl);

  // A second registration, by attach or by anyone, keeps the first.
  PluginAttach::run();
  EXPECT_TRUE(SOLUtils::CIWnd::registerWindowClass(nullptr, u"DiagramControl", otherFactory, nullptr));
  int n = 0;
  SOLUtils::SolArray<SOLUtils::CIWnd::ClsCouple>& r = SOLUtils::CIWnd::classRegistry();
  for (int i = 0; i < r.count; ++i) n += std::u16string(r.items[i].name) == u"DiagramControl";
  EXPECT_EQ(n, 1);
  EXPECT_EQ(registered(u"DiagramControl")->factory, &createDiagramControl);
}

}  // namespace
