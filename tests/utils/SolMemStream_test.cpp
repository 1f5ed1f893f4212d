// SolMemStream against a byte-vector model across the 64 KiB chunk boundaries, the seek and read
// edge cases, the error messages, allocation failure, and no leaked block or error record.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "SolMemStream.h"

using SOLUtils::SolMemStream;

namespace {
// Takes the operation's result: its message, or "" for success; releases the record.
std::string msg(StreamError* e, const char* location = nullptr) {
  // A null result is how the stream reports success.
  if (!e) return "";
  std::string m = e->message;
  EXPECT_EQ(e->code, -1);
  if (location) {
    EXPECT_STREQ(e->location, location);
  }
  // The message is copied out first, because the record may be gone after the release. Skipping
  // the release would make LeakCheck fail.
  e->release();
  return m;
}

std::vector<char> pattern(int n, int seed) {
  std::vector<char> v(static_cast<size_t>(n));
  // The i / 251 term tells chunks apart. The other terms repeat every 256 bytes, so bytes 65536
  // apart would be equal without it; with it they differ by 5 or 6, and swapped chunks show up.
  for (int i = 0; i < n; ++i) v[size_t(i)] = char((i * 7 + seed * 13 + i / 251) & 0xFF);
  return v;
}

// Takes both counts when constructed and compares them when destroyed. It has to be declared
// before the stream, so that it is destroyed after it and sees the stream's blocks already freed.
struct LeakCheck {
  int64_t blocks = lumostub::liveBlocks();
  int64_t errors = liveStreamErrorCount();
  ~LeakCheck() {
    EXPECT_EQ(lumostub::liveBlocks(), blocks);
    EXPECT_EQ(liveStreamErrorCount(), errors);
  }
};
}  // namespace

TEST(SolMemStream, NewStreamIsClosed) {
  LeakCheck leaks;
  SolMemStream s;
  EXPECT_FALSE(s.isOpen());
  EXPECT_EQ(s.size(), 0);
  // A closed stream reports -1, which keeps it distinct from an open one at its start.
  EXPECT_EQ(s.position(), -1);
  char b[4] = {};
  int n = 7;
  EXPECT_EQ(msg(s.Read(b, 4, &n), "SOLUtils::SolMemStream::Read"), "Stream not opened");
  EXPECT_EQ(msg(s.Write(b, 4, &n), "SOLUtils::SolMemStream::Write"), "Stream not opened");
  EXPECT_EQ(msg(s.Close(), "SOLUtils::SolMemStream::Close"), "Stream not opened");
  EXPECT_EQ(msg(s.Seek(0), "SOLUtils::SolMemStream::Seek"), "Stream not opened");
  EXPECT_EQ(msg(s.SeekEnd()), "Stream not opened");
  EXPECT_EQ(s.position(), -1);
  EXPECT_EQ(msg(s.Open()), "");
  EXPECT_EQ(msg(s.Open(), "SOLUtils::SolMemStream::Open"), "Stream already opened");
  EXPECT_TRUE(s.isOpen());
  // An open, empty stream is at its end at once, since position and size are both 0.
  EXPECT_TRUE(s.eof());
  EXPECT_EQ(msg(s.Flush()), "");
}

