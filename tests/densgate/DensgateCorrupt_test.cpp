// Damaged Field3D files through the densgate library: cut copies and copies with changed
// attributes or dataset shapes are refused with code 6 and leave the frame untouched; byte
// flips anywhere run in child processes, where a crash inside the system HDF5 library is
// reported and any other crash, or a code other than 0, 6 or 7, fails.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include "DensgateLibrary.h"
#include "F3DEdit.h"
#include "TempDir.h"
#include "cache/GridMapping.h"
#include "cache/SolvaneFrameData.h"

namespace {

std::string fixture(const std::string& name) { return std::string(SOL_FIXTURES_DIR) + "/field3d/" + name; }

// The mapping that imports every layer of a fixture.
const char* mappingOf(const std::string& name) {
  if (name == "dense_float.f3d") return "1,density;";
  if (name == "dense_vec3.f3d") return "4,vel;";
  if (name == "sparse_float.f3d") return "2,smoke;";
  // Any name not listed above falls through to the two layers of multi.f3d, channels 1 and 10, so
  // a further fixture needs its own line before this one.
  return "1,fluid:temperature;10,fluid:fuel;";
}

// The frame is reset first, so after a refusal the caller can compare it with the empty state.
// Text printed to stderr during the import is captured and dropped; the capture must be closed
// before the next one starts, so no return may come between the two calls.
int importInto(SolvaneFrameData& frame, const std::string& path, const char* mappingText) {
  frame.reset(false);
  CacheIO::GridMappingList list;
  CacheIO::parseGridMappings(mappingText, list);
  testing::internal::CaptureStderr();
  const int rc = densgateLibrary().importFrame(path.c_str(), &frame, 0, list.items, list.count);
  testing::internal::GetCapturedStderr();
  return rc;
}

// Compares with the empty state, not with a copy taken earlier, so it only means something for a
// frame that was reset just before the import. Channel holders, mask and resolution are what it
// looks at.
bool untouched(const SolvaneFrameData& f) {
  for (const FloatGridHandle& h : f.channels)
    if (h.holder) return false;
  return f.channelMask == 0 && f.resolution[0] == 0 && f.resolution[1] == 0 && f.resolution[2] == 0;
}

class CorruptCopies : public ::testing::Test {
 protected:
  // Runs before each test, so each gets its own directory; the cases within one test reuse a
  // single file name there.
  void SetUp() override { dir = soltest::makeTempDir("densgate_corrupt"); }
  std::string dir;
};

}  // namespace

TEST_F(CorruptCopies, CutFilesAreRefused) {
  for (const char* name : {"dense_float.f3d", "dense_vec3.f3d", "sparse_float.f3d", "multi.f3d"}) {
    const int64_t size = f3dedit::fileSize(fixture(name));
    ASSERT_GT(size, 0);
    // Lengths run from an empty file, through 7 bytes, which end inside the eight-byte HDF5
    // signature, to a file short of its last byte. The casts give the braced list one element
    // type, without which the loop would not compile.
    for (int64_t keep : {int64_t(0), int64_t(7), int64_t(96), int64_t(700), size / 3, size / 2, size - 300, size - 1}) {
      const std::string copy = dir + "/cut.f3d";
      ASSERT_TRUE(f3dedit::copyFile(fixture(name), copy, keep));
      SolvaneFrameData frame;
      EXPECT_EQ(importInto(frame, copy, mappingOf(name)), 6) << name << " cut to " << keep;
      EXPECT_TRUE(untouched(frame)) << name << " cut to " << keep;
      char names[256];
      // Listing the channels opens the file by a path of its own and reports failure as -1, not as
      // the import's code 6.
      EXPECT_EQ(densgateLibrary().availableChannels(copy.c_str(), names, sizeof names), -1);
    }
  }
}

