// The stereoscopic helper's settings and the eye view made from them.
#include "StereoSceneTreeEnum.h"
#include <cmath>
#include "max/ParamBlockLookup.h"

using LumoUtils::Vector;

namespace {
// Reads a parameter at time 0; false when the object has none of that name.
bool lookUp(ReferenceMaker* object, const MCHAR* name, IParamBlock2*& block, ParamID& id) {
  int found = -1;
  block = nullptr;
  // block and id are meaningful only when this answers true; the three readers below return before
  // using them otherwise.
  if (!findParamByNameIn(name, object, &block, &found) || !block) return false;
  id = ParamID(found);
  return true;
}
bool readBool(ReferenceMaker* o, const MCHAR* name, bool& out) {
  IParamBlock2* b;
  ParamID id;
  if (!lookUp(o, name, b, id)) return false;
  out = b->GetInt(id, 0) != 0;
  return true;
}
bool readInt(ReferenceMaker* o, const MCHAR* name, int32_t& out) {
  IParamBlock2* b;
  ParamID id;
  if (!lookUp(o, name, b, id)) return false;
  out = b->GetInt(id, 0);
  return true;
}
bool readFloat(ReferenceMaker* o, const MCHAR* name, float& out) {
  IParamBlock2* b;
  ParamID id;
  if (!lookUp(o, name, b, id)) return false;
  out = b->GetFloat(id, 0);
  return true;
}
}  // namespace

int StereoSceneTreeEnum::callback(INode* node) {
  Object* object = node ? node->GetObjectRef() : nullptr;
  // Looks beneath any modifiers, so that the class id compared is the helper's own.
  if (object) object = object->FindBaseObject();
  if (!object || !(object->ClassID() == LUMO_STEREO_HELPER_CLASS_ID)) return TREE_CONTINUE;
  // The chain stops at the first missing parameter, leaving the later fields as they were; ok then
  // turns the whole helper off below.
  bool ok = readBool(object, u"enabled", enabled) && readInt(object, u"view", view) &&
            readFloat(object, u"eye_distance", eyeDistance) && readBool(object, u"adjust_resolution", adjustResolution) &&
            readBool(object, u"focus_method", focusMethod) && readBool(object, u"specify_focus", specifyFocus);
  if (ok && specifyFocus) ok = readFloat(object, u"focus_distance", focusDistance);
  int32_t layout = 0;
  if (ok) ok = readInt(object, u"output_layout", layout);
  if (ok) {
    // Layout 0 splits the width and 1 the height; any other value disables the stereo view but
    // doesn't count as a failed read.
    if (layout == 0 || layout == 1)
      verticalLayout = layout == 1;
    else
      enabled = false;
    ok = readInt(object, u"interocular_method", interocularMethod);
  }
  if (!ok) enabled = false;
  // The enumeration ends at the first helper even when reading it failed, so a second helper is
  // never consulted.
  return TREE_ABORT;
}

// Doesn't look at enabled; the caller has to. The fov is copied first because the frame and fov of
// v change below.
void StereoSceneTreeEnum::applyToView(MesherView& v, float& focus) const {
  const float fovH = v.fovH;
  // At these limits the tangent in the next line nears 0 or infinity, so such a fov gets neither
  // the step back nor the widening.
  const bool widen = fovH > 1e-6f && fovH < 3.1415925f;
  // With an eye distance of 6.5 and a fov of 90 degrees the view steps back by 6.5.
  const float back = widen ? eyeDistance / std::tan(fovH / 2.0f) : 0.0f;
  float side = 0.0f;
  // Method 0 keeps the view centred, 1 shifts it half the eye distance against the right axis, and
  // other values shift it as far along that axis.
  if (interocularMethod == 1)
    side = -eyeDistance / 2.0f;
  else if (interocularMethod != 0)
    side = eyeDistance / 2.0f;
  const Vector p(v.position.x - back * v.direction.x + side * v.right.x,
                 v.position.y - back * v.direction.y + side * v.right.y,
                 v.position.z - back * v.direction.z + side * v.right.z);
  v.setFrame(p, v.direction, v.up, v.right, v.mesherTransform);
  // Must precede the widening, which divides by focus. For an eye distance of 6.5 and a focus of
  // 100 the fov grows by 2 * atan(0.0325), about 3.7 degrees.
  if (specifyFocus) focus = focusDistance;
  if (focusMethod && widen) v.setFovKeepAspect(2.0f * std::atan(eyeDistance / 2.0f / focus) + fovH);
  if (!adjustResolution && view == 0) {
    if (verticalLayout)
      v.height /= 2;
    else
      v.width /= 2;
    // Sets the unchanged horizontal fov again because the image size has just been halved.
    v.setFovKeepAspect(v.fovH);
  }
}
