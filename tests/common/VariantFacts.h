// What tells the two builds of the render side apart, as probes over the linked variant's
// static libraries. Each variant's test executable checks its own column.
#pragma once
#include <lumo/LumoRenderObject.h>
#include <lumo/ProgressCallback.h>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>
#include "IlluminatorHelpers.h"
#include "InstancingAnswer.h"
#include "LumoRendererScope.h"
#include "RecordingSimulator.h"
#include "RenderObjectProbes.h"
#include "RendererCallProbes.h"
#include "SolAlloc.h"
#include "StreamError.h"
#include "WinThreadManager.h"
#include "lumo/IlluminatorLumo.h"
#include "max/LegacyRenderFlags.h"
#include "max/cameras/MesherCameraLumoOverride.h"
#include "max/cameras/PinholeCamera.h"
#include "max/cameras/SphereCamera.h"
#include "max/SolLumoExports.h"

namespace lumostub {
// The renderer allocator's live-block count; null where the renderer library has no allocator.
int64_t liveBlocks() __attribute__((weak));
}  // namespace lumostub

namespace soltest {

// Maps light-select index to a layout channel where the linked SDK remaps light select.
template <class T>
auto remapLightSelect(T& core, int index, int channel, int) -> decltype(core.lightSelectRemap, void()) {
  // Every index starts out unmapped at -1, and only the given one leads to a channel. The table
  // has 64 entries, so index must lie in 0 to 63. This overload takes part only where the core has
  // a lightSelectRemap member, because its return type names that member.
  core.lightSelectRemap.assign(64, -1);
  core.lightSelectRemap[size_t(index)] = channel;
}
// The fallback does nothing. Callers pass a literal 0 last, which matches int exactly but needs a
// conversion to long, so this overload is chosen only when the one above has dropped out. Without
// that extra parameter the two would be ambiguous on an SDK that has the table.
template <class T>
void remapLightSelect(T&, int, int, long) {}

// Whether a render object of the linked SDK has the scene-offset declaration.
template <class T, class = void>
struct DeclaresSceneOffset : std::false_type {};
// This specialisation is viable only if a call of setDoesSceneOffset with an int compiles on T;
// otherwise the substitution fails silently and the false default above stands. The answer is
// settled at compile time, and no render object is made.
template <class T>
struct DeclaresSceneOffset<T, std::void_t<decltype(std::declval<T&>().setDoesSceneOffset(1))>> : std::true_type {};

// One line as the progress callback received it. In the facts below a joined error chain arrives
// at level 0 and an info message at level 20000.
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
  // The chain is built back to front: the record for b exists first, and the one for a is then put
  // ahead of it, so printing starts with a.
  makeStreamError(&e, "b", 1, "y");
  makeChainedStreamError(&e, "a", 1, "x");
  std::vector<PrintedLine> lines = printedBy([e](LumoUtils::ProgressCallback* cb) { cb->printErrors(e); });
  // The lambda holds only the pointer, so the chain has to live until printedBy has returned. The
  // lines own their text and outlast the release.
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
  // add returns the channel's place in the layout, which is what the remap table and the table
  // entry refer to; 950 is only its id. All channels are added before finish.
  const int channel = S.add(950);
  S.finish();
  core.settings.rendererFlags = 4;
  // Each light-select type gets an index of its own, i + 1, so a remap entry made for type 2
  // cannot also serve another type.
  for (int i = 0; i < LumoUtils::kLightSelectIndices; ++i) core.lightSelectIndices[i] = i + 1;
  // The root is declared outside the branch because the context keeps only its address, which is
  // still needed when the result is distributed below.
  LumoUtils::LightTableNode root;
  if (throughTable) {
    // The table route needs both halves: an entry that names the target channel, and a node under
    // the root that accepts. Mask and key have all 64 bits set on both sides.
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
    // This is the route by type: the index held for type 2 is mapped to the channel. Where the SDK
    // has no remap table the call compiles to nothing, so the probe still builds and simply
    // reports what was written.
    remapLightSelect(core, core.lightSelectIndices[LumoUtils::kLightSelectType2], channel, 0);
  }
  ctx.core = &core;
  ctx.rayFlags = 1;
  ctx.channels = &S.result;
  VolumeShaderLumo::IlluminatorLumo::distributeLightSelect(ctx, 2, LumoUtils::AColor(1.0f), LumoUtils::AColor(0.0f),
                                                          LumoUtils::AColor(0.0f));
  // Both writes are required: the light-select channel must receive the result, and so must the
  // channel with id 107. Either one alone gives false.
  const bool reached = S.written(channel) && S.writtenId(107);
  ctx.lightSelect.release();
  return reached;
}

