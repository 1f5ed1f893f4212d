// A light's render description: its transforms and position from its node.
#include "max/objlight.h"

ObjLightDesc::ObjLightDesc(INode* n) : inode(n) {}

int ObjLightDesc::Update(TimeValue t, RenderGlobalContext*, BOOL, BOOL) {
  lightToWorld = inode ? inode->GetObjTMAfterWSM(t) : Matrix3();
  worldToLight = Inverse(lightToWorld);
  lightPos = lightToWorld.GetTrans();
  return 1;
}

int ObjLightDesc::UpdateViewDepParams(const Matrix3& worldToCam) {
  lightToCam = lightToWorld * worldToCam;
  camToLight = Inverse(lightToCam);
  lightPos = lightToCam.GetTrans();
  return 1;
}
