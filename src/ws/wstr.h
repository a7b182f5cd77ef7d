// Wide strings: NUL-terminated UTF-16 (char16_t) for messages, names and
// configuration text, and NUL-terminated strings of 32-bit code points
// (uint32_t, "ucs4") in which APL character vectors of any width are handed
// to native code. One small portable set of operations over both, and file
// operations that take either form of name.
//
// Nothing here raises an APL error: failures come back as null pointers, -1
// and errno. A 32-bit name is converted to UTF-16 (pairs above U+FFFF) into a
// buffer of PATH_UNITS units (PATH_UNITS_SHORT for streams and full paths)
// before the call; a longer name is cut there, never inside a pair.
// Descriptors above FD_LIMIT are never handed out.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/files.h"

namespace tv {

constexpr size_t PATH_UNITS = 521;
constexpr size_t PATH_UNITS_SHORT = 520;
constexpr int FD_LIMIT = 512;

using FileStat = platform::FileStat;

// Filling, lengths and case.
uint32_t* words_fill(uint32_t* dst, uint32_t value, size_t n);
char16_t* shorts_fill(char16_t* dst, char16_t value, size_t n);
size_t wide_len(const char16_t* s);
size_t ucs4_len(const uint32_t* s);
bool wide_isalpha(char16_t c);
bool wide_isdigit(char16_t c);
char16_t wide_toupper(char16_t c);
char16_t wide_tolower(char16_t c);
char16_t* wide_lower_inplace(char16_t* s);
char16_t* wide_upper_inplace(char16_t* s);
// Copies len characters with a-z raised to A-Z; true when any was raised.
inline bool ascii_upper_copy(char32_t* dst, const char32_t* src, size_t len) {
  bool changed = false;
  for (size_t i = 0; i < len; ++i) {
    char32_t c = src[i];
    if (c >= U'a' && c <= U'z') {
      c -= 32;
      changed = true;
    }
    dst[i] = c;
  }
  return changed;
}

// Comparison and search. Comparisons return -1, 0 or 1; a string that ends
// first is the smaller.
int wide_cmp(const char16_t* a, const char16_t* b);
// Code points (n of them) against a NUL-terminated UTF-16 text of the Basic
// Multilingual Plane, unit by unit: −1, 0 or 1; the shorter sorts first.
int ucs4_wide_cmp(const char32_t* t, size_t n, const char16_t* key);
int wide_icmp(const char16_t* a, const char16_t* b);
int wide_ncmp(const char16_t* a, const char16_t* b, size_t n);
int wide_nicmp(const char16_t* a, const char16_t* b, size_t n);
const char16_t* wide_chr(const char16_t* s, char16_t c);
const char16_t* wide_rchr(const char16_t* s, char16_t c);
const char16_t* wide_find_unit(const char16_t* buf, char16_t c, size_t n);
const uint32_t* ucs4_find(const uint32_t* buf, uint32_t c, size_t n);
size_t wide_spn(const char16_t* s, const char16_t* set);
size_t wide_cspn(const char16_t* s, const char16_t* set);
const char16_t* wide_pbrk(const char16_t* s, const char16_t* set);
const char16_t* wide_str(const char16_t* s, const char16_t* t);
// Tokenizer: s starts a new scan, null continues the one whose state is in
// *state. The token is returned and also stored through state.
char16_t* wide_tok(char16_t* s, const char16_t* delims, char16_t** state);

// Copy and concatenation.
char16_t* wide_copy(char16_t* dst, const char16_t* src);
// Zero-padded to n; NOT terminated when src has n or more units.
char16_t* wide_ncopy(char16_t* dst, const char16_t* src, size_t n);
// As wide_ncopy, then unit n-1 is 0: always terminated (n >= 1).
char16_t* wide_ncopy_term(char16_t* dst, const char16_t* src, size_t n);
char16_t* wide_cat(char16_t* dst, const char16_t* src);
// Appends at most n units, then a terminator.
char16_t* wide_ncat(char16_t* dst, const char16_t* src, size_t n);
// A copy in new heap memory (std::free it), or null when memory runs out.
char16_t* wide_dup(const char16_t* s);
size_t ucs4_copy(uint32_t* dst, const uint32_t* src);
size_t ucs4_ncopy(uint32_t* dst, const uint32_t* src, size_t n);
size_t ucs4_cat(uint32_t* dst, const uint32_t* src);

// UTF-16 <-> 32-bit code points into dst of cap units (cap >= 1), always
// terminated; a pair is never split. Return the units written before the
// terminator.
size_t ucs4_to_wide(char16_t* dst, size_t cap, const uint32_t* src);
size_t wide_to_ucs4(uint32_t* dst, size_t cap, const char16_t* src);

// Numbers and text. The end pointers point into s.
int32_t wide_to_int(const char16_t* s);
long wide_to_long(const char16_t* s, const char16_t** end, int radix);
unsigned long wide_to_ulong(const char16_t* s, const char16_t** end, int radix);
uint64_t wide_to_ulong64(const char16_t* s, const char16_t** end, int radix);
// errno is cleared first so that the caller can test for a range error.
double wide_to_double(const char16_t* s, const char16_t** end);
// Integer to text in a radix 2..36 (lower-case letters). Only radix 10
// writes a minus sign; other radices show the two's-complement bits, as the
// unsigned form does. buf needs 66 units.
char16_t* wide_from_int(int64_t v, char16_t* buf, int radix);
char16_t* wide_from_uint(uint64_t v, char16_t* buf, int radix);

// Formatted output. In a format, %s and %c take UTF-16 (char16_t* and a
// char16_t unit), %hs an 8-bit string; a single length modifier j becomes
// this platform's 64-bit modifier.
extern const char16_t kInt64Modifier[];
int format_conv_class(char16_t c);
char16_t* format_translate(char16_t* dst, const char16_t* src);
size_t format_translated_size(const char16_t* src);
int wide_vformat(char16_t* buf, size_t cap, const char16_t* fmt, va_list args);
int wide_format(char16_t* buf, size_t cap, const char16_t* fmt, ...);
int wide_vfprintf(FILE* stream, const char16_t* fmt, va_list args);
int wide_fprintf(FILE* stream, const char16_t* fmt, ...);

// Files and directories.
int file_access(const char16_t* path, int mode);
int file_access_ucs4(const uint32_t* path, int mode);
int file_stat(const char16_t* path, FileStat* buf);
int file_stat_ucs4(const uint32_t* path, FileStat* buf);
int file_remove(const char16_t* path);
int file_unlink_ucs4(const uint32_t* path);
int file_rename_ucs4(const uint32_t* from, const uint32_t* to);
FILE* file_fopen(const char16_t* path, const char16_t* mode);
FILE* file_fopen_ucs4(const uint32_t* path, const char* mode);
FILE* file_fdopen(int fd, const char* mode);
int file_open(const char16_t* path, int flags, int pmode);
int file_open_ucs4(const uint32_t* path, int flags, int pmode);
// There is no sharing mode here: share is accepted and has no effect.
int file_sopen(const char16_t* path, int flags, int share, int pmode);
int file_sopen_ucs4(const uint32_t* path, int flags, int share, int pmode);
// Template ending in six X: replaced by a name that does not exist yet.
// Returns the template, or null (the template's X stay) when none is found.
uint32_t* file_mktemp_ucs4(uint32_t* tmpl);
char16_t* path_full(char16_t* dst, const char16_t* src, size_t n);
uint32_t* path_full_ucs4(uint32_t* dst, const uint32_t* src, size_t n);
// Splits into directory (with its final '/'), name and extension (with its
// '.'); any output may be null. There are no drives: drive is set empty.
void path_split(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* name,
                char16_t* ext);
int dir_change(const char16_t* path);
char16_t* dir_current(char16_t* buf, size_t n);
uint32_t* dir_current_ucs4(uint32_t* buf, size_t n);

// Error texts, in static buffers that the next call overwrites.
const char16_t* errno_text(int e);
const char16_t* os_error_text(int code);
// The conversion behind errno_text: text (UTF-8) into the 256-unit buffer,
// empty when it has 256 characters or more.
const char16_t* errno_text_of(const char* text);

}  // namespace tv
