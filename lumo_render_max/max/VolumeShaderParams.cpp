// The volume shader's per-frame configuration from the simulator's settings, and the release of
// the ramp tables.
#include "max/VolumeShaderParams.h"

#include <cmath>
#include <cstdint>

#include "Log.h"
#include "cache/SolvaneFrameData.h"
#include "max/GridTransforms.h"
#include "sol_alloc.h"
#include "volume/VolumeShader.h"

namespace {

using LumoUtils::Transform;
using LumoUtils::Vector;

int readInt(ISimulatorParams* sim, const char* name, double t = 0.0) { return sim->getInt(name, t, 0); }
float readFloat(ISimulatorParams* sim, const char* name, double t = 0.0) { return sim->getFloat(name, t, 0); }
uint8_t readSwitch(ISimulatorParams* sim, const char* name, double t = 0.0) {
  return readInt(sim, name, t) != 0 ? 1 : 0;
}

void setFlag(uint32_t& flags, uint32_t bit, bool on) {
  if (on)
    flags |= bit;
  else
    flags &= ~bit;
}

// The ramps' argument of a channel selector: -1 off or texture, -2 colour channels, else the id.
int emissionArg(int e) { return e == 0 || e == 4 ? -1 : e == 5 ? -2 : e; }
int diffuseArg(int d) { return d == 0 || d == 4 || d == 5 ? -1 : d == 6 ? -2 : d; }
int opacityArg(int o) { return o == 4 ? -1 : o == 0 ? 2 : o; }

bool finiteRows(const float g[12]) {
  for (int i = 0; i < 12; ++i)
    if (!std::isfinite(g[i])) return false;
  return true;
}

// Remap of a {minimum, range} record: value x scale + offset spans 0..1 over the range.
VolumeShader::ChannelRemap remapOf(const float range[2]) {
  const float scale = range[1] > 0.0f ? 1.0f / range[1] : 0.0f;
  return {-(scale * range[0]), scale};
}

// Binds a grid channel id of the frame to a render slot; ids outside the frame's channels bind
// nothing.
void bindChannel(VolumeShader* shader, SolvaneFrameData* frame, int slot, int channel) {
  if (channel < 1 || channel >= GridRenderChannels) {
    logMessage("[ERROR] readVolumeShaderParams: no grid channel %d for render slot %d\n", channel, slot);
    return;
  }
  shader->setChannel(frame, slot, frame->getChannel(channel));
}

}  // namespace

void setupChannelArgs(RenderRamps* ramps, int which, ISimulatorParams* sim, SolvaneFrameData* frame,
                      bool force) {
  if (!ramps || !sim || which < 0 || which > 2) {
    logMessage("[ERROR] setupChannelArgs: no ramps, no simulator or no channel %d\n", which);
    return;
  }
  const int args[3] = {emissionArg(readInt(sim, "earg")), diffuseArg(readInt(sim, "darg")),
                       opacityArg(readInt(sim, "targ"))};
  float* range = which == 0 ? ramps->emissionRange : which == 1 ? ramps->diffuseRange : ramps->opacityRange;
  const int arg = args[which];
  if (arg == -1 || arg == -2 || force) {
    range[0] = 0.0f;
    range[1] = 1.0f;
    return;
  }
  float r[2];
  if (frame && frame->getChannelRange(arg, r)) {
    range[0] = r[0];
    range[1] = r[1];
  } else {
    range[0] = 0.0f;
    range[1] = 0.0f;
  }
}

