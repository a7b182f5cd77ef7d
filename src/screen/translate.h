// Translate files of the terminal (".TOT"): what bytes a character is
// written as, the colour rows (C n, B n: red, green, blue), the bytes that
// select a video mode (V n), and the INIT and RESET strings sent when the
// forms' screen opens and closes.
//
// The table of the terminal (standard error, stream 2) is found at start-up:
// the setting APLT2, else APLT, else the terminal type (TERM), else
// "default" names it (".TOT" added when the name has no extension); a name
// with a "/" is a path, else it is looked for in the folders of APLTRANS
// (separated by ";"), else in the "apltrans" folder of the installation
// folder (TARVOK). Without a file the built-in table serves (the built-in
// colour rows, no character rows); a file named by a setting that cannot be
// read is reported once. A malformed file is reported with its line and the
// process ends with code 1.
//
// Text: "+" starts a comment; "MOD: name" (first line) names a file this
// one modifies, read in front of it, so a later line wins over an earlier
// one for the same row or code; "UTF: 8" or "UTF: 16"; a character row
// "code: bytes, bytes ..." (mode 0's list first; "*" after a list repeats
// the lists for the remaining modes); "CC: lists", "M n: lists"; "INIT:",
// "RESET:", "B n:", "C n:", "V n:" with one byte list. Numbers are decimal
// or hexadecimal after "0x"; bytes at most 255.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tv::sm {

struct TransTable {
  int modes = 1;
  int utf = 0;
  std::vector<char32_t> chars;                     // rows 0..255
  std::vector<std::vector<std::string>> row_bytes;  // [row][mode]
  std::vector<std::string> cc;                      // [mode]
  std::map<int, std::vector<std::string>> mode_rows;  // M n: [mode]
  std::map<int, std::string> entries;               // INIT -1, RESET -2, V n, C n, B n
};
enum : int { TC_INIT = -1, TC_RESET = -2 };
inline int tc_video(int n) { return -768 - n; }
inline int tc_fore(int n) { return -1024 - n; }
inline int tc_back(int n) { return -1280 - n; }

// One file's text and name, in reading order (a modified file first).
struct TransSource {
  std::string name;
  std::string text;
};
struct TransError {
  int number = 0;  // 1 .. 24 (the texts of trans_error_text)
  size_t source = 0;
  int line = 0;    // within its file, from 1
  std::string text;
};
const char* trans_error_text(int number);

// Compiles the sources; false with the error.
bool trans_compile(const std::vector<TransSource>& sources, TransTable* out, TransError* err);
// The report of an error: "Stream n: file[ MOD: file] line : k text. "line"".
std::string trans_report(int stream, const std::vector<TransSource>& sources, const TransError& e);

// Start-up: finds and compiles the terminal's table. Returns the text to
// report: empty when all is well; with *fatal set the process must end.
std::string translate_load(bool* fatal);
// The terminal's table, or null (the built-in one).
const TransTable* translate_table();
// Tests: use this table (null: the built-in one).
void translate_set(const TransTable* t);

}  // namespace tv::sm