TEST(SolMemStream, TwoChunksReadBackInOrder) {
  LeakCheck leaks;
  SolMemStream s;
  ASSERT_EQ(msg(s.Open()), "");
  // Counted after Open, so the difference below belongs to the write alone.
  int64_t blocks = lumostub::liveBlocks();
  std::vector<char> data = pattern(70000, 1);
  int n = 0;
  ASSERT_EQ(msg(s.Write(data.data(), 70000, &n)), "");
  EXPECT_EQ(n, 70000);
  EXPECT_EQ(s.size(), 70000);
  EXPECT_EQ(s.position(), 70000);
  // 70000 bytes are 65536 plus 4464, hence two chunks. Each takes two blocks, a record and its
  // data, and with the table that makes 5.
  EXPECT_EQ(lumostub::liveBlocks() - blocks, 1 + 2 * 2);  // the table and two chunks
  ASSERT_EQ(msg(s.Seek(0)), "");
  std::vector<char> back(70000);
  ASSERT_EQ(msg(s.Read(back.data(), 70000, &n)), "");
  EXPECT_EQ(n, 70000);
  EXPECT_EQ(back, data);

  // This position must resolve to the first byte of chunk 1, not to one past the end of chunk 0.
  ASSERT_EQ(msg(s.Seek(65536)), "");  // the first chunk's end
  char ten[10];
  ASSERT_EQ(msg(s.Read(ten, 10, &n)), "");
  EXPECT_EQ(n, 10);
  EXPECT_EQ(std::memcmp(ten, data.data() + 65536, 10), 0);

  ASSERT_EQ(msg(s.Close()), "");
  // Close frees the table as well as the chunks, back to the count taken just after Open.
  EXPECT_EQ(lumostub::liveBlocks(), blocks - 0);
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.position(), -1);
}

TEST(SolMemStream, ReadSeekWriteEdgeCases) {
  LeakCheck leaks;
  SolMemStream s;
  ASSERT_EQ(msg(s.Open()), "");
  std::vector<char> data = pattern(100, 2);
  int n = 0;
  ASSERT_EQ(msg(s.Write(data.data(), 100, &n)), "");

  char buf[100];
  ASSERT_EQ(msg(s.Seek(60)), "");
  EXPECT_EQ(msg(s.Read(buf, 100, &n)), "");
  // Only 100 - 60 = 40 bytes remain. Read treats the short count as success and reports it through
  // n; ReadBuffer, tried from the same place below, turns it into an error.
  EXPECT_EQ(n, 40);
  EXPECT_TRUE(s.eof());
  EXPECT_EQ(msg(s.Read(buf, 5, &n)), "");  // at the end: no error, nothing read
  EXPECT_EQ(n, 0);
  ASSERT_EQ(msg(s.Seek(60)), "");
  EXPECT_EQ(msg(s.ReadBuffer(buf, 100), "PStream::ReadBuffer"), "Expected 100 bytes, got 40");

  ASSERT_EQ(msg(s.Seek(30)), "");
  // Position 100, equal to the size, is valid, and 101 is the first one refused. A refused seek
  // leaves the position at 30, which the relative seeks below depend on.
  EXPECT_EQ(msg(s.Seek(101), "SOLUtils::SolMemStream::Seek"), "Seek error: position=101, size=100");
  EXPECT_EQ(msg(s.Seek(-1)), "Seek error: position=-1, size=100");
  EXPECT_EQ(msg(s.SeekRel(-31)), "Seek error: position=-1, size=100");
  EXPECT_EQ(s.position(), 30);
  EXPECT_EQ(msg(s.SeekRel(-10)), "");
  EXPECT_EQ(s.position(), 20);
  EXPECT_EQ(msg(s.SeekEnd()), "");
  EXPECT_EQ(s.position(), 100);

  const char ten[] = "0123456789";
  ASSERT_EQ(msg(s.Seek(5)), "");
  // Overwriting inside the stream moves the position to 15 but must neither grow nor cut the 100
  // bytes.
  ASSERT_EQ(msg(s.Write(ten, 10, &n)), "");
  EXPECT_EQ(s.size(), 100);
  EXPECT_EQ(s.position(), 15);
  ASSERT_EQ(msg(s.Seek(0)), "");
  ASSERT_EQ(msg(s.Read(buf, 100, &n)), "");
  // The expected copy gets the same patch, so the comparison also covers the untouched bytes on
  // both sides of it.
  std::memcpy(data.data() + 5, ten, 10);
  EXPECT_EQ(std::memcmp(buf, data.data(), 100), 0);

  EXPECT_EQ(msg(s.Truncate(), "PStream::Truncate"), "Not implemented");
}

