// One point light gathered from the emitting cells of a fire, handed to the fire lights.
#pragma once
#include <lumo/Color.h>
#include <lumo/Vector.h>

struct FireLightProps {
  LumoUtils::Color colour;
  LumoUtils::Vector position;  // world space
  float radius;                // world units
};
