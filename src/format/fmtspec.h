// The ⎕FMT format language: phrases separated by commas, groups with
// repeat counts, qualifiers, patterns and delimited texts. FmtReader walks a
// format string one phrase at a time and repeats it from its start when the
// columns outlast it. Every fault of the text is FORMAT ERROR.
//
// A reader lives for one ⎕FMT call: its phrase record, its symbols and its
// table of value texts start at their defaults with the call and die with it,
// so an error leaves nothing behind for the next call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/fmtfield.h"

namespace tv {

class FmtReader {
 public:
  // The format string as 32-bit characters; it must outlive the reader.
  // decimal_rules: ⎕FR is 1287 (the E pattern reserves 6 characters for its
  // exponent instead of 4).
  FmtReader(const char32_t* spec, size_t length, bool decimal_rules);

  // Advances to the next phrase (or repeats the current one while its repeat
  // count lasts). At the end of the format string reading starts again from
  // its beginning when some phrase so far formats values, else FORMAT ERROR.
  // With cycle false the end of the format string returns false instead.
  bool next(bool cycle = true);

  const FmtPhrase& phrase() const { return phrase_; }
  const FmtSymbols& symbols() const { return symbols_; }
  const FmtValueTexts& value_texts() const { return values_; }

  static constexpr int MAX_GROUPS = 15;
  static constexpr int32_t MAX_NUMBER = 16379;

 private:
  [[noreturn]] void fail(int line) const;
  char32_t peek();  // the next character that is not a blank (0 at the end)
  bool at_end() { return peek() == 0; }
  bool read_number(int32_t& n);  // false when no digit is there
  void read_text(std::u32string& out);
  void read_value_text();
  void read_phrase();
  void validate();
  void apply_symbols(const std::u32string& pairs);

  struct Group {
    int32_t remaining;
    size_t open;  // position after the "("
  };

  const char32_t* spec_;
  size_t length_;
  size_t pos_ = 0;
  bool decimal_rules_;
  bool any_value_ = false;
  bool after_phrase_ = false;  // a phrase was just read: a separator, ")" or the end follows
  int32_t repeat_left_ = 0;
  std::vector<Group> groups_;
  FmtPhrase phrase_;
  FmtSymbols symbols_;
  FmtValueTexts values_;
};

}  // namespace tv
