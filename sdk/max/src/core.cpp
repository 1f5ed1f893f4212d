// The stand-in's core interface and colour manager: fixed answers that tests set, and the
// registry of nodes that GetINodeByHandle searches, and the nodes' transforms.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include "max/iColorMan.h"
#include "max/maxapi.h"

namespace {
std::atomic<HWND> g_mainWindow{nullptr};
std::atomic<bool> g_quiet{false};
std::atomic<TimeValue> g_rangeStart{0}, g_rangeEnd{100 * 160};
std::atomic<int> g_ticksPerFrame{160};

struct NodeRegistry {
  std::mutex lock;
  std::vector<INode*> nodes;
};
NodeRegistry& nodeRegistry() {
  static NodeRegistry* r = new NodeRegistry;  // outlives static node objects
  return *r;
}

class CoreInterface final : public Interface {
 public:
  HWND GetMAXHWnd() override { return g_mainWindow.load(); }
  BOOL GetQuietMode() override { return g_quiet.load() ? TRUE : FALSE; }
  Interval GetAnimRange() override { return Interval(g_rangeStart.load(), g_rangeEnd.load()); }
  INode* GetINodeByHandle(ULONG handle) override {
    NodeRegistry& r = nodeRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    for (INode* n : r.nodes)
      if (n->GetHandle() == handle) return n;
    return nullptr;
  }
};

class ColorManager final : public IColorManager {
 public:
  std::atomic<COLORREF> background{0}, text{0};
  COLORREF GetColor(int id) override { return id == 1 ? text.load() : background.load(); }
};

ColorManager g_colours;
std::atomic<bool> g_haveColours{false};
}  // namespace

Interface* GetCOREInterface() {
  static CoreInterface core;
  return &core;
}

int GetTicksPerFrame() { return g_ticksPerFrame.load(); }

IColorManager* GetColorManager() { return g_haveColours.load() ? &g_colours : nullptr; }

namespace maxstub {
void setMainWindow(HWND hwnd) { g_mainWindow.store(hwnd); }
void setQuietMode(bool quiet) { g_quiet.store(quiet); }
void setAnimRange(Interval range) {
  g_rangeStart.store(range.Start());
  g_rangeEnd.store(range.End());
}
void setTicksPerFrame(int ticks) { g_ticksPerFrame.store(ticks); }

Node::Node(const MCHAR* n, ULONG h) : name(n ? n : u""), handle(h) {
  NodeRegistry& r = nodeRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  r.nodes.push_back(this);
}

Matrix3 Node::GetObjTMAfterWSM(TimeValue t, Interval* valid) {
  // The last key at or before t holds until the next key; before the first key the first holds.
  size_t k = 0;
  while (k + 1 < keys.size() && keys[k + 1].t <= t) ++k;
  if (keys.empty()) return Matrix3();
  if (valid) {
    const TimeValue from = k == 0 ? TIME_NegInfinity : keys[k].t;
    const TimeValue to = k + 1 < keys.size() ? keys[k + 1].t - 1 : TIME_PosInfinity;
    *valid &= Interval(from, to);
  }
  return keys[k].tm;
}

void Node::setObjTM(const Matrix3& tm, TimeValue t) {
  auto it = keys.begin();
  while (it != keys.end() && it->t < t) ++it;
  if (it != keys.end() && it->t == t)
    it->tm = tm;
  else
    keys.insert(it, Key{t, tm});
}

Node::~Node() {
  NodeRegistry& r = nodeRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  r.nodes.erase(std::remove(r.nodes.begin(), r.nodes.end(), static_cast<INode*>(this)), r.nodes.end());
}
void setColorManager(bool present, COLORREF background, COLORREF text) {
  g_colours.background.store(background);
  g_colours.text.store(text);
  g_haveColours.store(present);
}
}  // namespace maxstub
