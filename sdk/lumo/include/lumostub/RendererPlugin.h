// The renderer as a 3ds Max plug-in: its class id, the class descriptor of its library (whose
// module is this library) and what its services answer: the progress callback, the
// motion-blur interval and the asset manager's search folders.
// Thread contract: configure while nothing renders; the services answer on any thread.
#pragma once
#include <max/plugapi.h>
#include <string>
#include <vector>

namespace LumoUtils {
class ProgressCallback;
}

namespace lumostub {

// The class id of the renderer plug-in.
#define LUMO_RENDERER_CLASS_ID Class_ID(0x73bab286, 0x77f8fd0c)

// The renderer's class descriptor (super class RENDERER_CLASS_ID); tests list it in the class
// directory (maxstub::addClass) as 3ds Max does when it loads the renderer.
ClassDesc* rendererClassDesc();

// What getLumoProgressCallback answers (null by default; not owned).
void setProgressCallback(LumoUtils::ProgressCallback* callback);
// What getMoblurInterval answers for a renderer (none by default).
void setMoblurInterval(bool answers, double startTicks = 0, double endTicks = 0);
// The folders the asset manager looks in for a path's file name when the path itself names no
// file (empty by default).
void setAssetSearchFolders(const std::vector<std::string>& folders);

}  // namespace lumostub
