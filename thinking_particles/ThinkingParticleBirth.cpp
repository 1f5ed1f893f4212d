// The Birth operator's class: descriptor, parameter block, references, saving and loading of
// its group, cloning, ports, notifications, default curves and the rollup's dialog procedure.
// Its step is Calculate.
#include "ThinkingParticleBirth.h"

#include <climits>
#include <max/hold.h>
#include <max/iparamm2.h>
#include <max/remap.h>
#include "MultiPoint.h"
#include "OperatorBlock.h"
#include "OperatorDialogs.h"
#include "OperatorRollup.h"
#include "TP_GroupRestore.h"
#include "ValidatorSim.h"

namespace {
// Ties a particle-birth operator into 3ds Max and Thinking Particles. The constructor gets a
// parameter block through the class descriptor and fills four curves; after that the host sends
// events through EnumDyn, runs the step through Calculate with a negative type and reads the
// outputs with types 0 to 2. Editing uses one rollup and one dialog object shared by the class, so
// BeginEditParams has to tell that object which operator it serves. The particle group is a plain
// pointer and not a reference, so saving, cloning, undo and group events each have to deal with it
// here.
const MCHAR* const kClassName = u"SolvaneFX TP Birth";

ValidatorSim g_validator;

// The items of "combine" are string ids: 189, 190 and 155 give Add, Multiply and Biggest for the
// values 0, 1 and 2. The descriptor and the dialog object come from functions with static locals,
// so they exist by the time this static object is built.
ParamBlockDesc2 g_blockDesc(
    ThinkingParticleBirth::kBlockId, u"TP particle birth desc", 0, &ThinkingParticleBirth::descriptor(),
    P_AUTO_CONSTRUCT | P_AUTO_UI, 0, 1508, &ThinkingParticleBirth::uiManager(),
    {
        ParamDef(ThinkingParticleBirth::kNode, u"node", TYPE_INODE)
            .withValidator(&g_validator)
            .withUI(TYPE_PICKNODEBUTTON, {1091}),
        ParamDef(ThinkingParticleBirth::kRateType, u"rate_type", TYPE_RADIOBTN_INDEX)
            .withDefault(0)
            .withRange(0, 1)
            .withUI(TYPE_RADIO, {1001, 1002}),
        ParamDef(ThinkingParticleBirth::kRatePercent, u"rate_percent", TYPE_FLOAT, P_ANIMATABLE, 188)
            .withDefault(100.0)
            .withRange(0, 1e20)
            .withUI(TYPE_SPINNER, {1161, 1162}, EDITTYPE_FLOAT, true),
        ParamDef(ThinkingParticleBirth::kRatePerSec, u"rate_per_sec", TYPE_FLOAT, P_ANIMATABLE, 188)
            .withDefault(25.0)
            .withRange(0, 1e20)
            .withUI(TYPE_SPINNER, {1168, 1169}, EDITTYPE_FLOAT, true),
        ParamDef(ThinkingParticleBirth::kSeed, u"seed", TYPE_INT)
            .withDefault(0)
            .withRange(0, 65535)
            .withUI(TYPE_SPINNER, {1142, 1143}, EDITTYPE_INT, true),
        ParamDef(ThinkingParticleBirth::kLifespan, u"lifespan", TYPE_INT)
            .withDefault(25)
            .withRange(1, INT_MAX)
            .withUI(TYPE_SPINNER, {1144, 1145}, EDITTYPE_INT, true),
        ParamDef(ThinkingParticleBirth::kLifespanVariation, u"lifespan variation", TYPE_FLOAT)
            .withDefault(0)
            .withRange(0, 100)
            .withUI(TYPE_SPINNER, {1146, 1147}, EDITTYPE_FLOAT, true),
        ParamDef(ThinkingParticleBirth::kSize, u"size", TYPE_FLOAT)
            .withDefault(1.0)
            .withRange(0, 1e20)
            .withUI(TYPE_SPINNER, {1148, 1149}, EDITTYPE_FLOAT, true),
        ParamDef(ThinkingParticleBirth::kSizeVariation, u"size variation", TYPE_FLOAT)
            .withDefault(0)
            .withRange(0, 100)
            .withUI(TYPE_SPINNER, {1150, 1151}, EDITTYPE_FLOAT, true),
        ParamDef(ThinkingParticleBirth::kMass, u"mass", TYPE_FLOAT)
            .withDefault(1.0)
            .withRange(0, 1e20)
            .withUI(TYPE_SPINNER, {1152, 1153}, EDITTYPE_FLOAT, true),
        ParamDef(ThinkingParticleBirth::kMassVariation, u"mass variation", TYPE_FLOAT)
            .withDefault(0)
            .withRange(0, 100)
            .withUI(TYPE_SPINNER, {1154, 1165}, EDITTYPE_FLOAT, true),
        ParamDef(ThinkingParticleBirth::kCombine, u"combine", TYPE_INT)
            .withDefault(0)
            .withRange(0, 2)
            .withUI(TYPE_INT_COMBOBOX, {1163})
            .withItems({189, 190, 155}),
        ParamDef(ThinkingParticleBirth::kUseT, u"use_t", TYPE_BOOL).withDefault(1).withUI(TYPE_SINGLECHECKBOX, {1080}),
        ParamDef(ThinkingParticleBirth::kUseS, u"use_s", TYPE_BOOL).withDefault(1).withUI(TYPE_SINGLECHECKBOX, {1081}),
        ParamDef(ThinkingParticleBirth::kUseV, u"use_v", TYPE_BOOL).withDefault(0).withUI(TYPE_SINGLECHECKBOX, {1082}),
        ParamDef(ThinkingParticleBirth::kUseF, u"use_f", TYPE_BOOL).withDefault(0).withUI(TYPE_SINGLECHECKBOX, {1083}),
        ParamDef(ThinkingParticleBirth::kTD, u"td", TYPE_POINT3_TAB, P_ANIMATABLE, 191).withUI(TYPE_USER_CONTROL, {1155}),
        ParamDef(ThinkingParticleBirth::kSD, u"sd", TYPE_POINT3_TAB, P_ANIMATABLE, 192).withUI(TYPE_USER_CONTROL, {1157}),
        ParamDef(ThinkingParticleBirth::kVD, u"vd", TYPE_POINT3_TAB, P_ANIMATABLE, 193).withUI(TYPE_USER_CONTROL, {1159}),
        // Its display name's string id has no entry in the table.
        ParamDef(ThinkingParticleBirth::kFD, u"fd", TYPE_POINT3_TAB, P_ANIMATABLE, 194).withUI(TYPE_USER_CONTROL, {1166}),
    });

// The record whose address the rollup's opening notification carries as part id.
const struct EditNotice {
  int32_t version;
} kEditNotice = {1};
constexpr RefMessage kEditMessage = 0x10800;

// The group combo box, the Reset buttons and the diagram controls they fit.
constexpr int kGroupCombo = 1164;
// Index k is shared with kCurveChannels, so entry k here must name the diagram that shows curve k
// there. Button 1158, for example, is k = 1: diagram 1157 and curve "sd".
const struct {
  int reset, diagram;
} kCurveButtons[4] = {{1156, 1155}, {1158, 1157}, {1160, 1159}, {1167, 1166}};

// Built at the first call, so it does not depend on the order of static construction. The
// operators of the class pass their own map member to this one object.
OperatorRollup& rollup() {
  static OperatorRollup r(kBirthDialog, &ThinkingParticleBirth::uiManager());
  return r;
}

// Indexed by port number. InitInOutputs pairs these names with its type list by position, so a
// name inserted here shifts the ports and needs a type there.
const MCHAR* const kInputNames[] = {u"Time", u"On",   u"Particle",       u"Position", u"Birth Rate",
                                    u"Seed", u"Lifespan", u"Lifespan Variation", u"Size", u"Size Variation",
                                    u"Mass", u"Mass Variation"};
const MCHAR* const kOutputNames[] = {u"*Born Particle", u"*Particle Frame Counter", u"*Particle Animation Counter"};
}  // namespace

