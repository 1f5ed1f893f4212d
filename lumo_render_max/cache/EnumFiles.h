// Finding the cache file of a frame: lists the files that a pattern with a frame token can name
// and keeps the one for the wanted frame (exact mode) or the existing frame nearest to it.
// Thread contract: one object per search, used by one thread.
#pragma once
#include "DirListing.h"
#include "SolString.h"

namespace SolvaneEnum {

// Lists the files matching a wildcard pattern ('*', '?'); each entry is the pattern's folder
// plus the file name. False when nothing matches.
bool listMatchingFiles(DirListing& listing, const char* pattern);

class EnumFiles {
 public:
  // enumerate modes: the existing frame nearest to the wanted one, or the wanted frame only.
  static constexpr int kNearest = 1;
  static constexpr int kExact = 2;

  EnumFiles(int wantedFrame, int exactOnly);
  virtual ~EnumFiles() = default;

  // Searches the files of pattern; afterwards foundPath (empty when nothing fitted) and
  // foundFrame tell the result. False for a null pattern, or when no file was listed (the
  // exact mode reports an empty listing as true with nothing found).
  bool enumerate(const char* pattern, int mode);

  const SOLUtils::SolString& foundPath() const { return m_foundPath; }
  int foundFrame() const { return m_foundFrame; }

 protected:
  // Called first by enumerate; does nothing here.
  virtual void begin(const char* pattern, int mode);
  // Offers one file with its frame; kept when it is the wanted frame (exact) or nearer to it
  // than the one held (of two at the same distance the first stays).
  virtual void found(int frame, const char* path);

 private:
  void offerListed(const DirListing& listing, const char* pattern, const char* listingPattern,
                   bool nearest);
  void offerKelFallback(const DirListing& listing, const char* pattern, bool nearest);

  SOLUtils::SolString m_foundPath;
  int m_foundFrame;
  int m_wantedFrame;
  int m_exactOnly;
};

}  // namespace SolvaneEnum
