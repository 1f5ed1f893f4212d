// The stand-in's parameter blocks from descriptor tables, chunked saving and loading, the clone
// directory and the hold system.
#include <gtest/gtest.h>
#include <cstring>
#include <max/hold.h>
#include <max/inode.h>
#include <max/iparamb2.h>
#include <max/remap.h>

namespace {

// Holds one parameter block in a single slot. The index is ignored, so a second block set at any
// reference number would replace the first.
class Owner final : public ReferenceTarget {
 public:
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return block; }
  void SetReference(int, RefTargetHandle t) override { block = static_cast<IParamBlock2*>(t); }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle from, PartID&, RefMessage m, BOOL) override {
    // Only a change sent by the held block counts, so the tests can compare the counter with an
    // exact number of edits.
    if (m == REFMSG_CHANGE && from == block) ++changes;
    return REF_SUCCEED;
  }
  IParamBlock2* block = nullptr;
  int changes = 0;
};

class TestClass final : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"test"; }
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(1, 2); }
  const MCHAR* Category() override { return u""; }
};

// Accepts only the node stored in allowed. The one-argument overload refuses everything, so a pick
// that succeeds proves that the overload with the owner was asked.
class Refuse final : public PBValidator {
 public:
  BOOL Validate(PB2Value&) override { return FALSE; }
  BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID, int) override {
    // Stored before the verdict, so a refused pick records its owner too.
    lastOwner = owner;
    return v.r == allowed;
  }
  ReferenceTarget* allowed = nullptr;
  ReferenceMaker* lastOwner = nullptr;
};

