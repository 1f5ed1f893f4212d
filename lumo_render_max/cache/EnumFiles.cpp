// The cache file search: listing by pattern, frame recovery from each name, the choice of the
// nearest or exact frame and the unpadded ".kel" fallback.
#include "EnumFiles.h"
#include <climits>
#include <cstdint>
#include <cstring>
#include "FrameTokens.h"
#include "GridMapping.h"

using SOLUtils::SolString;

namespace SolvaneEnum {

bool listMatchingFiles(DirListing& listing, const char* pattern) {
  listing.clear();
  return pattern && listDirectory(listing, pattern);
}

// INT_MIN is only a placeholder: whether a file is held is judged by m_foundPath. m_exactOnly
// steers the choice in found(), while the mode passed to enumerate() steers what is listed.
EnumFiles::EnumFiles(int wantedFrame, int exactOnly)
    : m_foundFrame(INT_MIN), m_wantedFrame(wantedFrame), m_exactOnly(exactOnly) {}

void EnumFiles::begin(const char*, int) {}

void EnumFiles::found(int frame, const char* path) {
  if (frame == kNoFrame) return;
  bool held = m_foundPath.length() > 0;
  bool take;
  if (m_exactOnly) {
    // Once the wanted frame is held, further files of that frame are refused, so the first one
    // listed stays.
    take = frame == m_wantedFrame && !(held && frame == m_foundFrame);
  } else {
    // Distances in 64 bits: frames of opposite signs must not overflow.
    int64_t d = int64_t(frame) - m_wantedFrame;
    // With 10 wanted and 8 held, frame 12 is equally far (2) and is refused, while frame 11
    // (distance 1) replaces it.
    int64_t dHeld = int64_t(m_foundFrame) - m_wantedFrame;
    take = !held || (d < 0 ? -d : d) < (dHeld < 0 ? -dHeld : dHeld);
  }
  if (!take) return;
  m_foundFrame = frame;
  m_foundPath = path;
}

void EnumFiles::offerListed(const DirListing& listing, const char* pattern,
                            const char* listingPattern, bool nearest) {
  int n = listing.count();
  const FramePattern expected(pattern);
  for (int i = 0; i < n; ++i) {
    const char* file = listing.getPath(i);
    // In exact mode the listing pattern already contains the wanted number, so nothing has to be
    // read back from the name.
    int frame = nearest ? frameNumberFromName(file, listingPattern) : m_wantedFrame;
    if (frame == kNoFrame) continue;
    // A wildcard can also match names of other sequences or paddings, so among several files each
    // must be what the pattern gives for its own frame. A single listed file skips this test.
    if (n > 1 && !expected.expandsTo(frame, file)) continue;
    found(frame, file);
  }
}

// Each token becomes a single '#': the frame number without padding.
void EnumFiles::offerKelFallback(const DirListing& listing, const char* pattern, bool nearest) {
  SolString hashes = expandFrameToken(pattern, kNoFrame, "#");
  const FramePattern unpadded(hashes.text());
  SolString exact;
  // Exact mode has just one acceptable unpadded path, built here once and compared with each
  // listed file.
  if (!nearest) exact = expandFrameToken(hashes.text(), m_wantedFrame, "");
  for (int i = 0; i < listing.count(); ++i) {
    const char* file = listing.getPath(i);
    int frame = frameNumberFromPath(file);
    if (frame == kNoFrame) continue;
    if (nearest) {
      if (!unpadded.expandsTo(frame, file)) continue;
    } else if (!(exact == file)) {
      continue;
    }
    found(frame, file);
  }
}

bool EnumFiles::enumerate(const char* pattern, int mode) {
  if (!pattern) return false;
  begin(pattern, mode);
  DirListing listing;
  // Without a token the listing serves only as an existence test: the pattern itself becomes the
  // path, and m_foundFrame is left as it was.
  if (!hasFrameToken(pattern)) {
    bool any = listMatchingFiles(listing, pattern) && listing.count() > 0;
    m_foundPath = "";
    if (!any) return false;
    m_foundPath = pattern;
    return true;
  }
  // Every mode other than kNearest is handled as exact.
  const bool nearest = mode == kNearest;
  SolString listingPattern = nearest ? expandFrameToken(pattern, kNoFrame, "*")
                                     : expandFrameToken(pattern, m_wantedFrame, "");
  bool listed = listMatchingFiles(listing, listingPattern.text()) && listing.count() > 0;
  // The path must be empty before files are offered, since found() would otherwise measure them
  // against the result of an earlier search.
  m_foundPath = "";
  if (!listed && nearest) return false;
  offerListed(listing, pattern, listingPattern.text(), nearest);
  if (m_foundPath.length() == 0) {
    SolString ext = CacheIO::getFileExtension(pattern);
    if (ext == "kel") offerKelFallback(listing, pattern, nearest);
  }
  // True does not mean that a file was chosen: files may have been listed without one fitting, so
  // callers have to look at foundPath().
  return true;
}

}  // namespace SolvaneEnum
