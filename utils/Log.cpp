// Log file: a 512-byte path buffer and one mutex made once; the file is opened, appended to and
// closed for every message.
#include "Log.h"
#include "SolString.h"
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
const char kHostName[] = "3ds Max ";
const char kHostVersion[] = "2021";

char g_logPath[512] = "";
HANDLE g_logMutex = nullptr;
std::once_flag g_logMutexOnce;

HANDLE logMutex() {
  std::call_once(g_logMutexOnce, [] { g_logMutex = CreateMutexA(nullptr, FALSE, nullptr); });
  return g_logMutex;
}
}  // namespace

void logMessageV(const char* format, va_list args) {
  if (!format) return;
  HANDLE m = logMutex();
  if (m) WaitForSingleObject(m, INFINITE);
  FILE* f = g_logPath[0] ? std::fopen(g_logPath, "at") : nullptr;
  if (format[0] == '#') {
    char text[1024];
    text[0] = 0;
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    OutputDebugStringA(text);
  }
  if (f) {
    va_list copy;
    va_copy(copy, args);
    std::vfprintf(f, format, copy);
    va_end(copy);
    std::fclose(f);
  }
  if (m) ReleaseMutex(m);
}

void logMessage(const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  logMessageV(format, args);
  va_end(args);
}

const char* setLogFilePath(const char* path, int truncate) {
  if (path) {
    size_t n = std::strlen(path);
    if (n < sizeof g_logPath) std::memcpy(g_logPath, path, n + 1);
  }
  if (truncate && g_logPath[0]) {
    if (FILE* f = std::fopen(g_logPath, "wt")) std::fclose(f);
  }
  return g_logPath;
}

int copyStringBounded(char* dst, const char* src, int size) {
  if (size <= 0) return 0;
  int i = 0;
  for (; i < size - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return i + 1;
}

SOLUtils::SolString& getLogFolder(SOLUtils::SolString& folder) {
  // An empty value counts as unset, so the folder never lands at the file system's root.
  const char* drive = std::getenv("SystemDrive");
  folder = drive && drive[0] ? drive : "C:";
  folder += SOL_FOLDER_SEPARATOR;
  folder += "SolvaneFX";
  CreateDirectoryA(folder.text(), nullptr);  // an existing folder or a failure is no matter
  folder += SOL_FOLDER_SEPARATOR;
  return folder;
}

SOLUtils::SolString& getHostApplicationName(SOLUtils::SolString& name) {
  name = kHostName;
  name += kHostVersion;
  return name;
}

void initLogFile() {
  SOLUtils::SolString path, host;
  getLogFolder(path);
  path += "SolvaneFX ";
  path += getHostApplicationName(host);
  path += ".log";
  setLogFilePath(path.text(), 0);
}
