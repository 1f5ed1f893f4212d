// Directory search with the wildcards '*' and '?', on opendir/readdir. As on Windows, names are
// matched without regard to ASCII case and "*.*" matches every name, "." and ".." included.
// Paths and names are UTF-8 (the A forms); entries come in byte order of their names. An entry
// holds its name and the folder or normal attribute; sizes, times and the read-only bit are
// not filled (they would take a stat of every entry, and nothing here reads them).
#pragma once
#include "base.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

#define ERROR_NO_MORE_FILES 18u

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA;

// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (no match) or ERROR_PATH_NOT_FOUND.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE find);
