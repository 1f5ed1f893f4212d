// The per-cell lookups of the downsampling passes: no displacement and no motion offset, the
// channels read at the cell's own index (sparse ones through the loader library).
#include <cmath>

#include <lumo/VectorMath.h>

#include "SolKDTree.h"
#include "cache/VolgateForwarding.h"
#include "volume/GridSamplers.h"
#include "volume/RampIndex.h"
#include "volume/VolumeShader.h"

using LumoUtils::Color;
using LumoUtils::Vector;

namespace {

// The raw value of a channel at a linear index, or 0 when the channel is absent.
float rawAt(const FloatGridHandle& h, int64_t i) {
  if (!h.isPresent()) return 0;
  const FloatGridHolder* g = h.holder;
  if (g->isSparse()) return ReadVDBvoxel(g->sparseGrid, g->sparseSlot, i);
  return i >= 0 && i < g->values.count ? g->values.items[i] : 0.0f;
}

float mean(const Color& c) { return (c.r + c.g + c.b) * (1.0f / 3.0f); }

}  // namespace

namespace {
// True when the cutter removes the cell: inside it with invgizmo, outside it without.
bool cutAway(const VolumeShader& s, int x, int y, int z, const LumoUtils::Transform& cellToCutter) {
  if (!s.cutter) return false;
  const Vector p = LumoUtils::transformPoint(cellToCutter, Vector(float(x), float(y), float(z)));
  return s.cutter->isInside(p, 0) == ((s.flags & VolumeFlag::kInvertCutter) != 0);
}

// Texture coordinates of a cell: channels 12 to 14 through the sampler when 12 is there, else
// the cell's position over the grid size.
Vector cellTexCoords(const VolumeShader& s, int x, int y, int z) {
  if (s.renderChannels[VolumeShader::kSlotTexU].isPresent()) {
    float v[VolumeShader::kRenderChannels] = {};
    const int mask = (1 << VolumeShader::kSlotTexU) | (1 << VolumeShader::kSlotTexV) |
                     (1 << VolumeShader::kSlotTexW);
    interpolationHandler(s.renderParams.sampler, 0)(s.renderChannels, Vector(float(x), float(y), float(z)), v,
                                                    VolumeShader::kRenderChannels, mask, 0, 0);
    return Vector(v[VolumeShader::kSlotTexU], v[VolumeShader::kSlotTexV], v[VolumeShader::kSlotTexW]);
  }
  return Vector(float(x) / float(s.gridSize[0]), float(y) / float(s.gridSize[1]),
                float(z) / float(s.gridSize[2]));
}
}  // namespace

Color& VolumeShader::getCellEmission(Color& out, int64_t i, int x, int y, int z,
                                     const LumoUtils::Transform& cellToCutter) {
  out = Color(0.0f);
  if (!(flags & VolumeFlag::kGridBound) || cutAway(*this, x, y, z, cellToCutter)) return out;
  VolumeSample s{};
  s.gridPos = Vector(float(x), float(y), float(z));
  s.texCoords = cellTexCoords(*this, x, y, z);
  const int mode = renderParams.fire_opacity_mode;
  float h = 1;
  if (mode != 1) {
    if (renderChannels[kSlotOpacity].isPresent())
      s.values[kSlotOpacity] = rawAt(renderChannels[kSlotOpacity], i) * channelRemap[kSlotOpacity].scale +
                               channelRemap[kSlotOpacity].offset;
    Color o;
    h = mean(getOpacity(o, s, 1));
    if (h < renderParams.skiptransp && mode == 0) return out;
  }
  if (renderChannels[kSlotEmission].isPresent())
    s.values[kSlotEmission] = rawAt(renderChannels[kSlotEmission], i) * channelRemap[kSlotEmission].scale +
                              channelRemap[kSlotEmission].offset;
  getEmission(out, s, 1);
  if (mode != 2) {
    out.r *= h;
    out.g *= h;
    out.b *= h;
  }
  return out;
}

float VolumeShader::getCellLogTransmittance(int64_t i, int x, int y, int z,
                                            const LumoUtils::Transform& cellToCutter) {
  if (!(flags & VolumeFlag::kGridBound) || cutAway(*this, x, y, z, cellToCutter)) return 0;
  const Vector tc = cellTexCoords(*this, x, y, z);
  const Vector gp = Vector(float(x), float(y), float(z));
  const float v = renderChannels[kSlotOpacity].isPresent()
                      ? rawAt(renderChannels[kSlotOpacity], i) * channelRemap[kSlotOpacity].scale +
                            channelRemap[kSlotOpacity].offset
                      : 0.0f;
  if (flags & VolumeFlag::kOpacityTexture) {
    const LumoUtils::AColor o = SampleTexture(TextureId::kOpacity, tc, gp);
    // A fully opaque texel keeps 1e-6 of transmittance: an infinite log would turn the splat
    // weights of 0 into NaN.
    auto clear = [](float c) { return 1 - std::fmin(std::fmax(c, 0.000001f), 0.999999f); };
    return std::log(clear(o.r) * clear(o.g) * clear(o.b)) * 0.33333334f;
  }
  float r = opacityRamp ? opacityRamp[rampIndex(v)] : v * renderParams.smoketransp;
  if ((flags & VolumeFlag::kOpacityModulated) && r > 0) {
    const LumoUtils::AColor m = SampleTexture(TextureId::kOpacity, tc, gp);
    r *= (m.r + m.g + m.b) * (1.0f / 3.0f);
  }
  return r;
}
