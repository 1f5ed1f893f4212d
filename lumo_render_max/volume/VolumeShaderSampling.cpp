// Reading the volume shader's render channels at a grid position: the sample record with
// displacement, motion offset and channel remap, channel gradients, the motion-blur offset of
// a position and the fade towards the grid's border.
#include <cmath>
#include <cstring>

#include "GridSamplers.h"
#include "SolKDTree.h"
#include "VolumeShader.h"

namespace {

using LumoUtils::Transform;
using LumoUtils::Vector;

Vector add(const Vector& a, const Vector& b) { return Vector(a.x + b.x, a.y + b.y, a.z + b.z); }
Vector scale(const Vector& a, float s) { return Vector(a.x * s, a.y * s, a.z * s); }
float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float& at(Vector& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }
float at(const Vector& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The columns of the matrix are summed without the translation, so this suits directions and
// offsets; positions go through applyPoint.
Vector applyLinear(const Transform& t, const Vector& v) {
  return add(add(scale(t.m.f[0], v.x), scale(t.m.f[1], v.y)), scale(t.m.f[2], v.z));
}
Vector applyPoint(const Transform& t, const Vector& p) { return add(applyLinear(t, p), t.offs); }

Vector mix(const Vector& a, const Vector& b, float t) {
  return Vector((1.0f - t) * a.x + t * b.x, (1.0f - t) * a.y + t * b.y,
                (1.0f - t) * a.z + t * b.z);
}

// Each component is blended on its own, so halfway between two rotations the result is in general
// not a pure rotation.
Transform mix(const Transform& a, const Transform& b, float t) {
  Transform r;
  for (int i = 0; i < 3; ++i) r.m.f[i] = mix(a.m.f[i], b.m.f[i], t);
  r.offs = mix(a.offs, b.offs, t);
  return r;
}

// Float n of the record's channel part: values 0 to 3, then rgb.
float channelValue(const VolumeSample& s, int channel) {
  switch (channel) {
    case 4: return s.rgb.r;
    case 5: return s.rgb.g;
    case 6: return s.rgb.b;
    default: return s.values[channel];
  }
}

// Layout of a request: bits 0 to 6 pick channels, of which 4 to 6 are the colour; bit 15 turns
// displacement off, bit 16 the remap, and bits 17 to 19 hold the wrap mode handed to the
// interpolation handler.
enum : int {
  kRequestChannels = 0x7f,
  kRequestRgb = 0x70,
  kRequestAnyChannel = 0x7fff,
  kNoDisplacement = 0x8000,
  kNoRemap = 0x10000,
  kWrapShift = 17,
};

}  // namespace

// The position is settled first, by displacement and then by motion, and only then are the
// channels read, remapped and, for the surface slot, replaced by a texture. The record is cleared
// at the start, so every early return leaves defined values.
void VolumeShader::sample(const Vector& p, VolumeSample& out, int request,
                          DisplacementSample* displacement, float time, int interpolation) {
  // -1 stands for the shader's own sampler setting.
  if (interpolation == -1) interpolation = renderParams.sampler;
  for (float& v : out.values) v = 0.0f;
  out.rgb = LumoUtils::Color(0.0f);
  out.texCoords = Vector(0.0f, 0.0f, 0.0f);
  if (!(flags & VolumeFlag::kGridBound)) {
    out.gridPos = Vector(0.0f, 0.0f, 0.0f);
    return;
  }
  out.gridPos = p;
  getTexCoords(out.texCoords, out.gridPos, interpolation);
  // An empty request yields the plain position and its texture coordinates, with neither
  // displacement nor motion applied.
  if (request == 0) return;

  if ((flags & VolumeFlag::kDisplaced) && !(request & kNoDisplacement)) {
    DisplacementSample d{};  // a vector lookup leaves direction and amount as they are
    lookupDisplacement(p, d, time);
    if (displacement) *displacement = d;
    out.gridPos = add(out.gridPos, d.offset);
    getTexCoords(out.texCoords, out.gridPos, interpolation);
  }
  // Motion starts from the displaced position, so the order matters. The texture coordinates are
  // fetched again after each move to stay in step with gridPos.
  if (renderParams.moblur) {
    motionOffset(out.gridPos, time);
    getTexCoords(out.texCoords, out.gridPos, interpolation);
  }
  // A request made of control bits alone still gets its moved position, but reads no channel.
  if (!(request & kRequestAnyChannel)) return;

  // Only channels 0 to 6 can be asked for: they are the seven floats of the record.
  float read[kRenderChannels] = {};
  // The colour bits travel in a mask of their own, beside the opacity slot: request 0x14 splits
  // into plain 0x04 and weighted 0x10.
  const int plain = request & kRequestChannels & ~kRequestRgb;
  const int weighted = request & kRequestRgb;
  interpolationHandler(interpolation, (request >> kWrapShift) & 7)(
      renderChannels, out.gridPos, read, kRenderChannels, plain, weighted, kSlotOpacity);
  for (int c = 0; c < kRemappedChannels; ++c) out.values[c] = read[c];
  out.rgb = LumoUtils::Color(read[kSlotRed], read[kSlotGreen], read[kSlotBlue]);

  // Only requested channels are remapped; otherwise the offset would give a channel nobody asked
  // for a value of its own.
  if (!(request & kNoRemap))
    for (int c = 0; c < kRemappedChannels; ++c)
      if (request & (1 << c))
        out.values[c] = out.values[c] * channelRemap[c].scale + channelRemap[c].offset;

  // The texture's mean replaces the value read from the grid. It gets the slot's scale and offset
  // here, even when the request turned the remap off.
  if ((flags & VolumeFlag::kSurfaceTexture) && (request & (1 << kSlotSurface))) {
    const LumoUtils::AColor t = SampleTexture(TextureId::kSurface, out.texCoords, out.gridPos);
    const ChannelRemap& r = channelRemap[kSlotSurface];
    out.values[kSlotSurface] = (t.r + t.g + t.b) * 0.33333334f * r.scale + r.offset;
  }
}

Vector& VolumeShader::sampleGradient(Vector& out, const Vector& p,
                                     const DisplacementSample* displacement, int channel,
                                     float time) {
  out = Vector(0.0f, 0.0f, 0.0f);
  // A channel outside the seven floats of the record has no gradient and gives zero.
  if (channel < 0 || channel > kSlotBlue) return out;
  VolumeSample s;
  auto value = [&](const Vector& at, int request) {
    sample(at, s, request, nullptr, time, -1);
    return channelValue(s, channel);
  };

  // The textured surface uses forward differences from one corner of a cube around p: four reads,
  // 0.02 apart, times 50 = 1 / 0.02. These requests keep displacement on, so each read is
  // displaced by itself.
  if (channel == kSlotSurface && (flags & VolumeFlag::kSurfaceTexture)) {
    const Vector corner = add(p, Vector(-0.01f, -0.01f, -0.01f));
    const float b = value(corner, 1 << kSlotSurface);
    for (int i = 0; i < 3; ++i) {
      Vector q = corner;
      at(q, i) += 0.02f;
      at(out, i) = (value(q, 1 << kSlotSurface) - b) * 50.0f;
    }
    return out;
  }

  const bool displaced = (flags & VolumeFlag::kDisplaced) != 0;
  DisplacementSample rec{};
  Vector q = p;
  // A record from an earlier sample at p saves the lookup. It has to belong to this p, as its
  // offset, direction and amount are used again below.
  if (displaced) {
    if (displacement)
      rec = *displacement;
    else
      lookupDisplacement(p, rec, time);
    q = add(q, rec.offset);
  }

  // q already carries the displacement, so the reads must not apply it a second time.
  const int request = (1 << channel) | kNoDisplacement;
  Vector g(0.0f, 0.0f, 0.0f);
  // Central differences over 0.001 cells, scaled by about 1 / 0.001.
  if (renderParams.sampler != 0 || displaced) {
    for (int i = 0; i < 3; ++i) {
      Vector hi = q, lo = q;
      at(hi, i) += 0.0005f;
      at(lo, i) -= 0.0005f;
      at(g, i) = (value(hi, request) - value(lo, request)) * 999.99994f;
    }
  } else {
    // The axis nearest a boundary between two nearest cells, ties to the lower axis.
    int k = 0;
    float best = 0.0f;
    // For q = (2.5, 3.1, 4.4) the distances are 0, 0.4 and 0.1, so x is taken.
    for (int i = 0; i < 3; ++i) {
      const float d = std::fabs(at(q, i) - (std::floor(at(q, i)) + 0.5f));
      if (i == 0 || d < best) {
        best = d;
        k = i;
      }
    }
    // Only this axis gets a component. Without motion blur the two reads fall in different cells
    // only if the boundary is within about 0.1 of q; elsewhere they agree and the gradient is
    // zero.
    Vector hi = q, lo = q;
    at(hi, k) += 0.1f;
    at(lo, k) -= 0.1f;
    at(g, k) = (value(hi, request) - value(lo, request)) * 0.5f;
  }
  if (!displaced) {
    out = g;
    return out;
  }

  // Correct for the displacement's own change across the neighbourhood of p.
  float frame[9];
  getDisplacementFrame(p, frame);
  float strength = 1.0f;
  // The amount along a direction is scaled by the grid's scale, blended over the shutter when
  // motion blur is on, and by 1 when the transforms are identities.
  if (!(flags & VolumeFlag::kIdentityTransforms))
    strength = renderParams.moblur ? (1.0f - time) * gridScale[0] + time * gridScale[1]
                                   : gridScale[0];
  const bool vectorDisplacement = renderParams.displ2d == 2 || renderParams.displ2d == 3;
  Vector D(0.0f, 0.0f, 0.0f);
  // Each turn evaluates the displacement 0.01 along one row of the frame and subtracts the one at
  // p. With the 0.01 step itself added, d is how far the displaced point travels, and its product
  // with g over 0.01 is the change of the value along that row.
  for (int i = 0; i < 3; ++i) {
    const Vector row(frame[3 * i] * 0.01f, frame[3 * i + 1] * 0.01f, frame[3 * i + 2] * 0.01f);
    const Vector base = add(rec.basePoint, row);
    Vector tc;
    getTexCoords(tc, base, -1);
    const LumoUtils::AColor t = SampleTexture(TextureId::kDisplacement, tc, base);
    Vector d;
    if (vectorDisplacement) {
      d = Vector(-renderParams.displmul * t.r - rec.offset.x,
                 -renderParams.displmul * t.g - rec.offset.y,
                 -renderParams.displmul * t.b - rec.offset.z);
    } else {
      const float amount =
          (t.r + t.g + t.b) * 0.33333334f * strength * renderParams.displmul - rec.amount;
      d = scale(rec.direction, amount);
    }
    at(d, i) += 0.01f;
    at(D, i) = 100.0f * dot(d, g);
  }
  // Only the part of D at right angles to g is added, so the component along g stays as measured.
  // If the displacement is the same all around, D equals g and the result is g. A zero gradient
  // skips the division.
  const float gg = dot(g, g);
  if (gg != 0.0f)
    out = add(add(g, D), scale(g, -dot(g, D) / gg));
  else
    out = g;
  return out;
}

void VolumeShader::motionOffset(Vector& p, float time) {
  // Written so that a NaN time, like one near 0, leaves the position alone.
  if (!(time >= 1e-6f)) return;
  // Maps the time 0 to 1 onto the shutter interval: time 0.25 with length 0.5 and centre 0 gives
  // -0.125.
  const float s = (time - 0.5f) * renderParams.shutterLength + renderParams.shutterCentre;
  Vector v;
  if (velocityGrid.isPresent()) {
    LumoUtils::Color c(0.0f);
    sampleColorTrilinear(&velocityGrid, p, &c, 1, 1, 0, 0);
    // The grid's offsets have the opposite sign to a velocity, so they are flipped here to let
    // both sources share the step below.
    v = Vector(-c.r, -c.g, -c.b);
  } else {
    v = scale(getVelocity(p), renderParams.frameDuration);
  }
  // The lookup goes back against the motion: what is at p at time s is read from where it came
  // from.
  Vector d = scale(v, -s);
  if (cutter) {
    Transform toWorld;
    getGridToWorld(s, toWorld);
    const Transform toCutter = composeTransforms(mix(cutterInverse[0], cutterInverse[1], s), toWorld);
    SOLUtils::SolKDTree::Ray ray;
    // The ray covers the offset exactly, from p at 0 to p + d at 1, in the cutter's space at time
    // s. A hit parameter is thus directly the fraction of d that may be used, and the lookup stops
    // at the cutter's surface.
    ray.set(applyPoint(toCutter, p), applyLinear(toCutter, d), 0.0f, 1.0f);
    int kind = 0;
    if (cutter->root.intersectRay(cutter, ray, nullptr, s, &kind) >= 0) d = scale(d, ray.tmax);
  }
  p = add(p, d);
}

// True comes only with a factor below 1. Each false leaves the factor at 1, so callers may ignore
// the result and just multiply.
bool VolumeShader::edgeFadeFactor(const Vector& p, float time, float& factor) const {
  factor = 1.0f;
  if (!(renderParams.borderFade > 0.0f)) return false;
  float w = renderParams.borderFade;
  if (!(flags & VolumeFlag::kIdentityTransforms))
    w *= renderParams.moblur ? (1.0f - time) * gridScale[0] + time * gridScale[1] : gridScale[0];
  // A border of no width never fades.
  if (!(w > 0.0f)) return false;
  // Starting at the full width makes positions deeper inside than w come out as unfaded. With w =
  // 4 and 101 cells along x, a position at x = 99 is 1 from the border and gets 0.25.
  float r = w;
  for (int a = 0; a < 3; ++a) {
    const float c = at(p, a);
    // fmin returns its other argument when one is NaN, so without this test such a position would
    // pass as an interior one.
    if (std::isnan(c)) r = 0.0f;  // a position that is not a number lies on the border
    r = std::fmin(r, std::fmin(c, float(gridSize[a] - 1) - c));
  }
  // Positions outside the grid have a negative distance and fade to exactly 0.
  if (!(r > 0.0f)) r = 0.0f;
  if (r >= w) return false;
  factor = r / w;
  return true;
}