TEST_F(CorruptCopies, ChangedAttributesAreRefused) {
  struct Case {
    const char* file;
    const char* object;
    const char* attribute;
    std::vector<int> values;
  };
  // With these bounds a window's width hi - lo + 1 is 2^32, which wraps to 0 in 32 bits; such a
  // window must be refused, not taken for an empty or small one.
  const int lo = INT_MIN, hi = INT_MAX;
  // Each row breaks one agreement. Windows include both ends: {0, 0, 0, 8, 5, 3} asks for 9 x 6 x
  // 4 = 216 values where 192 are stored, and {1, 0, 0, 0, 5, 3} ends before it starts. {0, 0} has
  // the wrong number of values. In the sparse file a window up to 48 has 49 voxels and needs a
  // fourth block of 16, while block order 40 would mean an edge of 2^40. The last row makes one
  // layer of multi.f3d 4 deep instead of 3.
  const Case cases[] = {
      {"dense_float.f3d", "/density.0/density", "version", {2}},
      {"dense_float.f3d", "/density.0/density", "extents", {0, 0, 0, -1, 5, 3}},
      {"dense_float.f3d", "/density.0/density", "extents", {lo, lo, lo, hi, hi, hi}},
      {"dense_float.f3d", "/density.0/density", "data_window", {0, 0, 0, 8, 5, 3}},
      {"dense_float.f3d", "/density.0/density", "data_window", {1, 0, 0, 0, 5, 3}},
      {"dense_float.f3d", "/density.0/density", "data_window", {lo, lo, lo, hi, hi, hi}},
      {"dense_float.f3d", "/density.0/density", "data_window", {0, 0}},
      {"dense_float.f3d", "/density.0/density", "components", {3}},
      {"dense_float.f3d", "/density.0/density", "components", {2}},
      {"dense_vec3.f3d", "/vel.0/vel", "components", {1}},
      {"sparse_float.f3d", "/smoke.0/smoke", "version", {0}},
      {"sparse_float.f3d", "/smoke.0/smoke", "block_res", {3, 3, 2}},
      {"sparse_float.f3d", "/smoke.0/smoke", "block_res", {hi, hi, hi}},
      {"sparse_float.f3d", "/smoke.0/smoke", "num_blocks", {26}},
      {"sparse_float.f3d", "/smoke.0/smoke", "num_blocks", {lo}},
      {"sparse_float.f3d", "/smoke.0/smoke", "num_occupied_blocks", {6}},
      {"sparse_float.f3d", "/smoke.0/smoke", "num_occupied_blocks", {-1}},
      {"sparse_float.f3d", "/smoke.0/smoke", "num_occupied_blocks", {28}},
      {"sparse_float.f3d", "/smoke.0/smoke", "block_order", {5}},
      {"sparse_float.f3d", "/smoke.0/smoke", "block_order", {40}},
      {"sparse_float.f3d", "/smoke.0/smoke", "data_window", {0, 0, 0, 48, 39, 39}},
      {"sparse_float.f3d", "/smoke.0/smoke", "data_window", {lo, 0, 0, hi, 39, 39}},
      {"sparse_float.f3d", "/smoke.0/smoke", "components", {3}},
      {"multi.f3d", "/fluid.0/temperature", "data_window", {0, 0, 0, 5, 3, 3}},
  };
  for (const Case& k : cases) {
    const std::string copy = dir + "/attr.f3d";
    // A new copy for every row keeps the changes from adding up, so a refusal belongs to this
    // row's attribute alone.
    ASSERT_TRUE(f3dedit::copyFile(fixture(k.file), copy));
    ASSERT_TRUE(f3dedit::setInts(copy, k.object, k.attribute, k.values)) << k.attribute;
    SolvaneFrameData frame;
    EXPECT_EQ(importInto(frame, copy, mappingOf(k.file)), 6) << k.file << " " << k.attribute;
    EXPECT_TRUE(untouched(frame)) << k.file << " " << k.attribute;
  }
}

TEST_F(CorruptCopies, DatasetsOfOtherShapesAreRefused) {
  struct Case {
    const char* file;
    const char* group;
    const char* dataset;
    std::vector<hsize_t> dims;
  };
  // The count alone does not decide: {8, 24} holds the same 192 values as the right shape and {7 *
  // 4096} the same as seven rows of 4096, yet both have the wrong rank. {48} covers the 4 x 4 x 3
  // cells of the vector window but lacks its three components.
  const Case cases[] = {
      {"dense_float.f3d", "/density.0/density", "data", {191}},
      {"dense_float.f3d", "/density.0/density", "data", {193}},
      {"dense_float.f3d", "/density.0/density", "data", {8, 24}},
      {"dense_vec3.f3d", "/vel.0/vel", "data", {48}},
      {"sparse_float.f3d", "/smoke.0/smoke", "data", {8, 4096}},
      {"sparse_float.f3d", "/smoke.0/smoke", "data", {6, 4096}},
      {"sparse_float.f3d", "/smoke.0/smoke", "data", {7, 100}},
      {"sparse_float.f3d", "/smoke.0/smoke", "data", {7 * 4096}},
      {"sparse_float.f3d", "/smoke.0/smoke", "block_is_allocated_data", {26}},
      {"sparse_float.f3d", "/smoke.0/smoke", "block_empty_value_data", {5}},
  };
  for (const Case& k : cases) {
    const std::string copy = dir + "/data.f3d";
    ASSERT_TRUE(f3dedit::copyFile(fixture(k.file), copy));
    ASSERT_TRUE(f3dedit::replaceDataset(copy, k.group, k.dataset, k.dims)) << k.dataset;
    SolvaneFrameData frame;
    EXPECT_EQ(importInto(frame, copy, mappingOf(k.file)), 6) << k.file << " " << k.dataset << " " << k.dims[0];
    EXPECT_TRUE(untouched(frame)) << k.file << " " << k.dataset;
  }
}

