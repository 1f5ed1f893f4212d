// PluginBase: a singly linked list, newest node at the head.
#include "PluginBase.h"
#include <new>
#include "Log.h"

// Keeps a run-time list of interfaces and finds them by id; an interface reaches its siblings
// through its owner's newInterface. Lookup starts at the head, so a newer interface hides an older
// one with the same id. It returns the stored object itself, and ownership stays as it was.
PluginInterface* PluginInterface::queryInterface(uint32_t id) {
  PluginBase* owner = getOwner();
  return owner ? owner->newInterface(id) : nullptr;
}

PluginBase::~PluginBase() {
  Node* n = head;
  head = nullptr;
  while (n) {
    Node* next = n->next;
    if (n->owned && n->iface) delete n->iface;
    delete n;
    n = next;
  }
}

PluginInterface* PluginBase::newInterface(uint32_t id) {
  for (Node* n = head; n; n = n->next)
    if (n->iface && n->iface->getInterfaceID() == id) return n->iface;
  return nullptr;
}

bool PluginBase::addInterface(PluginInterface* iface, bool owned) {
  Node* n = new (std::nothrow) Node{iface, owned ? 1 : 0, head};
  if (!n) {
    logMessage("[ERROR] PluginBase: out of memory adding an interface\n");
    return false;
  }
  head = n;
  return true;
}

bool PluginBase::removeInterface(PluginInterface* iface) {
  // link addresses the pointer that leads to the node, so unlinking the head needs no special
  // case.
  for (Node** link = &head; *link; link = &(*link)->next) {
    if ((*link)->iface == iface) {
      Node* n = *link;
      *link = n->next;
      delete n;
      return true;
    }
  }
  return false;
}
