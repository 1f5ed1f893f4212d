// The process-wide log file: one printf-style function that appends a message per call.
// Thread contract: logMessage from any thread; setLogFilePath and initLogFile during set-up only.
#pragma once
#include <cstdarg>

namespace SOLUtils {
class SolString;
}

#if defined(__GNUC__)
#define SOL_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define SOL_PRINTF_LIKE(f, a)
#endif

// Formats and appends one message; a format beginning with '#' also goes to the debugger output.
void logMessage(const char* format, ...) SOL_PRINTF_LIKE(1, 2);
void logMessageV(const char* format, va_list args);

// Stores the log path (null keeps the current one) and returns the stored path. A path longer
// than 511 bytes is refused and the current path kept. truncate != 0 empties the file.
const char* setLogFilePath(const char* path, int truncate);

// Copies at most size - 1 bytes of src into dst and terminates; returns bytes copied + 1,
// or 0 (nothing written) for a size of 0 or less.
int copyStringBounded(char* dst, const char* src, int size);

// Fills folder with the log folder (the system drive, the folder SolvaneFX and a closing
// separator), creating the folder when it is missing; returns folder.
SOLUtils::SolString& getLogFolder(SOLUtils::SolString& folder);
// Fills name with the host application's name and version; returns name.
SOLUtils::SolString& getHostApplicationName(SOLUtils::SolString& name);
// Points the log at "<log folder>SolvaneFX <host>.log"; appends to what is there.
void initLogFile();
