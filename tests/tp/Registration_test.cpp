// The operators' identity and their registration with Thinking Particles: once per descriptor,
// in the order Birth, Force, Sample, and only while there is a sub-class manager.
#include <gtest/gtest.h>
#include <tp/tpsdk.h>
#include <string>

#include "PluginAttach.h"
#include "TPExports.h"

namespace {

// Building a std::u16string from a null pointer is undefined, so a null name becomes a visible
// "(null)" and the comparison fails normally.
std::u16string text(const MCHAR* s) { return s ? std::u16string(s) : u"(null)"; }

TEST(Registration, VersionTable) {
  struct Case {
    int major, minor;
    bool supported;
  };
  // The rows surround 6.7, the lowest version accepted. 5.9 is refused although its minor exceeds
  // 7, and 7.0 is accepted although its minor is below 7, so the major number has to decide first.
  const Case cases[] = {{6, 6, false}, {6, 7, true}, {7, 0, true}, {5, 9, false}, {6, 8, true}, {0, 0, false}};
  for (const Case& c : cases) {
    tpstub::setTPVersion(c.major, c.minor, 99, 99);
    EXPECT_EQ(isTPVersionSupported(), c.supported) << c.major << "." << c.minor;
  }
  // The stub's version outlasts this test, so a supported one is left behind.
  tpstub::setTPVersion(7, 0);
}

TEST(Registration, DescriptorsCarryTheOperatorsIdentity) {
  // Attach has to run first: it sets the module handle that each descriptor's HInstance() is
  // compared with below.
  PluginAttach::run();
  ClassDesc2* d[3] = {nullptr, nullptr, nullptr};
  getTPOperatorsClassDesc(&d[0], &d[1], &d[2]);
  struct Want {
    Class_ID id;
    const char16_t* className;
    const char16_t* internalName;
  };
  const Want want[3] = {
      {Class_ID(0x752A4041, 0xB72D7B7F), u"SolvaneFX TP Birth", u"OP_SolvaneTPBirth"},
      {Class_ID(0x155A4C21, 0xB72D7471), u"SolvaneFX TP Force", u"OP_SolvaneTPForce"},
      {Class_ID(0x75CA4C21, 0xB72D7170), u"SolvaneFX TP Sample", u"OP_SolvaneTPSample"},
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(d[i], nullptr) << i;
    EXPECT_EQ(d[i]->ClassID(), want[i].id) << i;
    EXPECT_EQ(text(d[i]->ClassName()), want[i].className) << i;
    EXPECT_EQ(text(d[i]->InternalName()), want[i].internalName) << i;
    EXPECT_EQ(text(d[i]->Category()), u"SolvaneFX") << i;
    EXPECT_FALSE(d[i]->IsPublic()) << i;
    EXPECT_EQ(d[i]->SuperClassID(), 0x200u) << i;
    EXPECT_EQ(d[i]->HInstance(), pluginModule()) << i;
  }
  EXPECT_NE(pluginModule(), nullptr);
  // Null out-pointers are skipped.
  ClassDesc2* force = nullptr;
  // Asking for the middle descriptor alone must give the same object as the full call did, not a
  // new one.
  getTPOperatorsClassDesc(nullptr, &force, nullptr);
  EXPECT_EQ(force, d[1]);
}

// The registered flags are process-wide, so the whole sequence is one test.
TEST(Registration, EachDescriptorOnceWhileThereIsAManager) {
  tpstub::setSubClassManager(nullptr);
  registerTPOperators();  // no manager: nothing, and nothing marked

  tpstub::RecordingSubClassManager manager;
  tpstub::setSubClassManager(&manager);
  registerTPOperators();
  // The repeated call must add nothing: the list below holds three entries, not six.
  registerTPOperators();
  // The manager is a local, so the stub must let go of its address before the test returns.
  tpstub::setSubClassManager(nullptr);

  ClassDesc2* birth = nullptr;
  ClassDesc2* force = nullptr;
  ClassDesc2* sample = nullptr;
  getTPOperatorsClassDesc(&birth, &force, &sample);
  const auto& r = manager.registrations();
  // This has to be an ASSERT, because the loop below indexes r[0] to r[2].
  ASSERT_EQ(r.size(), 3u);
  const ClassDesc* order[3] = {birth, force, sample};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].category, 0x10000003u) << i;
    EXPECT_EQ(r[i].cd, order[i]) << i;
    EXPECT_EQ(r[i].flags, 0) << i;
  }
  EXPECT_EQ(manager.find(Class_ID(0x75CA4C21, 0xB72D7170)), sample);
}

}  // namespace