// One row of the table: a statement, the answer expected from the current build, the answer
// expected from the previous build, and the probe that finds the real answer. Two true flags mark
// behaviour the builds share, and a single one marks a difference. The probe is a plain function
// pointer, so a row's lambda cannot capture anything.
struct VariantFact {
  const char* what;
  bool current;
  bool previous;
  bool (*probe)();
};

// The offset x of the simulator transform of a node at x = -1 while the renderer answers the
// given instancing interfaces (each answers its position in the list as its offset x) and, when
// sceneOffset is set, has the scene offset (sceneOffsetX, 0, 0).
inline float simulatorTransformX(const std::vector<uint64_t>& ids, bool sceneOffset, float sceneOffsetX) {
  LumoRendererScope scope;
  if (sceneOffset) {
    scope.core.settings.hasSceneOffset = true;
    scope.core.settings.sceneOffset[0] = sceneOffsetX;
  }
  std::vector<InstancingAnswer> answers;
  answers.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) answers.emplace_back(ids[i], float(i));
  // Registration waits until the vector is complete, because the core is given the address of each
  // element and a growing vector could move them.
  for (InstancingAnswer& a : answers) scope.core.setInterface(a.id, &a);
  maxstub::Node node(u"sim", 0x5F00);
  Matrix3 placed;
  // The node sits at -1 because answers give 0, 1, 2 and so on by list position. A negative result
  // can therefore not be mistaken for an answer's own offset.
  placed.SetTrans(Point3(-1, 0, 0));
  node.setObjTM(placed);
  Matrix3 out;
  getSimulatorTFormIncludingXFormLumo(&node, 0, &out);
  // The answers are declared after the scope and so are destroyed before it. Withdrawing them here
  // keeps the core from holding pointers to dead objects in between.
  for (InstancingAnswer& a : answers) scope.core.setInterface(a.id, nullptr);
  return out.GetTrans().x;
}

// The offset x of the simulator transform while the renderer answers the given instancing
// interfaces; -1 for the node's own.
inline float simulatorTransformFrom(std::vector<uint64_t> ids) { return simulatorTransformX(ids, false, 0.0f); }

// The same with the scene offset (2, 0, 0).
inline float simulatorTransformWithSceneOffset(std::vector<uint64_t> ids) {
  // With no answer used, the node's own offset less the scene offset is -1 - 2 = -3, the value the
  // facts below look for.
  return simulatorTransformX(ids, true, 2.0f);
}

// The facts compare these lists with ==, so order and length count as much as the ids. A library
// that asks for the same four in another order does not match.
inline const std::vector<uint64_t> kCurrentInstancingIds = {0x2018191203ull, 0x2018310523ull, 0x2016020123ull,
                                                            0x2014071721ull};
// The two ids shared with the current list stand here in the opposite order, 2014 before 2016.
// When both interfaces answer, that order decides which transform is used.
inline const std::vector<uint64_t> kPreviousInstancingIds = {0x2014071721ull, 0x2016020123ull};

// The fourth component matters too, since sameColour compares all four exactly.
inline const Color3f kWhite(1, 1, 1, 1);

// A name of 600 characters, cycling through the alphabet.
inline std::string longName() {
  // The varied letters let a comparison notice shifted text as well as a wrong length. Cut to 511
  // characters, the name ends at index 510, and 510 % 26 = 16 makes that letter q.
  std::string n(600, 'a');
  for (size_t i = 0; i < n.size(); ++i) n[i] = char('a' + i % 26);
  return n;
}

