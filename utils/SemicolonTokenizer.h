// Splits a semicolon-separated list (the folders searched for loader libraries) into tokens.
// A token or list that does not fit is never cut: a cut folder path would name another folder.
#pragma once

class SemicolonTokenizer {
 public:
  static const int kMaxListLength = 51200;  // characters of the whole list
  static const int kTokenSize = 1024;       // token buffer, so at most 1023 characters a token

  // Starts over on text and returns the first token. A list longer than kMaxListLength
  // characters is refused whole (logged; no token at all).
  const char* first(const char* text);
  // The next token (valid until the next call), or null at the end. Between two ';' a token
  // needs two characters or more (shorter ones are skipped); the last one needs one. A token
  // longer than 1023 characters is skipped and logged.
  const char* next();

 private:
  const char* copyToken(int start, int end);

  const char* text = nullptr;
  char token[kTokenSize] = {};
  int position = 0;
  int length = 0;
};
