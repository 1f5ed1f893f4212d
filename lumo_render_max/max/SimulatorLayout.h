// The members of the host's simulator object that the render bridge reads and writes in place,
// by their byte offsets from the ISimulatorParams pointer (the host lays them out), and the
// condition frameHeldByHost over two of them.
// Thread contract: the thread that prepares render data.
#pragma once
#include <cstddef>
#include <cstdint>
#include "max/ISimulatorParams.h"

class RenderRamps;
class ReferenceMaker;
class Mesh;
class IVolumeShader3dsMax;
struct FrameLoader;

namespace SimulatorLayout {
enum : ptrdiff_t {
  kRenderRamps = 8,
  kSimObject = 136,
  kSimFlags = 208,
  kSimBaseObject = 216,
  kFrameLoader = 224,
  kRequestedTime = 840,
  kLastLoadTime = 848,
  kLoadStamp = 856,
  kRenderMesh = 864,
  kVolumeShaderItems = 880,
  kVolumeShaderCount = 888,
  kVolumeShaderCapacity = 892,
  kVolumeShaderGrowDiv = 896,
  kHostFrameByte = 904,
};
// simFlags bits.
enum : uint32_t {
  kFrameChanged = 0x1,
  kSmoothingChanged = 0x2,
  kSkipFrameLoading = 0x8,
  kFrameNotHeld = 0x10,
};
// The render object slot of the simulator's base object.
constexpr ptrdiff_t kBaseObjectRenderSlot = 1024;
}  // namespace SimulatorLayout

template <class T>
T& simulatorMember(ISimulatorParams* sim, ptrdiff_t offset) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(sim) + offset);
}

inline RenderRamps* simRenderRamps(ISimulatorParams* sim) {
  return &simulatorMember<RenderRamps>(sim, SimulatorLayout::kRenderRamps);
}
inline ReferenceMaker* simObject(ISimulatorParams* sim) {
  return &simulatorMember<ReferenceMaker>(sim, SimulatorLayout::kSimObject);
}
inline uint32_t& simFlags(ISimulatorParams* sim) { return simulatorMember<uint32_t>(sim, SimulatorLayout::kSimFlags); }
inline ::Object*& simBaseObject(ISimulatorParams* sim) {
  return simulatorMember<::Object*>(sim, SimulatorLayout::kSimBaseObject);
}
inline FrameLoader* simFrameLoader(ISimulatorParams* sim) {
  return &simulatorMember<FrameLoader>(sim, SimulatorLayout::kFrameLoader);
}
inline int32_t& simRequestedTime(ISimulatorParams* sim) {
  return simulatorMember<int32_t>(sim, SimulatorLayout::kRequestedTime);
}
inline int32_t& simLastLoadTime(ISimulatorParams* sim) {
  return simulatorMember<int32_t>(sim, SimulatorLayout::kLastLoadTime);
}
inline int64_t& simLoadStamp(ISimulatorParams* sim) { return simulatorMember<int64_t>(sim, SimulatorLayout::kLoadStamp); }
inline Mesh*& simRenderMesh(ISimulatorParams* sim) { return simulatorMember<Mesh*>(sim, SimulatorLayout::kRenderMesh); }
inline IVolumeShader3dsMax**& simVolumeShaders(ISimulatorParams* sim) {
  return simulatorMember<IVolumeShader3dsMax**>(sim, SimulatorLayout::kVolumeShaderItems);
}
inline int32_t& simVolumeCount(ISimulatorParams* sim) {
  return simulatorMember<int32_t>(sim, SimulatorLayout::kVolumeShaderCount);
}
inline int32_t& simVolumeCapacity(ISimulatorParams* sim) {
  return simulatorMember<int32_t>(sim, SimulatorLayout::kVolumeShaderCapacity);
}
inline int32_t& simVolumeGrowDiv(ISimulatorParams* sim) {
  return simulatorMember<int32_t>(sim, SimulatorLayout::kVolumeShaderGrowDiv);
}
inline uint8_t& simHostFrameByte(ISimulatorParams* sim) {
  return simulatorMember<uint8_t>(sim, SimulatorLayout::kHostFrameByte);
}
// The host holds the frame itself: hostFrameByte set and simFlags bit 4 clear.
inline bool frameHeldByHost(ISimulatorParams* sim) {
  return simHostFrameByte(sim) != 0 && (simFlags(sim) & SimulatorLayout::kFrameNotHeld) == 0;
}
