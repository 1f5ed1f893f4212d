// The render parameter block of a volume shader, named after the node settings that fill it.
// The render bridges fill it while they prepare a shader; rendering only reads it.
#pragma once
#include <cstdint>

#include <lumo/Color.h>

struct VolumeRenderParams {
  int sampler;                   // 0 nearest, 1 trilinear, 2 quadratic B-spline
  LumoUtils::Color diffuseColor;
  float surflevel;
  float hhfactor;
  float smoketransp;             // ln(smoke transparency) x the simulator scale
  float stoptransp;
  float skiptransp;
  float rendstep;                // cells per step of shading rays
  float rendshadstep;            // cells per step of other rays
  float difmul;
  float transfext;
  float transfown;
  int fire_opacity_mode;
  float borderFade;
  float displmul;
  float play_speed;
  float frameDuration;           // seconds per frame
  float mbmult;
  float bias;
  int noscatter;
  float brdfscatter;
  float brdfscatternogi;
  float giMultiplier;
  float giGenerateMultiplier;
  float shadowOpacityMult;
  float gridUnitWorldSize[3];
  float shutterLength;           // frames
  float shutterCentre;           // frames from the frame time
  int bounces;
  int displ2d;
  int volnorm;
  int volzdepth;
  float subred;
  uint8_t selfIllumLookup;
  float gridreduct;              // grid cells per self-illumination map cell
  float self_illum_map_min_pow;
  int al_decay;
  uint8_t particleVelocities;
  float causticsMultiplier;
  int shadingRequest;            // 1 emission, 2 diffuse, 0x70 RGB
  uint8_t rgbDiffuse;
  float shad_strength;
  uint8_t mbgrid;
  int mbsmooth;
  int optvolpass;
  uint8_t fadebylevel;
  float displfade;
  uint8_t fadebyvel;
  float displvelfade;
  uint8_t usefadeobj;
  float displgeomfade;
  uint8_t moblur;
  float emult;
  float etmult;
  float invGamma;                // 1 / "gamma_mult"
  uint8_t velocityElement;       // the renderer asks for a velocity render element

  VolumeRenderParams() { setDefaults(); }

  void setDefaults();
};
