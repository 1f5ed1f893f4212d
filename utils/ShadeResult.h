// ShadeResult: the renderer's per-sample shading result: fixed colour and scalar channels plus
// a block of render-channel values laid out by the renderer (lumo/ChannelLayout.h). Kept apart
// from the layout, which belongs to the renderer; this file only combines results.
// Thread contract: a result belongs to the renderer thread that shades the sample.
#pragma once
#include <cstdint>
#include <lumo/ChannelLayout.h>
#include <lumo/Color.h>
#include <lumo/Vector.h>

struct ShadeResult {
  enum : uint32_t {
    kScalarsTaken = 1u,  // the scalar channels came from a first partial result
    kStateMask = ~1u,    // the stored reset state, 2 x state + 2; 0 when values changed since
  };

  uint32_t flags = 0;
  const LumoUtils::ChannelLayout* layout = nullptr;
  LumoUtils::Color color{0, 0, 0};  // composited under transparency
  LumoUtils::Color alpha{0, 0, 0};  // composited under alphaTransparency
  LumoUtils::Color extraColor{0, 0, 0};
  LumoUtils::Color transparency{0, 0, 0};
  LumoUtils::Color alphaTransparency{0, 0, 0};
  int32_t objectId = -1;
  LumoUtils::Vector vectorChannel{0, 0, 0};
  float depth = 0;
  float weight = 0;
  LumoUtils::Color thirdColor{0, 0, 0};
  unsigned char* channelData = nullptr;  // layout->blockSize bytes

  // Empty result of a state: 0 all zero; above 0 fully transparent, depth far, weight 1. The
  // render channels are reset only when the stored state differs.
  void reset(unsigned state);
  // Adds other weighted by w (mode 0) or composites it behind this result (any other mode;
  // mode 1 also keeps the front-most object id, vector, depth and weight).
  void accumulate(const ShadeResult& other, const LumoUtils::Color& w, int mode);
  void scale(const LumoUtils::Color& c, int mode);
  // Writes one render-channel value by layout index; out-of-range indices change nothing.
  void setChannel(int index, const void* value);
  // Writes every channel bound to a render-channel id.
  void setChannelById(int id, const void* value);

 private:
  bool hasChannels() const { return layout && layout->hasChannels && channelData; }
  void markChanged() { flags &= ~uint32_t(kStateMask); }
  void setOne(const LumoUtils::ChannelDesc& d, const void* value);
};
