// Channel records, decoding by method, raw channel filling and the ID order of a cached
// particle system. Decoded bytes are published through an atomic pointer, so readers of a
// decoded channel take no lock.
#include "cache/SolvaneFramePartSys.h"
#include <cstring>
#include <new>
#include "Log.h"
#include "SolAlloc.h"
#include "cache/DecompressZip.h"
#include "cache/PRTIN.h"
#include "cache/SGCompressor.h"

using SOLUtils::SolArray;

namespace {

// Gives null when the allocation fails. decompressChannel and ensureIdOrder test for that and fail
// instead of running unlocked.
SpinCriticalSection* makeLock() {
  SpinCriticalSection* cs = nullptr;
  SOLUtils::newObject(cs);
  return cs;
}

using Enter = ScopedEnter<SpinCriticalSection>;

enum Code { Ok = 0, NotRun = 1, Invalid = 2, NoMemory = 3, UnknownMethod = -1 };

}  // namespace

// ---- SolvaneFramePartSysMinimal ----

SolvaneFramePartSysMinimal::Channel::Channel() : lock(makeLock()) {}

SolvaneFramePartSysMinimal::Channel::~Channel() {
  packed.clearAndFree();
  data.clearAndFree();
  delete lock;
}

SolvaneFramePartSysMinimal::SolvaneFramePartSysMinimal() = default;
SolvaneFramePartSysMinimal::~SolvaneFramePartSysMinimal() = default;

int SolvaneFramePartSysMinimal::getCount() const { return hasChannel(ParticleChannels::Position) ? count : 0; }

int SolvaneFramePartSysMinimal::getValue(int, int, void*) { return 0; }

bool SolvaneFramePartSysMinimal::hasChannel(int channel) const {
  // A channel that is still packed counts as present, so true does not promise that decoding will
  // succeed.
  return ParticleChannels::isValid(channel) &&
         channels[channel].state.load(std::memory_order_acquire) != Channel::Absent;
}

int64_t SolvaneFramePartSysMinimal::decodedBytes(int channel) const {
  if (!ParticleChannels::isValid(channel) || count <= 0) return 0;
  return int64_t(count) * ParticleChannels::words(channel) * 4;
}

// ---- SolvaneFramePartSys ----

SolvaneFramePartSys::SolvaneFramePartSys() : idOrderLock(makeLock()) {}

SolvaneFramePartSys::~SolvaneFramePartSys() {
  for (SGCompressor<1>*& c : codecs) {
    delete c;
    c = nullptr;
  }
  delete idOrderLock;
  idOrder.clearAndFree();
}

// The pointer is stored last: a reader that loads it with acquire then also sees the state and the
// bytes written before this call.
void SolvaneFramePartSys::publish(Channel& ch) {
  ch.state.store(Channel::Decoded, std::memory_order_release);
  ch.published.store(ch.data.items, std::memory_order_release);
}

int SolvaneFramePartSys::getValue(int index, int channel, void* dest) {
  // A decoded channel costs one acquire load and a copy. The first read of a packed one goes
  // through channelData, which decodes it and frees its packed bytes. dest needs room for the
  // channel's words x 4 bytes.
  if (!ParticleChannels::isValid(channel) || index < 0 || index >= count) return 0;
  Channel& ch = channels[channel];
  const char* p = ch.published.load(std::memory_order_acquire);
  if (!p) {
    if (ch.state.load(std::memory_order_acquire) == Channel::Absent) return 0;
    p = channelData(channel, true);
    if (!p) return 0;
  }
  const int64_t bytes = int64_t(ParticleChannels::words(channel)) * 4;
  if ((int64_t(index) + 1) * bytes > ch.data.count) return 0;  // count changed after decoding
  std::memcpy(dest, p + int64_t(index) * bytes, size_t(bytes));
  return 1;
}

// One codec per channel, made on first use, so that different channels can decode at the same
// time. It takes no lock itself: decodeChannel calls it while that channel's lock is held.
SGCompressor<1>* SolvaneFramePartSys::getCodec(int channel) {
  if (!ParticleChannels::isValid(channel)) return nullptr;
  if (!codecs[channel]) SOLUtils::newObject(codecs[channel]);
  return codecs[channel];
}

