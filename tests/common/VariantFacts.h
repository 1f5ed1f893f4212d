// What tells the two builds of the render side apart, as probes over the linked variant's
// static libraries. Each variant's test executable checks its own column.
#pragma once
#include <lumo/LumoRenderObject.h>
#include <lumo/ProgressCallback.h>
#include <functional>
#include <type_traits>
#include <string>
#include <vector>
#include "IlluminatorHelpers.h"
#include "InstancingAnswer.h"
#include "LumoRendererScope.h"
#include "RecordingSimulator.h"
#include "SolAlloc.h"
#include "StreamError.h"
#include "WinThreadManager.h"
#include "lumo/IlluminatorLumo.h"
#include "max/LegacyRenderFlags.h"
#include "max/SolLumoExports.h"

namespace lumostub {
// The renderer allocator's live-block count; null where the renderer library has no allocator.
int64_t liveBlocks() __attribute__((weak));
}  // namespace lumostub

namespace soltest {

// Maps light-select index to a layout channel where the linked SDK remaps light select.
template <class T>
auto remapLightSelect(T& core, int index, int channel, int) -> decltype(core.lightSelectRemap, void()) {
  core.lightSelectRemap.assign(64, -1);
  core.lightSelectRemap[size_t(index)] = channel;
}
template <class T>
void remapLightSelect(T&, int, int, long) {}

// Whether a render object of the linked SDK has the scene-offset declaration.
template <class T, class = void>
struct DeclaresSceneOffset : std::false_type {};
template <class T>
struct DeclaresSceneOffset<T, std::void_t<decltype(std::declval<T&>().setDoesSceneOffset(1))>> : std::true_type {};

struct PrintedLine {
  int level;
  std::string text;
};

// The lines a recording progress callback of the linked build receives while drive runs; each
// variant's test executable defines it.
std::vector<PrintedLine> printedBy(const std::function<void(LumoUtils::ProgressCallback*)>& drive);

// Prints the chain (source a, text x) then (source b, text y).
inline std::vector<PrintedLine> printedErrorsOfTwoRecords() {
  StreamError* e = nullptr;
  makeStreamError(&e, "b", 1, "y");
  makeChainedStreamError(&e, "a", 1, "x");
  std::vector<PrintedLine> lines = printedBy([e](LumoUtils::ProgressCallback* cb) { cb->printErrors(e); });
  releaseStreamError(e);
  return lines;
}

// Whether a volume's light result of type 2, handed over on a context of a renderer with light
// select, reaches the light-select channel of its type or of a per-light table that takes it.
inline bool lightResultReachesLightSelectChannel(bool throughTable) {
  LumoUtils::LumoCore core;
  illumtest::CountingAllocator alloc;
  illumtest::TestContext ctx(&alloc);
  illumtest::Channels S;
  S.add(107);
  S.add(106);
  const int channel = S.add(950);
  S.finish();
  core.settings.rendererFlags = 4;
  for (int i = 0; i < LumoUtils::kLightSelectIndices; ++i) core.lightSelectIndices[i] = i + 1;
  LumoUtils::LightTableNode root;
  if (throughTable) {
    LumoUtils::LightSelectEntry e;
    e.mask = ~0ull;
    e.renderChannel = channel;
    core.lightSelectSetup.entries.push_back(e);
    LumoUtils::LightTableNode take;
    take.key = ~0ull;
    take.accept = true;
    root.children.push_back(take);
    ctx.lightTables = &root;
    ctx.lightTableCount = 1;
  } else {
    remapLightSelect(core, core.lightSelectIndices[LumoUtils::kLightSelectType2], channel, 0);
  }
  ctx.core = &core;
  ctx.rayFlags = 1;
  ctx.channels = &S.result;
  VolumeShaderLumo::IlluminatorLumo::distributeLightSelect(ctx, 2, LumoUtils::AColor(1.0f), LumoUtils::AColor(0.0f),
                                                          LumoUtils::AColor(0.0f));
  const bool reached = S.written(channel) && S.writtenId(107);
  ctx.lightSelect.release();
  return reached;
}

struct VariantFact {
  const char* what;
  bool current;
  bool previous;
  bool (*probe)();
};

// The offset x of the simulator transform while the renderer answers the given instancing
// interfaces (each answers its position in the list as its offset x); -1 for the node's own.
inline float simulatorTransformFrom(std::vector<uint64_t> ids) {
  LumoRendererScope scope;
  std::vector<InstancingAnswer> answers;
  answers.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) answers.emplace_back(ids[i], float(i));
  for (InstancingAnswer& a : answers) scope.core.setInterface(a.id, &a);
  maxstub::Node node(u"sim", 0x5F00);
  Matrix3 placed;
  placed.SetTrans(Point3(-1, 0, 0));
  node.setObjTM(placed);
  Matrix3 out;
  getSimulatorTFormIncludingXFormLumo(&node, 0, &out);
  for (InstancingAnswer& a : answers) scope.core.setInterface(a.id, nullptr);
  return out.GetTrans().x;
}

