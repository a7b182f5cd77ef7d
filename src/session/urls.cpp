// URLs in a line's text.
#include "session/urls.h"

#include <cwctype>

#include "base/config.h"

namespace tv {

namespace {

bool url_char(char32_t c) {
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) return true;
  return std::u32string_view(U"%-._~:/?#[]@!$&()*+,;=").find(c) != std::u32string_view::npos;
}
bool alnum(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }

// The first qualifying prefix in text[from, end): its start, or npos.
size_t prefix_at(const std::u32string& text, size_t from) {
  static const char32_t* const kPrefixes[] = {U"http://", U"https://", U"mailto:", U"www."};
  for (const char32_t* p : kPrefixes) {
    size_t at = text.find(p, from);
    if (at == std::u32string::npos) continue;
    if (at == from || at == 0 || !(alnum(text[at - 1]) || url_char(text[at - 1]))) return at;
  }
  return std::u32string::npos;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> url_spans(const std::u32string& text) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t from = 0;
  while (from < text.size()) {
    size_t at = prefix_at(text, from);
    if (at == std::u32string::npos) break;
    size_t end = at;
    while (end < text.size() && url_char(text[end])) ++end;
    out.emplace_back(at, end - at);
    // Every prefix consists of URL characters, so end lies beyond at and the loop always advances.
    from = end;
  }
  return out;
}

std::u32string url_target(const std::u32string& span) {
  return span.compare(0, 4, U"www.") == 0 ? U"http://" + span : span;
}

bool url_highlight_enabled() {
  // -1 means not read yet; the setting is read once, so later changes to it have no effect in this
  // process.
  static int v = -1;
  if (v < 0) v = config_int("URLHighlight", 1) != 0;
  return v != 0;
}

}  // namespace tv
