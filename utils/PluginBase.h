// The interface list of renderer SDK objects: interfaces added at run time, newest first, found
// by id. PluginInterface is the base every such interface derives from.
// Thread contract: a list belongs to one thread at a time; nothing is locked.
#pragma once
#include <cstdint>

class PluginBase;

// An interface object: answers its id, the object that owns it and its "EXT_" name; released
// by deleting it (its virtual destructor).
class PluginInterface {
 public:
  virtual ~PluginInterface() = default;
  virtual uint32_t getInterfaceID() const = 0;
  // The object whose interface list answers with this part; null when it stands alone.
  virtual PluginBase* getOwner() { return nullptr; }
  virtual const char* getInterfaceName() const { return ""; }
  // Another interface of the same object: the owner's answer, null without an owner.
  virtual PluginInterface* queryInterface(uint32_t id);
};

class PluginBase {
 public:
  PluginBase() = default;
  PluginBase(const PluginBase&) = delete;
  PluginBase& operator=(const PluginBase&) = delete;

  // Frees every node from the head onward, releasing the interfaces of owned nodes.
  virtual ~PluginBase();
  // The most recently added interface whose id is id, else null.
  virtual PluginInterface* newInterface(uint32_t id);
  virtual void reservedPluginOperation() {}
  // Puts the interface at the head; owned interfaces are released with the list. False only
  // when the node cannot be allocated.
  virtual bool addInterface(PluginInterface* iface, bool owned);
  // Unlinks the first node holding iface (not released); whether it was found.
  virtual bool removeInterface(PluginInterface* iface);

 private:
  struct Node {
    PluginInterface* iface;
    int32_t owned;
    Node* next;
  };
  Node* head = nullptr;
};
