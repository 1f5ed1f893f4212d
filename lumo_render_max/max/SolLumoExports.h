// The C entry points of the render-side library, one prototype each: the library's
// definitions include this header, and the host's loader types its table from it.
// SOL_LUMO_EXPORTS(X) lists every name once, in the order of the library's export list.
#pragma once
#include <cstdint>
#include <windows.h>

// Declares the functions through which the host and the render-side library call each other's
// types without including their full definitions. Forward declarations are enough, since class
// types cross the boundary only as pointers or references. The name list and the prototypes
// describe the same functions and must be changed together: the list gives names and order, the
// prototypes give the types. What a create function returns goes back to the matching delete
// function and not to a delete in the host.
struct HostGlobals;
struct UIThreadIds;
class FrameDataArray;
class RenderProgressHelper;
class IVolumeShader3dsMax;
class IParticleShader3dsMax;
class HostParticleShader;
class HostVolumeList;
class VolumeShader;
class ISimulatorParams;
class INode;
class ShadeContext;
class Matrix3;
class Point3;
class ViewExp;
class MesherCamera;
class FireLightsLumoMax;
struct OceanMesherParams;
namespace SOLUtils {
class SolString;
}
namespace LumoUtils {
class LumoRenderObject;
}

// The user defines X before expanding the list. With X(n) defined as decltype(&n) n; for example,
// each name becomes a function pointer member of the right type. Anything built this way follows
// the order here, so both sides must be compiled with the same list.
#define SOL_LUMO_EXPORTS(X)               \
  X(solLumoInitCacheIO)                   \
  X(solLumoPassGlobals)                   \
  X(solLumoInitLumoSpecificGlobals)       \
  X(solLumoReleaseLumoSpecificGlobals)    \
  X(createVolumeShaderLumoMax)            \
  X(deleteVolumeShaderLumoMax1)           \
  X(deleteVolumeShaderLumoMax2)           \
  X(createParticleShaderLumoMax)          \
  X(deleteParticleShaderLumoMax)          \
  X(createFireLightsBaseLumoMax)          \
  X(createRenderSpecificData)             \
  X(destroyRenderSpecificData)            \
  X(createOceanCameraForLumo)             \
  X(acquireMotionBlurSettingsLumo)        \
  X(getLumoMotionBlurTime)                \
  X(atmosVolumeShadeLumo)                 \
  X(atmosParticleBuildPerFrameData)       \
  X(checkLumoAssetPath)                   \
  X(getSimulatorTFormIncludingXFormLumo)  \
  X(getLumoProgressHelper)                \
  X(getLumoThreadIndex)                   \
  X(isLumoDRServer)                       \
  X(setVolumeInstanceTreeMaxTransp)

// C linkage keeps the plain function name as the symbol, so it can be looked up by that string. It
// also rules out overloads, which is why the two shader deletes need different names. Default
// visibility exports the symbol even when the library is built with hidden visibility.
#define SOL_LUMO_EXPORT extern "C" __attribute__((visibility("default")))

SOL_LUMO_EXPORT int solLumoInitCacheIO(int flags, const char* searchDirs, const char* nameSuffix);
SOL_LUMO_EXPORT void solLumoPassGlobals(HINSTANCE module, HostGlobals* globals, FrameDataArray* registry,
                                        UIThreadIds* threads);
SOL_LUMO_EXPORT void solLumoInitLumoSpecificGlobals();
SOL_LUMO_EXPORT void solLumoReleaseLumoSpecificGlobals();
// Returns null when the allocation fails. The object is released through one of the two deletes
// below, not both.
SOL_LUMO_EXPORT IVolumeShader3dsMax* createVolumeShaderLumoMax(INode* node, void* simData);
// Takes the host interface part of the shader; null does nothing.
SOL_LUMO_EXPORT void deleteVolumeShaderLumoMax1(IVolumeShader3dsMax* shader);
// Takes the VolumeShader part, whose address can differ from the interface's, so a pointer must
// not be cast blindly from one type to the other.
SOL_LUMO_EXPORT void deleteVolumeShaderLumoMax2(VolumeShader* shader);
SOL_LUMO_EXPORT IParticleShader3dsMax* createParticleShaderLumoMax(INode* node, void* simData,
                                                                   HostParticleShader* hostObject);
SOL_LUMO_EXPORT void deleteParticleShaderLumoMax(IParticleShader3dsMax* shader);
SOL_LUMO_EXPORT FireLightsLumoMax* createFireLightsBaseLumoMax(INode* node, void* data);
// The simulator's render object (a VolumeShaderLumoObjectMax), created once and cached.
SOL_LUMO_EXPORT LumoUtils::LumoRenderObject* createRenderSpecificData(ISimulatorParams* simulator);
SOL_LUMO_EXPORT void destroyRenderSpecificData(ISimulatorParams* simulator);
SOL_LUMO_EXPORT MesherCamera* createOceanCameraForLumo(INode* cameraNode, ViewExp* viewport, int t,
                                                       OceanMesherParams* mesher, bool keepResolution,
                                                       bool useRendererOutputSize);
SOL_LUMO_EXPORT bool acquireMotionBlurSettingsLumo(int t, INode* node, int* start, int* end,
                                                   bool* hasVelocityElement);
SOL_LUMO_EXPORT void getLumoMotionBlurTime(ShadeContext* sc, float* out);
// colour and transparency: three floats each.
SOL_LUMO_EXPORT bool atmosVolumeShadeLumo(HostVolumeList* volumes, ShadeContext* sc, const Point3& p0,
                                          const Point3& p1, float* colour, float* transparency);
SOL_LUMO_EXPORT void atmosParticleBuildPerFrameData(HostParticleShader* host, int t);
SOL_LUMO_EXPORT void checkLumoAssetPath(SOLUtils::SolString* path);
// The result is the matrix's identity flags only when the node's own transform was used. It is 0
// for a null out, a null node (identity written) or a transform from the instancing interface, so
// 0 does not signal failure.
SOL_LUMO_EXPORT uint32_t getSimulatorTFormIncludingXFormLumo(INode* node, int t, Matrix3* out);
SOL_LUMO_EXPORT RenderProgressHelper* getLumoProgressHelper();
SOL_LUMO_EXPORT void getLumoThreadIndex(ShadeContext* sc, int* out);
SOL_LUMO_EXPORT bool isLumoDRServer();
SOL_LUMO_EXPORT void setVolumeInstanceTreeMaxTransp(ISimulatorParams* simulator);
