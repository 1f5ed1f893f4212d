// Particle channel ids of a cached particle system and what one particle takes in each:
// components, element bytes, the type code handed to the host and 32-bit words of storage.
// Kept apart from the system class so that the reader and the blending code share the tables.
#pragma once
#include <cstdint>

namespace ParticleChannels {

enum Enum {
  Position = 0,   // Vector
  Velocity = 1,   // Vector
  Age = 3,        // float
  Color = 4,      // Vector
  Id = 10,        // int64
  Viscosity = 17  // float
};

// Channel records per system: ids 0 to 17.
constexpr int Count = 18;

// Type codes handed to the host.
constexpr int TypeNone = 0;
constexpr int TypeInt32 = 6;
constexpr int TypeInt64 = 7;
constexpr int TypeFloat = 10;

constexpr bool isValid(int id) { return unsigned(id) < unsigned(Count); }

// 32-bit words of one particle in decoded storage; 0 for no payload and for ids above 17.
constexpr int words(int id) {
  switch (id) {
    case 0: case 1: case 4: case 8: return 3;
    case 6: case 7: return 0;
    case 10: return 2;
    default: return isValid(id) ? 1 : 0;
  }
}

constexpr int components(int id) {
  switch (id) {
    case 0: case 1: case 4: case 8: return 3;
    case 6: case 7: return 0;
    default: return 1;
  }
}

constexpr int elementBytes(int id) {
  if (!isValid(id)) return 4;
  return id == Id ? 8 : words(id) * 4;
}

constexpr int typeCode(int id) {
  if (!isValid(id) || id == 6 || id == 7) return TypeNone;
  if (id == Id) return TypeInt64;
  if (id >= 12 && id <= 16) return TypeInt32;
  return TypeFloat;
}

}  // namespace ParticleChannels
