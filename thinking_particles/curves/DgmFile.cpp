// DgmFile: reading with every field checked, and writing with block 1's size filled in by
// seeking back.
#include "DgmFile.h"
#include <cmath>

namespace SOLUtils {

// Lets read and write move the whole point array in one call, without converting single fields.
static_assert(sizeof(Bezier::Point) == DgmFile::kPointBytes, "a point record is 12 bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are written in memory order");

namespace {

// False on a short read. A count of 0 succeeds without touching the pointer, so an empty array may
// be null.
template <class T>
bool readField(FILE* f, T* out, size_t n = 1) {
  return n == 0 || std::fread(out, sizeof(T), n, f) == n;
}

template <class T>
bool writeField(FILE* f, const T* in, size_t n = 1) {
  return n == 0 || std::fwrite(in, sizeof(T), n, f) == n;
}

// The bytes from the current position to the end, or -1 when the stream cannot seek.
long bytesLeft(FILE* f) {
  // The two failures differ: -1 means the length is unknown, while -2 means the stream was moved
  // to its end and could not be brought back, so reading cannot go on.
  const long at = std::ftell(f);
  if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(f);
  if (std::fseek(f, at, SEEK_SET) != 0) return -2;
  return end >= at ? end - at : -1;
}

// The size of a spline's file record.
uint64_t recordBytes(const SolSpline& s) { return 8 + uint64_t(s.count) * sizeof(SolSpline::Key); }

}  // namespace

// Fields are filled as they are read, so after a false result the object may hold a mix of old and
// new data.
bool DgmFile::read(FILE* f) {
  hasSplines = false;
  if (!f) return false;
  uint32_t magic = 0, count = 0;
  if (!readField(f, &magic) || magic != kMagic || !readField(f, &count)) return false;
  const long left = bytesLeft(f);
  // Tested before allocating, so a false count cannot demand memory the file does not back.
  // Dividing avoids an overflow: 100 bytes left hold 100 / 12 = 8 points, and a count of 9 fails.
  // With an unknown length only kMaxPoints limits it.
  if (left == -2 || count > kMaxPoints || (left >= 0 && uint64_t(left) / kPointBytes < count)) return false;
  if (!points.setSize(int(count), nullptr, true) || !readField(f, points.items, count)) return false;
  if (!readField(f, extent, 2) || !readField(f, origin, 2) || !readField(f, &mode) || !readField(f, extras, 4))
    return false;
  for (int a = 0; a < 2; ++a)
    if (!std::isfinite(extent[a]) || extent[a] == 0.0f || !std::isfinite(origin[a])) return false;

  for (;;) {
    uint32_t tag = 0;
    // Read bytewise to tell a clean end (0 bytes) from a tag cut off after 1 to 3 bytes, which
    // fails.
    const size_t got = std::fread(&tag, 1, sizeof tag, f);
    if (got == 0 && std::feof(f) && !std::ferror(f)) break;  // the file ends where a tag would start
    if (got != sizeof tag) return false;
    if (tag == kTagEnd) break;
    if (tag != kTagSplines) continue;  // a bare tag
    uint32_t size = 0;
    if (!readField(f, &size) || splines[0].read(f) != 0 || splines[1].read(f) != 0) return false;
    // Both splines need equal key counts, as x and y are paired by key, and the stored size must
    // match the two records exactly.
    if (splines[0].count != splines[1].count || recordBytes(splines[0]) + recordBytes(splines[1]) != size)
      return false;
    hasSplines = true;
  }
  // Without splines the points must form a Bezier curve of whole triples: 3 or 6 points pass, 4 do
  // not.
  if (!hasSplines && ((mode & kSplineMode) || count < 3 || count % 3 != 0)) return false;
  return true;
}

bool DgmFile::write(FILE* f) const {
  if (!f) return false;
  const uint32_t magic = kMagic, count = uint32_t(points.count > 0 ? points.count : 0);
  bool ok = writeField(f, &magic) && writeField(f, &count) && writeField(f, points.items, count) &&
            writeField(f, extent, 2) && writeField(f, origin, 2) && writeField(f, &mode) && writeField(f, extras, 4);
  if (ok && hasSplines) {
    const uint32_t tag = kTagSplines;
    uint32_t size = 0;
    ok = writeField(f, &tag);
    // Remembers where the size field lies. A placeholder 0 is written there first because the size
    // is known only after both splines.
    const long at = ok ? std::ftell(f) : -1;
    ok = at >= 0 && writeField(f, &size) && splines[0].write(f) == 0 && splines[1].write(f) == 0;
    const long end = ok ? std::ftell(f) : -1;
    if (ok && end >= at + 4) {
      // The size excludes its own 4 bytes: at = 60 and end = 200 give 136. Seeking back to the end
      // afterwards keeps the end tag from overwriting the splines.
      size = uint32_t(end - at - 4);
      ok = std::fseek(f, at, SEEK_SET) == 0 && writeField(f, &size) && std::fseek(f, end, SEEK_SET) == 0;
    } else {
      ok = false;
    }
  }
  const uint32_t end = kTagEnd;
  // Flushing brings out write errors still hidden in the stream's buffer, so they count as failure
  // too.
  return ok && writeField(f, &end) && std::fflush(f) == 0 && !std::ferror(f);
}

}  // namespace SOLUtils
