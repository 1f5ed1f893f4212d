// The Birth operator's group and notifications: saving, loading, cloning, the undo record, the
// EnumDyn codes, change messages and the hand-over; the "node" parameters' pick validation, and
// operators made through the registered descriptors.
#include <gtest/gtest.h>
#include <cstring>
#include <max/hold.h>
#include <max/remap.h>
#include <tp/scene.h>

#include "PluginAttach.h"
#include "TPDoubles.h"
#include "TPExports.h"
#include "TP_GroupRestore.h"
#include "ThinkingParticleBirth.h"
#include "ThinkingParticleForce.h"
#include "ThinkingParticleSample.h"

namespace {

int32_t intOf(const maxstub::Chunk& c) {
  int32_t v = -12345;
  if (c.data.size() == 4) std::memcpy(&v, c.data.data(), 4);
  return v;
}

maxstub::Chunk intChunk(unsigned short id, int32_t v) {
  maxstub::Chunk c;
  c.id = id;
  c.data.resize(4);
  std::memcpy(c.data.data(), &v, 4);
  return c;
}

TEST(BirthSave, WithAGroupWritesVersionAndRefIdAndLoadPatchesIt) {
  PGroup group(u"fire");
  ThinkingParticleBirth op;
  op.group = &group;
  maxstub::MemorySave save;
  save.GetRefID(&save);  // an earlier object: the group's id is not 0
  ASSERT_EQ(op.Save(&save), IO_OK);
  ASSERT_EQ(save.chunks().size(), 2u);
  EXPECT_EQ(save.chunks()[0].id, 1);
  EXPECT_EQ(intOf(save.chunks()[0]), 1) << "the version";
  EXPECT_EQ(save.chunks()[1].id, 2);
  EXPECT_EQ(intOf(save.chunks()[1]), 1) << "the ref id of the group";
  EXPECT_EQ(save.refs()[1], &group);

  ThinkingParticleBirth loaded;
  maxstub::MemoryLoad load(save.chunks(), save.refs());
  ASSERT_EQ(loaded.Load(&load), IO_OK);
  EXPECT_EQ(loaded.group, nullptr) << "patched when the load ends";
  EXPECT_EQ(load.pendingPatches(), 1);
  load.finish();
  EXPECT_EQ(loaded.group, &group);
}

TEST(BirthSave, WithoutAGroupOnlyTheVersion) {
  ThinkingParticleBirth op;
  maxstub::MemorySave save;
  ASSERT_EQ(op.Save(&save), IO_OK);
  ASSERT_EQ(save.chunks().size(), 1u);
  EXPECT_EQ(save.chunks()[0].id, 1);
  EXPECT_EQ(intOf(save.chunks()[0]), 1);
  EXPECT_TRUE(save.refs().empty());
}

TEST(BirthSave, FailingWritesAreReturned) {
  PGroup group(u"g");
  for (int failing : {1, 2}) {
    ThinkingParticleBirth op;
    op.group = &group;
    maxstub::MemorySave save;
    save.failWrite(failing);
    EXPECT_EQ(op.Save(&save), IO_ERROR) << "write " << failing;
  }
}

TEST(BirthLoad, UnknownChunkAndReadErrors) {
  PGroup group(u"g");
  {
    ThinkingParticleBirth op;
    maxstub::MemoryLoad load({intChunk(1, 1), intChunk(3, 0), intChunk(2, 0)}, {&group});
    EXPECT_EQ(op.Load(&load), IO_ERROR);
    load.finish();
    EXPECT_EQ(op.group, nullptr);
    EXPECT_EQ(load.OpenChunk(), IO_OK) << "the load stopped at the unknown chunk";
    EXPECT_EQ(load.CurChunkID(), 2);
  }
  {
    // A read error in chunk 1 returns before chunk 2 is looked at.
    ThinkingParticleBirth op;
    maxstub::MemoryLoad load({intChunk(1, 1), intChunk(2, 0)}, {&group});
    load.failRead(1);
    EXPECT_EQ(op.Load(&load), IO_ERROR);
    EXPECT_EQ(load.pendingPatches(), 0);
    EXPECT_EQ(load.OpenChunk(), IO_OK);
    EXPECT_EQ(load.CurChunkID(), 2);
  }
  {
    // A group chunk too short for its id.
    ThinkingParticleBirth op;
    maxstub::Chunk shortChunk;
    shortChunk.id = 2;
    shortChunk.data = {1, 0};
    maxstub::MemoryLoad load({intChunk(1, 1), shortChunk}, {&group});
    EXPECT_EQ(op.Load(&load), IO_ERROR);
    load.finish();
    EXPECT_EQ(op.group, nullptr);
  }
}

TEST(BirthClone, SameClassOwnBlockEqualValuesGroupThroughTheRemap) {
  PGroup group(u"g"), other(u"other");
  ThinkingParticleBirth op;
  op.group = &group;
  IParamBlock2* b = op.GetParamBlock(0);
  b->SetValue(ThinkingParticleBirth::kLifespan, 0, 40);
  b->SetValue(ThinkingParticleBirth::kRatePercent, 160, 55.0f);
  b->SetValue(ThinkingParticleBirth::kTD, 0, Point3(1, 2, 3), 4);
  tptest::SimulatorScene sim(71);
  ASSERT_TRUE(maxstub::pickNode(b, ThinkingParticleBirth::kNode, &sim.node));

  {
    maxstub::CloneRemap remap;
    ReferenceTarget* made = remap.CloneRef(&op);
    remap.finish();
    auto* c = dynamic_cast<ThinkingParticleBirth*>(made);
    ASSERT_NE(c, nullptr);
    IParamBlock2* cb = c->GetParamBlock(0);
    ASSERT_NE(cb, nullptr);
    EXPECT_NE(cb, b) << "a block of its own";
    EXPECT_EQ(cb->GetOwner(), c);
    EXPECT_EQ(cb->GetDesc(), &ThinkingParticleBirth::blockDesc());
    cb->ReleaseDesc();
    EXPECT_EQ(cb->GetInt(ThinkingParticleBirth::kLifespan), 40);
    EXPECT_FLOAT_EQ(cb->GetFloat(ThinkingParticleBirth::kRatePercent, 0), 100.0f);
    EXPECT_FLOAT_EQ(cb->GetFloat(ThinkingParticleBirth::kRatePercent, 160), 55.0f);
    EXPECT_EQ(cb->GetPoint3(ThinkingParticleBirth::kTD, 0, 4), Point3(1, 2, 3));
    EXPECT_EQ(cb->Count(ThinkingParticleBirth::kTD), 9);
    EXPECT_EQ(cb->GetINode(ThinkingParticleBirth::kNode), &sim.node);
    EXPECT_EQ(c->group, &group) << "a group not cloned stays the same group";
    EXPECT_EQ(remap.FindMapping(static_cast<ReferenceTarget*>(&op)), static_cast<ReferenceTarget*>(c));
    c->DeleteThis();
  }
  {
    // The group was cloned in the same operation: the clone's group is that clone.
    maxstub::CloneRemap remap;
    remap.AddEntry(&group, &other);
    auto* c = static_cast<ThinkingParticleBirth*>(op.Clone(remap));
    EXPECT_EQ(c->group, nullptr) << "patched at the end";
    remap.finish();
    EXPECT_EQ(c->group, &other);
    c->DeleteThis();
  }
  b->SetValue(ThinkingParticleBirth::kLifespan, 0, 41);
  EXPECT_EQ(b->GetInt(ThinkingParticleBirth::kLifespan), 41) << "the source lives on";
}

TEST(OtherClones, SameClassOwnBlock) {
  ThinkingParticleForce force;
  force.GetParamBlock(0)->SetValue(ThinkingParticleForce::kInfluence, 0, 30.0f);
  ThinkingParticleSample sample;
  maxstub::CloneRemap remap;
  auto* f = dynamic_cast<ThinkingParticleForce*>(remap.CloneRef(&force));
  auto* s = dynamic_cast<ThinkingParticleSample*>(remap.CloneRef(&sample));
  remap.finish();
  ASSERT_NE(f, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(f->GetParamBlock(0), force.GetParamBlock(0));
  EXPECT_FLOAT_EQ(f->GetParamBlock(0)->GetFloat(ThinkingParticleForce::kInfluence), 30.0f);
  EXPECT_NE(s->GetParamBlock(0), sample.GetParamBlock(0));
  EXPECT_EQ(s->GetParamBlock(0)->ID(), 0x1438);
  f->DeleteThis();
  s->DeleteThis();
}

class BirthNotifications : public ::testing::Test {
 protected:
  void TearDown() override { maxstub::clearUndo(); }
  PGroup parent{u"parent"};
  PGroup child{u"child", &parent};
  PGroup other{u"other"};
  ThinkingParticleBirth op;
};

// Code 1: a group going away clears the operator's group when it is that group or lies above
// it; inside a hold the change is recorded.
TEST_F(BirthNotifications, GroupGoingAway) {
  op.group = &child;
  EXPECT_EQ(op.EnumDyn(nullptr, 1, &other), 0);
  EXPECT_EQ(op.group, &child) << "another group: nothing";

  // Undo after an accepted hold brings the group back; redo clears it again.
  theHold.Begin();
  op.EnumDyn(nullptr, 1, &parent);
  EXPECT_EQ(op.group, nullptr);
  theHold.Accept(u"Delete group");
  EXPECT_EQ(maxstub::undoNames(), (std::vector<MSTR>{u"Delete group"}));
  ASSERT_TRUE(maxstub::undo());
  EXPECT_EQ(op.group, &child);
  ASSERT_TRUE(maxstub::redo());
  EXPECT_EQ(op.group, nullptr);
  ASSERT_TRUE(maxstub::undo());
  EXPECT_EQ(op.group, &child);

  // A cancelled hold unwinds with isUndo 0: the group comes back too.
  theHold.Begin();
  op.EnumDyn(nullptr, 1, &child);
  EXPECT_EQ(op.group, nullptr);
  theHold.Cancel();
  EXPECT_EQ(op.group, &child);

  // Outside a hold: cleared, nothing recorded.
  maxstub::clearUndo();
  op.EnumDyn(nullptr, 1, &child);
  EXPECT_EQ(op.group, nullptr);
  EXPECT_FALSE(maxstub::undo());
}

TEST(TPGroupRestore, SizeAndSwaps) {
  PGroup a(u"a"), b(u"b");
  PGroup* member = &a;
  TP_GroupRestore r(&member);
  EXPECT_EQ(r.Size(), 40);
  member = &b;
  r.Restore(0);
  EXPECT_EQ(member, &a);
  r.Redo();
  EXPECT_EQ(member, &b);
  r.Restore(1);
  EXPECT_EQ(member, &a);
}

TEST_F(BirthNotifications, CodeTable) {
  // 20 takes the data only without a group.
  EXPECT_EQ(op.EnumDyn(nullptr, 20, &other), 0);
  EXPECT_EQ(op.group, &other);
  op.EnumDyn(nullptr, 20, &child);
  EXPECT_EQ(op.group, &other);
  EXPECT_EQ(op.EnumDyn(nullptr, 5, nullptr), 0);
  EXPECT_EQ(op.group, &other);

  // 1042 appends the group at the end, and only with a group.
  Tab<PGroup*> groups;
  PGroup* first = &parent;
  groups.Append(1, &first);
  op.EnumDyn(nullptr, 1042, &groups);
  ASSERT_EQ(groups.Count(), 2);
  EXPECT_EQ(groups[1], &other);
  op.group = nullptr;
  op.EnumDyn(nullptr, 1042, &groups);
  EXPECT_EQ(groups.Count(), 2);

  // 1054 replaces only a matching group.
  op.group = &child;
  PGroup* notMine[2] = {&other, &parent};
  op.EnumDyn(nullptr, 1054, notMine);
  EXPECT_EQ(op.group, &child);
  PGroup* mine[2] = {&child, &parent};
  op.EnumDyn(nullptr, 1054, mine);
  EXPECT_EQ(op.group, &parent);

  // 1007 resets the animation counter and re-seeds; 1013 forgets both cached times.
  op.animationCounter = 12;
  op.frameCounter = 3;
  op.reseed = false;
  op.EnumDyn(nullptr, 1007, nullptr);
  EXPECT_EQ(op.animationCounter, 0);
  EXPECT_TRUE(op.reseed);
  EXPECT_EQ(op.frameCounter, 3);
  op.particleCalcTime = op.stepCalcTime = 320;
  op.EnumDyn(nullptr, 1013, nullptr);
  EXPECT_EQ(op.particleCalcTime, TimeValue(0x80000000));
  EXPECT_EQ(op.stepCalcTime, TimeValue(0x80000000));
}

TEST_F(BirthNotifications, FrameStartAndHandOverJoinTheList) {
  InOutNode node(&op), elsewhere(&op);
  TP_CalculateList* list = TP_CreateCalculateList();
  DYN dyn;
  dyn.calculateList = list;
  tpstub::FrameStart start{&node, &dyn};
  op.frameCounter = 9;
  op.animationCounter = 4;
  EXPECT_EQ(op.EnumDyn(&elsewhere, 1004, &start), 0);
  EXPECT_EQ(op.frameCounter, 0);
  EXPECT_EQ(op.animationCounter, 4);
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->node(0), &node) << "the record's node";

  DYN bare;
  tpstub::FrameStart noList{&node, &bare};
  op.frameCounter = 2;
  op.EnumDyn(&node, 1004, &noList);
  EXPECT_EQ(op.frameCounter, 0);

  EXPECT_EQ(op.SetInReCalculate(&elsewhere, &dyn), 1);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->node(1), &elsewhere);
  EXPECT_EQ(op.SetInReCalculate(&elsewhere, &bare), 1);
  EXPECT_EQ(op.SetInReCalculate(&elsewhere, nullptr), 1);
  EXPECT_EQ(list->Count(), 2);
  list->DeleteThis();
}

