// Participating media of the renderer: LumoUtils::Medium (the transmittance along a ray and the
// shading of a context placed inside it), the medium stack a context carries (the media its ray
// is inside) and the renderer's list of global media (interface 0x77B17DE1 of the renderer).
// Thread contract: media and the global list are read by all render threads at once; a stack
// belongs to its context's thread.
#pragma once
#include <cstdint>
#include "Color3f.h"
#include "PluginBase.h"
#include "Vector.h"

namespace LumoUtils {

class LumoContext;

class Medium {
 public:
  virtual ~Medium() = default;
  // The part of the light that passes from a to b through this medium.
  virtual simd::Color3f transmittance(const Vector& a, const Vector& b) const = 0;
  // Shades a context placed in the medium: its mediumTransmittance becomes the transmittance
  // from its ray origin to its hit point, and the light the medium scatters towards the origin
  // is added to its result colour.
  virtual void shade(LumoContext& context) = 0;
};

// The media a ray is inside, the most recently entered last.
struct MediumStack {
  enum { kMaxMedia = 16 };
  int32_t counter = 0;  // the renderer's use count of the stack (its first value)
  int32_t count = 0;
  Medium* media[kMaxMedia] = {};
  int32_t entered[kMaxMedia] = {};  // how often each was entered

  // Enters m (count times); false when the stack is full.
  bool enter(Medium* m, int times) {
    for (int i = 0; i < count; ++i)
      if (media[i] == m) return entered[i] += times, true;
    if (count >= kMaxMedia) return false;
    media[count] = m;
    entered[count++] = times;
    return true;
  }
  // Leaves m once; it goes from the stack when it was entered no more often.
  void leave(Medium* m) {
    for (int i = 0; i < count; ++i) {
      if (media[i] != m) continue;
      if (--entered[i] > 0) return;
      for (int j = i + 1; j < count; ++j) media[j - 1] = media[j], entered[j - 1] = entered[j];
      --count;
      return;
    }
  }
  Medium* top() const { return count > 0 ? media[count - 1] : nullptr; }
  void clear() { count = 0; }
};

enum : uint32_t { kIdGlobalMedia = 0x77B17DE1u };  // "EXT_GLOBAL_MEDIA", of the renderer

// The renderer's global media: media that fill the whole scene.
class GlobalMediaList : public PluginInterface {
 public:
  uint32_t getInterfaceID() const override { return kIdGlobalMedia; }
  const char* getInterfaceName() const override { return "EXT_GLOBAL_MEDIA"; }
  virtual int getMediaCount() const = 0;
  virtual Medium* getMedium(int i) const = 0;
};

}  // namespace LumoUtils
