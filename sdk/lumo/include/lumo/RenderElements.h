// The renderer's render elements (a channel type and a name each) and their list, the renderer
// interface 0x7783DEF9.
// Thread contract: built before rendering, then only read.
#pragma once
#include <string>
#include <vector>
#include "InterfaceIds.h"
#include "PluginBase.h"

namespace LumoUtils {

class RenderElement {
 public:
  RenderElement(int type, const char* name) : elementType(type), elementName(name ? name : "") {}
  virtual ~RenderElement() = default;
  virtual int getType() const { return elementType; }
  virtual const char* getName() const { return elementName.c_str(); }

 private:
  int elementType;
  std::string elementName;
};

class RenderElementList : public PluginInterface {
 public:
  uint32_t getInterfaceID() const override { return uint32_t(kIdRenderElementList); }
  const char* getInterfaceName() const override { return "EXT_RENDER_ELEMENTS"; }
  virtual int getCount() const { return int(elements.size()); }
  // Element i, null out of range.
  virtual RenderElement* getElement(int i) const {
    return i >= 0 && size_t(i) < elements.size() ? elements[size_t(i)] : nullptr;
  }
  // The last element of that type, or null.
  virtual RenderElement* findRenderElementByType(int type) const {
    for (size_t i = elements.size(); i-- > 0;)
      if (elements[i] && elements[i]->getType() == type) return elements[i];
    return nullptr;
  }

  std::vector<RenderElement*> elements;  // not owned
};

}  // namespace LumoUtils
