// VolumeShaderLumoObjectMax: the render object of a simulator node. The renderer asks it for one
// render instance per node: the host's shader's instance when the scene is not instanced, else
// a new volume shader per instanced node, prepared and kept in the simulator's shader list.
// Thread contract: newInstance may run on several renderer threads at once (each call runs under
// lock); construction, init and destruction on the renderer's scene thread.
#pragma once
#include <cstdint>
#include <new>

#include <lumo/LumoRenderObject.h>
#include <win/critsec.h>

class ISimulatorParams;
class VolumeShaderLumoMax;

class VolumeShaderLumoObjectMax : public LumoUtils::LumoRenderObject {
 public:
  enum : int32_t { kWarnedFireLights = 0x1, kWarnedLightCache = 0x2, kWarnedOptimize = 0x4 };

  explicit VolumeShaderLumoObjectMax(ISimulatorParams* sim);
  ~VolumeShaderLumoObjectMax() override;
  VolumeShaderLumoObjectMax(const VolumeShaderLumoObjectMax&) = delete;
  VolumeShaderLumoObjectMax& operator=(const VolumeShaderLumoObjectMax&) = delete;

  // On the renderer allocator.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

  // The base's init; on success the object does the scene offset itself.
  int init(const ObjectState& state, INode* node, LumoUtils::LumoCore* core) override;
  // Null: no instance for this node (aborted render, other render modes, bad host input, no
  // memory, or no host atmospheric for an instanced copy).
  LumoUtils::LumoRenderInstance* newInstance(INode* node, LumoUtils::LumoCore* core, int index) override;
  // Instances belong to their shaders.
  void deleteInstance(LumoUtils::LumoRenderInstance*) override {}
  virtual void reserved() {}

  ISimulatorParams* sim;  // not owned
  int32_t warnedFlags = 0;
  CRITICAL_SECTION lock;

 private:
  // The instance of the host's shader for node (modes 1 to 3 only).
  LumoUtils::LumoRenderInstance* hostShaderInstance(INode* node, LumoUtils::LumoCore* core, int index, int mode);
  // A new shader for an instanced node, appended to the simulator's list; under lock.
  LumoUtils::LumoRenderInstance* instancedCopy(INode* node, LumoUtils::LumoCore* core, int index, int mode);
  // Appends shader to the simulator's list; the list keeps its old entries when it cannot grow.
  bool appendShader(VolumeShaderLumoMax* shader);
};
