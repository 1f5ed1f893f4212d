// The interface list: newest-first lookup, removal without release, release of owned interfaces.
#include <gtest/gtest.h>
#include <vector>
#include "PluginBase.h"

namespace {
// Records its tag when destroyed, so the vector shows which probes were released and in what
// order. The vector is held by pointer and has to outlive the probes, which is why each test
// declares it first.
struct Probe : PluginInterface {
  Probe(uint32_t id, std::vector<int>* released, int tag) : id(id), released(released), tag(tag) {}
  ~Probe() override { released->push_back(tag); }
  uint32_t getInterfaceID() const override { return id; }
  uint32_t id;
  std::vector<int>* released;
  int tag;
};
}  // namespace

TEST(PluginBase, NewestFirstLookup) {
  std::vector<int> released;
  // a and b share an id on purpose, so the lookup has to choose between them.
  Probe a(0x77770020u, &released, 1), b(0x77770020u, &released, 2), c(0xFFFF0001u, &released, 3);
  {
    PluginBase p;
    EXPECT_EQ(p.newInterface(0x77770020u), nullptr);
    EXPECT_TRUE(p.addInterface(&a, false));
    EXPECT_TRUE(p.addInterface(&c, false));
    EXPECT_TRUE(p.addInterface(&b, false));
    EXPECT_EQ(p.newInterface(0x77770020u), &b);
    EXPECT_EQ(p.newInterface(0xFFFF0001u), &c);
    EXPECT_EQ(p.newInterface(5u), nullptr);
    EXPECT_TRUE(p.removeInterface(&b));
    EXPECT_FALSE(p.removeInterface(&b));
    // With b gone, the older a under the same id is found again.
    EXPECT_EQ(p.newInterface(0x77770020u), &a);
  }
  EXPECT_TRUE(released.empty());  // none was owned
}

TEST(PluginBase, OwnedInterfacesAreReleasedWithTheListFromTheHead) {
  std::vector<int> released;
  auto* owned1 = new Probe(1u, &released, 1);
  auto* owned2 = new Probe(2u, &released, 2);
  Probe kept(3u, &released, 3);
  auto* removed = new Probe(4u, &released, 4);
  {
    PluginBase p;
    p.addInterface(owned1, true);
    p.addInterface(&kept, false);
    p.addInterface(removed, true);
    p.addInterface(owned2, true);
    // From here the test owns the probe again, although it was added as owned, and must delete it
    // itself.
    EXPECT_TRUE(p.removeInterface(removed));
    EXPECT_TRUE(released.empty());  // removal does not release
  }
  // The newest entry is the head, so tag 2 goes before tag 1. Tag 3 is passed over as not owned,
  // and tag 4 had already left the list.
  EXPECT_EQ(released, (std::vector<int>{2, 1}));
  delete removed;
}
