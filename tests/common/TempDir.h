// Temporary folders for tests: every test writes only below one of these.
#pragma once
#include <string>

namespace soltest {
// A fresh folder under the process's test root (made at start-up, removed at exit).
std::string makeTempDir(const std::string& tag = "t");
// The process's test root; "SystemDrive" points here, so the log stays inside it.
const std::string& testRoot();
// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
}  // namespace soltest
