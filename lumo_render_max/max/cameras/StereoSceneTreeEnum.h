// StereoSceneTreeEnum: finds the renderer's stereoscopic helper in the scene and moves a
// mesher view to the eye it renders.
// Thread contract: lives on one thread's stack for one enumeration.
#pragma once
#include <cstdint>
#include <max/maxapi.h>
#include "MesherView.h"

#define LUMO_STEREO_HELPER_CLASS_ID Class_ID(0x778103a1u, 0x3b985164u)

class StereoSceneTreeEnum : public ITreeEnumProc {
 public:
  // Continues past nodes that are not a stereoscopic helper; reads the first helper and aborts.
  int callback(INode* node) override;
  // Backs the view off and sideways to the eye, widens its fov for the focus and halves the
  // image along the layout.
  void applyToView(MesherView& view, float& focusDistance) const;

  bool enabled = false;
  int32_t view = 0;
  float eyeDistance = 0.0f;
  bool focusMethod = false;
  bool specifyFocus = false;
  float focusDistance = 0.0f;
  bool adjustResolution = false;
  bool verticalLayout = false;
  int32_t interocularMethod = 0;
};
