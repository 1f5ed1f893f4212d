// The stand-in's core interface and colour manager: fixed answers that tests set, the registry
// of nodes that GetINodeByHandle searches and the root node lists, the current renderers, and
// the nodes' transforms and user properties.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <new>
#include <string>
#include <mutex>
#include <vector>
#include "max/iColorMan.h"
#include "max/maxapi.h"
#include "max/plugapi.h"

namespace {
std::atomic<HWND> g_mainWindow{nullptr};
std::atomic<bool> g_quiet{false};
// The default range ends at tick 16000, which is frame 100 at the default 160 ticks per frame.
std::atomic<TimeValue> g_rangeStart{0}, g_rangeEnd{100 * 160};
std::atomic<int> g_ticksPerFrame{160};
std::atomic<TimeValue> g_time{0};
// Indexed directly by RS_Production and RS_MEdit; check any other value before it gets here.
std::atomic<Renderer*> g_renderers[2] = {{nullptr}, {nullptr}};
std::atomic<bool> g_netServer{false};
std::atomic<int> g_outputWidth{640}, g_outputHeight{480};
std::atomic<float> g_pixelAspect{1.0f};

struct AtmosphericList {
  std::mutex lock;
  std::vector<Atmospheric*> effects;
};
AtmosphericList& atmospherics() {
  static AtmosphericList* list = new AtmosphericList;  // outlives static effects
  return *list;
}

// Filled by the Node constructor and emptied by its destructor. It holds bare pointers and owns
// none of them.
struct NodeRegistry {
  std::mutex lock;
  std::vector<INode*> nodes;
};
NodeRegistry& nodeRegistry() {
  static NodeRegistry* r = new NodeRegistry;  // outlives static node objects
  return *r;
}

// The scene's root: not registered itself, its children are the registered nodes.
class RootNode final : public INode {
 public:
  SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
  const MCHAR* GetName() override { return u"Scene Root"; }
  ULONG GetHandle() override { return 0; }
  Object* GetObjectRef() override { return nullptr; }
  Matrix3 GetObjTMAfterWSM(TimeValue, Interval*) override { return Matrix3(); }
  Matrix3 GetObjectTM(TimeValue, Interval*) override { return Matrix3(); }
  Matrix3 GetNodeTM(TimeValue, Interval*) override { return Matrix3(); }
  void SetNodeTM(TimeValue, Matrix3&) override {}
  BOOL Renderable() override { return FALSE; }
  int IsNodeHidden(BOOL) override { return FALSE; }
  BOOL GetPrimaryVisibility() override { return FALSE; }
  BOOL CastShadows() override { return FALSE; }
  void GetUserPropBuffer(MSTR& buf) override { buf.clear(); }
  void SetUserPropBuffer(const MSTR&) override {}
  BOOL GetUserPropBool(const MSTR&, BOOL&) override { return FALSE; }
  Mtl* GetMtl() override { return nullptr; }
  int GetRenderID() override { return -1; }
  ObjectState EvalWorldState(TimeValue, BOOL) override { return ObjectState(); }
  // The count and each child are read under separate locks, so indices can shift between the calls
  // when nodes come or go; GetChildNode answers null past the end.
  int NumberOfChildren() override {
    NodeRegistry& r = nodeRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    return int(r.nodes.size());
  }
  INode* GetChildNode(int i) override {
    NodeRegistry& r = nodeRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    return i >= 0 && size_t(i) < r.nodes.size() ? r.nodes[size_t(i)] : nullptr;
  }
};

// The renderer made when one is asked for and none is set.
Renderer* defaultRenderer() {
  // Made on first use and never deleted. Both renderer slots fall back to this one object.
  static maxstub::Renderer* r = new maxstub::Renderer(DEFAULT_RENDERER_CLASS_ID);
  return r;
}

// Visits a node and its children, depth first; true when the visitor aborted.
bool enumNode(INode* node, ITreeEnumProc* proc) {
  // The node is visited before its children. TREE_IGNORECHILDREN skips only this subtree and the
  // walk goes on with the siblings, while TREE_ABORT passes true up through every level and ends
  // the walk.
  const int r = proc->callback(node);
  if (r == TREE_ABORT) return true;
  if (r == TREE_IGNORECHILDREN) return false;
  for (int i = 0, n = node->NumberOfChildren(); i < n; ++i)
    if (enumNode(node->GetChildNode(i), proc)) return true;
  return false;
}

class Scene final : public IScene {
 public:
  explicit Scene(INode* root) : root(root) {}
  // Returns 1 when the visitor aborted, otherwise 0. The root itself is not passed to the visitor,
  // only its children and what lies below them.
  int EnumTree(ITreeEnumProc* proc) override {
    if (!proc) return 0;
    // The registry is copied first: a visitor may make or destroy nodes.
    std::vector<INode*> nodes;
    for (int i = 0, n = root->NumberOfChildren(); i < n; ++i) nodes.push_back(root->GetChildNode(i));
    for (INode* node : nodes)
      if (node && enumNode(node, proc)) return 1;
    return 0;
  }

