// The log folder and log path: built from "SystemDrive", the folder made, appending kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include "Log.h"
#include "SolString.h"
#include "TempDir.h"

using SOLUtils::SolString;

namespace {
// False both for a path that does not exist and for one that names a plain file.
bool isFolder(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets or clears "SystemDrive" and the working folder for one test, and restores both.
struct DriveScope {
  std::string oldDrive, oldCwd;
  bool hadDrive;
  DriveScope(const char* drive, const std::string& cwd) {
    // The value is copied into oldDrive before setenv runs, because setenv may invalidate the
    // pointer getenv returned. hadDrive tells an unset variable from one set to an empty string,
    // so each comes back as it was.
    const char* d = std::getenv("SystemDrive");
    hadDrive = d != nullptr;
    if (d) oldDrive = d;
    char buf[4096];
    oldCwd = ::getcwd(buf, sizeof buf) ? buf : ".";
    if (drive) ::setenv("SystemDrive", drive, 1);
    else ::unsetenv("SystemDrive");
    EXPECT_EQ(::chdir(cwd.c_str()), 0);
  }
  ~DriveScope() {
    if (hadDrive) ::setenv("SystemDrive", oldDrive.c_str(), 1);
    else ::unsetenv("SystemDrive");
    EXPECT_EQ(::chdir(oldCwd.c_str()), 0);
  }
};
}  // namespace

TEST(LogFolder, IsTheDriveThenSolvaneFXAndIsCreated) {
  std::string drive = soltest::makeTempDir("drive");
  DriveScope scope(drive.c_str(), drive);
  SolString folder("old");
  SolString& r = getLogFolder(folder);
  // The result is the caller's own object, with its earlier text "old" replaced rather than
  // extended.
  EXPECT_EQ(&r, &folder);
  EXPECT_EQ(std::string(folder.text()), drive + "/SolvaneFX/");
  EXPECT_TRUE(isFolder(drive + "/SolvaneFX"));
  getLogFolder(folder);  // an existing folder is fine
  EXPECT_EQ(std::string(folder.text()), drive + "/SolvaneFX/");
}

TEST(LogFolder, DefaultsToDriveC) {
  std::string cwd = soltest::makeTempDir("cwd");
  // Unset and empty must give the same default. The cast gives both list items the type const
  // char*, without which the braced list has no common type to deduce.
  for (const char* drive : {static_cast<const char*>(nullptr), ""}) {
    // On this platform "C:/SolvaneFX/" is a relative path, so the working folder is moved to a
    // temporary one to catch whatever gets created.
    DriveScope scope(drive, cwd);
    SolString folder;
    EXPECT_STREQ(getLogFolder(folder).text(), "C:/SolvaneFX/");
  }
}

TEST(LogFolder, HostApplicationName) {
  SolString name("x");
  EXPECT_STREQ(getHostApplicationName(name).text(), "3ds Max 2021");
}

TEST(LogFolder, InitLogFilePointsAtTheSharedFileAndAppends) {
  std::string drive = soltest::makeTempDir("drive");
  DriveScope scope(drive.c_str(), drive);
  std::string path = drive + "/SolvaneFX/SolvaneFX 3ds Max 2021.log";
  initLogFile();
  // A null path with 0 changes nothing and returns the path now in force.
  EXPECT_EQ(std::string(setLogFilePath(nullptr, 0)), path);
  logMessage("[INFO] first\n");
  initLogFile();  // a second start keeps what is there
  logMessage("[INFO] second\n");
  EXPECT_EQ(soltest::readFile(path), "[INFO] first\n[INFO] second\n");
}
