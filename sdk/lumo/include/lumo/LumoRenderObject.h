// The renderer's render objects and render instances. A scene object answers its render
// object through its interface query (kLumoRenderObjectInterfaceId); per render the renderer
// calls init, newInstance per node, then per instance renderBegin, per frame frameBegin,
// registerPrimitive and frameEnd, and finally renderEnd and deleteInstance.
// Thread contract: the life-cycle calls come from the renderer's scene thread (newInstance may
// come from several at once); instances are read by the render threads while shading.
#pragma once
#include <atomic>
#include <max/inode.h>
#include <max/object.h>
#include <max/render.h>
#include <lumo/LumoRenderInstance.h>  // differs between the SDKs
#include <lumo/RenderObjectSceneOffset.h>  // differs between the SDKs
#include "Vector.h"

namespace LumoUtils {

class LumoContext;
class LumoCore;

// The id a scene object answers its LumoRenderObject under.
constexpr ULONG kLumoRenderObjectInterfaceId = 0x4C524F42u;

class LumoRenderObject : public RenderObjectSceneOffset {
 public:
  virtual ~LumoRenderObject() = default;
  // 1 when the object can render state's object for node.
  virtual int init(const ObjectState& state, INode* node, LumoCore* core);
  // The instance for node (null: the node gets none); index counts the renderer's instances.
  virtual LumoRenderInstance* newInstance(INode* node, LumoCore* core, int index) = 0;
  virtual void deleteInstance(LumoRenderInstance* instance);
  virtual void renderBegin(TimeValue t, LumoCore* core);
  virtual void renderEnd(LumoCore* core);
  virtual void frameBegin(TimeValue t, LumoCore* core);
  virtual void frameEnd(LumoCore* core);

  ObjectState state;
  INode* node = nullptr;  // the node init was called for
};

}  // namespace LumoUtils