 private:
  INode* root;
};

// The nodes CreateObjectNode made and the scene lights; a node made here is deleted only
// through deleteCreatedNode(s).
struct MadeNodes {
  std::mutex lock;
  std::vector<maxstub::Node*> nodes;
  // Not owned, and a light here need not come from CreateObjectNode.
  std::vector<INode*> lights;
  // The first made node gets 0x40000000, the next 0x40000001. GetINodeByHandle returns the first
  // match, so handles chosen elsewhere must keep clear of this range.
  ULONG nextHandle = 0x40000000u;
};
MadeNodes& madeNodes() {
  static MadeNodes* m = new MadeNodes;  // outlives static node objects
  return *m;
}

class CoreInterface final : public Interface {
 public:
  void* CreateInstance(SClass_ID superID, Class_ID classID) override {
    ClassDesc* desc = DllDir::GetInstance().ClassDir().FindClass(superID, classID);
    // FindClass has released the directory's lock by now, so a Create that looks up classes itself
    // does not deadlock.
    return desc ? desc->Create(FALSE) : nullptr;
  }
  INode* CreateObjectNode(Object* obj) override {
    MadeNodes& m = madeNodes();
    ULONG handle = 0;
    {
      std::lock_guard<std::mutex> g(m.lock);
      // The lock covers only the counter and is let go before the node is built, because the Node
      // constructor takes the registry's lock; the two are not held together. A failed allocation
      // still uses up its handle.
      handle = m.nextHandle++;
    }
    auto* node = new (std::nothrow) maxstub::Node(u"", handle);
    if (!node) return nullptr;
    node->setObjectRef(obj);
    std::lock_guard<std::mutex> g(m.lock);
    // From here the list owns the node, and deleteCreatedNode is what frees it.
    m.nodes.push_back(node);
    return node;
  }
  void AddLightToScene(INode* node) override {
    if (!node) return;
    MadeNodes& m = madeNodes();
    std::lock_guard<std::mutex> g(m.lock);
    if (std::find(m.lights.begin(), m.lights.end(), node) == m.lights.end()) m.lights.push_back(node);
  }
  TimeValue GetTime() override { return g_time.load(); }
  INode* GetRootNode() override {
    static RootNode root;
    return &root;
  }
  Renderer* GetCurrentRenderer(bool create) override { return GetRenderer(RS_Production, create); }
  Renderer* GetRenderer(int which, bool create) override {
    if (which != RS_Production && which != RS_MEdit) return nullptr;
    Renderer* r = g_renderers[which].load();
    // The default renderer is not stored in the slot, so a later call with create false still
    // answers null.
    return r ? r : create ? defaultRenderer() : nullptr;
  }
  int NumAtmospheric() override {
    AtmosphericList& a = atmospherics();
    std::lock_guard<std::mutex> g(a.lock);
    return int(a.effects.size());
  }
  Atmospheric* GetAtmospheric(int i) override {
    AtmosphericList& a = atmospherics();
    std::lock_guard<std::mutex> g(a.lock);
    return i >= 0 && size_t(i) < a.effects.size() ? a.effects[size_t(i)] : nullptr;
  }
  BOOL IsNetServer() override { return g_netServer.load() ? TRUE : FALSE; }
  int SetupRendParams(RendParams& rp, ViewParams*, int) override {
    // Only the width and height are written; the caller's other fields keep their values.
    rp.width = g_outputWidth.load();
    rp.height = g_outputHeight.load();
    return 1;
  }
  float GetRendApect() override { return g_pixelAspect.load(); }
  IScene* GetScene() override {
    static Scene scene(GetRootNode());
    return &scene;
  }
  HWND GetMAXHWnd() override { return g_mainWindow.load(); }
  BOOL GetQuietMode() override { return g_quiet.load() ? TRUE : FALSE; }
  Interval GetAnimRange() override { return Interval(g_rangeStart.load(), g_rangeEnd.load()); }
  // The lock guards the scan, not the result: the caller must make sure the node outlives its use.
  // The root is not registered, so its handle 0 does not find it.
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
  // Id 1 gives the text colour, and any other id the background.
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
// Start and end are stored one after the other, so set the range before other threads read it.
void setAnimRange(Interval range) {
  g_rangeStart.store(range.Start());
  g_rangeEnd.store(range.End());
}
void setTicksPerFrame(int ticks) { g_ticksPerFrame.store(ticks); }
void setTime(TimeValue t) { g_time.store(t); }
void setNetServer(bool server) { g_netServer.store(server); }
void setRenderOutputSize(int width, int height) {
  g_outputWidth.store(width);
  g_outputHeight.store(height);
}
void setRenderPixelAspect(float aspect) { g_pixelAspect.store(aspect); }
bool isSceneLight(INode* node) {
  MadeNodes& m = madeNodes();
  std::lock_guard<std::mutex> g(m.lock);
  return node && std::find(m.lights.begin(), m.lights.end(), node) != m.lights.end();
}
// Returns a copy, which lets the caller delete nodes while walking it.
std::vector<INode*> createdNodes() {
  MadeNodes& m = madeNodes();
  std::lock_guard<std::mutex> g(m.lock);
  return std::vector<INode*>(m.nodes.begin(), m.nodes.end());
}
bool deleteCreatedNode(INode* node) {
  Node* found = nullptr;
  {
    MadeNodes& m = madeNodes();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = std::find(m.nodes.begin(), m.nodes.end(), node);
    // The argument is only compared up to here, not dereferenced, so a node from elsewhere or one
    // already deleted gives false.
    if (it == m.nodes.end()) return false;
    found = *it;
    m.nodes.erase(it);
    // The node leaves the light list too, otherwise isSceneLight would go on answering true for a
    // dead pointer.
    m.lights.erase(std::remove(m.lights.begin(), m.lights.end(), node), m.lights.end());
  }
  ::Object* obj = found->GetObjectRef();
  // The object was fetched first because the node's reference is cleared before the node is
  // deleted. The object goes last, and all of this runs outside the lock since ~Node takes the
  // registry's lock.
  found->setObjectRef(nullptr);
  delete found;
  if (obj) obj->DeleteThis();
  return true;
}
void deleteCreatedNodes() {
  // Each call takes the lock and erases from the live list, so the loop runs over the copy.
  for (INode* n : createdNodes()) deleteCreatedNode(n);
}
void addAtmospheric(::Atmospheric* effect) {
  if (!effect) return;
  AtmosphericList& a = atmospherics();
  std::lock_guard<std::mutex> g(a.lock);
  // Unlike lights, an effect added twice is listed twice; removeAtmospheric drops all its entries
  // at once.
  a.effects.push_back(effect);
}
void removeAtmospheric(::Atmospheric* effect) {
  AtmosphericList& a = atmospherics();
  std::lock_guard<std::mutex> g(a.lock);
  a.effects.erase(std::remove(a.effects.begin(), a.effects.end(), effect), a.effects.end());
}
void setRenderer(int which, ::Renderer* renderer) {
  // Null empties the slot, so the default renderer can be used again. The renderer is not owned.
  if (which == RS_Production || which == RS_MEdit) g_renderers[which].store(renderer);
}

// Carriage returns count as blanks because callers split lines at the newline alone, which leaves
// one at the end of a CRLF line. A string of blanks comes back empty.
std::u16string trimmed(const std::u16string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == u' ' || s[a] == u'\t' || s[a] == u'\r')) ++a;
  while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t' || s[b - 1] == u'\r')) --b;
  return s.substr(a, b - a);
}
// Only ASCII letters are folded; other characters must match exactly.
std::u16string lowered(std::u16string s) {
  for (char16_t& c : s)
    if (c < 128) c = char16_t(std::tolower(int(c)));
  return s;
}

