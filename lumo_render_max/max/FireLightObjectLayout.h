// Where the host's fire-light object (the scene light a simulator's fire lights the scene
// through) keeps what the render bridge reads and writes in place: the fire's volume shader
// and the fire light made for it.
// Thread contract: written while a render is set up; read while nothing changes it.
#pragma once
#include <cstddef>
#include <cstring>

#include <max/maxtypes.h>

class VolumeShader;
class FireLightsLumoMax;

// The fire-light object's class: a light (super class 0x30) of the host.
#define SOL_FIRE_LIGHT_CLASS_ID Class_ID(0x127A6E1Bu, 0x012C0C0Au)

constexpr size_t kFireLightShaderOffset = 192;  // VolumeShader*
constexpr size_t kFireLightLightsOffset = 200;  // FireLightsLumoMax*

inline VolumeShader* fireLightShader(const void* object) {
  VolumeShader* shader = nullptr;
  if (object) std::memcpy(&shader, static_cast<const char*>(object) + kFireLightShaderOffset, sizeof shader);
  return shader;
}

inline void setFireLightShader(void* object, VolumeShader* shader) {
  std::memcpy(static_cast<char*>(object) + kFireLightShaderOffset, &shader, sizeof shader);
}

inline FireLightsLumoMax* fireLightLights(const void* object) {
  FireLightsLumoMax* lights = nullptr;
  if (object) std::memcpy(&lights, static_cast<const char*>(object) + kFireLightLightsOffset, sizeof lights);
  return lights;
}

inline void setFireLightLights(void* object, FireLightsLumoMax* lights) {
  std::memcpy(static_cast<char*>(object) + kFireLightLightsOffset, &lights, sizeof lights);
}
