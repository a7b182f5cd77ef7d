// Typed edit fields: the rules that let an Edit (and the other edit kinds)
// hold a number, a date, a time or a currency amount. Plain functions over
// the field's text, so that every backend and the object layer share them:
//   - field_key_accepted: may a character be inserted at the caret?
//   - field_paste_accepted: may a pasted text be inserted?
//   - field_text_to_value: the value a text stands for;
//   - field_value_to_text: the canonical text of a value.
// The conversions follow one FieldLocale record per process, read from the
// environment's LC_NUMERIC, LC_MONETARY and LC_TIME (English in the C and
// POSIX locales); tests pin a record with field_locale_set.
//
// Values are float64: a number; a day number for dates (1 is 1900-01-01,
// daynum.h); seconds since midnight for times. A text that converts gives a
// value whose canonical text converts to the same value again.
#pragma once
#include <cstdint>
#include <string>

namespace tv::gui {

enum FieldType : int {
  FT_NONE = 0, FT_NUMERIC = 1, FT_LONGNUMERIC = 2, FT_DATE = 3, FT_LONGDATE = 4,
  FT_CURRENCY = 5, FT_PASSWORD = 6, FT_TIME = 7, FT_CHAR = 8,
};
constexpr int FIELD_TYPE_COUNT = 9;
// The keywords of the FieldType property in code order ("" is code 0).
extern const char32_t* const kFieldTypeWords[FIELD_TYPE_COUNT];
// Types with a keystroke rule and conversions (1-5 and 7).
bool field_is_typed(int type);

struct FieldLocale {
  char32_t thousands = U',';  // 0: none
  char32_t decimal = U'.';
  char32_t date_sep = U'/';
  char32_t time_sep = U':';
  std::u32string currency = U"$";
  std::u32string am = U"AM", pm = U"PM";  // leading blanks removed
  std::u32string short_date = U"dd/MM/yyyy";
  std::u32string long_date = U"dddd d MMMM yyyy";
  int pos_currency = 0;      // 0 "$#", 1 "#$", 2 "$ #", 3 "# $"
  int neg_currency = 0;      // 0 to 15, the negative patterns
  int currency_digits = 2;
  bool hour_lead_zero = false;
  bool clock24 = false;
  std::u32string day_abbr[7], day_full[7];  // Monday first
  std::u32string month_abbr[12], month_full[12];
  int first_day = 6;  // the week's first day: 0 Monday .. 6 Sunday
};

// The English record the C and POSIX locales give.
FieldLocale field_locale_english();
// The record of the environment's locale (LC_NUMERIC, LC_MONETARY, LC_TIME).
FieldLocale field_locale_from_system();
// The record in use (read from the environment on first use).
const FieldLocale& field_locale();
void field_locale_set(const FieldLocale& l);

// What a field is: its type, Decimals (negative: as many as float64
// carries), ValidIfEmpty, and whether the text is wanted in its editable
// form (LongDate then shows the short picture).
struct FieldSpec {
  int type = FT_NONE;
  int decimals = -1;
  bool valid_if_empty = false;
  bool editing = false;
};

// May character c be inserted into text at caret (the selection already
// removed)? Backspace (8) is always accepted, as is anything in a field
// without a keystroke rule.
bool field_key_accepted(const FieldSpec& f, const std::u32string& text, size_t caret, char32_t c,
                        const FieldLocale& l = field_locale());
// May the pasted text be inserted at the caret? Each character must pass
// the keystroke rule against the text built so far; a line end or a result
// longer than 1024 characters is refused. A multi-line field is not filtered.
bool field_paste_accepted(const FieldSpec& f, const std::u32string& text, size_t caret,
                          const std::u32string& paste, bool multi_line, const FieldLocale& l = field_locale());

enum FieldStatus : int { FIELD_INVALID = 0, FIELD_VALUE = 1, FIELD_EMPTY = 2 };
// The value of a typed field's text: FIELD_VALUE with *out set, FIELD_EMPTY
// (*out 0) for an empty text when ValidIfEmpty, else FIELD_INVALID.
int field_text_to_value(const FieldSpec& f, const std::u32string& text, double* out,
                        const FieldLocale& l = field_locale());
// The canonical text of a value; false when the type has no text form or
// the value has none (a day number or time out of range, a non-finite number).
bool field_value_to_text(const FieldSpec& f, double v, std::u32string* out, const FieldLocale& l = field_locale());

}  // namespace tv::gui