inline const VariantFact kVariantFacts[] = {
    {"utility blocks come from the renderer allocator", true, false,
     [] {
       if (!&lumostub::liveBlocks) return false;
       const int64_t before = lumostub::liveBlocks();
       void* p = SOLUtils::alignedAlloc(64);
       const bool counted = lumostub::liveBlocks() == before + 1;
       SOLUtils::alignedFree(p);
       return counted;
     }},
    {"older render-mode settings follow rendMode", false, true,
     [] {
       RecordingSimulator sim;
       sim.ints["rendMode"] = 5;
       applyLegacyRenderFlags(&sim);
       return !sim.writes.empty();
     }},
    {"an error chain prints as one joined line", false, true,
     [] {
       std::vector<PrintedLine> lines = printedErrorsOfTwoRecords();
       return lines.size() == 1 && lines[0].level == 0 && lines[0].text == "[a] x | [b] y";
     }},
    {"an error chain prints one line per record", true, false,
     [] { return printedErrorsOfTwoRecords().size() == 2; }},
    {"formatted messages print whole up to 511 characters, none longer", false, true,
     [] {
       const std::string fits(511, 'm'), over(512, 'm');
       std::vector<PrintedLine> lines = printedBy([&](LumoUtils::ProgressCallback* cb) {
         cb->info("%s", fits.c_str());
         cb->info("%s", over.c_str());
       });
       return lines.size() == 1 && lines[0].level == 20000 && lines[0].text == fits;
     }},
    {"the thread manager has eight slots and no virtual destructor, the last answering 0", false, true,
     [] {
       if (std::has_virtual_destructor<LumoUtils::ThreadManager>::value) return false;
       LumoUtils::ThreadManager* m = LumoUtils::createWinThreadManager();
       using Query = int (*)(LumoUtils::ThreadManager*);
       Query* slots = *reinterpret_cast<Query**>(m);
       const bool answers = slots[6](m) == -1 && slots[7](m) == 0;  // getThreadIndex off the pool
       LumoUtils::destroyWinThreadManager(m);
       return answers;
     }},
    {"the simulator transform comes from the renderer's 2018 instancing interfaces", true, false,
     [] { return simulatorTransformFrom({0x2018191203ull}) == 0 && simulatorTransformFrom({0x2018310523ull}) == 0; }},
    {"the simulator transform asks the 2014 instancing interface before the 2016 one", false, true,
     [] { return simulatorTransformFrom({0x2016020123ull, 0x2014071721ull}) == 1; }},
    {"render objects declare the scene offset", true, false,
     [] { return DeclaresSceneOffset<LumoUtils::LumoRenderObject>::value; }},
    {"a volume's light result reaches its type's light-select channel", true, false,
     [] { return lightResultReachesLightSelectChannel(false); }},
    {"a volume's light result reaches the per-light light-select tables", true, false,
     [] { return lightResultReachesLightSelectChannel(true); }},
    {"render-channel id 170 is written through a list of its own", true, false,
     [] {
       illumtest::Channels S;
       S.add(170);
       S.add(3);
       S.add(170);
       S.finish();
       bool listed = false;
       for (const LumoUtils::ChannelDesc* d : S.layout.byId[0]) listed = listed || d->id == 170;
       const LumoUtils::Color v(1, 2, 3);
       S.result.setChannelById(170, &v);
       const bool reached = S.written(0) && S.written(2) && !S.written(1);
       return reached && !listed;  // the scan finds it as well, from list 0
     }},
};

}  // namespace soltest
