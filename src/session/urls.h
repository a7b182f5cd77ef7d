// URLs in the text of a line: a span starts at http://, https://, mailto:
// or www. (at the start of the text, or after a character that is neither
// a letter or digit nor a URL character) and runs over letters, digits and
// the URL characters %-._~:/?#[]@!$&()*+,;=. The prefixes are tried in
// that order; nothing else (an address with "@" alone) is a URL.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace tv {

// The spans (start, length) of the URLs of a text, in order.
std::vector<std::pair<size_t, size_t>> url_spans(const std::u32string& text);
// The address a span stands for (www. is given http://).
std::u32string url_target(const std::u32string& span);
// Whether URLs are marked in the windows (URLHighlight, default 1).
bool url_highlight_enabled();

}  // namespace tv
