// An interface part that knows the object it belongs to (the owner its slot 2 answers).
#pragma once
#include "PluginBase.h"

namespace LumoUtils {

class OwnedInterface : public PluginInterface {
 public:
  explicit OwnedInterface(PluginBase* owner = nullptr) : ownerObject(owner) {}
  PluginBase* getOwner() override { return ownerObject; }

  PluginBase* ownerObject;
};

}  // namespace LumoUtils