// The first line with the key decides, ignoring case and outer blanks: "Shadow = YES" answers TRUE
// for the key "shadow". A value that is none of the six words returns FALSE and leaves b as it
// was, even if a later line repeats the key.
BOOL Node::GetUserPropBool(const MSTR& key, BOOL& b) {
  const std::u16string want = lowered(trimmed(key));
  size_t from = 0;
  // After the last line from is size() + 1, which ends the loop: for 5 characters without a
  // newline, to is 5 and from becomes 6.
  while (from <= userProps.size()) {
    size_t to = userProps.find(u'\n', from);
    if (to == std::u16string::npos) to = userProps.size();
    const std::u16string line = userProps.substr(from, to - from);
    from = to + 1;
    const size_t eq = line.find(u'=');
    if (eq == std::u16string::npos || lowered(trimmed(line.substr(0, eq))) != want) continue;
    const std::u16string v = lowered(trimmed(line.substr(eq + 1)));
    if (v == u"true" || v == u"1" || v == u"yes") {
      b = TRUE;
      return TRUE;
    }
    if (v == u"false" || v == u"0" || v == u"no") {
      b = FALSE;
      return TRUE;
    }
    return FALSE;
  }
  return FALSE;
}

}  // namespace maxstub

// Rebuilds the whole buffer. The first line with the key is replaced where it stands, which is the
// line GetUserPropInt reads; later repeats are copied unchanged, and a missing key is added at the
// end. Setting b to 2 in "a=1" gives the lines "a=1" and "b = 2", both ended by a newline.
void INode::SetUserPropInt(const MSTR& key, int value) {
  MSTR buf;
  GetUserPropBuffer(buf);
  const std::u16string want = maxstub::lowered(maxstub::trimmed(key));
  std::string digits = std::to_string(value);
  // Widening character by character works because the digits and the minus sign are ASCII.
  const MSTR line = maxstub::trimmed(key) + u" = " + MSTR(digits.begin(), digits.end());
  MSTR out;
  bool replaced = false;
  size_t from = 0;
  // Strictly less, so a closing newline yields no extra empty line and repeated calls do not
  // lengthen the buffer.
  while (from < buf.size()) {
    size_t to = buf.find(u'\n', from);
    if (to == std::u16string::npos) to = buf.size();
    MSTR current = buf.substr(from, to - from);
    from = to + 1;
    const size_t eq = current.find(u'=');
    if (!replaced && eq != std::u16string::npos && maxstub::lowered(maxstub::trimmed(current.substr(0, eq))) == want) {
      current = line;
      replaced = true;
    }
    out += current;
    out += u'\n';
  }
  if (!replaced) out += line + u"\n";
  SetUserPropBuffer(out);
}