bool SolvaneFramePartSys::decompressChannel(int channel, bool releasePacked) {
  if (!ParticleChannels::isValid(channel)) return false;
  Channel& ch = channels[channel];
  if (ch.published.load(std::memory_order_acquire)) return true;
  if (!ch.lock) return false;
  Enter guard(*ch.lock);
  // Another thread may have decoded the channel while this one waited. Without this second look,
  // the packed bytes it freed would be reported as missing compression data.
  if (ch.published.load(std::memory_order_relaxed)) return true;
  if (ch.packed.count <= 0) {
    logMessage("SolvaneFramePartSys::decompressChannel failed: no compression data!\n");
    return false;
  }
  if (ch.method < 0 || ch.method > 4) return false;  // stays packed
  // The decoded size is fixed by count and channel; no method may yield another.
  const int64_t bytes = decodedBytes(channel);
  if (bytes > 0 && !ch.data.setSize(bytes, nullptr, true)) return false;
  const int code = bytes > 0 ? decodeChannel(channel, ch, bytes) : int(Invalid);
  if (code != Ok) {
    if (code == Invalid)
      logMessage("[ERROR] Error decompressing particle channel %d with method %d\n", channel, ch.method);
    else if (code == NoMemory)
      logMessage("[ERROR] Out of memory decompressing particle channel %d with method %d\n", channel, ch.method);
    // After a failed decode the packed bytes go and the channel becomes Absent, so hasChannel
    // turns false and later reads do not repeat the attempt. The earlier returns, for a bad method
    // or a failed allocation, keep the packed bytes.
    ch.packed.clearAndFree();
    ch.data.clearAndFree();
    ch.state.store(Channel::Absent, std::memory_order_release);
    return false;
  }
  if (releasePacked) ch.packed.clearAndFree();
  publish(ch);
  return true;
}

// Fills ch.data, which the caller has already sized to exactly bytes. Methods 0 to 2 write
// straight into it; 3 and 4 unpack into a temporary buffer first and rearrange that.
int SolvaneFramePartSys::decodeChannel(int channel, Channel& ch, int64_t bytes) {
  const int words = ParticleChannels::words(channel);
  const int64_t values = bytes / 4;
  switch (ch.method) {
    case 0:
      if (ch.packed.count != bytes) return Invalid;
      std::memcpy(ch.data.items, ch.packed.items, size_t(bytes));
      return Ok;
    case 1:
      return decompressZip(ch.packed.items, ch.packed.count, ch.data.items, bytes) ? Ok : Invalid;
    case 2: {
      SGCompressor<1>* codec = getCodec(channel);
      if (!codec) return NoMemory;
      const int64_t code =
          codec->decompress(ch.packed.items, ch.packed.count, reinterpret_cast<float*>(ch.data.items), values);
      return code == 0 ? Ok : code == 2 ? Invalid : code == 3 ? NoMemory : NotRun;
    }
    case 3: {
      SGCompressor<1>* codec = getCodec(channel);
      SolArray<float, int64_t> planes;
      if (!codec || !planes.setSize(values, nullptr, true)) return NoMemory;
      const int64_t code = codec->decompress(ch.packed.items, ch.packed.count, planes.items, values);
      if (code != 0) return code == 2 ? Invalid : code == 3 ? NoMemory : NotRun;
      float* out = reinterpret_cast<float*>(ch.data.items);
      const int64_t n = count;
      // The codec yields planes: one word of all particles, then the next word. With n = 2 and
      // words = 3, planes.items[3] is word 1 of particle 1 and lands at out[1 x 3 + 1] = out[4].
      for (int l = 0; l < words; ++l) {
        const float* plane = planes.items + l * n;
        for (int64_t m = 0; m < n; ++m) out[m * words + l] = plane[m];
      }
      return Ok;
    }
    case 4: {
      const int64_t planeBytes = PRTIN::bufferBytes(count, words);
      SolArray<uint32_t, int64_t> planes;
      if (planeBytes <= 0 || !planes.setSize(planeBytes / 4, nullptr, true)) return NoMemory;
      if (!decompressZip(ch.packed.items, ch.packed.count, planes.items, planeBytes)) return Invalid;
      PRTIN pass(reinterpret_cast<uint32_t*>(ch.data.items), planes.items, count, words, channel);
      return pass.run() ? Ok : NoMemory;
    }
    default:
      return UnknownMethod;
  }
}

const char* SolvaneFramePartSys::channelData(int channel, bool releasePacked) {
  if (!decompressChannel(channel, releasePacked)) return nullptr;
  return channels[channel].published.load(std::memory_order_acquire);
}

char* SolvaneFramePartSys::channelBuffer(int channel, bool zeroed) {
  const int64_t bytes = decodedBytes(channel);
  if (bytes <= 0) return nullptr;
  Channel& ch = channels[channel];
  // A buffer of the right size keeps its old contents, so zeroed matters only for a new one.
  // Otherwise the pointer is withdrawn before setSize can free the memory behind it.
  if (ch.data.count != bytes) {
    ch.published.store(nullptr, std::memory_order_relaxed);
    if (!ch.data.setSize(bytes, nullptr, true)) {
      ch.state.store(ch.packed.count > 0 ? Channel::Packed : Channel::Absent, std::memory_order_release);
      return nullptr;
    }
    if (zeroed) std::memset(ch.data.items, 0, size_t(bytes));
  }
  if (channel == ParticleChannels::Id) forgetIdOrder();
  publish(ch);
  return ch.data.items;
}

