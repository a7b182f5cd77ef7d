// The encodings of ⎕R and ⎕S native-file streams: UTF8, UTF16LE, UTF16BE,
// ASCII and ANSI (Windows code page 1252), by their option codes, with the
// byte-order marks that name the first three.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tv {

enum RsEncoding : int { RSE_ASCII = 1, RSE_ANSI = 2, RSE_UTF8 = 3, RSE_UTF16LE = 4, RSE_UTF16BE = 5 };

// The encoding whose byte-order mark begins the n bytes at p (its length in
// *mark), or 0.
int rs_bom_encoding(const uint8_t* p, size_t n, size_t* mark);
// The byte-order mark of an encoding ("" for ASCII and ANSI).
std::string rs_bom(int code);

// Decodes whole characters of the n bytes at p into UTF-8 appended to out.
// Returns the bytes consumed: a character cut off by the end is left unless
// `at_end`; −1 when bytes cannot be decoded (a lone or misplaced surrogate
// in UTF-16, a byte the encoding does not have), with the offset of the bad
// character in *bad. Never reads past p + n.
int64_t rs_decode(int code, const uint8_t* p, size_t n, bool at_end, std::string& out, size_t* bad);

// Appends the bytes of code point c in the encoding; false when the
// encoding cannot represent it.
bool rs_encode_char(int code, uint32_t c, std::string& out);

}  // namespace tv
