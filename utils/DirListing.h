// The paths that match a wildcard path, each kept with the folder prefix of the pattern.
// Thread contract: a listing belongs to one thread.
#pragma once

struct DirListing {
  DirListing() = default;
  ~DirListing() { clear(); }
  DirListing(const DirListing&) = delete;
  DirListing& operator=(const DirListing&) = delete;

  // As listDirectory(*this, wildcardPath).
  bool read(const char* wildcardPath);
  // Frees every path and the array; the count becomes 0.
  void clear();
  // The path at index, or null when the index is out of range.
  const char* getPath(int index) const;
  int count() const { return pathCount; }

  char** paths = nullptr;  // each from lumalloc
  int pathCount = 0;
};

// Lists the names that match the UTF-8 wildcard path, skipping ".", ".." and names that begin
// with two dots. False when nothing matches or memory runs out (the listing is then unchanged);
// otherwise the listing's earlier content is replaced and the result is true, also when every
// match was skipped.
bool listDirectory(DirListing& listing, const char* wildcardPath);
