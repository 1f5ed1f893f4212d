// The host's loader of the render-side library: dlopen (local symbols) and a typed table of
// its C entry points, each resolved by its plain name. A name the library does not define
// stays null in the table and is listed as missing; the host never calls it. As in the host,
// a loaded library stays loaded for the life of the process.
// Thread contract: open and close on one thread; the table may be read from any thread.
#pragma once
#include <string>
#include <vector>
#include "max/SolLumoExports.h"

namespace host {

// One typed pointer per export, named as the export.
struct LumoExports {
#define SOL_LUMO_TABLE_ENTRY(name) decltype(&::name) name = nullptr;
  SOL_LUMO_EXPORTS(SOL_LUMO_TABLE_ENTRY)
#undef SOL_LUMO_TABLE_ENTRY
};

class LumoLibrary {
 public:
  struct Entry {
    const char* name;
    void* address;  // null: missing
  };

  LumoLibrary() = default;
  ~LumoLibrary() { close(); }
  LumoLibrary(const LumoLibrary&) = delete;
  LumoLibrary& operator=(const LumoLibrary&) = delete;

  // Loads the library at path and resolves the table (each missing name gets a log line);
  // false with error() when it did not load.
  bool open(const std::string& path);
  // Forgets the table.
  void close();
  bool isOpen() const { return handle != nullptr; }

  const LumoExports& exports() const { return table; }
  // Every export of the table in order with its address.
  std::vector<Entry> entries() const;
  // The names the library does not define, in table order.
  std::vector<std::string> missing() const;
  const std::string& error() const { return lastError; }
  void* nativeHandle() const { return handle; }

 private:
  void* handle = nullptr;
  LumoExports table;
  std::string lastError;
};

}  // namespace host
