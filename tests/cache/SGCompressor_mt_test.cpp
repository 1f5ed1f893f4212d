// SGCompressor's parallel pass on real pool threads: the same output as on the calling thread,
// failures never reported as success, and no pool threads kept between calls.
#include <gtest/gtest.h>
#include <cstdlib>
#include <random>
#include <vector>
#include "GlobalThreadManager.h"
#include "SGEncoder.h"
#include "RegisteredThreadManager.h"
#include "Watchdog.h"
#include "WinThreadManager.h"
#include "cache/SGCompressor.h"

namespace {
// Many tiny blocks of every mode: constant, raw floats and quantised of both codings.
std::vector<uint8_t> tinyBlocks(int count, std::vector<float>& values, int badBlock = -1, int badMode = 7) {
  std::mt19937 rng(11);
  std::vector<host::StreamBlock> blocks;
  values.clear();
  for (int b = 0; b < count; ++b) {
    const int n = 1 + (int)(rng() % 24);
    std::vector<float> v(n);
    for (float& x : v) x = (float)(rng() % 1000) / 37.0f;
    host::StreamBlock sb;
    sb.outputOffset = (int32_t)values.size();
    switch (b % 4) {
      case 0: sb.body = host::constantBlock(n, v[0]); v.assign(n, v[0]); break;
      case 1: sb.body = host::rawFloatBlock(v.data(), n); break;
      default: {
        host::EncodeOptions o;
        o.coding = b % 4 == 2 ? host::Coding::Raw : host::Coding::Prefix;
        o.passes = b % 3;
        int32_t ext[3] = {n, 1, 1};
        sb.body = host::encodeQuantisedBlock(v.data(), 1, ext, o);
      }
    }
    if (b == badBlock) sb.body = {(uint8_t)badMode};
    values.insert(values.end(), v.begin(), v.end());
    blocks.push_back(std::move(sb));
  }
  return host::directoryStream(blocks);
}

class ParallelDecoding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("LUMO_NUM_THREADS", "8", 0); }
  void SetUp() override { ASSERT_NE(manager, nullptr); }
  soltest::RegisteredThreadManager pool;
  LumoUtils::ThreadManager* manager = pool.manager;
};
}  // namespace

TEST_F(ParallelDecoding, SameOutputAsOnTheCallingThread) {
  std::vector<float> values;
  const std::vector<uint8_t> s = tinyBlocks(3000, values);
  // The reference: one job on the calling thread.
  SOLUtils::releaseGlobalThreadManager();
  std::vector<float> single(values.size());
  {
    SGCompressor<1> c;
    ASSERT_EQ(c.decompress(s.data(), (int64_t)s.size(), single.data(), (int64_t)single.size()), 0);
  }
  SOLUtils::setGlobalThreadManager(manager);
  soltest::withWatchdog([&] {
    SGCompressor<1> c;
    std::vector<float> out(values.size());
    for (int round = 0; round < 40; ++round) {
      std::fill(out.begin(), out.end(), -1.0f);
      ASSERT_EQ(c.decompress(s.data(), (int64_t)s.size(), out.data(), (int64_t)out.size()), 0) << round;
      ASSERT_EQ(out, single) << round;
      EXPECT_EQ(c.jobs, nullptr) << "jobs kept between calls";
    }
  });
}

TEST_F(ParallelDecoding, AFailureIsNeverReportedAsSuccess) {
  struct Case {
    int badBlock;
    int badMode;
    int64_t code;
  };
  // An unknown mode (2) early, late and at the last block.
  for (const Case& k : {Case{1, 7, 2}, Case{1500, 7, 2}, Case{2999, 9, 2}}) {
    std::vector<float> values;
    const std::vector<uint8_t> s = tinyBlocks(3000, values, k.badBlock, k.badMode);
    soltest::withWatchdog([&] {
      SGCompressor<1> c;
      std::vector<float> out(values.size());
      for (int round = 0; round < 40; ++round)
        ASSERT_EQ(c.decompress(s.data(), (int64_t)s.size(), out.data(), (int64_t)out.size()), k.code)
            << "bad block " << k.badBlock << " round " << round;
    });
  }
}

TEST_F(ParallelDecoding, ManyDecodersHoldNoPoolThreads) {
  std::vector<float> values;
  const std::vector<uint8_t> s = tinyBlocks(64, values);
  auto* win = static_cast<LumoUtils::WinThreadManager*>(manager);
  soltest::withWatchdog([&] {
    std::vector<SGCompressor<1>*> decoders;
    std::vector<float> out(values.size());
    for (int i = 0; i < 200; ++i) {
      decoders.push_back(new SGCompressor<1>());
      ASSERT_EQ(decoders.back()->decompress(s.data(), (int64_t)s.size(), out.data(), (int64_t)out.size()), 0);
    }
    // Idle pool threads can be reused; the pool does not grow with the number of decoders.
    EXPECT_LE(win->countPoolThreads(false), 64);
    for (auto* d : decoders) delete d;
  });
}
