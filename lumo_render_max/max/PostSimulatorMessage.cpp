// postSimulatorMessage: finds "dontshow" through the simulator and defers to the muted box.
#include "PostSimulatorMessage.h"
#include "ShowMessageBox.h"

int postSimulatorMessage(ISimulatorParams* sim, const char* text, int messageId, int type, const char*,
                         const char*) {
  IParamBlock2* block = nullptr;
  short id = -1;
  if (sim) id = sim->findParam("dontshow", &block);
  return showMessageUnlessMuted(text, block, ParamID(id), messageId, type);
}