TEST(ParamBlockDesc, AutoBlocksHoldDefaultsAndNotifyTheOwner) {
  TestClass cd;
  Refuse validator;
  // The ids run 3, 9, 1, 4, 5, out of numeric order, so a mix-up of index and id shows: index 2
  // must give id 1.
  ParamBlockDesc2 desc(7, u"block", 0, &cd, P_AUTO_CONSTRUCT, 0, 0, nullptr,
                       {ParamDef(3, u"count", TYPE_INT).withDefault(5),
                        ParamDef(9, u"amount", TYPE_FLOAT, P_ANIMATABLE).withDefault(2.5),
                        ParamDef(1, u"curve", TYPE_POINT3_TAB, P_ANIMATABLE).withTabSize(2),
                        ParamDef(4, u"target", TYPE_INODE).withValidator(&validator),
                        ParamDef(5, u"other", TYPE_INODE)});
  // Without P_AUTO_CONSTRUCT this descriptor is registered with the class but gets no block. If
  // one were made after the first, it would take over the owner's only slot and the check for ID 7
  // would fail.
  ParamBlockDesc2 manual(8, u"manual", 0, &cd, 0, 1, 0, nullptr, {});
  ASSERT_EQ(cd.NumParamBlockDescs(), 2);
  EXPECT_EQ(cd.GetParamBlockDescByID(8), &manual);
  EXPECT_EQ(cd.GetParamBlockDescByID(6), nullptr);
  EXPECT_EQ(desc.IndextoID(2), 1);

  Owner owner;
  cd.MakeAutoParamBlocks(&owner);
  IParamBlock2* b = owner.block;
  ASSERT_NE(b, nullptr) << "only the auto-constructed block, at its reference";
  EXPECT_EQ(b->ID(), 7);
  EXPECT_EQ(b->GetOwner(), &owner);
  EXPECT_EQ(b->GetInt(3), 5);
  EXPECT_FLOAT_EQ(b->GetFloat(9), 2.5f);
  EXPECT_EQ(b->Count(1), 2);
  EXPECT_EQ(b->GetParameterType(1), 0x803);

  // Kinds do not mix; unknown ids and indices outside fail without a change.
  EXPECT_FALSE(b->SetValue(1, 0, 3));
  EXPECT_FALSE(b->SetValue(3, 0, Point3(1, 1, 1)));
  // The table has two entries, so index 2 is the first one outside.
  EXPECT_FALSE(b->SetValue(1, 0, Point3(1, 1, 1), 2));
  EXPECT_FALSE(b->SetValue(42, 0, 1.0f));
  // None of the four refused calls may send a message.
  EXPECT_EQ(owner.changes, 0);

  // Every change reaches the owner.
  EXPECT_TRUE(b->SetValue(3, 160, 8));
  EXPECT_EQ(b->GetInt(3, 0), 8) << "not animated: one value for all times";
  EXPECT_TRUE(b->SetValue(9, 160, 4.0f));
  EXPECT_FLOAT_EQ(b->GetFloat(9, 0), 2.5f) << "animated: from its time on";
  EXPECT_FLOAT_EQ(b->GetFloat(9, 200), 4.0f);
  EXPECT_EQ(owner.changes, 2);

  // Point3 tables: set, insert, delete, resize.
  EXPECT_TRUE(b->SetValue(1, 0, Point3(1, 2, 3), 1));
  const Point3 two[2] = {Point3(7, 0, 0), Point3(8, 0, 0)};
  // The table goes from {p0, (1,2,3)} to {p0, 7, 8, (1,2,3)}, naming the new points by their x:
  // the old entry 1 moves to index 3.
  EXPECT_EQ(b->Insert(1, 1, 2, two), 4);
  EXPECT_EQ(b->GetPoint3(1, 0, 1), Point3(7, 0, 0));
  EXPECT_EQ(b->GetPoint3(1, 0, 3), Point3(1, 2, 3));
  EXPECT_EQ(b->Insert(1, 99, 1, two), 5) << "past the end appends";
  EXPECT_EQ(b->GetPoint3(1, 0, 4), Point3(7, 0, 0));
  // Five entries {p0, 7, 8, (1,2,3), 7} lose the first two, which leaves {8, (1,2,3), 7}.
  EXPECT_EQ(b->Delete(1, 0, 2), 3);
  EXPECT_EQ(b->GetPoint3(1, 0, 0), Point3(8, 0, 0));
  // Only index 2 exists from there on, so one entry goes although 100 are asked for.
  EXPECT_EQ(b->Delete(1, 2, 100), 2) << "only the part inside";
  // Growing keeps the two entries and adds zero points at indices 2 and 3.
  EXPECT_EQ(b->SetCount(1, 4), 4);
  EXPECT_EQ(b->GetPoint3(1, 0, 3), Point3());
  EXPECT_EQ(b->GetPoint3(1, 0, 9), Point3()) << "outside the table";
  // A negative count empties the table instead of failing.
  EXPECT_EQ(b->SetCount(1, -3), 0);
  // Two value changes from before, then one set, two inserts, two deletes and two resizes. Each
  // call sends one message, however many entries it touches.
  EXPECT_EQ(owner.changes, 2 + 7);

  // Nodes: references of the block; the pick runs the validator.
  maxstub::Node a(u"a", 501), c(u"c", 502);
  // Must be set before the pick, since the validator starts out accepting only null.
  validator.allowed = &a;
  EXPECT_TRUE(maxstub::pickNode(b, 4, &a));
  EXPECT_EQ(validator.lastOwner, &owner);
  EXPECT_FALSE(maxstub::pickNode(b, 4, &c));
  // The refused pick of c leaves the earlier node in place.
  EXPECT_EQ(b->GetINode(4), &a);
  EXPECT_TRUE(maxstub::pickNode(b, 5, &c)) << "no validator: any node";
  EXPECT_FALSE(maxstub::pickNode(b, 3, &c)) << "not a node parameter";
  // Only the two node parameters take references, numbered in table order: id 4 is reference 0 and
  // id 5 is reference 1.
  EXPECT_EQ(b->NumRefs(), 2);
  EXPECT_EQ(b->GetReference(1), &c);
  EXPECT_EQ(a.dependents().size(), 1u);

  // The clone holds the same values and nodes.
  maxstub::CloneRemap remap;
  auto* clone = static_cast<IParamBlock2*>(remap.CloneRef(b));
  ASSERT_NE(clone, nullptr);
  // A second request within the same remap returns the first copy, so several references to one
  // block still meet in one clone.
  EXPECT_EQ(remap.CloneRef(b), clone) << "once per operation";
  EXPECT_FLOAT_EQ(clone->GetFloat(9, 200), 4.0f);
  // The node itself was not cloned, so the copy points to the original and becomes its second
  // dependent.
  EXPECT_EQ(clone->GetINode(4), &a);
  EXPECT_EQ(a.dependents().size(), 2u);
  EXPECT_EQ(clone->GetOwner(), nullptr) << "nothing holds it yet";
  // No owner will delete the clone, so the test does, which must also release its hold on the
  // node.
  clone->DeleteThis();
  EXPECT_EQ(a.dependents().size(), 1u);

  // The owner lets go of the block first, then the block is deleted. Both must happen while the
  // nodes, which live on the stack, still exist.
  owner.DeleteAllRefsFromMe();
  b->DeleteThis();
  EXPECT_TRUE(a.dependents().empty());
}