char* SolvaneFramePartSys::packedBuffer(int channel, int32_t method, int64_t n) {
  if (!ParticleChannels::isValid(channel)) return nullptr;
  Channel& ch = channels[channel];
  // The old pointer must go first: decompressChannel would otherwise take the channel as decoded
  // and ignore the new bytes. The state is Packed on return, so the caller has to fill the buffer
  // before anyone reads the channel.
  ch.published.store(nullptr, std::memory_order_relaxed);
  ch.data.clearAndFree();
  ch.method = method;
  if (channel == ParticleChannels::Id) forgetIdOrder();
  if (n <= 0 || !ch.packed.setSize(n, nullptr, true)) {
    ch.packed.clearAndFree();
    ch.state.store(Channel::Absent, std::memory_order_release);
    return nullptr;
  }
  ch.state.store(Channel::Packed, std::memory_order_release);
  return ch.packed.items;
}

bool SolvaneFramePartSys::setRawChannel(int channel, const void* source, int64_t byteCount) {
  // A byteCount of -1 skips the size check, and source must then hold the whole channel: 100
  // particles of 3 words take 1200 bytes. Any other size that differs is refused, and a buffer
  // allocated just for this call is freed again.
  if (!ParticleChannels::isValid(channel) || count < 0 || !source) return false;
  Channel& ch = channels[channel];
  if (ch.data.count <= 0) {
    const int64_t bytes = decodedBytes(channel);
    if (bytes <= 0 || !ch.data.setSize(bytes, nullptr, true)) return false;
    if (byteCount != -1 && byteCount != bytes) {
      ch.data.clearAndFree();
      return false;
    }
  } else if (byteCount != -1 && byteCount != ch.data.count) {
    return false;
  }
  std::memcpy(ch.data.items, source, size_t(ch.data.count));
  if (channel == ParticleChannels::Id) forgetIdOrder();
  publish(ch);
  return true;
}

// ---- ID order ----

void SolvaneFramePartSys::forgetIdOrder() {
  // idOrder.ids points into the bytes of the Id channel, so the order has to go whenever those
  // bytes are replaced.
  idOrder.clearAndFree();
  idOrder.ids = nullptr;
  idOrderReady.store(false, std::memory_order_release);
}

int SolvaneFramePartSys::ensureIdOrder() {
  // Returns 1 also when there is nothing to sort; 0 means that the lock is missing or memory ran
  // out.
  if (idOrderReady.load(std::memory_order_acquire)) return 1;
  if (!idOrderLock) return 0;
  Enter guard(*idOrderLock);
  if (idOrderReady.load(std::memory_order_relaxed) || idOrder.count > 0) return 1;
  if (count <= 0 || !hasChannel(ParticleChannels::Id)) return 1;  // nothing to order yet
  const int64_t* ids = reinterpret_cast<const int64_t*>(channelData(ParticleChannels::Id, true));
  if (!ids) return 1;
  // Ids that start at 0 or above and never decrease need no table: idOrder stays empty and
  // findById uses the particle index directly.
  bool ascending = ids[0] >= 0;
  for (int i = 1; ascending && i < count; ++i) ascending = ids[i] >= ids[i - 1];
  if (!ascending) {
    SolArray<int> scratch;
    if (!idOrder.setSize(count, nullptr, true) || !scratch.setSize(count, nullptr, true)) {
      // Cleared because the check under the lock takes a count above 0 as a finished order.
      idOrder.clearAndFree();
      return 0;
    }
    for (int i = 0; i < count; ++i) idOrder.items[i] = i;
    idOrder.ids = ids;
    idOrder.sort(0, 0, scratch.items);
  }
  idOrderReady.store(true, std::memory_order_release);
  return 1;
}

int SolvaneFramePartSys::findById(int64_t id) {
  // Binary search over ascending ids. With 5, 9, 12, 20 and id 5, hi goes from 4 to 2 to 1, and
  // the test after the loop finds index 0; id 7 ends at the same place and gives -1. Among
  // duplicate ids the result is one of them, not necessarily the first.
  if (!hasChannel(ParticleChannels::Id) || !ensureIdOrder()) return -1;
  const int64_t* ids = reinterpret_cast<const int64_t*>(channelData(ParticleChannels::Id, true));
  if (!ids || count <= 0) return -1;
  const int* order = idOrder.count > 0 ? idOrder.items : nullptr;
  auto particle = [order](int64_t k) { return order ? order[k] : int(k); };
  int64_t lo = 0, hi = count;
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) / 2;
    const int64_t at = ids[particle(mid)];
    if (at > id)
      hi = mid;
    else if (at == id)
      return particle(mid);
    else
      lo = mid;
  }
  return ids[particle(lo)] == id ? particle(lo) : -1;
}