BOOL INode::GetUserPropInt(const MSTR& key, int& value) {
  MSTR buf;
  GetUserPropBuffer(buf);
  const std::u16string want = maxstub::lowered(maxstub::trimmed(key));
  size_t from = 0;
  while (from < buf.size()) {
    size_t to = buf.find(u'\n', from);
    if (to == std::u16string::npos) to = buf.size();
    const MSTR current = buf.substr(from, to - from);
    from = to + 1;
    const size_t eq = current.find(u'=');
    if (eq == std::u16string::npos || maxstub::lowered(maxstub::trimmed(current.substr(0, eq))) != want) continue;
    const MSTR v = maxstub::trimmed(current.substr(eq + 1));
    // The longest int, -2147483648, has 11 characters. The limit also keeps n at 99999999999 or
    // below, so the sum cannot overflow a long long. Longer zero-padded numbers are refused.
    if (v.empty() || v.size() > 11) return FALSE;
    long long n = 0;
    size_t i = 0;
    const bool negative = v[0] == u'-';
    if (negative || v[0] == u'+') i = 1;
    // A sign without digits is not a number.
    if (i == v.size()) return FALSE;
    for (; i < v.size(); ++i) {
      if (v[i] < u'0' || v[i] > u'9') return FALSE;
      n = n * 10 + (v[i] - u'0');
    }
    if (negative) n = -n;
    // Checked after the sign is applied, so -2147483648 passes and 2147483648 does not. value is
    // written only on success.
    if (n < INT_MIN || n > INT_MAX) return FALSE;
    value = int(n);
    return TRUE;
  }
  return FALSE;
}

namespace maxstub {

// Registering comes after the members are set, since another thread may find the node by its
// handle as soon as it is listed.
Node::Node(const MCHAR* n, ULONG h) : name(n ? n : u""), handle(h) {
  NodeRegistry& r = nodeRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  r.nodes.push_back(this);
}

Matrix3 Node::GetObjTMAfterWSM(TimeValue t, Interval* valid) {
  // The last key at or before t holds until the next key; before the first key the first holds.
  size_t k = 0;
  while (k + 1 < keys.size() && keys[k + 1].t <= t) ++k;
  // Without keys valid is left as it was, so the result counts as constant.
  if (keys.empty()) return Matrix3();
  if (valid) {
    // With keys at 0, 160 and 320, time 200 picks k = 1 and narrows valid to 160 through 319. The
    // first key reaches back and the last one forward without end.
    const TimeValue from = k == 0 ? TIME_NegInfinity : keys[k].t;
    const TimeValue to = k + 1 < keys.size() ? keys[k + 1].t - 1 : TIME_PosInfinity;
    *valid &= Interval(from, to);
  }
  return keys[k].tm;
}

// Keeps the keys sorted with one per time, which the search in GetObjTMAfterWSM relies on. A key
// at an existing time replaces that matrix.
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
  // The registry stores INode pointers, so this is compared as one.
  r.nodes.erase(std::remove(r.nodes.begin(), r.nodes.end(), static_cast<INode*>(this)), r.nodes.end());
}
void setColorManager(bool present, COLORREF background, COLORREF text) {
  // The colours go in before the flag, so a thread that sees the manager appear also gets its
  // colours.
  g_colours.background.store(background);
  g_colours.text.store(text);
  g_haveColours.store(present);
}
}  // namespace maxstub
