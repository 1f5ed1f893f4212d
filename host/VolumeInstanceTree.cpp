// The host's volume instance tree: its add, configuration and reset.
#include "VolumeInstanceTree.h"

#include <sol_alloc.h>

#include <Log.h>

namespace host {

VolumeInstanceTree::~VolumeInstanceTree() { release(); }

void VolumeInstanceTree::add(int key, LumoUtils::GenericPrimitive* primitive, void*, int) {
  auto* r = static_cast<QNDPrimitiveRecord*>(
      recordPool.take(sizeof(QNDPrimitiveRecord), kQNDRecordsPerBlock));
  if (!r) {
    // Without a record the tree cannot own the primitive, and would miss an instance.
    ++lostRecords;
    failed = 1;
    delete primitive;
    return;
  }
  r->flags = 0;
  r->primitive = primitive;
  r->key = key;
  r->box = qndEmptyBox();
  if (primitive) {
    primitive->primitiveIndex = int32_t(primitiveCount);
    primitive->owner = &ownerResource;
    primitive->getBBox(r->box);
    qndGrow(totalBox, r->box);
  }
  ++primitiveCount;
}

void VolumeInstanceTree::configure(const VolumeInstanceTreeSettings& s) {
  buildMethod = s.buildMethod;
  maxDepth = s.maxDepth;
  threadCount = s.threadCount;
  preallocate = s.preallocate ? 1 : 0;
  enabledSetting = s.enabled;
  enabled = s.enabled ? 1 : 0;
  objDumpPath = const_cast<char*>(s.objDumpPath);
}

void VolumeInstanceTree::reset() {
  release();
  failed = 0;
  enabled = enabledSetting ? 1 : 0;
  root = 0;
  depth = 0;
  totalBox = qndEmptyBox();
  rootBoxSnapshot = qndEmptyBox();
  maxStepsPerVolume = 0;
}

}  // namespace host
