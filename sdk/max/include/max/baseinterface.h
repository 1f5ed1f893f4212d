// Interface servers of the 3ds Max SDK: an object that answers interfaces by Interface_ID, and
// BaseInterfaceServer, which keeps a list of the interfaces added to it.
// Thread contract: a server is changed by one thread; GetInterface may run on any thread while
// nothing adds interfaces.
#pragma once
#include "maxheap.h"
#include "maxtypes.h"
#include "tab.h"

class BaseInterface;

class InterfaceServer : public MaxHeapOperators {
 public:
  virtual ~InterfaceServer() = default;
  // The interface with this id, or null.
  virtual BaseInterface* GetInterface(Interface_ID) { return nullptr; }
};

class BaseInterface : public InterfaceServer {
 public:
  virtual Interface_ID GetID() { return Interface_ID(); }
  BaseInterface* GetInterface(Interface_ID id) override { return id == GetID() ? this : nullptr; }
};

class BaseInterfaceServer : public InterfaceServer {
 public:
  // The interface added under the id (the first one), or null.
  BaseInterface* GetInterface(Interface_ID id) override {
    for (int i = 0; i < interfaces.Count(); ++i)
      if (interfaces[i] && interfaces[i]->GetID() == id) return interfaces[i];
    return nullptr;
  }
  virtual int NumInterfaces() const { return interfaces.Count(); }
  virtual BaseInterface* GetInterfaceAt(int i) const { return i >= 0 && i < interfaces.Count() ? interfaces[i] : nullptr; }
  // Adds an interface (not owned).
  void AddInterface(BaseInterface* iface) { interfaces.Append(1, &iface); }

 protected:
  Tab<BaseInterface*> interfaces;
};