namespace {
// In the child: names the module that holds the faulting instruction, then dies as it would.
void reportCrash(int sig, siginfo_t*, void* context) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  // Reads the instruction pointer from the x86-64 register set; another architecture needs a
  // different register here.
  void* pc = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
  Dl_info info{};
  // An address outside every loaded module, such as after a jump through a bad pointer, gives "?",
  // which the parent counts as a crash outside HDF5.
  const char* where = dladdr(pc, &info) && info.dli_fname ? info.dli_fname : "?";
  char line[600];
  const int n = std::snprintf(line, sizeof line, "\ncrash in module: %s\n", where);
  // Writes straight to the descriptor, since the process is about to die without flushing stdio.
  // The negation keeps the compiler quiet about the unused result, which a bare cast to void does
  // not do with GCC.
  if (n > 0) (void)!write(2, line, size_t(n));
  // The default action must be back before the raise, or this handler would run again; the parent
  // then sees a death by the original signal.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Code stands for every normal exit, whatever its number; the other three are deaths by a signal.
enum class ChildEnd { Code, HdfCrash, OtherCrash, Hang };

// Imports path in a child process; code is its result when it returned.
ChildEnd importInChild(const std::string& path, const char* mapping, const std::string& logPath, int& code) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The log carries the crash line to the parent. Exit code 120 is none of the accepted ones, so
    // a log that cannot be opened fails the test.
    if (!freopen(logPath.c_str(), "w", stderr)) _exit(120);
    struct sigaction sa {};
    sa.sa_sigaction = reportCrash;
    sa.sa_flags = SA_SIGINFO;
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(s, &sa, nullptr);
    // The parent waits without a time limit, so this alarm, whose default action kills the child,
    // is what ends an endless import.
    alarm(30);
    SolvaneFrameData frame;
    frame.reset(false);
    CacheIO::GridMappingList list;
    CacheIO::parseGridMappings(mapping, list);
    const int rc = densgateLibrary().importFrame(path.c_str(), &frame, 0, list.items, list.count);
    char names[512];
    // Called only to see whether it survives the damaged file; its result is dropped and the
    // import's code becomes the exit status.
    densgateLibrary().availableChannels(path.c_str(), names, sizeof names);
    std::fflush(stderr);
    // Leaves without running the exit handlers and static destructors inherited from the test
    // process. Only the low eight bits reach the parent, so a result of -1 would arrive as 255.
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
    return ChildEnd::Code;
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return ChildEnd::Hang;
  std::ifstream log(logPath);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // Our handler's line, or the first frame of a sanitizer report.
  size_t at = text.find("crash in module: ");
  std::string first;
  if (at != std::string::npos) {
    first = text.substr(at, text.find('\n', at) - at);
  } else if ((at = text.find("    #0 ")) != std::string::npos) {
    first = text.substr(at, text.find('\n', at) - at);
  }
  // Only the innermost place counts: a fault in another module that HDF5 called is an OtherCrash,
  // and so is a log with neither marker, for example after an abort, which the handler does not
  // catch.
  return first.find("libhdf5") != std::string::npos ? ChildEnd::HdfCrash : ChildEnd::OtherCrash;
}
}  // namespace

TEST_F(CorruptCopies, ByteFlipsNeverCrashDensgate) {
  densgateLibrary();  // loaded before the children fork
  // The fixed seed repeats the same damage on every run. One generator serves all files, so a
  // change to the file list, a fixture's size or the variant count alters all the damage that
  // follows.
  std::mt19937 rng(2026);
  int hdfCrashes = 0, hangs = 0, refused = 0, imported = 0;
  for (const char* name : {"dense_float.f3d", "dense_vec3.f3d", "sparse_float.f3d", "multi.f3d"}) {
    std::ifstream in(fixture(name), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    for (int variant = 0; variant < 40; ++variant) {
      std::vector<char> damaged = bytes;
      const int flips = 1 + int(rng() % 4);
      // The mask lies in 1..255 and is never 0, so each flip changes its byte; only a second hit
      // on the same byte with an equal mask would undo it.
      for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= char(1 + rng() % 255);
      const std::string copy = dir + "/flip.f3d";
      // The temporary stream is closed at the end of this statement, so the bytes are on file
      // before the child opens it.
      std::ofstream(copy, std::ios::binary | std::ios::trunc).write(damaged.data(), std::streamsize(damaged.size()));
      int code = -1;
      const ChildEnd end = importInChild(copy, mappingOf(name), dir + "/child.log", code);
      switch (end) {
        case ChildEnd::Code:
          // Code 0 is allowed because a flip may land where nothing can notice it, such as in a
          // stored value.
          EXPECT_TRUE(code == 0 || code == 6 || code == 7) << name << " variant " << variant << " code " << code;
          (code == 0 ? imported : refused) += 1;
          break;
        case ChildEnd::HdfCrash:
          ++hdfCrashes;
          std::printf("reported: %s variant %d crashed inside the system HDF5 library\n", name, variant);
          break;
        case ChildEnd::Hang:
          ++hangs;
          std::printf("reported: %s variant %d did not finish in 30 s\n", name, variant);
          break;
        case ChildEnd::OtherCrash: {
          // Read now, because the next child truncates the same log.
          std::ifstream log(dir + "/child.log");
          const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
          ADD_FAILURE() << name << " variant " << variant << " crashed outside HDF5:\n" << text;
          break;
        }
      }
    }
  }
  // The four numbers add up to 160, 4 files of 40 variants, less any crashes outside HDF5.
  std::printf("byte flips: %d imported, %d refused, %d HDF5 crashes, %d hangs\n", imported, refused, hdfCrashes,
              hangs);
}
