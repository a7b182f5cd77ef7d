// The editor's Find: a small compiler and backtracking matcher for patterns
// in the manner of the classic line editor's basic regular expressions, over
// text of 4-byte characters. "∧" anchors and negates (and matches "^" too),
// APL names decide what a word is, and a search may ignore the case of ASCII
// letters, take the pattern literally, or keep to whole words.
//
// A pattern is compiled into a word buffer that the caller supplies (3 × the
// pattern's length + 256 words is enough) and then searched line by line.
// The matcher keeps the anchored flag and the groups of the last compiled
// pattern: search a program before another pattern is compiled.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

// Compiles n characters of pattern into [buf, buf_end). Returns 0 or an
// error number (re_error_text). An empty pattern keeps the program already
// in the buffer (41 when there is none).
int re_compile(const char32_t* pattern, uint32_t* buf, uint32_t* buf_end, size_t n, bool caseless, bool regex,
               bool whole_word);

// Tries the start positions text … text + count − 1: first set, the first
// match; else the last match that starts in the range. line and line_len
// (line 0: the range itself) bound the match. Returns the match's start, or
// nullptr, and its length in *length (never past the line's end).
const char32_t* re_search(const uint32_t* program, const char32_t* text, size_t count, size_t* length, bool first,
                          const char32_t* line, size_t line_len);

// Whether the last compiled pattern is anchored to the line's start, and
// giving that back to the matcher: a caller that keeps several compiled
// patterns sets it before each search with its own pattern's flag.
bool re_anchored();
void re_set_anchored(bool anchored);

// The message of a compile error number.
const char* re_error_text(int number);

// Characters of APL names (a word's characters for whole-word searches).
bool ed_name_char(char32_t c);

}  // namespace tv