TEST(SolMemStream, PascalStringsDoNothing) {
  LeakCheck leaks;
  SolMemStream s;
  ASSERT_EQ(msg(s.Open()), "");
  // The odd starting values of count, len and buf act as markers: the calls report success yet
  // must not write to any of them.
  int count = 77;
  EXPECT_EQ(s.WritePascalStr("abc", 3, &count), nullptr);
  EXPECT_EQ(count, 77);
  EXPECT_EQ(s.size(), 0);
  uint16_t len = 55;
  char buf[8] = "zzzzzzz";
  EXPECT_EQ(s.ReadPascalStr(buf, &len, &count), nullptr);
  EXPECT_EQ(s.ReadPascalStr1(buf, &len, &count), nullptr);
  EXPECT_EQ(len, 55);
  EXPECT_EQ(count, 77);
  EXPECT_STREQ(buf, "zzzzzzz");
}

TEST(SolMemStream, ResetDiscardsAndReopens) {
  LeakCheck leaks;
  SolMemStream s;
  // A closed stream comes out of reset open, so no separate Open is needed.
  s.reset();  // from closed
  EXPECT_TRUE(s.isOpen());
  int n = 0;
  // 140000 bytes spill into a third chunk, as two hold 131072, so reset has several to discard.
  std::vector<char> data = pattern(140000, 3);
  ASSERT_EQ(msg(s.Write(data.data(), 140000, &n)), "");
  s.reset();  // from open
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.position(), 0);
  char c;
  EXPECT_EQ(msg(s.Read(&c, 1, &n)), "");
  EXPECT_EQ(n, 0);
}

TEST(SolMemStream, WriteStringAndItsClosedStreamError) {
  // The error from the failed length write never reaches the caller, so WriteString has to release
  // it itself. This check would find it still alive.
  LeakCheck leaks;
  SolMemStream s;
  // Closed: the length write and the text write both fail; only the text's error comes back.
  EXPECT_EQ(msg(s.WriteString("abc"), "SOLUtils::SolMemStream::Write"), "Stream not opened");
  ASSERT_EQ(msg(s.Open()), "");
  ASSERT_EQ(msg(s.WriteString("densgate")), "");
  // Four bytes of length plus eight of text; no terminator is stored.
  EXPECT_EQ(s.size(), 12);
  ASSERT_EQ(msg(s.Seek(0)), "");
  int32_t len = 0;
  ASSERT_EQ(msg(s.readInt32(&len)), "");
  EXPECT_EQ(len, 8);
  // The ninth, zeroed byte ends the string for the comparison.
  char text[9] = {};
  ASSERT_EQ(msg(s.ReadBuffer(text, 8)), "");
  EXPECT_STREQ(text, "densgate");
}

TEST(SolMemStream, OutOfMemoryStopsTheWriteCleanly) {
  LeakCheck leaks;
  SolMemStream s;
  ASSERT_EQ(msg(s.Open()), "");
  std::vector<char> data = pattern(200000, 4);
  int n = -1;
  // Allocations: the table, chunk 0 (record, data), chunk 1 (record, data), chunk 2 ...
  lumostub::failNthAllocation(5);
  // The fifth allocation is the data of chunk 1, so its record already exists when the failure
  // comes. That record must not leak, and the 65536 bytes written to chunk 0 must stay.
  std::string m = msg(s.Write(data.data(), 200000, &n), "SOLUtils::SolMemStream::Write");
  // The hooks are reset before anything else, so the retry below can allocate.
  lumostub::resetAllocationHooks();
  EXPECT_NE(m.find("Out of memory"), std::string::npos) << m;
  EXPECT_EQ(n, 65536);
  EXPECT_EQ(s.size(), 65536);
  EXPECT_EQ(s.position(), 65536);
  // The pointer and length use the old n, as arguments are evaluated before the call stores the
  // new count: 200000 - 65536 = 134464 bytes are left.
  ASSERT_EQ(msg(s.Write(data.data() + n, 200000 - n, &n)), "");  // carries on later
  ASSERT_EQ(msg(s.Seek(0)), "");
  std::vector<char> back(200000);
  ASSERT_EQ(msg(s.ReadBuffer(back.data(), 200000)), "");
  EXPECT_EQ(back, data);
}