TEST(ParamBlockDesc, AddedParametersKeepTheirKeyedValues) {
  maxstub::ParamBlock block;
  const ParamID flag = block.addParam(u"flag", TYPE_INT, {1});
  // As an int this is -2147483647. A float would round it to -2147483648, while a double holds
  // every 32-bit int exactly.
  const ParamID big = block.addParam(u"big", TYPE_INT_TAB, {0, double(int(0x80000001u))});
  EXPECT_TRUE(block.SetValue(flag, 160, 0));
  // Unlike the count parameter of the descriptor test, an int added this way is keyed: time 0
  // keeps the 1 while time 160 reads 0.
  EXPECT_EQ(block.GetInt(flag, 0), 1);
  EXPECT_EQ(block.GetInt(flag, 160), 0);
  EXPECT_EQ(block.GetInt(big, 0, 1), int(0x80000001u));
  EXPECT_TRUE(block.SetValue(big, 0, int(0x7FFFFFFF), 0));
  EXPECT_EQ(block.GetInt(big, 0, 0), 0x7FFFFFFF) << "ints are kept exactly";
  EXPECT_EQ(block.ID(), 0);
}


TEST(ParamBlockDesc, NumberTablesTakeInsertsOfTheirKindInOneUndoableChange) {
  maxstub::ParamBlock block;
  const ParamID xs = block.addParam(u"xs", TYPE_FLOAT_TAB, {0.5, 1.5});
  const ParamID ns = block.addParam(u"ns", TYPE_INT_TAB, {7});
  const ParamID ps = block.addParam(u"ps", TYPE_POINT3_TAB, {});
  block.SetValue(xs, 160, 2.5f, 1);  // a second key: inserts reach every key
  const float f[2] = {9.0f, 8.0f};
  const int n = 3;
  // Drops steps left by earlier tests, so that the undo below can only meet the one made here.
  maxstub::clearUndo();
  theHold.Begin();
  // Time 0 goes from {0.5, 1.5} to {0.5, 9, 8, 1.5}, and time 160 from {0.5, 2.5} to {0.5, 9, 8,
  // 2.5}.
  EXPECT_EQ(block.Insert(xs, 1, 2, f), 4);
  EXPECT_EQ(block.Insert(ns, 0, 1, &n), 2);
  theHold.Accept(u"insert");
  for (TimeValue t : {0, 160}) {
    EXPECT_FLOAT_EQ(block.GetFloat(xs, t, 0), 0.5f) << t;
    EXPECT_FLOAT_EQ(block.GetFloat(xs, t, 1), 9.0f) << t;
    EXPECT_FLOAT_EQ(block.GetFloat(xs, t, 2), 8.0f) << t;
  }
  EXPECT_FLOAT_EQ(block.GetFloat(xs, 0, 3), 1.5f);
  EXPECT_FLOAT_EQ(block.GetFloat(xs, 160, 3), 2.5f);
  EXPECT_EQ(block.GetInt(ns, 0, 0), 3);
  EXPECT_EQ(block.GetInt(ns, 0, 1), 7);
  // Kinds do not mix, and nothing comes of a null source.
  EXPECT_EQ(block.Insert(ps, 0, 2, f), 0);
  EXPECT_EQ(block.Insert(xs, 0, 1, static_cast<const float*>(nullptr)), 4);
  // Both inserts were made under one hold, so a single undo must take back both.
  ASSERT_TRUE(maxstub::undo());
  EXPECT_EQ(block.Count(xs), 2);
  EXPECT_EQ(block.Count(ns), 1);
  EXPECT_FLOAT_EQ(block.GetFloat(xs, 0, 1), 1.5f);
  // The undo list is global, so it is emptied while the block its step belongs to still exists.
  maxstub::clearUndo();
}

