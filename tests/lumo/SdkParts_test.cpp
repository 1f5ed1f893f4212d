// Interface parts of the renderer SDK face: ids, names, owners and lookups through the owner;
// the light-select result; the primitive chain's owner forwarding and box split.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <lumo/LightingResult.h>
#include <lumo/Primitive.h>
#include <lumo/ShadeData.h>
#include <lumo/ShadeInstance.h>

using namespace LumoUtils;

TEST(SdkParts, ShadeInstancePartsAnswerIdNameAndOwner) {
  LumoShadeInstance inst;
  DefaultLumoShadeInstance def(&inst);
  ObjectShadeInstance obj(&inst);
  ReferencedSurface ref(&inst);
  LightListInterface lights(&inst);
  struct Row {
    PluginInterface* part;
    uint32_t id;
    const char* name;
  } rows[] = {{&def, 0xFFFF0001u, "EXT_DEFAULT_SHADE_INSTANCE"},
              {&obj, 0x77915061u, "EXT_OBJECT_SHADE_INSTANCE"},
              {&ref, 0x77A1300Cu, "EXT_REFERENCED_SURFACE"},
              {&lights, 0x7792B1E4u, "EXT_LIGHT_LIST"}};
  // All parts are added before any lookup, because the loop below asks the first part for each of
  // the others.
  for (const Row& r : rows) ASSERT_TRUE(inst.addInterface(r.part, false));
  for (const Row& r : rows) {
    EXPECT_EQ(r.part->getInterfaceID(), r.id);
    EXPECT_STREQ(r.part->getInterfaceName(), r.name);
    EXPECT_EQ(r.part->getOwner(), &inst);
    EXPECT_EQ(inst.newInterface(r.id), r.part);
    // Any part finds its siblings through the owner.
    EXPECT_EQ(rows[0].part->queryInterface(r.id), r.part);
  }
  EXPECT_EQ(inst.newInterface(0x12345678u), nullptr);
  EXPECT_EQ(def.queryInterface(0x12345678u), nullptr);
  // Lookup goes through the owner, so a part without one finds nothing, not even itself under its
  // own id.
  DefaultLumoShadeInstance alone;
  EXPECT_EQ(alone.getOwner(), nullptr);
  EXPECT_EQ(alone.queryInterface(0xFFFF0001u), nullptr);
}

TEST(SdkParts, ShadeDataBaseAnswersItsDefaultPart) {
  ShadeDataBase data;
  PluginInterface* p = data.newInterface(0xFFFF0002u);
  // The object holds its own default part and is that part's owner. The casts select the matching
  // base of ShadeDataBase, since the addresses of its base subobjects can differ.
  ASSERT_EQ(p, static_cast<DefaultLumoShadeData*>(&data));
  EXPECT_EQ(p->getInterfaceID(), 0xFFFF0002u);
  EXPECT_STREQ(p->getInterfaceName(), "EXT_DEFAULT_SHADE_DATA");
  EXPECT_EQ(p->getOwner(), static_cast<LumoShadeData*>(&data));
  EXPECT_EQ(static_cast<DefaultLumoShadeData*>(p)->getObjectIndex(), -1);
  EXPECT_EQ(data.newInterface(0x7792B1E4u), nullptr);
  EXPECT_EQ(data.newInterface(0u), nullptr);
  EXPECT_EQ(data.getShadeDataVersion(), 7);
}

namespace {
// Counts both calls so that the test can tell when LightingResult allocates. The trailing
// parentheses zero the channels, which a sum of added colours needs as its start. With fail set
// the call still counts but gives null.
struct CountingAllocator : LightingResultsAllocator {
  simd::Color3f* newLightingResults() override {
    ++made;
    return fail ? nullptr : new simd::Color3f[LightingResult::kChannels]();
  }
  void freeLightingResults(simd::Color3f* r) override {
    ++freed;
    delete[] r;
  }
  int made = 0, freed = 0;
  bool fail = false;
};
}  // namespace

