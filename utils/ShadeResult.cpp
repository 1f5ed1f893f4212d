// ShadeResult: reset, weighted and front-to-back accumulation, scaling and channel writes.
#include "ShadeResult.h"
#include <cstring>

using LumoUtils::ChannelDesc;
using LumoUtils::Color;

namespace {
// Partial shading results are gathered here: a result is reset, takes in others through
// accumulate(), and can be scaled or have single channels overwritten. The fixed fields are
// computed directly, while the block at channelData is walked through the layout's descriptors and
// mostly left to their handlers. Changes to the block are followed by markChanged(), which clears
// the state stored by reset() so that the next reset rewrites the block.
const float kThird = 0.33333334f;

void addMul(Color& d, const Color& o, const Color& w) {
  d.r += o.r * w.r;
  d.g += o.g * w.g;
  d.b += o.b * w.b;
}
void mul(Color& d, const Color& c) {
  d.r *= c.r;
  d.g *= c.g;
  d.b *= c.b;
}
float average(const Color& c) { return (c.r + c.g + c.b) * kThird; }
}  // namespace

void ShadeResult::reset(unsigned state) {
  // State 0 is stored as 2 and state 2 as 6, which keeps bit 0 free for kScalarsTaken and leaves 0
  // to mean changed.
  const uint32_t stored = 2u * state + 2u;
  if ((flags & kStateMask) != stored && hasChannels()) {
    // States 0 to 2 copy a ready block of defaults in one go; higher states ask each handler.
    if (state > 2) {
      for (size_t i = layout->channels.size(); i-- > 0;) {
        const ChannelDesc& d = layout->channels[i];
        if (d.handler) d.handler->resetValue(channelData + d.offset, state);
      }
    } else if (layout->defaults[state].size() >= layout->blockSize) {
      std::memcpy(channelData, layout->defaults[state].data(), layout->blockSize);
    }
  }
  // A plain assignment, so kScalarsTaken is cleared too and the next accumulate() counts as the
  // first.
  flags = stored;
  color = alpha = extraColor = thirdColor = Color(0.0f);
  vectorChannel = LumoUtils::Vector(0, 0, 0);
  if (state == 0) {
    transparency = alphaTransparency = Color(0.0f);
    depth = weight = 0;
  } else {
    transparency = alphaTransparency = Color(1.0f);
    depth = -1e18f;
    weight = 1;
  }
  objectId = -1;
}

void ShadeResult::accumulate(const ShadeResult& other, const Color& w, int mode) {
  // Read before the flag is set below, so handlers and scalar fields agree on whether this is the
  // first partial result.
  const bool scalarsTaken = (flags & kScalarsTaken) != 0;
  if (hasChannels() && other.channelData) {
    for (const ChannelDesc& d : layout->channels) {
      if (d.flags & ChannelDesc::kNoCombine) continue;
      unsigned char* dst = channelData + d.offset;
      const unsigned char* src = other.channelData + d.offset;
      // Plain colours are added with weight w in every mode; only handlers are told the mode.
      if (d.flags & ChannelDesc::kPlainColor) {
        Color dc, oc;
        std::memcpy(&dc, dst, sizeof dc);
        std::memcpy(&oc, src, sizeof oc);
        addMul(dc, oc, w);
        std::memcpy(dst, &dc, sizeof dc);
      } else if (d.handler) {
        d.handler->combineValue(dst, src, w, scalarsTaken, mode);
      }
    }
  }
  markChanged();

  if (mode == 0) {
    addMul(color, other.color, w);
    addMul(alpha, other.alpha, w);
    addMul(extraColor, other.extraColor, w);
    addMul(transparency, other.transparency, w);
    addMul(alphaTransparency, other.alphaTransparency, w);
    addMul(thirdColor, other.thirdColor, w);
    // Scalars take the mean of the three weights: w = (1, 0.5, 0) gives 0.5.
    const float a = average(w);
    vectorChannel.x += other.vectorChannel.x * a;
    vectorChannel.y += other.vectorChannel.y * a;
    vectorChannel.z += other.vectorChannel.z * a;
    depth += other.depth * a;
    weight += other.weight * a;
    if (!scalarsTaken) objectId = other.objectId;
    flags |= kScalarsTaken;
    return;
  }

  // The colours must be added before transparency is multiplied below, since they are seen through
  // what lies in front only. With transparency 0.5, a colour of 0.8 and transparency 0.5 behind it
  // add 0.4 and leave 0.25. After reset(0) transparency is 0, so nothing would be added.
  addMul(color, other.color, transparency);
  addMul(extraColor, other.extraColor, transparency);
  addMul(thirdColor, other.thirdColor, transparency);
  addMul(alpha, other.alpha, alphaTransparency);
  mul(transparency, other.transparency);
  mul(alphaTransparency, other.alphaTransparency);
  if (mode == 1 && !scalarsTaken) {
    objectId = other.objectId;
    vectorChannel = other.vectorChannel;
    depth = other.depth;
    weight = other.weight;
    flags |= kScalarsTaken;
  }
}

void ShadeResult::scale(const Color& c, int mode) {
  if (hasChannels()) {
    for (const ChannelDesc& d : layout->channels)
      if (d.handler) d.handler->scaleValue(channelData + d.offset, c, mode);
  }
  markChanged();
  mul(color, c);
  mul(alpha, c);
  mul(extraColor, c);
  mul(transparency, c);
  mul(alphaTransparency, c);
  mul(thirdColor, c);
  const float a = average(c);
  vectorChannel.x *= a;
  vectorChannel.y *= a;
  vectorChannel.z *= a;
  depth *= a;
  weight *= a;
}

void ShadeResult::setOne(const ChannelDesc& d, const void* value) {
  if (d.handler && channelData) d.handler->setValue(channelData + d.offset, value);
}

void ShadeResult::setChannel(int index, const void* value) {
  if (!layout || index < 0 || size_t(index) >= layout->channels.size()) return;
  const ChannelDesc& d = layout->channels[size_t(index)];
  // The object id and depth live in fixed fields, so they are written even when channelData is
  // null.
  if (d.id == ChannelDesc::kObjectId)
    std::memcpy(&objectId, value, sizeof objectId);
  else if (d.id == ChannelDesc::kDepth)
    std::memcpy(&depth, value, sizeof depth);
  else
    setOne(d, value);
  markChanged();
}

void ShadeResult::setChannelById(int id, const void* value) {
  if (!layout) return;
  if (id >= 1 && id < LumoUtils::ChannelLayout::kIdLists) {
    const auto& list = layout->byId[id];
    for (const ChannelDesc* d : list) setOne(*d, value);
    if (!list.empty()) markChanged();
    return;
  }
  bool found = false;
  // Ids outside 1 to kIdLists - 1 share list 0, so each entry's own id has to be compared.
  for (const ChannelDesc* d : layout->byId[0]) {
    if (d->id != id) continue;
    setOne(*d, value);
    found = true;
  }
  if (found) markChanged();
}
