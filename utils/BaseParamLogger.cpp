// BaseParamLogger: walking a maker's blocks and frames, comparing values, writing the trace.
#include "BaseParamLogger.h"
#include <climits>
#include <cstdio>
#include <max/maxapi.h>
#include "FileUtf8.h"
#include "NumericLocaleGuard.h"

namespace SOLUtils {

namespace {
const TimeValue kAllFrames = INT_MIN;  // 0x80000000

// Returns at least 1, because logAt divides by the result and steps its frame loop by it.
int ticksPerFrame() {
  int t = GetTicksPerFrame();
  return t > 0 ? t : 1;
}

void writeHeader(FILE* f, int frame, const char* objectName) {
  std::fprintf(f, "_____________________F%d\n%s\n", frame, objectName);
}
}  // namespace

void BaseParamLogger::logReferenceMaker(ReferenceMaker* maker, int index, TimeValue t,
                                        const MCHAR* nodeName, ULONG nodeHandle) {
  if (path.length() == 0) return;
  NumericLocaleGuard points;
  logAt(maker, index, t, nodeName, nodeHandle);
}

void BaseParamLogger::logAt(ReferenceMaker* maker, int index, TimeValue t, const MCHAR* nodeName,
                            ULONG nodeHandle) {
  const int tpf = ticksPerFrame();
  if (t == kAllFrames) {
    Interval range = GetCOREInterface()->GetAnimRange();
    // The counter is 64 bits wide, so the last step past a range that ends near the largest
    // TimeValue cannot overflow.
    for (int64_t f = range.Start(); f < range.End(); f += tpf) logAt(maker, index, TimeValue(f), nodeName, nodeHandle);
    return;
  }
  const int blockCount = maker ? maker->NumParamBlocks() : 0;
  if (index == -1) {
    int n = blockCount;
    // The node pseudo-block takes the index just after the real blocks: with 2 blocks, i runs over
    // 0, 1 and 2, and 2 equals blockCount in the nested call.
    if (maker && maker->SuperClassID() == GEOMOBJECT_CLASS_ID && GetCOREInterface()->GetINodeByHandle(nodeHandle))
      ++n;
    for (int i = 0; i < n; ++i) logAt(maker, i, t, nodeName, nodeHandle);
    return;
  }
  // Cuts t to the start of its frame: at 160 ticks per frame, t = 1000 gives frame 6 and time 960.
  time = (t / tpf) * tpf;
  int count = 0;
  if (index == blockCount || index == -2) {
    block = nullptr;
    blockDesc = nullptr;
    node = GetCOREInterface()->GetINodeByHandle(nodeHandle);
    count = node ? 2 : 0;
  } else {
    block = maker ? maker->GetParamBlock(index) : nullptr;
    blockDesc = block ? block->GetDesc() : nullptr;
    count = blockDesc ? blockDesc->Count() : 0;
  }
  SolString name(nodeName);
  logParamChanges(path.text(), name.text(), 0, nodeHandle, index, count, t / tpf);
  // Given back only after logging, since the subclass may read blockDesc while logParamChanges
  // calls it.
  if (block) block->ReleaseDesc();
}

// A table prints its size and then its entries, each followed by a comma: entries 5 and 7 give "2
// -> 5,7,". The text serves both as trace output and as the value compared on the next call.
SolString BaseParamLogger::valueText(int index) {
  SolString name, text;
  int count = -1;
  getParamInfo(index, name, count);
  if (count < 0) {
    getParamValue(index, text, 0);
    return text;
  }
  text.format("%d -> ", count);
  for (int e = 0; e < count; ++e) {
    SolString entry;
    getParamValue(index, entry, e);
    text += entry;
    text += ',';
  }
  return text;
}

bool BaseParamLogger::logParamChanges(const char* file, const char* objectName, uint64_t id0,
                                      uint64_t id1, int32_t key, int count, int frame) {
  if (!objectName) objectName = "";
  ObjectEntry* entry = nullptr;
  for (int i = 0; i < entries.count && !entry; ++i) {
    ObjectEntry& e = entries.items[i];
    if (e.key == key && e.id0 == id0 && e.id1 == id1 && e.name == objectName) entry = &e;
  }

  bool any = false;
  FILE* f = nullptr;
  if (entry) {
    for (int i = 0; i < entry->params.count; ++i) {
      PARAM& p = entry->params.items[i];
      SolString name;
      int n = 0;
      // A parameter already written at this frame is not evaluated again, so logging the same
      // frame twice adds nothing for it.
      if (p.frame == frame || !getParamInfo(p.index, name, n)) continue;
      SolString value = valueText(p.index);
      if (value == p.value.text()) continue;
      any = true;
      // The file is opened at the first difference, so a frame without changes leaves no header.
      // If opening fails, the new value is still stored.
      if (!f && file && (f = fopenUtf8(file, "a"))) writeHeader(f, frame, objectName);
      p.value = value;
      p.frame = frame;
      if (f) std::fprintf(f, "%s=%s\n", p.name.text(), p.value.text());
    }
  } else {
    if (file && (f = fopenUtf8(file, "a"))) writeHeader(f, frame, objectName);
    ObjectEntry fresh;
    fresh.name = objectName;
    fresh.id0 = id0;
    fresh.id1 = id1;
    fresh.key = key;
    if (entries.appendItem(fresh)) {
      // The entry is appended empty and filled in place; the reference holds because the loop
      // grows e.params, not entries.
      ObjectEntry& e = entries.items[entries.count - 1];
      for (int i = 0; i < count; ++i) {
        PARAM p;
        int n = 0;
        if (!getParamInfo(i, p.name, n)) continue;
        // Missing parameters are skipped, so the position in params can differ from the index:
        // with parameter 1 missing, position 1 holds index 2.
        p.index = i;
        p.frame = frame;
        p.value = valueText(i);
        any = true;
        if (f) std::fprintf(f, "%s=%s\n", p.name.text(), p.value.text());
        e.params.appendItem(p);
      }
    }
  }
  if (f) std::fclose(f);
  return any;
}

}  // namespace SOLUtils