// REFMSG_CHANGE from the held target forgets both cached times; any other message, or the
// message from another target, does not. The answer is success every time.
TEST(OperatorChanges, OnlyTheHeldTargetsChange) {
  ThinkingParticleBirth birth;
  ThinkingParticleSample sample;
  ThinkingParticleForce force;
  DynOP* ops[] = {&birth, &sample, &force};
  for (DynOP* op : ops) {
    IParamBlock2* block = op->GetParamBlock(0);
    maxstub::ParamBlock elsewhere;
    tpstub::setChangeTarget(*op, block);
    struct Case {
      const char* what;
      ReferenceTarget* from;
      RefMessage message;
      bool forgets;
    };
    const Case cases[] = {
        {"change from the block", block, REFMSG_CHANGE, true},
        {"another message", block, 0x51, false},
        {"change from another target", &elsewhere, REFMSG_CHANGE, false},
        {"change from nothing", nullptr, REFMSG_CHANGE, false},
    };
    for (const Case& c : cases) {
      op->particleCalcTime = op->stepCalcTime = 160;
      PartID part = 0;
      EXPECT_EQ(op->NotifyRefChanged(FOREVER, c.from, part, c.message, TRUE), REF_SUCCEED) << c.what;
      EXPECT_EQ(op->particleCalcTime, c.forgets ? TIME_NegInfinity : 160) << c.what;
      EXPECT_EQ(op->stepCalcTime, c.forgets ? TIME_NegInfinity : 160) << c.what;
    }
    // A value change in the block reaches the operator through its reference.
    op->particleCalcTime = op->stepCalcTime = 160;
    ASSERT_TRUE(block->SetValue(0, 0, static_cast<INode*>(nullptr)));
    EXPECT_EQ(op->particleCalcTime, TIME_NegInfinity);

    // Once the held target is elsewhere the block's change is just another target's.
    tpstub::setChangeTarget(*op, &elsewhere);
    op->particleCalcTime = op->stepCalcTime = 160;
    PartID part = 0;
    EXPECT_EQ(op->NotifyRefChanged(FOREVER, block, part, REFMSG_CHANGE, TRUE), REF_SUCCEED);
    EXPECT_EQ(op->particleCalcTime, 160);
    EXPECT_EQ(op->stepCalcTime, 160);
    tpstub::setChangeTarget(*op, nullptr);
  }
}

