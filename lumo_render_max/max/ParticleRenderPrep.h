// The particle shader's per-frame preparation: the frame's shading settings, then collection,
// multiplication, fog or the particle trees and the texture-map transforms; the warning boxes.
// Thread contract: any thread; both operations hold the render bridge's critical section from
// start to end, so no two particle shaders prepare at once.
#pragma once

class HostParticleShader;

// Message ids of showWarning.
enum ParticleWarning {
  kWarnFoamWithoutLiquid = 1,
  kWarnMistInPointMode = 2,
  kWarnNoVelocity = 3,
  kWarnNoAge = 4,
};

void prepareRenderData(HostParticleShader* host, int t);
void buildPerFrameData(HostParticleShader* host, int t);
// The muted-message box over the host's "dontshow" bits.
void showWarning(HostParticleShader* host, const char* text, int messageId, int kind);
