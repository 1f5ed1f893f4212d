// References: links on both sides, notification of dependents with propagation and filtering,
// clearing references from either end; Tab's bounds.
#include <gtest/gtest.h>
#include <max/iparamb2.h>
#include <max/ref.h>
#include <max/tab.h>
#include <string>
#include <vector>

namespace {

// Keeps the part by value, as it stood when the message arrived, although NotifyRefChanged
// receives it by reference.
struct Heard {
  ReferenceTarget* from;
  PartID part;
  RefMessage message;
};

// A target with three reference slots that keeps what it hears.
class Holder : public ReferenceTarget {
 public:
  // Both arguments steer notification: sc is what the super class filter compares, and answer
  // decides whether the message travels on to this holder's own dependents.
  explicit Holder(SClass_ID sc = REF_TARGET_CLASS_ID, RefResult answer = REF_SUCCEED) : sc(sc), answer(answer) {}
  ~Holder() override { DeleteAllRefsFromMe(); }
  SClass_ID SuperClassID() override { return sc; }
  int NumRefs() override { return 3; }
  // The index is used unchecked here and in SetReference, so callers have to stay within 0 to 2;
  // ReplaceReference refuses anything else before it gets this far.
  RefTargetHandle GetReference(int i) override { return refs[i]; }
  void SetReference(int i, RefTargetHandle t) override { refs[i] = t; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle t, PartID& part, RefMessage m, BOOL) override {
    heard.push_back(Heard{t, part, m});
    return answer;
  }
  ReferenceTarget* refs[3] = {};
  std::vector<Heard> heard;
  SClass_ID sc;
  RefResult answer;
};

TEST(References, NotifyDependentsReachesEachDependentOnce) {
  Holder t, a, b;
  ASSERT_EQ(a.ReplaceReference(0, &t), REF_SUCCEED);
  ASSERT_EQ(a.ReplaceReference(2, &t), REF_SUCCEED);  // two references, one dependent
  ASSERT_EQ(b.ReplaceReference(1, &t), REF_SUCCEED);
  // Dependents are listed once each, in the order of their first link, however many slots point at
  // the target.
  EXPECT_EQ(t.dependents(), (std::vector<ReferenceMaker*>{&a, &b}));

  // An address serves as the part, which shows that a pointer-sized value reaches the dependents
  // and the log whole.
  static const int record = 0;
  const PartID part = PartID(&record);
  EXPECT_EQ(t.NotifyDependents(FOREVER, part, REFMSG_CHANGE), REF_SUCCEED);
  for (Holder* h : {&a, &b}) {
    ASSERT_EQ(h->heard.size(), 1u);
    EXPECT_EQ(h->heard[0].from, &t);
    EXPECT_EQ(h->heard[0].part, part);
    EXPECT_EQ(h->heard[0].message, 0x50u);
  }
  const std::vector<maxstub::Notification> log = maxstub::notifyLog(t);
  ASSERT_EQ(log.size(), 1u);
  // FOREVER spans the smallest to the largest 32-bit time; 0x80000000 becomes the negative minimum
  // once cast to TimeValue.
  EXPECT_EQ(log[0].changeInt, Interval(TimeValue(0x80000000), 0x7FFFFFFF));
  EXPECT_EQ(log[0].partID, part);
  EXPECT_EQ(log[0].message, 0x50u);
  // The call above gave only three arguments, so this value and the TRUE for propagation are the
  // defaults.
  EXPECT_EQ(log[0].sclass, 0xFFFFFFF0u);
  EXPECT_EQ(log[0].propagate, TRUE);
  maxstub::clearNotifyLog(t);
  EXPECT_TRUE(maxstub::notifyLog(t).empty());
}

TEST(References, PropagationAndSuperClassFilter) {
  // Three holders watch t; overA watches a, and overStopper watches stopper. This second level
  // shows whether a message is passed on.
  Holder t, a, stopper(REF_TARGET_CLASS_ID, REF_STOP), other(0x10), overA, overStopper;
  a.ReplaceReference(0, &t);
  stopper.ReplaceReference(0, &t);
  other.ReplaceReference(0, &t);
  overA.ReplaceReference(0, &a);
  overStopper.ReplaceReference(0, &stopper);

  // The filter admits a and stopper and skips other, whose super class is 0x10.
  t.NotifyDependents(FOREVER, 3, 0x123, REF_TARGET_CLASS_ID, TRUE);
  EXPECT_EQ(a.heard.size(), 1u);
  EXPECT_EQ(stopper.heard.size(), 1u);
  EXPECT_TRUE(other.heard.empty()) << "another super class";
  ASSERT_EQ(overA.heard.size(), 1u) << "passed on by a";
  // A message passed on names the nearest target, a, and not t where it began, while the part
  // stays 3.
  EXPECT_EQ(overA.heard[0].from, &a);
  EXPECT_EQ(overA.heard[0].part, 3u);
  EXPECT_TRUE(overStopper.heard.empty()) << "REF_STOP ends the way on";

  // NOTIFY_ALL lifts the filter, so other hears its first message. With propagation off, overA
  // stays at the one message from before.
  t.NotifyDependents(FOREVER, 4, 0x124, NOTIFY_ALL, FALSE);
  EXPECT_EQ(other.heard.size(), 1u);
  EXPECT_EQ(overA.heard.size(), 1u) << "no propagation";
}

TEST(References, DeleteAllRefsFromMeClearsEveryReference) {
  Holder t, u, a, b;
  a.ReplaceReference(0, &t);
  a.ReplaceReference(1, &u);
  // Slots 0 and 2 both hold t, so clearing has to drop two links to one target while leaving b's
  // link alone.
  a.ReplaceReference(2, &t);
  b.ReplaceReference(0, &t);
  a.DeleteAllRefsFromMe();
  for (ReferenceTarget* r : a.refs) EXPECT_EQ(r, nullptr);
  EXPECT_EQ(t.dependents(), (std::vector<ReferenceMaker*>{&b}));
  EXPECT_TRUE(u.dependents().empty());
  t.NotifyDependents(FOREVER, 0, REFMSG_CHANGE);
  EXPECT_TRUE(a.heard.empty());
  EXPECT_EQ(b.heard.size(), 1u);
}

TEST(References, ReplacingKeepsBothSidesInStep) {
  Holder t, u, a;
  // The slots are 0 to 2, so 3 is the first index past the end. Both refusals leave t without a
  // dependent.
  EXPECT_EQ(a.ReplaceReference(3, &t), REF_FAIL);
  EXPECT_EQ(a.ReplaceReference(-1, &t), REF_FAIL);
  a.ReplaceReference(0, &t);
  a.ReplaceReference(1, &t);
  // Only slot 0 moves to u. The holder remains a dependent of t until its last slot pointing there
  // is emptied two lines further on.
  a.ReplaceReference(0, &u);
  EXPECT_EQ(t.dependents().size(), 1u) << "reference 1 still points at t";
  a.ReplaceReference(1, nullptr);
  EXPECT_TRUE(t.dependents().empty());
  EXPECT_EQ(u.dependents(), (std::vector<ReferenceMaker*>{&a}));
}

TEST(References, EitherEndGoingAwayLeavesNoDanglingLink) {
  Holder t, a;
  {
    // This holder stands in the middle, a target for a and a maker for t, so one destructor has to
    // undo links in both directions.
    Holder gone;
    a.ReplaceReference(0, &gone);
    gone.ReplaceReference(0, &t);
  }
  EXPECT_EQ(a.refs[0], nullptr) << "the target's end clears the reference";
  EXPECT_TRUE(t.dependents().empty()) << "the maker's end leaves the list";
  {
    // A maker that forgets DeleteAllRefsFromMe still leaves the list.
    struct Careless : ReferenceMaker {
      // With no destructor of its own, the link is dropped by the base class. By then these
      // overrides can no longer be reached, so the target's list has to be cleaned without asking
      // them.
      SClass_ID SuperClassID() override { return 1; }
      int NumRefs() override { return 1; }
      RefTargetHandle GetReference(int) override { return r; }
      void SetReference(int, RefTargetHandle x) override { r = x; }
      ReferenceTarget* r = nullptr;
    } careless;
    careless.ReplaceReference(0, &t);
    EXPECT_EQ(t.dependents().size(), 1u);
  }
  EXPECT_TRUE(t.dependents().empty());
  // A destroyed maker still in the list would be called here.
  t.NotifyDependents(FOREVER, 0, REFMSG_CHANGE);
}

TEST(References, ParameterBlocksAreTargets) {
  maxstub::ParamBlock block;
  Holder a;
  a.ReplaceReference(0, &block);
  block.NotifyDependents(FOREVER, 0, REFMSG_CHANGE);
  ASSERT_EQ(a.heard.size(), 1u);
  // The cast turns the block's address into that of its ReferenceTarget part, the type in which
  // the sender was recorded.
  EXPECT_EQ(a.heard[0].from, static_cast<ReferenceTarget*>(&block));
  EXPECT_EQ(block.SuperClassID(), REF_TARGET_CLASS_ID);
}

TEST(TabTest, EditsAndBounds) {
  Tab<int> tab;
  const int a[] = {1, 2, 3};
  EXPECT_EQ(tab.Append(3, a), 0);
  const int b[] = {9, 8};
  // Insert and Append return the index of the first new element. The table goes from 1 2 3 to 1 9
  // 8 2 3, and then 1 is appended at index 5; the extra 10 does not show in Count.
  EXPECT_EQ(tab.Insert(1, 2, b), 1);
  EXPECT_EQ(tab.Append(1, a, 10), 5);
  std::vector<int> seen;
  for (int i = 0; i < tab.Count(); ++i) seen.push_back(tab[i]);
  EXPECT_EQ(seen, (std::vector<int>{1, 9, 8, 2, 3, 1}));
  // Delete returns the number of elements left: taking three from index 1 leaves 1 3 1. The next
  // call can remove only the last one, and 9 then lands at index 2.
  EXPECT_EQ(tab.Delete(1, 3), 3);
  EXPECT_EQ(tab[1], 3);
  EXPECT_EQ(tab.Delete(2, 100), 2) << "only the part inside the table";
  EXPECT_EQ(tab.Insert(99, 1, b), 2) << "past the end appends";
  // The table now holds three elements, so 3 is the first index past the end.
  for (int bad : {-1, 3, 1 << 30}) {
    try {
      (void)tab[bad];
      // Reached only when the access did not throw.
      ADD_FAILURE() << bad;
    } catch (const MaxSDK::Util::TabOutOfRangeException& e) {
      EXPECT_STREQ(e.what(), "Invalid index passed into a Max SDK Tab::operator[]");
    }
  }
  // Unlike operator[], Addr answers a bad index with null and no exception.
  EXPECT_EQ(tab.Addr(5), nullptr);
}

}  // namespace