TEST(PickNode, SimulatorNodesOnly) {
  tptest::SimulatorScene sim(81), other(82);
  maxstub::Object plainObject(GEOMOBJECT_CLASS_ID);
  maxstub::Node plain(u"box", 83);
  plain.setObjectRef(&plainObject);
  ThinkingParticleBirth birth;
  ThinkingParticleSample sample;
  ThinkingParticleForce force;
  DynOP* ops[] = {&birth, &sample, &force};
  for (DynOP* op : ops) {
    IParamBlock2* b = op->GetParamBlock(0);
    EXPECT_TRUE(maxstub::pickNode(b, 0, &sim.node));
    EXPECT_EQ(b->GetINode(0), &sim.node);
    EXPECT_FALSE(maxstub::pickNode(b, 0, &plain));
    EXPECT_EQ(b->GetINode(0), &sim.node) << "the old value stays";
    EXPECT_TRUE(maxstub::pickNode(b, 0, &other.node));
    EXPECT_EQ(b->GetINode(0), &other.node);
  }
  // A picked node that goes away leaves no dangling value.
  {
    tptest::SimulatorScene brief(84);
    ASSERT_TRUE(maxstub::pickNode(birth.GetParamBlock(0), 0, &brief.node));
  }
  EXPECT_EQ(birth.GetParamBlock(0)->GetINode(0), nullptr);
}

