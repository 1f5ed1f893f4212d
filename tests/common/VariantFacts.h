// What tells the two builds of the render side apart, as probes over the linked variant's
// static libraries. Each variant's test executable checks its own column.
#pragma once
#include <lumo/LumoRenderObject.h>
#include <lumo/ProgressCallback.h>
#include <functional>
#include <type_traits>
#include <string>
#include <vector>
#include "InstancingAnswer.h"
#include "LumoRendererScope.h"
#include "RecordingSimulator.h"
#include "SolAlloc.h"
#include "StreamError.h"
#include "WinThreadManager.h"
#include "max/LegacyRenderFlags.h"
#include "max/SolLumoExports.h"

namespace lumostub {
// The renderer allocator's live-block count; null where the renderer library has no allocator.
int64_t liveBlocks() __attribute__((weak));
}  // namespace lumostub

namespace soltest {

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
};

}  // namespace soltest
