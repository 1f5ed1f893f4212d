// A fake machine for the topology provider: NUMA-node records of chosen sizes and masks, a
// NUMA-node mask list for the older functions, and failing queries on request.
#pragma once
#include <windows.h>
#include <cstring>
#include <vector>

namespace soltest {

struct FakeNode {
  uint64_t mask;
  WORD group;
  DWORD recordSize;  // 0: the size of the structure
};

struct FakeMachine {
  std::vector<FakeNode> nodes;
  bool failLogicalInfo = false;
  bool failNodeMask = false;
  DWORD truncateBufferBy = 0;  // the answered buffer ends this many bytes early
  DWORD_PTR processMask = ~DWORD_PTR(0);
  DWORD processorCount = 3;
};

inline FakeMachine& fakeMachine() {
  static FakeMachine m;
  return m;
}

inline std::vector<unsigned char> fakeRecords() {
  std::vector<unsigned char> buf;
  for (const FakeNode& n : fakeMachine().nodes) {
    DWORD size = n.recordSize ? n.recordSize : DWORD(sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX));
    size_t at = buf.size();
    buf.resize(at + size, 0);
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX rec{};
    rec.Relationship = RelationNumaNode;
    rec.Size = size;
    rec.NumaNode.GroupCount = 1;
    rec.NumaNode.GroupMask.Mask = KAFFINITY(n.mask);
    rec.NumaNode.GroupMask.Group = n.group;
    std::memcpy(buf.data() + at, &rec, size < sizeof rec ? size : sizeof rec);
  }
  buf.resize(buf.size() - fakeMachine().truncateBufferBy);
  return buf;
}

inline BOOL fakeLogicalInfo(LOGICAL_PROCESSOR_RELATIONSHIP, PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX out,
                            DWORD* length) {
  if (fakeMachine().failLogicalInfo) return FALSE;
  std::vector<unsigned char> buf = fakeRecords();
  if (!out || *length < buf.size()) {
    *length = DWORD(buf.size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(out, buf.data(), buf.size());
  *length = DWORD(buf.size());
  return TRUE;
}

inline BOOL fakeHighestNode(ULONG* highest) {
  if (fakeMachine().nodes.empty()) return FALSE;
  *highest = ULONG(fakeMachine().nodes.size() - 1);
  return TRUE;
}

inline BOOL fakeNodeMask(UCHAR node, ULONGLONG* mask) {
  if (fakeMachine().failNodeMask || node >= fakeMachine().nodes.size()) return FALSE;
  *mask = fakeMachine().nodes[node].mask;
  return TRUE;
}

// Installs the fake machine as the topology provider for the life of the object.
class FakeTopologyScope {
 public:
  explicit FakeTopologyScope(const FakeMachine& m) {
    fakeMachine() = m;
    winstub::TopologyProvider p = winstub::machineTopology();
    p.getLogicalProcessorInformationEx = fakeLogicalInfo;
    p.getNumaHighestNodeNumber = fakeHighestNode;
    p.getNumaNodeProcessorMask = fakeNodeMask;
    p.processAffinityMask = m.processMask;
    p.processorCount = m.processorCount;
    winstub::setTopologyProvider(&p);
  }
  ~FakeTopologyScope() { winstub::setTopologyProvider(nullptr); }
  FakeTopologyScope(const FakeTopologyScope&) = delete;
  FakeTopologyScope& operator=(const FakeTopologyScope&) = delete;
};

// Sets (or, with null, unsets) an environment variable for the life of the object.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : key(name) {
    const char* old = std::getenv(name);
    had = old != nullptr;
    if (had) saved = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvScope() {
    if (had)
      setenv(key.c_str(), saved.c_str(), 1);
    else
      unsetenv(key.c_str());
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::string key, saved;
  bool had = false;
};

}  // namespace soltest