// In each row the first flag belongs to the current build and the second to the previous one. Rows
// that come in pairs with swapped flags describe the same behaviour from both sides, so each build
// has a positive statement to meet.
inline const VariantFact kVariantFacts[] = {
    {"utility blocks come from the renderer allocator", true, false,
     [] {
       // The function is a weak symbol, so its address is null when the linked library does not
       // define it. That has to be tested before the first call, which would otherwise jump to
       // address zero.
       if (!&lumostub::liveBlocks) return false;
       const int64_t before = lumostub::liveBlocks();
       void* p = SOLUtils::alignedAlloc(64);
       // The count is read while the block is still held. Exactly one more live block is expected,
       // so an allocation that bypassed the renderer, or one that took two blocks, reads false.
       const bool counted = lumostub::liveBlocks() == before + 1;
       SOLUtils::alignedFree(p);
       return counted;
     }},
    {"older render-mode settings follow rendMode", false, true,
     [] {
       RecordingSimulator sim;
       // rendMode is the only integer set here, and any recorded write at all makes the fact true,
       // whichever setting it went to.
       sim.ints["rendMode"] = 5;
       applyLegacyRenderFlags(&sim);
       return !sim.writes.empty();
     }},
    {"an error chain prints as one joined line", false, true,
     [] {
       std::vector<PrintedLine> lines = printedErrorsOfTwoRecords();
       // The two records must arrive as a single line, each source in brackets and the records
       // separated by a bar, with the head of the chain first.
       return lines.size() == 1 && lines[0].level == 0 && lines[0].text == "[a] x | [b] y";
     }},
    {"an error chain prints one line per record", true, false,
     [] { return printedErrorsOfTwoRecords().size() == 2; }},
    {"formatted messages print whole up to 511 characters, none longer", false, true,
     [] {
       // The two lengths sit on either side of the limit. The message of 511 characters has to
       // arrive unchanged, while the one of 512 must yield no line at all, not a shortened one;
       // hence exactly one line is expected.
       const std::string fits(511, 'm'), over(512, 'm');
       std::vector<PrintedLine> lines = printedBy([&](LumoUtils::ProgressCallback* cb) {
         cb->info("%s", fits.c_str());
         cb->info("%s", over.c_str());
       });
       return lines.size() == 1 && lines[0].level == 20000 && lines[0].text == fits;
     }},
    {"the thread manager has eight slots and no virtual destructor, the last answering 0", false, true,
     [] {
       // This test must come first. A virtual destructor would take up places in the table of
       // virtual functions and shift the others, so the slot numbers used below would no longer
       // name the same functions.
       if (std::has_virtual_destructor<LumoUtils::ThreadManager>::value) return false;
       LumoUtils::ThreadManager* m = LumoUtils::createWinThreadManager();
       using Query = int (*)(LumoUtils::ThreadManager*);
       // The object's first word is read as the pointer to its table of virtual functions, and a
       // slot is called with the object as its only argument. Slots count from 0, so 7 is the
       // eighth and last.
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
    {"the simulator transform asks the renderer for the four instancing interfaces, newest first", true, false,
     [] { return idsAskedBySimulatorTransform() == kCurrentInstancingIds; }},
    {"the simulator transform asks the renderer for 0x2014071721, then 0x2016020123", false, true,
     [] { return idsAskedBySimulatorTransform() == kPreviousInstancingIds; }},
    {"the instance factory asks the renderer for the four instancing interfaces, newest first", true, false,
     [] { return idsAskedByNewInstance() == kCurrentInstancingIds; }},
    {"the instance factory asks the renderer for 0x2014071721, then 0x2016020123", false, true,
     [] { return idsAskedByNewInstance() == kPreviousInstancingIds; }},
    {"with 0x2014071721 and 0x2016020123 answering, the simulator transform is 0x2016020123's", true, false,
     [] { return simulatorTransformFrom({0x2014071721ull, 0x2016020123ull}) == 1; }},
    {"with only a 2018 instancing interface, the simulator transform is the node's less the scene offset", false,
     true,
     [] {
       // An answering interface would carry offset 0, its place in a list of one. Getting -1 - 2 =
       // -3 instead shows that neither 2018 id was used. Each is tried alone, so one cannot hide
       // the other.
       return simulatorTransformWithSceneOffset({0x2018191203ull}) == -3 &&
              simulatorTransformWithSceneOffset({0x2018310523ull}) == -3;
     }},
    {"without an instancing answer, the simulator transform is the node's less the scene offset", true, true,
     [] { return simulatorTransformWithSceneOffset({}) == -3; }},
    {"an instanced node gets a shader of its own from a 2018 instancing interface", true, false,
     [] { return instancedNodeGetsItsOwnShader(0x2018191203ull) && instancedNodeGetsItsOwnShader(0x2018310523ull); }},
    {"an instanced node gets a shader of its own from the 2014 and 2016 instancing interfaces", true, true,
     [] { return instancedNodeGetsItsOwnShader(0x2014071721ull) && instancedNodeGetsItsOwnShader(0x2016020123ull); }},
    {"the render object's init is followed by one scene-offset declaration of 1", true, false,
     [] { return initThenSceneOffset(true); }},
    {"the render object's init is the only render-object call", false, true, [] { return initThenSceneOffset(false); }},
    {"a render instance named \"SolvaneFX\" reads \"SolvaneFX\"", true, true,
     [] { return renderInstanceNamed("SolvaneFX") == "SolvaneFX"; }},
    {"the light instance made for a node is named \"SolvaneFX\"", true, true,
     [] { return lightInstanceName() == "SolvaneFX"; }},
    {"a render instance keeps the first 511 characters of a longer name, then a zero", false, true,
     [] { return renderInstanceNamed(longName()) == longName().substr(0, 511); }},
    {"a render instance keeps a name of 600 characters whole", true, false,
     [] { return renderInstanceNamed(longName()) == longName(); }},
    {"a volume render instance holds the renderer's instance, then its shade data with the default part", true,
     true, [] { return volumeInstanceLaysOutItsShadeData(); }},
    {"a render instance's destruction frees its lights' buffer and array once", true, true,
     [] { return lightsFreedOnceWithTheInstance(); }},
    {"the default shade-data and shade-instance parts are named", true, false,
     [] {
       LumoUtils::ShadeData data;
       LumoUtils::DefaultLumoShadeInstance instance;
       LumoUtils::ObjectShadeInstance object;
       const char* a = static_cast<LumoUtils::DefaultLumoShadeData&>(data).getInterfaceName();
       const char* b = instance.getInterfaceName();
       const char* c = object.getInterfaceName();
       // The null tests come first because a std::string must not be built from a null pointer,
       // and null is just what the parts return in the build that leaves them unnamed.
       return a && b && c && std::string(a) == "EXT_DEFAULT_SHADE_DATA" &&
              std::string(b) == "EXT_DEFAULT_SHADE_INSTANCE" && std::string(c) == "EXT_OBJECT_SHADE_INSTANCE";
     }},
    {"the default shade-data and shade-instance parts answer no name", false, true,
     [] {
       LumoUtils::ShadeData data;
       return !static_cast<LumoUtils::DefaultLumoShadeData&>(data).getInterfaceName() &&
              !LumoUtils::DefaultLumoShadeInstance().getInterfaceName() &&
              !LumoUtils::ObjectShadeInstance().getInterfaceName();
     }},
    {"the light-list, BSDF, referenced-surface and light parts are named", true, true,
     [] {
       VolumeShaderLumo::VolumeShadeData data;
       ProbeVolume volume;
       LumoUtils::ReferencedSurface surface;
       ProbeFireLights light;
       const auto named = [](const PluginInterface& p, const char* want) {
         return p.getInterfaceName() && std::string(p.getInterfaceName()) == want;
       };
       // The casts pick the interface part whose name is asked for; the surface and the light
       // convert to PluginInterface without one.
       return named(static_cast<LumoUtils::LightListInterface&>(data), "EXT_LIGHT_LIST") &&
              named(static_cast<LumoUtils::BSDFInterface&>(volume), "EXT_BSDF") &&
              named(surface, "EXT_REFERENCED_SURFACE") && named(light, "EXT_LIGHT");
     }},
    {"secondary contexts are opened with a trailing sample index of -1", true, false,
     [] {
       const RecordedCalls r = whiteBRDFRequest(Color3f(0.25f, 0.5f, 0.75f, 1));
       // The size test guards the element access. The argument count tells whether the SDK takes a
       // sample index at all, so it is checked before the index itself.
       return r.opened.size() == 1 && r.opened[0].argCount == 5 && r.opened[0].sampleIndex == -1;
     }},
    {"secondary contexts are opened without a sample index", false, true,
     [] {
       const RecordedCalls r = whiteBRDFRequest(Color3f(0.25f, 0.5f, 0.75f, 1));
       return r.opened.size() == 1 && r.opened[0].argCount == 4;
     }},
    {"the white BRDF's request opens (1, its colour, 0x8210, the context's normal)", true, true,
     [] {
       const Color3f colour(0.25f, 0.5f, 0.75f, 1);
       const RecordedCalls r = whiteBRDFRequest(colour);
       // The normal is matched by address, so an opening that passed a copy with equal values
       // would not count.
       return r.opened.size() == 1 && firstOpenedWith(r, 1, colour, 0x8210, &r.context->normal);
     }},
    {"the fire lights' direct shade opens (1, (1, 1, 1, 1), 8, the context's normal)", true, true,
     [] {
       // Mode 0 is the light's own sampling and mode 1 the evaluation by the renderer. Both must
       // open their first context the same way. The number of openings is left free here, and a
       // mode that opens none fails inside firstOpenedWith.
       for (int mode : {0, 1}) {
         const RecordedCalls r = fireLightDirectShade(mode);
         if (!firstOpenedWith(r, 1, kWhite, 8, &r.context->normal)) return false;
       }
       return true;
     }},
    {"the fire lights' point sampler opens (1, (1, 1, 1, 1), 8, the context's normal)", true, true,
     [] {
       // If the pools or the sampler cannot be made, nothing is opened and the size test gives
       // false instead of reading an empty list.
       const RecordedCalls r = fireLightPointSampler();
       return r.opened.size() == 1 && firstOpenedWith(r, 1, kWhite, 8, &r.context->normal);
     }},
    {"the fire lights' diffuse BRDF opens (1, its reflection colour, 32770, the negated direction)", true, true,
     [] {
       const Color3f reflection(0.5f, 0.25f, 0.75f, 1);
       // The direction has unit length, 0.36 + 0.64 = 1, and its two non-zero components differ in
       // sign and size, so a missing or partial negation shows. The zero component may come back
       // as -0, which compares equal to 0.
       const RecordedCalls r = diffuseBRDFReflection(reflection, Vector(0.6f, 0, -0.8f));
       return r.opened.size() == 1 && firstOpenedWith(r, 1, reflection, 32770, nullptr, Vector(-0.6f, 0, 0.8f));
     }},
    {"a volume's secondary ray opens (1, its weight, its flags, its direction)", true, true,
     [] {
       // The colour components are powers of two, which a float holds exactly, and they differ, so
       // the exact comparison also catches swapped channels.
       const Color3f weight(0.5f, 0.25f, 0.125f, 1);
       const RecordedCalls r = volumeSecondaryRay(Vector(0, 0.6f, 0.8f), weight, 0x42);
       return !r.opened.empty() && firstOpenedWith(r, 1, weight, 0x42, nullptr, Vector(0, 0.6f, 0.8f));
     }},
    {"a volume's heat haze opens (0, 1 - opacity, 0x8000, the bent direction)", true, true,
     [] {
       // The expected weight is 1 - A for each component: 0.75, 0.5, 0 and 0.5. The third opacity
       // is above 1 on purpose, as 1 - 1.5 = -0.5 has to be clamped to 0. The direction expected
       // is that of the incoming ray, (0, 1, 0).
       const RecordedCalls r = volumeHeatHazeShade(LumoUtils::AColor(0.25f, 0.5f, 1.5f, 0.5f));
       return r.opened.size() == 1 && firstOpenedWith(r, 0, Color3f(0.75f, 0.5f, 0, 0.5f), 0x8000, nullptr,
                                                      Vector(0, 1, 0));
     }},
    {"the fire lights' renderer-side evaluation passes the sampler, both contexts, the samples and -1", true, true,
     [] {
       const RecordedCalls r = fireLightDirectShade(1);
       if (r.evaluated.size() != 1 || r.opened.size() != 1) return false;
       // The shadow context must be a context of its own, not the camera-ray context again. The
       // probe light has subdivs set to 2, for which 4 samples are expected.
       const lumostub::LightEvaluationCall& e = r.evaluated[0];
       return e.context == r.context && e.shadowContext && e.shadowContext != r.context && e.sampler &&
              e.samples == 4 && e.arg == -1;
     }},
    {"the fire lights' renderer-side evaluation passes the weight 1.0", true, false,
     [] {
       const RecordedCalls r = fireLightDirectShade(1);
       // The seventh argument is the weight, so the count is tested before its value is read.
       return r.evaluated.size() == 1 && r.evaluated[0].argCount == 7 && r.evaluated[0].weight == 1.0f;
     }},
    {"the fire lights' renderer-side evaluation passes no weight", false, true,
     [] {
       const RecordedCalls r = fireLightDirectShade(1);
       return r.evaluated.size() == 1 && r.evaluated[0].argCount == 6;
     }},
    {"the fire lights' own sampling evaluates nothing through the renderer", true, true,
     [] { return fireLightDirectShade(0).evaluated.empty(); }},
    {"the renderer camera models' base has a virtual destructor", true, false,
     [] { return std::has_virtual_destructor<LumoUtils::Camera>::value; }},
    {"the pinhole camera, embedded in the physical mesher camera, has nothing to destroy", false, true,
     [] { return std::is_trivially_destructible<LumoUtils::PinholeCamera>::value; }},
    {"the override camera frees each model it is given", true, true,
     [] {
       // Where the library has no renderer allocator, both counts are taken as 0 and compare
       // equal.
       const int64_t before = &lumostub::liveBlocks ? lumostub::liveBlocks() : 0;
       {
         // The inner scope makes the camera's destructor run before the second count. The pinhole
         // model is replaced by the sphere model and the sphere model is still held at the end, so
         // both replacement and destruction have to free a model for the counts to agree.
         MesherCameraLumoOverride camera(false);
         camera.setModel(new (std::nothrow) LumoUtils::PinholeCamera());
         camera.setModel(new (std::nothrow) LumoUtils::SphereCamera());
       }
       return (&lumostub::liveBlocks ? lumostub::liveBlocks() : 0) == before;
     }},
    {"a volume's light result reaches its type's light-select channel", true, false,
     [] { return lightResultReachesLightSelectChannel(false); }},
    {"a volume's light result reaches the per-light light-select tables", true, false,
     [] { return lightResultReachesLightSelectChannel(true); }},
    {"render-channel id 170 is written through a list of its own", true, false,
     [] {
       // The two channels with id 170 take places 0 and 2, with an unrelated id between them at 1.
       // A write by id must reach both and leave the middle one alone.
       illumtest::Channels S;
       S.add(170);
       S.add(3);
       S.add(170);
       S.finish();
       bool listed = false;
       // List 0 is searched before anything is written. Finding id 170 there means it has no list
       // of its own, and the fact is then false even if both channels are reached.
       for (const LumoUtils::ChannelDesc* d : S.layout.byId[0]) listed = listed || d->id == 170;
       const LumoUtils::Color v(1, 2, 3);
       S.result.setChannelById(170, &v);
       const bool reached = S.written(0) && S.written(2) && !S.written(1);
       return reached && !listed;  // the scan finds it as well, from list 0
     }},
};

}  // namespace soltest
