// Frame tokens in cache file name patterns: printf-style numbers (%d, %04u, ...), the
// <frame[0][width]> placeholder and runs of '#'; their expansion for a frame, and the recovery
// of a frame number from a listed file name. Pure text functions, apart from the file listing.
#pragma once
#include "SolArray.h"
#include "SolString.h"

namespace SolvaneEnum {

// The frame value that means "no frame".
constexpr int kNoFrame = 2147483647;
// A formatted frame number has at most this many characters; a larger width counts as this.
constexpr int kMaxFrameDigits = 15;

// One recognised token.
struct FrameToken {
  int length = 0;          // characters of the pattern it spans
  int width = 0;           // minimum formatted width, at most kMaxFrameDigits
  bool zeroPad = false;    // pad with '0' after the sign instead of blanks before it
  bool isUnsigned = false; // u or U: the number as an unsigned 32-bit value
};

// The token that starts at text, or false. "%%" is no token (callers copy both characters).
bool matchFrameToken(const char* text, FrameToken* token);

// Writes n as the token asks into out (kMaxFrameDigits + 1 bytes, terminated) and returns its
// length; INT_MIN gives the empty text.
int formatFrameNumber(char* out, int n, const FrameToken& token);

// True when any token occurs anywhere in text.
bool hasFrameToken(const char* text);

// The pattern with each token of its file name (after the last '/' or '\\') replaced by the
// formatted frame or, when frame is kNoFrame, by the first 15 characters of text.
SOLUtils::SolString expandFrameToken(const char* pattern, int frame, const char* text);
// expandFrameToken(pattern, frame, text) == candidate, without making the expansion.
bool expandsTo(const char* pattern, int frame, const char* text, const char* candidate);

// A pattern cut once into its literal runs and tokens, to hold many names against it.
// Thread contract: read-only after construction; the pattern text must outlive it.
class FramePattern {
 public:
  explicit FramePattern(const char* pattern);
  // expandsTo(pattern, frame, "", candidate), also for a pattern that could not be cut.
  bool expandsTo(int frame, const char* candidate) const;

 private:
  struct Piece {
    const char* text;  // literal run, or null for a token
    int length;
    FrameToken token;
  };
  const char* m_pattern;
  SOLUtils::SolArray<Piece> m_pieces;
  bool m_cut = false;
};

// The frame number that the '*' of a listing pattern stand for in a listed file name, or
// kNoFrame when the name does not fit the pattern or the number does not fit an int.
int frameNumberFromName(const char* name, const char* listingPattern);

// The number nearest before the extension in the file name of path, or kNoFrame.
int frameNumberFromPath(const char* path);

}  // namespace SolvaneEnum