bool readVolumeShaderParams(RenderRamps* ramps, ISimulatorParams* sim, VolumeShader* shader,
                            SolvaneFrameData* frame, const Matrix3* nodeTM, double t, bool skipDisplacement,
                            bool displacementArg, bool useRamps) {
  if (!ramps || !sim || !shader) {
    logMessage("[ERROR] readVolumeShaderParams: no ramps, simulator or shader\n");
    return false;
  }
  VolumeRenderParams& p = shader->renderParams;

  // A fresh start: no channels, no grid; an instanced copy stays one.
  const uint32_t copy = shader->flags & VolumeFlag::kInstancedCopy;
  shader->flags = VolumeFlag::kAtmosphere | copy;
  shader->releaseChannels();
  shader->gridSize[0] = shader->gridSize[1] = shader->gridSize[2] = 0;

  // World-to-grid = inverse node transform, then the grid transform.
  const Matrix3 node = nodeTM ? *nodeTM : Matrix3();
  Matrix3 nodeInverse;
  bool placed = checkedInverse(node, nodeInverse);
  if (!placed) logMessage("[ERROR] readVolumeShaderParams: the node transform cannot be inverted, nothing is rendered\n");
  if (placed && frame && !finiteRows(frame->transform)) {
    logMessage("[ERROR] readVolumeShaderParams: the frame's grid transform is not finite, nothing is rendered\n");
    placed = false;
  }
  if (!frame || !placed) shader->release();
  // Release restores the released flags; this preparation starts from the atmosphere bit alone.
  shader->flags = VolumeFlag::kAtmosphere | copy;
  const bool bind = frame && placed;
  if (placed) {
    const Matrix3 grid = matrixFromRows(frame ? frame->transform : ramps->defaultGridTransform);
    const Transform worldToGrid = rendererTransform(nodeInverse * grid);
    shader->setTransforms(worldToGrid, worldToGrid, rendererTransform(grid));
  }

  // Render mode and switches.
  uint32_t& flags = shader->flags;
  const int rendMode = readInt(sim, "rendMode");
  setFlag(flags, VolumeFlag::kLightCache, readInt(sim, "lightcache") & 1);
  setFlag(flags, VolumeFlag::kStochasticBounces, readInt(sim, "pmbounces") & 1);
  setFlag(flags, VolumeFlag::kStochasticPrimary, readInt(sim, "pmprimary") & 1);
  setFlag(flags, VolumeFlag::kSingleStep, rendMode == 2);
  p.hhfactor = readFloat(sim, "hhfactor", t) * -0.000293f * 0.0033333334f;
  setFlag(flags, VolumeFlag::kNotGeometry, rendMode < 1 || rendMode > 3);
  setFlag(flags, VolumeFlag::kIsosurface, rendMode == 3 && !(flags & VolumeFlag::kNotGeometry) && !useRamps);
  setFlag(flags, VolumeFlag::kJitter, readInt(sim, "jitter", t) & 1);
  setFlag(flags, VolumeFlag::kInvertCutter, readInt(sim, "invgizmo", t) & 1);

  // Grid size.
  const int* size = frame ? frame->resolution : ramps->defaultGridSize;
  shader->setGridSize(size);

  // Parameters.
  p.bounces = readInt(sim, "bounces");
  if (p.bounces == 0) p.bounces = 2147483647;
  p.rendstep = float(readInt(sim, "rendstep")) * 0.01f;
  p.rendshadstep = float(readInt(sim, "rendshadstep")) * 0.01f;
  p.borderFade = readFloat(sim, "borderFade", t);
  p.displmul = readFloat(sim, "displmul", t);
  p.fadebylevel = readSwitch(sim, "fadebylevel");
  p.fadebyvel = readSwitch(sim, "fadebyvel");
  p.usefadeobj = readSwitch(sim, "usefadeobj");
  p.displfade = readFloat(sim, "displfade");
  p.displvelfade = readFloat(sim, "displvelfade");
  p.displgeomfade = readFloat(sim, "displgeomfade");
  p.surflevel = readFloat(sim, "surflevel", t);
  p.difmul = readFloat(sim, "difmul");
  p.transfext = readFloat(sim, "transfext", t);
  p.transfown = readFloat(sim, "transfown", t);
  p.shad_strength = readFloat(sim, "shad_strength", t);
  const float subred = readFloat(sim, "subred");
  p.subred = subred > 0.999f ? 0.999f : subred > 0.0f ? subred : 0.0f;
  p.sampler = readInt(sim, "sampler");
  p.smoketransp = readFloat(sim, "smoketransp", t);
  p.stoptransp = readFloat(sim, "stoptransp", t);
  p.skiptransp = readFloat(sim, "skiptransp", t);
  p.play_speed = readFloat(sim, "play_speed", t);
  p.frameDuration = 0.033333335f;
  p.bias = readInt(sim, "usebias") != 0 ? readFloat(sim, "bias") : 0.0f;
  p.noscatter = readInt(sim, "noscatter");
  p.brdfscatter = readFloat(sim, "brdfscatter");
  p.brdfscatternogi = readFloat(sim, "brdfscatternogi");
  const int alEnable = readInt(sim, "al_enable");
  const int selfShadow = readInt(sim, "selfshadow");
  p.selfIllumLookup = alEnable != 0 && selfShadow == 2 ? 1 : 0;
  const float reduction = readFloat(sim, "gridreduct", t);
  const float cells = 1.0f / (reduction * 0.01f);
  if (reduction > 0.0f && std::isfinite(cells)) {
    p.gridreduct = cells;
  } else {
    logMessage("[ERROR] readVolumeShaderParams: grid reduction %g is not a positive number, 1 cell per map cell\n",
               double(reduction));
    p.gridreduct = VolumeRenderParams().gridreduct;
  }
  p.self_illum_map_min_pow = readFloat(sim, "self_illum_map_min_pow");
  p.al_decay = readInt(sim, "al_decay");
  p.mbgrid = readSwitch(sim, "mbgrid");
  p.mbsmooth = readInt(sim, "mbsmooth");
  p.optvolpass = readInt(sim, "optvolpass");
  p.emult = readFloat(sim, "emult");
  p.etmult = readFloat(sim, "etmult");

  // Transparency, the smoke's as a logarithm.
  float s;
  if (readInt(sim, "transpmode") != 0) {
    p.stoptransp = 1.0f - p.stoptransp;
    s = 1.0f - p.smoketransp;
  } else {
    p.skiptransp = 1.0f - p.skiptransp;
    s = p.smoketransp;
  }
  s = s < 1.0f ? s : 1.0f;
  s = s > 1e-12f ? s : 1e-12f;  // also for a value that is not a number
  p.smoketransp = std::log(s) * sim->smokeTransparencyScale(frame);

  // Fire opacity.
  p.fire_opacity_mode = readInt(sim, "fire_opacity_mode");
  if (p.fire_opacity_mode == 2) p.self_illum_map_min_pow *= p.self_illum_map_min_pow;

  // Textures.
  const int E = readInt(sim, "earg");
  const int D = readInt(sim, "darg");
  int T = readInt(sim, "targ");
  const int S = readInt(sim, "sarg");
  const int modE = readInt(sim, "mod_e");
  const int modET = readInt(sim, "mod_et");
  const int modD = readInt(sim, "mod_d");
  const int modT = readInt(sim, "mod_t");
  const bool texEmission = shader->hasTexture(TextureId::kEmission);
  const bool texDiffuse = shader->hasTexture(TextureId::kDiffuse);
  const bool texOpacity = shader->hasTexture(TextureId::kOpacity);
  const bool texSurface = shader->hasTexture(TextureId::kSurface);
  const bool texEmissionOpacity = shader->hasTexture(TextureId::kEmissionOpacity);
  setFlag(flags, VolumeFlag::kEmissionTexture, texEmission && E == 4);
  setFlag(flags, VolumeFlag::kEmissionOpacityTexture, texEmissionOpacity && modET == 2);
  setFlag(flags, VolumeFlag::kDiffuseTexture, texDiffuse && D == 4);
  setFlag(flags, VolumeFlag::kOpacityTexture, texOpacity && T == 4);
  setFlag(flags, VolumeFlag::kSurfaceTexture, texSurface && S == 0);
  setFlag(flags, VolumeFlag::kEmissionModulated, texEmission && modE != 0);
  setFlag(flags, VolumeFlag::kEmissionOpacityModulated, texEmissionOpacity && modET == 1);
  setFlag(flags, VolumeFlag::kDiffuseModulated, texDiffuse && modD != 0);
  setFlag(flags, VolumeFlag::kOpacityModulated, texOpacity && modT != 0);

  // Ramps.
  shader->emissionRamp = E == 5 ? nullptr : ramps->emissionColors;
  shader->emissionOpacityRamp = E == 5 ? nullptr : ramps->emissionCurve;
  shader->diffuseRamp =
      D == 5 || D == 6 || (flags & VolumeFlag::kDiffuseTexture) ? nullptr : ramps->diffuseColors;
  shader->opacityRamp = T != 0 ? ramps->opacityCurve : nullptr;

  // Emission, diffuse and opacity switches.
  setFlag(flags, VolumeFlag::kDiffuse, D != 0 && !(D == 4 && !texDiffuse));
  setFlag(flags, VolumeFlag::kEmission,
          E != 0 && !(E == 4 && !texEmission) && !(p.fire_opacity_mode == 2 && modET == 2 && !texEmissionOpacity));
  if (T == 4 && !texOpacity) {
    shader->opacityRamp = nullptr;
    T = 0;
  }
  setFlag(flags, VolumeFlag::kAdditionalLights, alEnable & 1);
  p.rgbDiffuse = D == 6 ? 1 : 0;

  // The plain diffuse colour.
  if (shader->diffuseRamp) {
    p.diffuseColor = shader->diffuseRamp[0];
  } else {
    const Point3 c = sim->getPoint3("simple_color", t, 0);
    p.diffuseColor = LumoUtils::Color(c.x, c.y, c.z);
  }

  // Remapping of the driving channels and the solid level.
  shader->channelRemap[VolumeShader::kSlotEmission] = remapOf(ramps->emissionRange);
  shader->channelRemap[VolumeShader::kSlotDiffuse] = remapOf(ramps->diffuseRange);
  shader->channelRemap[VolumeShader::kSlotOpacity] = remapOf(ramps->opacityRange);
  if (T == 0) {
    shader->channelRemap[VolumeShader::kSlotOpacity] = {0.0f, 1.0f};
    T = 2;  // Smoke
  }
  shader->channelRemap[VolumeShader::kSlotSurface] =
      readInt(sim, "solidbelow", t) != 0 ? VolumeShader::ChannelRemap{2.0f * p.surflevel, -1.0f}
                                         : VolumeShader::ChannelRemap{0.0f, 1.0f};

  // Channel bindings.
  const bool bothEmissionTextures =
      (flags & VolumeFlag::kEmissionTexture) && (flags & VolumeFlag::kEmissionOpacityTexture);
  const bool rgb = D == 6 || E == 5 ||
                   (flags & (VolumeFlag::kEmissionTexture | VolumeFlag::kEmissionOpacityTexture |
                             VolumeFlag::kDiffuseTexture | VolumeFlag::kOpacityTexture));
  if (bind) {
    if (flags & VolumeFlag::kIsosurface) {
      if (!(flags & VolumeFlag::kSurfaceTexture)) bindChannel(shader, frame, VolumeShader::kSlotSurface, S);
    } else {
      if (!bothEmissionTextures && shader->emissionOpacityRamp && (flags & VolumeFlag::kEmission))
        bindChannel(shader, frame, VolumeShader::kSlotEmission, E);
      if (!(flags & VolumeFlag::kDiffuseTexture) && shader->diffuseRamp && (flags & VolumeFlag::kDiffuse) && D != 6)
        bindChannel(shader, frame, VolumeShader::kSlotDiffuse, D);
      if (!(flags & VolumeFlag::kOpacityTexture)) bindChannel(shader, frame, VolumeShader::kSlotOpacity, T);
      if (!(flags & VolumeFlag::kSurfaceTexture)) bindChannel(shader, frame, VolumeShader::kSlotSurface, S);
    }
    for (int i = 0; i < 3; ++i) bindChannel(shader, frame, VolumeShader::kSlotTexU + i, 23 + i);
    if (rgb)
      for (int i = 0; i < 3; ++i) bindChannel(shader, frame, VolumeShader::kSlotRed + i, GridChannelColorR + i);
  }

  // Displacement.
  if (!skipDisplacement && readInt(sim, "displacement") != 0 && p.displmul != 0.0f) {
    p.displ2d = readInt(sim, "displ2d");
    if (shader->calcDisplacementChannels(displacementArg)) return true;
  }

  // What shading samples.
  p.volnorm = readInt(sim, "volnorm");
  p.volzdepth = readInt(sim, "volzdepth");
  int request = 0;
  if ((flags & VolumeFlag::kDiffuse) && shader->diffuseRamp && !(flags & VolumeFlag::kDiffuseTexture)) request |= 2;
  if ((flags & VolumeFlag::kEmission) && !bothEmissionTextures) request |= 1;
  if (rgb) request |= 0x70;
  p.shadingRequest = request;
  return false;
}

void freeRenderParamBuffers(RenderRamps* ramps) {
  if (!ramps) return;
  lufree(ramps->emissionCurve);
  lufree(ramps->emissionColors);
  lufree(ramps->diffuseColors);
  lufree(ramps->opacityCurve);
  ramps->emissionCurve = nullptr;
  ramps->emissionColors = nullptr;
  ramps->diffuseColors = nullptr;
  ramps->opacityCurve = nullptr;
}
