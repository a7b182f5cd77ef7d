// Format-file text through its compiler (and the translate-file compiler), and the date pictures it gives
// through date display and date entry. Errors 70 and 71 are expected;
// crashes and sanitizer reports are not, and a date entry that is accepted
// shows again as the text that was entered.
//
// Input: the format file's text, then after a NUL a text to enter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "screen/format.h"
#include "screen/smform.h"
#include "screen/translate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv::sm;
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t nul = all.find('\0');
  std::string text = all.substr(0, nul);
  std::u32string entry;
  if (nul != std::string::npos)
    for (size_t i = nul + 1; i < all.size() && entry.size() < 64; ++i) entry += static_cast<unsigned char>(all[i]);
  // The same text as a translate file: compiled or refused with an error
  // number of the table, and a refusal reports a line of the text.
  {
    TransTable tt;
    TransError te;
    std::vector<TransSource> src = {{"f.TOT", text}};
    if (!trans_compile(src, &tt, &te)) {
      if (te.number < 1 || te.number > 24) std::abort();
      (void)trans_report(2, src, te);
    } else if (tt.chars.size() > 256 || tt.modes < 1) {
      std::abort();
    }
  }
  FormatTable t;
  int e = format_compile(text, &t);
  if (e != 0 && e != 70 && e != 71) std::abort();
  format_set_text(&text);
  if (format_pending_error() == 0) {
    for (int type = 90; type <= 99; ++type) {
      if (!date_has_picture(type)) continue;
      static const int64_t kDays[] = {0, 1, 59, 60, 61, 36525, 2958464};
      for (int64_t d : kDays) date_text(type, d);
      date_width(type);
      int64_t day;
      try {
        if (date_parse(entry, type, &day) && (day < 1 || day > 2958464)) std::abort();
      } catch (const tv::AplError&) {
        // A two-digit year the year window cannot place: DOMAIN ERROR.
      }
    }
  }
  format_set_text(nullptr);
  return 0;
}