// Operators made as the host makes them: through the descriptors registered with Thinking
// Particles, and placed in a scene.
TEST(HostOperators, MadeThroughTheRegisteredDescriptors) {
  PluginAttach::run();
  tpstub::RecordingSubClassManager manager;
  tpstub::setSubClassManager(&manager);
  registerTPOperators();
  tpstub::setSubClassManager(nullptr);
  // The registration is process-wide: another test may have made it first.
  ClassDesc2* birthDesc = nullptr;
  ClassDesc2* forceDesc = nullptr;
  ClassDesc2* sampleDesc = nullptr;
  getTPOperatorsClassDesc(&birthDesc, &forceDesc, &sampleDesc);
  ClassDesc2* descs[] = {birthDesc, forceDesc, sampleDesc};
  std::vector<DynOP*> made;
  {
    tpstub::Scene scene;  // does not own the operators
    const int set = scene.addSet();
    for (ClassDesc2* cd : descs) {
      ReferenceTarget* target = static_cast<ReferenceTarget*>(cd->Create(FALSE));
      auto* op = dynamic_cast<DynOP*>(target);
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(op->ClassID(), cd->ClassID());
      ASSERT_NE(scene.addOperator(set, op), nullptr);
      made.push_back(op);
    }
    EXPECT_NE(made[0]->GetParamBlockByID(0x1234), nullptr);
    EXPECT_EQ(made[0]->GetParamBlockByID(0x1234), made[0]->GetParamBlock(0));
    EXPECT_EQ(made[0]->GetParamBlockByID(0x1438), nullptr);
    EXPECT_TRUE(scene.run(0, 320, 1));

    // The scene holds each block as the change target: a value change makes the operator run
    // again.
    made[1]->particleCalcTime = made[1]->stepCalcTime = 320;
    made[1]->GetParamBlock(0)->SetValue(ThinkingParticleForce::kInfluence, 0, 50.0f);
    EXPECT_EQ(made[1]->particleCalcTime, TIME_NegInfinity);
  }
  for (DynOP* op : made) op->DeleteThis();
}

}  // namespace
