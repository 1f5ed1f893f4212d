// The host's volume instance tree: the add that fills the record pool, the configuration the
// host sets before a render and the reset between renders.
// Thread contract: the add runs under the tree's lock; configure and reset while nothing renders.
#pragma once
#include <lumo/QNDTree.h>

namespace host {

struct VolumeInstanceTreeSettings {
  int buildMethod = 0;
  int maxDepth = 64;
  unsigned threadCount = 1;
  bool preallocate = false;
  bool enabled = true;
  const char* objDumpPath = nullptr;  // kept by the caller
};

class VolumeInstanceTree : public QNDTree {
 public:
  VolumeInstanceTree() = default;
  explicit VolumeInstanceTree(const VolumeInstanceTreeSettings& s) { configure(s); }
  ~VolumeInstanceTree() override;

  void add(int key, LumoUtils::GenericPrimitive* primitive, void* addContext, int index) override;
  void configure(const VolumeInstanceTreeSettings& s);
  // Empties the tree for the next render: everything released, failed cleared.
  void reset();

  // The owner the add records on every primitive.
  LumoUtils::Resource ownerResource;
  bool enabledSetting = true;
  // Adds that could not get a record.
  int64_t lostRecords = 0;
};

}  // namespace host
