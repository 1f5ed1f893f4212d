// The 3ds Max core interface as far as the code needs it: the main window, quiet mode, the
// animation range and current time, nodes by handle, the scene's root node, the current
// renderers, the scene's atmospheric effects and the network-render-server flag. maxstub:: sets
// what the stand-in answers.
// Thread contract: the getters may be called from any thread; the maxstub setters during set-up.
#pragma once
#include <windows.h>
#include <vector>
#include "inode.h"
#include "maxtypes.h"
#include "render.h"

// A visitor of the scene's nodes: callback answers TREE_CONTINUE, TREE_IGNORECHILDREN or
// TREE_ABORT (the enumeration ends).
class ITreeEnumProc {
 public:
  virtual ~ITreeEnumProc() = default;
  virtual int callback(INode* node) = 0;
};
#define TREE_CONTINUE 0
#define TREE_IGNORECHILDREN 1
#define TREE_ABORT 2

class IScene {
 public:
  virtual ~IScene() = default;
  // Calls proc for each node of the scene, the root's children in order and below them;
  // returns 1 when proc aborted the enumeration, else 0.
  virtual int EnumTree(ITreeEnumProc* proc) = 0;
};

class Interface {
 public:
  virtual ~Interface() = default;
  // The 3ds Max main window.
  virtual HWND GetMAXHWnd() = 0;
  // True when 3ds Max runs without user interaction (no dialogs may be shown).
  virtual BOOL GetQuietMode() = 0;
  // The scene's animation range in ticks.
  virtual Interval GetAnimRange() = 0;
  // The registered node with this handle, or null.
  virtual INode* GetINodeByHandle(ULONG handle) = 0;
  // The scene's current time in ticks.
  virtual TimeValue GetTime() = 0;
  // The root of the scene: its children are the scene's nodes.
  virtual INode* GetRootNode() = 0;
  // The production renderer; with create, a default renderer when none is set.
  virtual Renderer* GetCurrentRenderer(bool createRendererIfItDoesntExist = true) = 0;
  // The renderer of a render setting (RS_Production, RS_MEdit); null for others.
  virtual Renderer* GetRenderer(int renderSettingID, bool createRendererIfItDoesntExist = true) = 0;
  // The scene's atmospheric effects in order; null outside the list.
  virtual int NumAtmospheric() = 0;
  virtual Atmospheric* GetAtmospheric(int i) = 0;
  // True when 3ds Max runs as a network render server (no user in front of it).
  virtual BOOL IsNetServer() = 0;
  // Fills rp from the current render settings; vp and rendType as the render set-up takes them.
  virtual int SetupRendParams(RendParams& rp, ViewParams* vp, int rendType) = 0;
  // The render settings' pixel aspect ratio.
  virtual float GetRendApect() = 0;
  virtual IScene* GetScene() = 0;
  // A new object of the class from the class directory, or null when no loaded plug-in has it
  // or it could not be made.
  virtual void* CreateInstance(SClass_ID superID, Class_ID classID) = 0;
  // A new scene node showing obj (the scene owns it); null when it cannot be made.
  virtual INode* CreateObjectNode(Object* obj) = 0;
  // Makes node one of the scene's lights.
  virtual void AddLightToScene(INode* node) = 0;
};

// The class id of the default renderer made on request.
#define DEFAULT_RENDERER_CLASS_ID Class_ID(1, 0)

Interface* GetCOREInterface();

namespace maxstub {
// The window that GetMAXHWnd answers (null by default).
void setMainWindow(HWND hwnd);
void setQuietMode(bool quiet);
// The range that GetAnimRange answers (0 to 100 frames at 160 ticks by default).
void setAnimRange(Interval range);
// The time that GetTime answers (0 by default).
void setTime(TimeValue t);
// What IsNetServer answers (false by default).
void setNetServer(bool server);
// The render settings' output size (640 x 480 by default) and pixel aspect (1 by default).
void setRenderOutputSize(int width, int height);
void setRenderPixelAspect(float aspect);
// Whether AddLightToScene made node a scene light.
bool isSceneLight(INode* node);
// The nodes CreateObjectNode made and the scene still holds, in the order made.
std::vector<INode*> createdNodes();
// Deletes one of those nodes with the object it shows (DeleteThis); false for another node.
bool deleteCreatedNode(INode* node);
// Deletes every node CreateObjectNode made, with its object.
void deleteCreatedNodes();
}  // namespace maxstub