TEST(SolMemStream, MatchesAByteVectorModel) {
  LeakCheck leaks;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    SolMemStream s;
    std::vector<char> model;
    bool open = false;
    // The model follows the stream's convention that a closed stream is at -1.
    int pos = -1;
    for (int step = 0; step < 400; ++step) {
      int size = int(model.size());
      // Positions and lengths cluster around chunk boundaries.
      auto nearBoundary = [&] { return pick(0, 4) * 65536 + pick(-3, 3); };
      // Opens are 0, seeks 4 and 5, reads 6 to 9. A close needs 1 and a further one-in-four draw,
      // otherwise it becomes a write, so streams live long enough to grow over several chunks.
      int op = pick(0, 9);
      std::string m;
      if (op == 0) {
        m = msg(s.Open());
        EXPECT_EQ(m, open ? "Stream already opened" : "");
        // Opening an open stream fails and must leave content and position alone, so the model
        // changes only when it was closed.
        if (!open) model.clear(), pos = 0, open = true;
      } else if (op == 1 && pick(0, 3) == 0) {
        m = msg(s.Close());
        EXPECT_EQ(m, open ? "" : "Stream not opened");
        model.clear(), pos = -1, open = false;
      } else if (op <= 3) {
        // A third of the writes are sized to end near a boundary: from position 65000 with a
        // target of 65537, n is 537. A target behind the position gives an empty write.
        int n = pick(0, 2) ? pick(0, 300) : std::max(0, nearBoundary() - std::max(pos, 0));
        std::vector<char> data = pattern(n, step);
        int written = -1;
        m = msg(s.Write(data.data(), n, &written));
        if (!open) {
          EXPECT_EQ(m, "Stream not opened");
        } else {
          EXPECT_EQ(m, "");
          EXPECT_EQ(written, n);
          // The model grows only when the write passes its end, since an overwrite never shortens
          // the stream.
          if (pos + n > size) model.resize(size_t(pos + n));
          if (n > 0) std::memcpy(model.data() + pos, data.data(), size_t(n));
          pos += n;
        }
      } else if (op <= 5) {
        int p = pick(0, 3) ? nearBoundary() : pick(-2, size + 2);
        bool rel = pick(0, 1);
        // Both forms aim at the same p, so one expectation serves absolute and relative seeks.
        m = msg(rel ? s.SeekRel(p - std::max(pos, 0)) : s.Seek(p));
        if (!open) {
          EXPECT_EQ(m, "Stream not opened");
        } else if (p < 0 || p > size) {
          EXPECT_EQ(m, "Seek error: position=" + std::to_string(p) + ", size=" + std::to_string(size));
        } else {
          EXPECT_EQ(m, "");
          pos = p;
        }
      } else {
        int n = pick(0, 2) ? pick(0, 300) : pick(0, 140000);
        // The spare byte keeps the buffer non-empty when n is 0.
        std::vector<char> buf(size_t(n) + 1);
        bool exact = op == 9;
        int got = -1;
        m = exact ? msg(s.ReadBuffer(buf.data(), n)) : msg(s.Read(buf.data(), n, &got));
        if (!open) {
          EXPECT_EQ(m, "Stream not opened");
        } else {
          int want = std::min(n, size - pos);
          if (exact && want < n) {
            EXPECT_EQ(m, "Expected " + std::to_string(n) + " bytes, got " + std::to_string(want));
          } else {
            EXPECT_EQ(m, "");
          }
          if (!exact) {
            EXPECT_EQ(got, want);
          }
          if (want > 0) {
            ASSERT_EQ(std::memcmp(buf.data(), model.data() + pos, size_t(want)), 0)
                << "seed " << seed << " step " << step;
          }
          // The position advances even when ReadBuffer reports a short read, because the bytes
          // that were there have been consumed.
          pos += want;
        }
      }
      // These stop at the first difference, as later steps would compare against a model already
      // out of step.
      ASSERT_EQ(s.isOpen(), open) << "seed " << seed << " step " << step;
      ASSERT_EQ(s.size(), int(model.size())) << "seed " << seed << " step " << step;
      ASSERT_EQ(s.position(), pos) << "seed " << seed << " step " << step;
      ASSERT_EQ(s.eof(), open && pos == int(model.size()));
    }
  }
}
