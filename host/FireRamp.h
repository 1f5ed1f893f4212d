// FireRamp: the fire colours of a simulator's emission: a colour gradient over the 0..1 value of
// the channel that drives emission (the Temperature by default), scaled by an intensity, and
// the extinction of the burning medium, written as the 8000-entry tables that the volume shader
// looks emission up in (entry i holds the value i / 8000).
// Thread contract: set up on one thread; building only reads the ramp, so several threads may
// build from one ramp at once.
#pragma once
#include <vector>
#include <lumo/Color.h>

namespace host {

class FireRamp {
 public:
  static constexpr int kEntries = 8000;

  struct Key {
    float position;  // value in [0, 1]
    LumoUtils::Color colour;
  };

  // The default fire: black at 0, through dark red, orange and yellow to a pale white at 1.
  FireRamp();

  // Replaces the gradient; the keys are kept sorted by position. No keys: black everywhere.
  void setKeys(std::vector<Key> keys);
  const std::vector<Key>& keys() const { return gradient; }

  // The gradient's colour at v times intensity: linear between neighbouring keys, the first
  // key's colour below it and the last key's above it. A value that is not a number reads as 0.
  LumoUtils::Color colourAt(float v) const;
  // -extinction x v for v clamped to [0, 1] (not a number: 0); 0 means no opacity.
  float extinctionAt(float v) const;

  // kEntries entries each.
  void fillColours(LumoUtils::Color* out) const;
  void fillExtinction(float* out) const;
  // The same into new tables of the renderer allocator (lumalloc), null when it has no memory;
  // the caller frees them with lufree.
  LumoUtils::Color* makeColours() const;
  float* makeExtinction() const;

  float intensity = 1.0f;
  float extinction = 0.0f;  // extinction per unit step at value 1

 private:
  std::vector<Key> gradient;
};

}  // namespace host