TEST(ChunkIO, NestedChunksRoundTrip) {
  maxstub::MemorySave save;
  int a = 0, b = 0;
  // Ids are handed out in order of first sight, and asking again for the same pointer gives the
  // same id.
  EXPECT_EQ(save.GetRefID(&a), 0);
  EXPECT_EQ(save.GetRefID(&b), 1);
  EXPECT_EQ(save.GetRefID(&a), 0);
  ULONG n = 0;
  EXPECT_EQ(save.Write("x", 1, &n), IO_ERROR) << "no chunk open";
  save.BeginChunk(10);
  EXPECT_EQ(save.Write("ab", 2, &n), IO_OK);
  EXPECT_EQ(n, 2u);
  save.BeginChunk(11);
  // Counted from this call: the write of "c" passes and the second one, of "d", fails and stores
  // nothing.
  save.failWrite(2);
  EXPECT_EQ(save.Write("c", 1, &n), IO_OK);
  EXPECT_EQ(save.Write("d", 1, &n), IO_ERROR);
  EXPECT_EQ(n, 0u);
  save.EndChunk();
  save.EndChunk();
  save.BeginChunk(12);
  save.EndChunk();
  ASSERT_EQ(save.chunks().size(), 2u);
  EXPECT_EQ(save.chunks()[0].data, (std::vector<uint8_t>{'a', 'b'}));
  ASSERT_EQ(save.chunks()[0].children.size(), 1u);
  EXPECT_EQ(save.chunks()[0].children[0].data, (std::vector<uint8_t>{'c'}));

  // The pointer list is indexed by reference id, so 0 stands for a and 1 for b, matching the ids
  // given while saving.
  maxstub::MemoryLoad load(save.chunks(), {&a, &b});
  char buf[4] = {};
  EXPECT_EQ(load.Read(buf, 1, &n), IO_ERROR) << "no chunk open";
  ASSERT_EQ(load.OpenChunk(), IO_OK);
  EXPECT_EQ(load.CurChunkID(), 10);
  ASSERT_EQ(load.OpenChunk(), IO_OK);
  EXPECT_EQ(load.CurChunkID(), 11);
  // A read that does not fit takes nothing at all, so the one-byte read after it still finds the
  // 'c'.
  EXPECT_EQ(load.Read(buf, 2, &n), IO_ERROR) << "past the chunk's end";
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(load.Read(buf, 1, &n), IO_OK);
  EXPECT_EQ(buf[0], 'c');
  EXPECT_EQ(load.OpenChunk(), IO_END);
  EXPECT_EQ(load.CloseChunk(), IO_OK);
  // The bytes of chunk 10 are still unread although its child was visited first: data and child
  // chunks are walked separately.
  EXPECT_EQ(load.Read(buf, 2, &n), IO_OK);
  EXPECT_EQ(std::memcmp(buf, "ab", 2), 0);
  EXPECT_EQ(load.OpenChunk(), IO_END);
  EXPECT_EQ(load.CloseChunk(), IO_OK);
  ASSERT_EQ(load.OpenChunk(), IO_OK);
  EXPECT_EQ(load.CurChunkID(), 12);
  load.failRead(1);
  // A zero-byte read would fit even this empty chunk, so the error can only come from failRead.
  EXPECT_EQ(load.Read(buf, 0, &n), IO_ERROR) << "the failing read";
  EXPECT_EQ(load.CloseChunk(), IO_OK);
  EXPECT_EQ(load.OpenChunk(), IO_END);
  EXPECT_EQ(load.CloseChunk(), IO_ERROR);

  // The last slot starts out non-null, so that finding null there later proves it was written.
  void* slots[3] = {nullptr, nullptr, &a};
  load.RecordBackpatch(1, &slots[0]);
  load.RecordBackpatch(0, &slots[1]);
  load.RecordBackpatch(7, &slots[2]);
  // Recording changes nothing yet; the slots are filled by finish().
  EXPECT_EQ(slots[0], nullptr);
  load.finish();
  EXPECT_EQ(slots[0], &b);
  EXPECT_EQ(slots[1], &a);
  EXPECT_EQ(slots[2], nullptr) << "an unknown id patches null";

}

