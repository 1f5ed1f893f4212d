// decompressZip: exact output sizes, damaged streams, and buffers beyond zlib's 32-bit counts.
#include <gtest/gtest.h>
#include <zlib.h>
#include <sys/mman.h>
#include <cstring>
#include <numeric>
#include <vector>
#include "SGEncoder.h"
#include "cache/DecompressZip.h"

TEST(DecompressZip, InflatesExactlyIntoTheGivenSize) {
  std::vector<uint8_t> data(100000);
  // The i >> 9 term shifts the pattern by one every 512 bytes, so it does not simply repeat: byte
  // 511 is 249, byte 512 is 1 instead of 0.
  for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 7 + (i >> 9));
  std::vector<uint8_t> z = host::zipBytes(data.data(), data.size());
  std::vector<uint8_t> out(data.size());
  ASSERT_TRUE(decompressZip(z.data(), (int64_t)z.size(), out.data(), (int64_t)out.size()));
  EXPECT_EQ(out, data);

  struct Case {
    const char* what;
    int64_t inBytes, outBytes;
  };
  const Case cases[] = {
      {"output one byte short", (int64_t)z.size(), (int64_t)data.size() - 1},
      {"output one byte long", (int64_t)z.size(), (int64_t)data.size() + 1},
      {"input cut before the checksum", (int64_t)z.size() - 2, (int64_t)data.size()},
      {"input cut in half", (int64_t)z.size() / 2, (int64_t)data.size()},
      {"no input", 0, (int64_t)data.size()},
  };
  for (const Case& c : cases) {
    // The buffer is one byte larger than the size passed, so a refusal comes from the counts and
    // not from a buffer that is too small.
    std::vector<uint8_t> o((size_t)c.outBytes + 1);
    EXPECT_FALSE(decompressZip(z.data(), c.inBytes, o.data(), c.outBytes)) << c.what;
  }
  // The last byte belongs to the Adler-32 trailer, so the compressed data before it stays intact
  // and only the final check can fail.
  std::vector<uint8_t> bad = z;
  bad[bad.size() - 1] ^= 0x55;  // checksum
  EXPECT_FALSE(decompressZip(bad.data(), (int64_t)bad.size(), out.data(), (int64_t)out.size()));
  bad = z;
  // The low four bits name the method, and zlib accepts only 8 (deflate) there, not 2.
  bad[0] = 0x12;  // header
  EXPECT_FALSE(decompressZip(bad.data(), (int64_t)bad.size(), out.data(), (int64_t)out.size()));
}

TEST(DecompressZip, EmptyPayload) {
  std::vector<uint8_t> z = host::zipBytes("", 0);
  // Gives the call a real address although no byte is to be written.
  uint8_t none = 0;
  EXPECT_TRUE(decompressZip(z.data(), (int64_t)z.size(), &none, 0));
}

TEST(DecompressZip, OutputBeyondFourGiB) {
  // 4 GiB + 16 zero bytes: one compressed 1 MiB unit repeated after full flushes (each unit
  // starts from a reset state), a final block, and the checksum of the whole.
  const size_t unit = size_t(1) << 20;
  const size_t units = 4096;
  const size_t total = units * unit + 16;
  std::vector<uint8_t> zeros(unit, 0);
  z_stream s{};
  ASSERT_EQ(deflateInit(&s, 1), Z_OK);
  std::vector<uint8_t> first(unit), second(unit), tail(4096);
  // Takes out at its full size as the room available and cuts it to the bytes produced, so each
  // vector can be pumped into only once.
  auto pump = [&](std::vector<uint8_t>& out, size_t inBytes, int flush) {
    s.next_in = zeros.data();
    s.avail_in = (uInt)inBytes;
    s.next_out = out.data();
    s.avail_out = (uInt)out.size();
    int rc = deflate(&s, flush);
    EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END);
    EXPECT_EQ(s.avail_in, 0u);
    out.resize(out.size() - s.avail_out);
  };
  // Kept apart from the repeated unit because it also carries the zlib header.
  pump(first, unit, Z_FULL_FLUSH);
  pump(second, unit, Z_FULL_FLUSH);
  // A third unit equal to the second shows that the second can be repeated any number of times.
  std::vector<uint8_t> third(unit);
  pump(third, unit, Z_FULL_FLUSH);
  ASSERT_EQ(second, third);
  pump(tail, 16, Z_FINISH);
  deflateEnd(&s);
  uLong adler = adler32(0, nullptr, 0);
  for (size_t i = 0; i < units; ++i) adler = adler32(adler, zeros.data(), (uInt)unit);
  adler = adler32(adler, zeros.data(), 16);
  ASSERT_GE(tail.size(), 4u);
  // The trailer deflate wrote covers only the 3 MiB + 16 bytes it saw. It is replaced, high byte
  // first, by the checksum of all 4096 units and the 16 bytes.
  for (int i = 0; i < 4; ++i) tail[tail.size() - 4 + i] = (uint8_t)(adler >> (24 - 8 * i));

  std::vector<uint8_t> z(first);
  // Starts at 1 because first already supplies one unit.
  for (size_t i = 1; i < units; ++i) z.insert(z.end(), second.begin(), second.end());
  z.insert(z.end(), tail.begin(), tail.end());

  void* block = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) GTEST_SKIP() << "no memory for 4 GiB";
  uint8_t* out = static_cast<uint8_t*>(block);
  // Fresh anonymous pages read as zero, just like the expected output, so this mark is what shows
  // that the last byte was really written.
  out[total - 1] = 0x5A;
  EXPECT_TRUE(decompressZip(z.data(), (int64_t)z.size(), out, (int64_t)total));
  EXPECT_EQ(out[total - 1], 0);
  EXPECT_EQ(out[(size_t(1) << 32) + 3], 0);
  // The count must not wrap: 2^32 + 16 bytes do not fit into 16.
  EXPECT_FALSE(decompressZip(z.data(), (int64_t)z.size(), out, 16));
  munmap(block, total);
}