TEST(SdkParts, LightingResultWritesEnabledChannelsOnly) {
  CountingAllocator a;
  LightingResult r;
  r.allocator = &a;
  r.enabled = ~(1ull << 5);
  // Channels run from 0 to 63, so 64 and -1 are out of range, and 5 is the one bit cleared in
  // enabled.
  EXPECT_FALSE(r.add(64, simd::Color3f(1.0f)));
  EXPECT_FALSE(r.add(-1, simd::Color3f(1.0f)));
  EXPECT_FALSE(r.add(5, simd::Color3f(1.0f)));
  EXPECT_EQ(a.made, 0);  // nothing allocated for refused writes
  // Writes to one channel add up: green of channel 3 becomes 2 + 1 = 3. Channel 63 uses the array
  // already allocated.
  EXPECT_TRUE(r.add(3, simd::Color3f(1, 2, 3)));
  EXPECT_TRUE(r.add(3, simd::Color3f(1, 1, 1)));
  EXPECT_TRUE(r.add(63, simd::Color3f(4, 4, 4)));
  EXPECT_EQ(r.mask, (1ull << 3) | (1ull << 63));
  EXPECT_FLOAT_EQ(r.colors[3].g, 3);
  EXPECT_FLOAT_EQ(r.colors[63].r, 4);
  EXPECT_EQ(a.made, 1);
  r.release();
  EXPECT_EQ(a.freed, 1);
  EXPECT_EQ(r.mask, 0u);
  // The array went back to the allocator in release, so this add has to allocate again; when that
  // fails it returns false and leaves the mask empty.
  a.fail = true;
  EXPECT_FALSE(r.add(3, simd::Color3f(1.0f)));
  EXPECT_EQ(r.mask, 0u);
}

namespace {
// Writes its own address into reserved, which marks a record as filled by the owner and not by the
// primitive's default.
struct Owner : GeometryGenerator {
  void fillHitRecord(const Ray& ray, HitRecord& r) override {
    r.distance = ray.tHit;
    r.reserved = this;
  }
  LumoShadeData* getShadeData() override { return &data; }
  ShadeDataBase data;
};
struct Box5 : GenericPrimitive {
  void getBBox(Box& b) override { b = Box(Vector(0, 1, 2), Vector(3, 4, 5)); }
};
}  // namespace

TEST(SdkParts, PrimitiveForwardsHitQueriesToItsOwnerAndSplitsItsBox) {
  Box5 prim;
  Owner owner;
  Ray ray;
  ray.tHit = 2.5f;
  HitRecord rec;
  prim.fillHitRecord(ray, rec);  // no owner: the default record
  EXPECT_EQ(rec.reserved, nullptr);
  EXPECT_EQ(prim.getShadeData(), nullptr);
  prim.owner = &owner;
  prim.fillHitRecord(ray, rec);
  EXPECT_EQ(rec.reserved, &owner);
  EXPECT_FLOAT_EQ(rec.distance, 2.5f);
  EXPECT_EQ(prim.getShadeData(), &owner.data);
  prim.owner = &prim;  // an owner that is itself does not loop
  EXPECT_EQ(prim.getShadeable(), nullptr);

  Box lo, hi;
  // Axis 1 is y: the range 1 to 4 is cut at 2.0 into 1 to 2 and 2 to 4, while the lower box keeps
  // its x extent up to 3.
  EXPECT_EQ(prim.splitBBox(1, 2.0f, lo, hi), 1);
  EXPECT_FLOAT_EQ(lo.pmax.y, 2.0f);
  EXPECT_FLOAT_EQ(lo.pmin.y, 1.0f);
  EXPECT_FLOAT_EQ(hi.pmin.y, 2.0f);
  EXPECT_FLOAT_EQ(hi.pmax.y, 4.0f);
  EXPECT_FLOAT_EQ(lo.pmax.x, 3.0f);
}