// Writes each event of its life to a log, destruction included. It keeps a reference, so the log
// must outlive every record that the hold system still owns.
class Record final : public RestoreObj {
 public:
  Record(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
  ~Record() override { log.push_back("drop " + name); }
  void Restore(int isUndo) override { log.push_back((isUndo ? "undo " : "unwind ") + name); }
  void Redo() override { log.push_back("redo " + name); }

 private:
  std::vector<std::string>& log;
  std::string name;
};

TEST(HoldTest, AcceptCancelUndoRedo) {
  maxstub::clearUndo();
  std::vector<std::string> log;
  EXPECT_FALSE(theHold.Holding());
  // With no hold open nothing can keep the record, so Put deletes it at once.
  theHold.Put(new Record(log, "outside"));
  EXPECT_EQ(log, (std::vector<std::string>{"drop outside"}));
  log.clear();

  theHold.Begin();
  EXPECT_TRUE(theHold.Holding());
  theHold.Put(new Record(log, "a"));
  theHold.Begin();
  theHold.Put(new Record(log, "b"));
  // The inner hold joins the outer one. Records a and b form one step, which carries the name
  // given at the outermost Accept.
  theHold.Accept(u"inner");
  theHold.Accept(u"Move");
  EXPECT_FALSE(theHold.Holding());
  theHold.Begin();
  theHold.Put(new Record(log, "c"));
  theHold.Put(new Record(log, "d"));
  theHold.Cancel();
  // Cancelling restores in reverse order, d before c, with isUndo at 0. The records are deleted
  // only after all of them have been restored.
  EXPECT_EQ(log, (std::vector<std::string>{"unwind d", "unwind c", "drop c", "drop d"}));
  log.clear();
  theHold.Begin();
  theHold.Accept(u"empty");
  EXPECT_EQ(maxstub::undoNames(), (std::vector<MSTR>{u"Move"})) << "an empty hold makes no step";

  ASSERT_TRUE(maxstub::undo());
  // The step named Move was the only one, so there is nothing more to undo.
  EXPECT_FALSE(maxstub::undo());
  ASSERT_TRUE(maxstub::redo());
  EXPECT_FALSE(maxstub::redo());
  // Undo runs backwards and redo forwards. No drop appears, since the records stay alive for the
  // next undo.
  EXPECT_EQ(log, (std::vector<std::string>{"undo b", "undo a", "redo a", "redo b"}));
  // Deletes the remaining records while the local log they write to still exists.
  maxstub::clearUndo();
  EXPECT_TRUE(maxstub::undoNames().empty());
}

TEST(RemapTest, PatchesToClonesOrTheOldPointer) {
  int a = 0, b = 0, clone = 0;
  maxstub::CloneRemap remap;
  EXPECT_EQ(remap.CloneRef(nullptr), nullptr);
  void* slots[2] = {};
  // Both patches are requested before any clone is known, so they can only be settled in finish().
  remap.PatchPointer(&slots[0], &a);
  remap.PatchPointer(&slots[1], &b);
  remap.AddEntry(&a, &clone);
  EXPECT_EQ(remap.pendingPatches(), 2);
  remap.finish();
  EXPECT_EQ(slots[0], &clone);
  // No entry was added for b, so its slot gets the old pointer and not null.
  EXPECT_EQ(slots[1], &b);
}

}  // namespace
