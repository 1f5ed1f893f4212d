// The progress-callback lookup through 3ds Max's class directory and the renderer's library.
#include "max/RendererProgressCallback.h"

#include <max/maxapi.h>
#include <max/plugapi.h>
#include <windows.h>

namespace {
// The Lumo renderer plug-in.
const Class_ID kLumoRendererClassId(0x73bab286, 0x77f8fd0c);
// LumoUtils::ProgressCallback* LumoUtils::getLumoProgressCallback(), as its library exports it.
const char kGetProgressCallbackExport[] = "_ZN9LumoUtils23getLumoProgressCallbackEv";

using GetProgressCallback = LumoUtils::ProgressCallback* (*)();
}  // namespace

// Checks the current renderer's class before using the kept pointer, so a callback found earlier
// is not handed out while another renderer is selected.
LumoUtils::ProgressCallback* RendererProgressCallbackLookup::find() {
  Renderer* renderer = GetCOREInterface()->GetCurrentRenderer(true);
  if (!renderer || renderer->ClassID() != kLumoRendererClassId) return nullptr;
  if (LumoUtils::ProgressCallback* cb = kept()) return cb;
  ClassDesc* desc = DllDir::GetInstance().ClassDir().FindClass(RENDERER_CLASS_ID, kLumoRendererClassId);
  HINSTANCE module = desc ? desc->HInstance() : nullptr;
  FARPROC proc = module ? GetProcAddress(module, kGetProgressCallbackExport) : nullptr;
  if (!proc) return nullptr;
  // The step through a plain void function pointer takes the untyped export address to its real
  // signature without a mismatched-cast warning.
  LumoUtils::ProgressCallback* cb = reinterpret_cast<GetProgressCallback>(reinterpret_cast<void (*)()>(proc))();
  // A null answer is not stored, so the next call repeats the whole lookup.
  if (cb) found.store(cb, std::memory_order_release);
  return cb;
}

// The static lookup is built once, even under concurrent first calls, and shares its kept pointer
// among all callers.
LumoUtils::ProgressCallback* rendererProgressCallback() {
  static RendererProgressCallbackLookup lookup;
  return lookup.find();
}