// The unit scales the default that resetCurve writes: 180 puts the knots at 720, 900 and 1080, and
// 0.1 puts them at 0.4, 0.5 and 0.6.
const ThinkingParticleBirth::CurveChannel ThinkingParticleBirth::kCurveChannels[4] = {
    {1, kUseT, kTD, 180.0f},
    {2, kUseS, kSD, 0.1f},
    {3, kUseV, kVD, 10.0f},
    {10, kUseF, kFD, 0.1f},
};

ThinkingParticleBirth::Descriptor::Descriptor()
    : OperatorClassDesc(Class_ID(0x752A4041, 0xB72D7B7F), kClassName, u"OP_SolvaneTPBirth") {}

void* ThinkingParticleBirth::Descriptor::Create(BOOL) { return asCreated(new ThinkingParticleBirth()); }

ThinkingParticleBirth::Descriptor& ThinkingParticleBirth::descriptor() {
  static Descriptor d;
  return d;
}

ThinkingParticleBirth::UIManager& ThinkingParticleBirth::uiManager() {
  static UIManager m;
  return m;
}

ParamBlockDesc2& ThinkingParticleBirth::blockDesc() { return g_blockDesc; }

// The base class handles the message first. A Reset button then acts on the owner of the map's
// block, while a group choice goes to the operator in editing. The result is 0 whatever the
// message.
INT_PTR ThinkingParticleBirth::UIManager::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                                                 LPARAM lParam) {
  DGManager::DlgProc(t, map, hWnd, msg, wParam, lParam);
  IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
  auto* owner = block ? dynamic_cast<ThinkingParticleBirth*>(block->GetOwner()) : nullptr;
  switch (msg) {
    case WM_INITDIALOG:
      // Kept because refillGroups is also called from group events, which bring no window with
      // them. WM_DESTROY clears it, so nothing is sent to a control that is gone.
      groupCombo = GetDlgItem(hWnd, kGroupCombo);
      break;
    case WM_DESTROY:
      groupCombo = nullptr;
      break;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      for (int k = 0; k < 4; ++k) {
        if (id != kCurveButtons[k].reset) continue;
        if (owner) owner->resetCurve(k);
        // The control shows the new table before it fits it.
        Interval valid = FOREVER;
        Update(t, valid, map);
        if (SOLUtils::MultiPoint* d = getControl(kCurveButtons[k].diagram)) d->fitInView();
      }
      // This reacts to the user's choice; the CB_SETCURSEL in refillGroups sends no CBN_SELCHANGE
      // and so does not come back here.
      if (id == kGroupCombo && HIWORD(wParam) == CBN_SELCHANGE && editing) {
        HWND combo = reinterpret_cast<HWND>(lParam);
        const LRESULT item = SendMessageW(combo ? combo : groupCombo, CB_GETCURSEL, 0, 0);
        PGroup* g = nullptr;
        // Item 0 and CB_ERR (-1, nothing selected) both leave g null, which clears the operator's
        // group.
        if (item > 0) {
          const LRESULT data = SendMessageW(combo ? combo : groupCombo, CB_GETITEMDATA, WPARAM(item), 0);
          if (data != CB_ERR) g = reinterpret_cast<PGroup*>(data);
        }
        if (g != editing->group) editing->group = g;
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

// Pairs each diagram control with the curve parameter of the same k, for example 1159 with "vd".
void ThinkingParticleBirth::UIManager::bindControls(IParamMap2*) {
  for (int k = 0; k < 4; ++k) setControlParam(kCurveButtons[k].diagram, kCurveChannels[k].curve, -1, 0);
}

// Rebuilds the list from the groups that the Thinking Particles object puts into the table, then
// selects the operator's own. If the operator has no group, or its group is not in the list, item
// 0 is selected; the group member itself is not touched.
void ThinkingParticleBirth::UIManager::refillGroups(ThinkingParticleBirth* op) {
  // No rollup of op is open: there is no combo box to fill.
  if (!op || op != editing || !groupCombo) return;
  SendMessageW(groupCombo, CB_RESETCONTENT, 0, 0);
  Tab<PGroup*> groups;
  if (particles) particles->EnumDyn(nullptr, tpstub::kListGroupsCode, &groups);
  int current = 0;
  for (int i = 0; i < groups.Count(); ++i) {
    PGroup* g = groups[i];
    // Item i has to stay groups[i], because the data and the selection are set by i and not by the
    // index that CB_ADDSTRING returns. A combo box that sorts its items would break this.
    SendMessageW(groupCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(g ? g->GetName() : u""));
    SendMessageW(groupCombo, CB_SETITEMDATA, WPARAM(i), reinterpret_cast<LPARAM>(g));
    if (g && g == op->group) current = i;
  }
  SendMessageW(groupCombo, CB_SETCURSEL, WPARAM(current), 0);
}

// Without a map there is no page to serve, so the dialog object is left as it was. Otherwise
// editing and particles must be set before refillGroups, which does nothing for an operator other
// than editing and takes the groups from particles.
void ThinkingParticleBirth::BeginEditParams(IObjParam*, ULONG, Animatable* prev) {
  rollup().begin(map, pblock, prev, GetName());
  if (!map) return;
  UIManager& ui = uiManager();
  map->SetUserDlgProc(&ui);
  ui.editing = this;
  // A prev that is null or not a DynOP gives null here, and the group list then stays empty.
  ui.particles = dynamic_cast<DynOP*>(prev);
  NotifyDependents(Interval(TIME_NegInfinity, TIME_PosInfinity), reinterpret_cast<PartID>(&kEditNotice),
                   kEditMessage, NOTIFY_ALL, TRUE);
  ui.refillGroups(this);
}

// With bit 0 clear the map stays open, so that the next operator of the class can take it over in
// BeginEditParams.
void ThinkingParticleBirth::EndEditParams(IObjParam*, ULONG flags, Animatable*) {
  if (flags & 1) rollup().end(map);
}

// The block has to be made before the curves are filled, because resetCurve returns at once while
// pblock is null.
ThinkingParticleBirth::ThinkingParticleBirth() : calculateList(TP_CreateCalculateList()) {
  descriptor().MakeAutoParamBlocks(this);
  for (int k = 0; k < 4; ++k) resetCurve(k);
}

// The page goes before the block that it shows. The dialog object outlives the operator, so
// editing has to be cleared too, or a later group choice would write through a dangling pointer.
ThinkingParticleBirth::~ThinkingParticleBirth() {
  if (calculateList) calculateList->DeleteThis();
  rollup().release(map);
  UIManager& ui = uiManager();
  if (ui.editing == this) ui.editing = nullptr;
  releaseOperatorBlock(*this);
}

void ThinkingParticleBirth::GetClassName(MSTR& s) { s = kClassName; }

Class_ID ThinkingParticleBirth::ClassID() { return descriptor().ClassID(); }

Animatable* ThinkingParticleBirth::SubAnim(int i) { return i == 0 ? pblock : nullptr; }

MSTR ThinkingParticleBirth::SubAnimName(int i) { return i == 0 ? MSTR(u"Parameter") : MSTR(); }

IParamBlock2* ThinkingParticleBirth::GetParamBlock(int i) { return i == 0 ? pblock : nullptr; }

IParamBlock2* ThinkingParticleBirth::GetParamBlockByID(BlockID id) {
  return pblock && id == kBlockId && pblock->ID() == id ? pblock : nullptr;
}

RefTargetHandle ThinkingParticleBirth::GetReference(int i) { return i == 0 ? pblock : nullptr; }

void ThinkingParticleBirth::SetReference(int i, RefTargetHandle target) {
  if (i == 0) pblock = static_cast<IParamBlock2*>(target);
}

// The group chunk follows only when the version was written and there is a group. The group is
// stored as a reference id, since its address means nothing in another session; without the chunk,
// a loaded operator keeps its initial null group.
IOResult ThinkingParticleBirth::Save(ISave* isave) {
  ULONG written = 0;
  isave->BeginChunk(kVersionChunk);
  const int32_t version = Version();
  IOResult res = isave->Write(&version, sizeof version, &written);
  isave->EndChunk();
  if (res != IO_OK) return res;
  if (group) {
    isave->BeginChunk(kGroupChunk);
    const int32_t id = isave->GetRefID(group);
    res = isave->Write(&id, sizeof id, &written);
    isave->EndChunk();
  }
  return res;
}

// Reads chunks until IO_END, which counts as success. A failed read or an unknown chunk id ends
// the load with an error, but the chunk is closed first. The version is read and not compared with
// anything.
IOResult ThinkingParticleBirth::Load(ILoad* iload) {
  IOResult res;
  ULONG read = 0;
  while ((res = iload->OpenChunk()) == IO_OK) {
    switch (iload->CurChunkID()) {
      case kVersionChunk: {
        int32_t version = 0;
        res = iload->Read(&version, sizeof version, &read);
        break;
      }
      case kGroupChunk: {
        int32_t id = 0;
        res = iload->Read(&id, sizeof id, &read);
        // The group may not be loaded yet, so the loader is given the member's address and fills
        // it in later; group is not usable before that.
        if (res == IO_OK) iload->RecordBackpatch(id, reinterpret_cast<void**>(&group));
        break;
      }
      default:
        res = IO_ERROR;
        break;
    }
    iload->CloseChunk();
    if (res != IO_OK) return res;
  }
  return res == IO_END ? IO_OK : res;
}

// A change in changeTarget sets both calculation times back to the earliest time, just as
// kRecalculateCode does. Other messages and other targets leave them alone.
RefResult ThinkingParticleBirth::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&,
                                                  RefMessage message, BOOL) {
  if (message == REFMSG_CHANGE && hTarget && hTarget == changeTarget)
    particleCalcTime = stepCalcTime = TIME_NegInfinity;
  return REF_SUCCEED;
}

// The constructor gives the copy a default block, which the clone of this one then replaces. The
// group goes through PatchPointer because it may itself be cloned later than the operator. Seed
// state and counters are not carried over: the copy starts with reseed set and no born particle.
ReferenceTarget* ThinkingParticleBirth::Clone(RemapDir& remap) {
  auto* c = new ThinkingParticleBirth();
  replaceOperatorBlock(*c, static_cast<IParamBlock2*>(remap.CloneRef(pblock)));
  remap.PatchPointer(reinterpret_cast<void**>(&c->group), group);
  BaseClone(this, c, remap);
  return c;
}

const MCHAR* ThinkingParticleBirth::GetName() { return kClassName; }

// Type i goes with name i + 1, since "Time" is not added here: i = 4 adds an input of type 27
// named "Seed".
BOOL ThinkingParticleBirth::InitInOutputs(InOutNode* node) {
  static const int kInputTypes[] = {23, 1, 2, 25, 27, 27, 25, 25, 25, 25, 25};
  for (int i = 0; i < 11; ++i) node->AddInput(kInputTypes[i], kInputNames[i + 1], 4);
  static const int kOutputTypes[] = {1, 27, 27};
  for (int i = 0; i < 3; ++i) node->AddOutput(kOutputTypes[i], kOutputNames[i], 6, 0);
  return TRUE;
}

// Inputs are counted from "Time" as number 0; a number outside the table gives null.
const MCHAR* ThinkingParticleBirth::GetInOutputName(InOutNode*, int num, BOOL input) {
  if (input) return num >= 0 && num < 12 ? kInputNames[num] : nullptr;
  return num >= 0 && num < 3 ? kOutputNames[num] : nullptr;
}

// The code decides what data points to, so each cast relies on the sender to pass the matching
// type. The result is 0 for every code.
int ThinkingParticleBirth::EnumDyn(InOutNode*, int code, void* data) {
  switch (code) {
    case tpstub::kGroupDeletedCode: {
      const auto* gone = static_cast<PGroup*>(data);
      if (gone && group && gone->IsSubGroup(group)) {
        // The record copies the member when it is built, so it has to be made before the group is
        // cleared. While no hold is open, no record is made.
        if (theHold.Holding()) theHold.Put(new TP_GroupRestore(&group));
        group = nullptr;
      }
      break;
    }
    case tpstub::kGroupsChangedCode:
      uiManager().refillGroups(this);
      break;
    case tpstub::kGroupCreatedCode:
      // Only an operator without a group adopts the new one; the list is refilled either way.
      if (!group) group = static_cast<PGroup*>(data);
      uiManager().refillGroups(this);
      break;
    case tpstub::kFrameStartCode: {
      frameCounter = 0;
      const auto* start = static_cast<tpstub::FrameStart*>(data);
      // The node goes on the list of the DYN that came with the event, not on this operator's own
      // calculateList.
      if (start && start->dyn && start->dyn->calculateList) start->dyn->calculateList->Add(start->node);
      break;
    }
    case tpstub::kResetCode:
      animationCounter = 0;
      // The counter restarts now; the generator waits for the next step, which finds the flag.
      reseed = true;
      break;
    case tpstub::kRecalculateCode:
      particleCalcTime = stepCalcTime = TIME_NegInfinity;
      break;
    case tpstub::kCollectGroupsCode:
      if (group && data) {
        auto* groups = static_cast<Tab<PGroup*>*>(data);
        TBInsertAt(*groups, group, groups->Count(), 10);
      }
      break;
    case tpstub::kGroupReplacedCode: {
      PGroup* const* pair = static_cast<PGroup* const*>(data);
      // The pair holds the old group, then its replacement. An operator that uses another group
      // ignores the event.
      if (pair && group && pair[0] == group) group = pair[1];
      break;
    }
    default:
      break;
  }
  return 0;
}

int ThinkingParticleBirth::SetInReCalculate(InOutNode* node, DYN* dyn) {
  if (dyn && dyn->calculateList) dyn->calculateList->Add(node);
  return 1;
}

// A negative type runs the birth step; types 0, 1 and 2 read the born particle, the births in this
// frame and the births since the reset. While lastBorn is -1, out is left unwritten although the
// result is still 1, so a caller cannot tell from the result whether it got a value.
int ThinkingParticleBirth::Calculate(int type, void* out, InOutNode* node, DYN* dyn) {
  if (type < 0) {
    birthStep(node, dyn);
    return 1;
  }
  // The outputs hold a value only while a born particle is handed downstream.
  if (lastBorn == -1 || !out || type > 2) return 1;
  *static_cast<int32_t*>(out) = type == 0 ? lastBorn : type == 1 ? frameCounter : animationCounter;
  return 1;
}

// A curve is nine points, three to a knot: the handle before, the knot, the handle after. i / 3
// gives the knot and i % 3 the place within it. For temperature (u = 180), i = 3, 4 and 5 give x =
// 855, 900 and 945, all at height 1. Handles share their knot's height, so the curve runs level
// there.
void ThinkingParticleBirth::resetCurve(int k) {
  if (k < 0 || k > 3 || !pblock) return;
  const ParamID id = kCurveChannels[k].curve;
  const float u = kCurveChannels[k].unit;
  // Emptying the table first drops the old entries, so none of the nine carries anything over from
  // the edited curve.
  pblock->SetCount(id, 0);
  pblock->SetCount(id, 9);
  for (int i = 0; i < 9; ++i) {
    const int j = i / 3, r = i % 3;
    const float x = (float(j) + 4.0f + float(r - 1) * 0.25f) * u;
    pblock->SetValue(id, 0, Point3(x, j == 1 ? 1.0f : 0.0f, 0.0f), i);
  }
}
