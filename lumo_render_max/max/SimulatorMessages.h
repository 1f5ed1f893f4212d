// The numbered messages that the render bridge shows the user about a simulator node: ids,
// types (1 warning, 2 error) and texts in one table, their arguments filled in, and the post
// through the node's mute bits.
// Thread contract: the table is constant; formatting from any thread; posting as
// postSimulatorMessage (only a host UI thread shows a box).
#pragma once
#include "SolString.h"

class INode;
class ISimulatorParams;

struct SimulatorMessage {
  int id;
  int type;          // 1 warning, 2 error
  const char* text;  // "%s: " at the start: the node's name; a further "%s": "SolvaneFX"; "%d": a number
};

// Message ids.
enum SimulatorMessageId : int {
  kMsgTransparencyLevels = 1,
  kMsgNoGridVelocityMotionBlur = 3,
  kMsgParticleChannels = 7,  // variant 0 'ID', variant 1 'Age'; the list follows the text
  kMsgProgressiveLightCache = 9,
  kMsgOpenCutterEdges = 10,
  kMsgField3DReadFailed = 11,
  kMsgDownsampled = 14,
  kMsgGIWithoutFireLights = 15,
  kMsgFullyVisibleFireOpacity = 22,
  kMsgField3DOutOfMemory = 24,
  kMsgOpenVDBOutOfMemory = 25,
  kMsgVelocityFrameBlend = 32,
  kMsgDamagedKel = 34,
  kMsgInstancedFireLights = 35,
  kMsgInstancedLightCache = 36,
  kMsgInstancedOptimize = 37,
  kMsgInstancesTransparencyLevels = 39,
  kMsgKelOutOfMemory = 40,
};

// The table row of an id (variant: the row's place among rows of that id); null when none.
const SimulatorMessage* findSimulatorMessage(int id, int variant = 0);

// The text of a row with its arguments: the node's name (UTF-8; empty without a node), the
// number for "%d", and the extra text appended at the end (null: none).
SOLUtils::SolString formatSimulatorMessage(const SimulatorMessage& message, INode* node, int number = 0,
                                           const char* extra = nullptr);

// Formats the row and posts it (postSimulatorMessage) with its id and type; 2 (nothing shown)
// for an unknown id.
int postSimulatorMessageById(ISimulatorParams* sim, INode* node, int id, int number = 0, const char* extra = nullptr,
                             int variant = 0);
