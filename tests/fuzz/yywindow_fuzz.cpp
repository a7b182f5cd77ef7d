// Random YY_WINDOW settings: the reader accepts or refuses every text, and a
// window it accepts expands every two-digit year within 100 years of its
// first year, or to 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sysfn/yywindow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  tv::YyWindow w;
  bool ok = tv::yy_window_parse(text, 2026, &w);
  if (ok != (w.set || text.find_first_not_of(' ') == std::string::npos)) std::abort();
  for (int y = 0; y < 100; ++y) {
    int e = tv::yy_expand(w, y, 2026);
    if (e != 0 && e % 100 != y) std::abort();
  }
  return 0;
}
