// UTF-8 <-> UTF-16 conversion for every wide-character call of the library. Bytes that are not
// valid UTF-8 travel as the escape pairs (0xDBC0, 0xDC00 + byte), so any byte string survives
// utf16ToUtf8(utf8ToUtf16(bytes)) unchanged. Kept apart from SolString so stack buffers can use it.
#pragma once

// Converts zero-terminated UTF-8 text. With a null output, only counts. Otherwise writes at most
// outSize units; a surrogate pair is written only while three units of room remain. The result is
// the number of units (without terminator); the terminator is written when room remains.
// A count of INT_MAX or more gives -1.
int utf8ToUtf16(const char* text, char16_t* out, int outSize);

// Converts zero-terminated UTF-16 text; same conventions, sizes in bytes. A sequence is written
// only when all its bytes fit.
int utf16ToUtf8(const char16_t* text, char* out, int outSize);
