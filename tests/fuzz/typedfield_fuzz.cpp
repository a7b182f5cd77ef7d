// Random keys and pastes through the rules of a typed field, for each
// FieldType and a few locale records: nothing crashes, and a text that has
// a value is stable through its canonical text (text → value → text →
// value → text gives the same text and value twice).
//
// Input: a byte for the type, one for Decimals, one for the locale record
// and its currency patterns, then steps: a byte below 0xF0 is a key from
// the table below; 0xF0 + k pastes the next k + 1 bytes as keys of the
// table at once.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gui/typedfield.h"

namespace {

using namespace tv::gui;

const char32_t kKeys[] = {
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U'.', U',', U'-', U'+', U'(', U')',
    U'$', U'€', U' ', U'/', U':', U'A', U'P', U'M', U'a', U'p', U'm', U'e', U'E', U'x', U'J', U'u',
    U'n', 8,     U'\r', U'\n', U'\t', 0x1F600, 0x00A0, U'٣', U'¤', U'h', U'0', U'1', U'2', U'9',
};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
const int kTypes[] = {FT_NUMERIC, FT_LONGNUMERIC, FT_DATE, FT_LONGDATE, FT_CURRENCY, FT_TIME, FT_CHAR, FT_NONE};

FieldLocale locale_of(uint8_t b) {
  FieldLocale l = field_locale_english();
  l.pos_currency = b & 3;
  l.neg_currency = (b >> 2) & 15;
  if (b & 0x40) {  // a record of the comma-decimal kind
    l.thousands = U'.';
    l.decimal = U',';
    l.date_sep = U'.';
    l.currency = U"€";
    l.short_date = U"d.M.yy";
    l.clock24 = true;
    l.hour_lead_zero = true;
  }
  if (b & 0x80) l.thousands = 0;
  return l;
}

// The canonical text of a converted value converts to the same value and
// gives the same text again.
void check_stable(const FieldSpec& f, const std::u32string& text, const FieldLocale& l) {
  double v = 0;
  if (field_text_to_value(f, text, &v, l) != FIELD_VALUE) return;
  std::u32string t1, t2;
  if (!field_value_to_text(f, v, &t1, l)) return;
  double v1 = 0;
  if (field_text_to_value(f, t1, &v1, l) != FIELD_VALUE) std::abort();
  if (!field_value_to_text(f, v1, &t2, l) || t2 != t1) std::abort();
  double v2 = 0;
  if (field_text_to_value(f, t2, &v2, l) != FIELD_VALUE || !(v2 == v1 || (std::isnan(v1) && std::isnan(v2))))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  FieldSpec f;
  f.type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  f.decimals = static_cast<int>(data[1] % 9) - 1;
  f.valid_if_empty = data[0] & 0x80;
  // A LongDate's long text is for showing only (its Value stays the last
  // good one); it is typed and converted in its editing form.
  f.editing = (data[0] & 0x40) || f.type == FT_LONGDATE;
  const FieldLocale l = locale_of(data[2]);
  std::u32string text;
  for (size_t i = 3; i < size; ++i) {
    const uint8_t b = data[i];
    if (b >= 0xF0) {
      std::u32string paste;
      for (size_t k = 0; k <= static_cast<size_t>(b - 0xF0) && i + 1 < size; ++k) paste += kKeys[data[++i] % kKeyCount];
      const size_t caret = text.size() ? data[i] % (text.size() + 1) : 0;
      if (field_paste_accepted(f, text, caret, paste, false, l)) text.insert(caret, paste);
    } else {
      const char32_t c = kKeys[b % kKeyCount];
      if (!field_key_accepted(f, text, text.size(), c, l)) continue;
      if (c == 8) {
        if (!text.empty()) text.pop_back();
      } else {
        text.push_back(c);
      }
    }
    if (text.size() > 2048) std::abort();
    check_stable(f, text, l);
  }
  // A value from the input's last eight bytes: its text, if it has one, is stable.
  if (size >= 11) {
    double v = 0;
    __builtin_memcpy(&v, data + size - 8, 8);
    std::u32string t;
    if (field_value_to_text(f, v, &t, l)) check_stable(f, t, l);
  }
  return 0;
}
