// Parameters found by id and by name across an object's blocks, with every descriptor given
// back.
#include <gtest/gtest.h>
#include <max/iparamb2.h>
#include "max/ParamBlockLookup.h"

namespace {

// Two blocks with separate descriptors hang on one object, and the lookups walk them in order
// until a parameter matches by name or id. The ids differ from the positions in the lists, so
// returning an index instead of an id would fail. Each test ends by checking that the descriptors
// opened during its searches were closed again, on hits and misses alike.
struct TwoBlocks {
  ParamBlockDesc2 firstDesc{1, u"first", 0, nullptr, 0, 0, 0, nullptr,
                            {ParamDef(3, u"density", TYPE_FLOAT), ParamDef(9, u"steps", TYPE_INT)}};
  ParamBlockDesc2 secondDesc{2, u"second", 0, nullptr, 0, 1, 0, nullptr,
                             {ParamDef(40, u"samples", TYPE_INT), ParamDef(17, u"Gamma", TYPE_FLOAT)}};
  maxstub::ParamBlock first{&firstDesc};
  maxstub::ParamBlock second{&secondDesc};
  maxstub::Object object{GEOMOBJECT_CLASS_ID};
  // The leading null entry makes every search step over an empty block slot before it reaches a
  // real one.
  TwoBlocks() { object.blocks = {nullptr, &first, &second}; }
  bool released() const { return first.openDescriptors() == 0 && second.openDescriptors() == 0; }
};

TEST(ParamBlockLookup, ByNameInTheSecondBlock) {
  TwoBlocks o;
  IParamBlock2* block = nullptr;
  EXPECT_EQ(findParamByName(&o.object, u"Gamma", &block), 17);
  EXPECT_EQ(block, &o.second);
  EXPECT_EQ(findParamByName(&o.object, u"steps", &block), 9);
  EXPECT_EQ(block, &o.first);
  EXPECT_EQ(findParamByName(&o.object, u"samples", nullptr), 40) << "no block asked for";

  // The block is set to a known value first, so a miss that overwrote it would show.
  block = &o.first;
  EXPECT_EQ(findParamByName(&o.object, u"missing", &block), -1);
  EXPECT_EQ(block, &o.first) << "a miss leaves the block";
  EXPECT_EQ(findParamByName(nullptr, u"Gamma", &block), -1);
  EXPECT_EQ(findParamByName(&o.object, nullptr, &block), -1);

  int id = 0;
  EXPECT_TRUE(findParamByNameIn(u"Gamma", &o.object, &block, &id));
  EXPECT_EQ(id, 17);
  // Unlike the block, the id is written on a miss: it changes from 17 to -1.
  EXPECT_FALSE(findParamByNameIn(u"missing", &o.object, &block, &id));
  EXPECT_EQ(id, -1);
  EXPECT_TRUE(o.released());
}

TEST(ParamBlockLookup, ByIdGivesTheFirstBlockThatHoldsIt) {
  TwoBlocks o;
  IParamBlock2* block = nullptr;
  EXPECT_TRUE(findParamBlockById(40, &o.object, &block));
  EXPECT_EQ(block, &o.second);
  EXPECT_TRUE(findParamBlockById(3, &o.object, &block));
  EXPECT_EQ(block, &o.first);

  // This made-up address is only compared and must not be followed.
  IParamBlock2* untouched = reinterpret_cast<IParamBlock2*>(0x1234);
  EXPECT_FALSE(findParamBlockById(4, &o.object, &untouched));
  EXPECT_EQ(untouched, reinterpret_cast<IParamBlock2*>(0x1234)) << "a miss leaves *out";
  EXPECT_FALSE(findParamBlockById(3, nullptr, &untouched));
  EXPECT_TRUE(o.released());
}

}  // namespace
