// The remote development environment's message text (see ide_message.h).
#include "net/ide_message.h"

#include <cstring>

#include "text/base64.h"
#include "text/utf.h"

namespace tv::ide {

namespace {

// Takes commands apart by substring search and puts replies together by appending. parse_command
// and get_args both rest on find_element, which hands out views into the caller's message, so that
// buffer must outlive the views. The index in this table is the row number, so the names must keep
// the order of the Row constants. Outgoing text goes through UTF-8 and then Base64; incoming text
// takes the reverse way and is checked at both steps.
constexpr const char* kNames[kCommandCount] = {
    "UnknownVORNCommand", "Identify", "ConnectFromProxy", "Execute", "WeakInterrupt", "StrongInterrupt",
    "Edit", "FixAndClose", "FixFunction", "GetLog", "SaveLog", "GetSIStack", "Disconnect", "SetPW",
    "GetLanguageBar", "GetLanguageFlags", "GetAutoComplete", "DebugBackward", "DebugForward",
    "DebugCutback", "DebugSetLine", "DebugRunLine", "DebugStepInto", "DebugContinue", "DebugEdit",
    "DebugContinueTrace", "DebugRestartThreads", "DebugUnpauseThreads", "DebugClearTraceStopMonitor",
    "SaveChanges", "MessageBox", "CloseMessageBox", "OpenWindow", "CloseWindow", "HighlightLine",
    "UpdateWindow", "GetSyntaxColours", "StatusOutput", "SysError", "FocusWindow", "FocusThread",
    "GetThreads", "SetThread", "GetWindowLayout", "Connect", "AtInputPrompt", "NotAtInputPrompt",
    "WindowTypeChanged", "SetLineAttributes", "ShowHTML", "UpdateWsid", "HadError", "InternalError",
    "CanSessionAcceptInput", "Exit", "NotificationMessage", "MakeWindowReadOnly",
};

// The opening bracket stands in its four-character escaped form, which makes the marker 12
// characters long.
constexpr std::string_view kCdata = "&lt;![CDATA[";
constexpr size_t kCdataEnd = 6;  // "]]&gt;"

}  // namespace

const char* command_name(int row) { return row >= 0 && row < kCommandCount ? kNames[row] : nullptr; }

// Tries the full form first, so a full element anywhere in range wins over an empty one that
// stands before it. On false, *content is left as it was.
bool find_element(std::string_view range, std::string_view name, std::string_view* content) {
  std::string open = "<";
  open.append(name);
  open += '>';
  size_t at = range.find(open);
  if (at != std::string_view::npos) {
    size_t start = at + open.size();
    std::string close = "</";
    close.append(name);
    close += '>';
    // Searching from the end of the opening tag passes over stray closing tags before it. The
    // first closing tag after it ends the content, so an element nested in another of the same
    // name ends the outer one early.
    size_t end = range.find(close, start);
    if (end == std::string_view::npos) return false;
    std::string_view c = range.substr(start, end - start);
    // The length test asks for 12 + 6 = 18 characters, which keeps the subtraction below from
    // wrapping; at exactly 18 the content becomes empty.
    if (c.size() >= kCdata.size() + kCdataEnd && c.substr(0, kCdata.size()) == kCdata)
      c = c.substr(kCdata.size(), c.size() - kCdata.size() - kCdataEnd);
    *content = c;
    return true;
  }
  // An empty element: "<name/>", blanks allowed before the slash.
  open.pop_back();
  // Without its final bracket the tag also matches longer names: a search for win stops at window
  // too. The test for the slash and bracket rejects such a hit and the search goes on one
  // character later.
  for (size_t from = 0;;) {
    at = range.find(open, from);
    if (at == std::string_view::npos) return false;
    size_t p = at + open.size();
    while (p < range.size() && range[p] == ' ') ++p;
    if (p + 1 < range.size() && range[p] == '/' && range[p + 1] == '>') {
      *content = range.substr(p, 0);
      return true;
    }
    from = at + 1;
  }
}

int parse_command(std::string_view msg, std::string* name) {
  if (name) name->clear();
  std::string_view c;
  if (!find_element(msg, "Command", &c)) return ROW_UNKNOWN;
  // Searches the whole message again; the search before it only establishes that a Command element
  // exists.
  if (!find_element(msg, "cmd", &c)) return ROW_UNKNOWN;
  // Copied before the table is searched, so the caller gets an unknown name as well. Only this
  // copy is cut to 2047 bytes; the comparison uses the full content.
  if (name) name->assign(c.substr(0, 2047));
  for (int r = 0; r < kCommandCount; ++r)
    if (c == kNames[r]) return r;
  return ROW_UNKNOWN;
}

int64_t read_integer(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  bool neg = false;
  // At most one sign is taken, so "+-5" stops at the minus and gives 0, as does text with no
  // digits.
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  uint64_t v = 0;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(t[i] - '0');
    if (v > kMax) v = kMax;
  }
  return neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

int get_args(std::string_view msg, Arg* args, int n, std::string_view element) {
  // Cleared before the search, so a message without the element leaves no values from an earlier
  // call.
  for (int i = 0; i < n; ++i) {
    args[i].found = false;
    args[i].text = {};
    args[i].value = 0;
  }
  std::string_view within;
  if (!find_element(msg, element, &within)) return 0;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    std::string_view c;
    if (!find_element(within, args[i].name, &c)) continue;
    if (args[i].integer) {
      // An empty integer argument counts as absent, while an empty text argument is found with
      // empty text.
      if (c.empty()) continue;
      args[i].value = read_integer(c);
    }
    args[i].text = c;
    args[i].found = true;
    ++count;
  }
  return count;
}

// Names and values are appended as they are, without escaping, so a value that may hold markup
// characters must be encoded by the caller first.
std::string reply(std::string_view name, const Field* fields, size_t n) {
  std::string r = "<Reply";
  r.append(name);
  r += ">\n";
  for (size_t i = 0; i < n; ++i) {
    if (fields[i].first.empty()) {
      r.append(fields[i].second);
      continue;
    }
    r += '<';
    r.append(fields[i].first);
    r += '>';
    r.append(fields[i].second);
    r += "</";
    r.append(fields[i].first);
    r += '>';
  }
  r += "\n</Reply";
  r.append(name);
  r += ">\n";
  return r;
}

std::string reply_empty(std::string_view name) {
  std::string r = "<Reply";
  r.append(name);
  r += "></Reply";
  r.append(name);
  r += '>';
  return r;
}

std::string b64(std::string_view bytes) {
  // Room for whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, and no bytes give
  // none.
  std::string r((bytes.size() + 2) / 3 * 4, '\0');
  size_t k = base64_encode(r.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  r.resize(k);
  return r;
}

std::string utf8_of(std::u32string_view text) {
  std::string r;
  r.reserve(text.size());
  uint8_t buf[4];
  for (char32_t c : text) {
    // A character UTF-8 cannot hold (a surrogate, beyond 0x10FFFF) goes as U+FFFD.
    int k = utf8_encode_char(static_cast<uint32_t>(c), buf);
    if (k <= 0) k = utf8_encode_char(0xFFFD, buf);
    r.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(k));
  }
  return r;
}

std::string b64_text(std::u32string_view text) { return b64(utf8_of(text)); }

std::string b64_lines(const std::u32string* lines, size_t n) {
  std::u32string all;
  for (size_t i = 0; i < n; ++i) {
    // Line feeds go between lines only, so split_lines gives back the same lines when none of them
    // holds a line feed itself.
    if (i) all += U'\n';
    all += lines[i];
  }
  return b64_text(all);
}

namespace {
bool b64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

bool text_from_utf8(std::string_view bytes, std::u32string* out) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  // The first pass has no destination and only counts the characters; the second fills a string of
  // exactly that size.
  int64_t n = utf8_to_chars(s, bytes.size(), nullptr, 4, bytes.size());
  if (n < 0) return false;
  out->assign(static_cast<size_t>(n), U'\0');
  if (n && utf8_to_chars(s, bytes.size(), out->data(), 4, static_cast<size_t>(n)) != n) return false;
  return true;
}

bool text_from_b64(std::string_view t, std::u32string* out) {
  // Every character in the alphabet, then at most two "=" to a whole group.
  size_t n = t.size();
  size_t pad = 0;
  while (n && t[n - 1] == '=' && pad < 2) --n, ++pad;
  for (size_t i = 0; i < n; ++i)
    if (!b64_char(t[i])) return false;
  // One character left over carries 6 bits, too few for a byte. Padding may be missing, but if
  // present it must complete the group: "QQ" and "QQ==" pass, "QQ=" does not.
  if (n % 4 == 1 || (pad && (n + pad) % 4)) return false;
  std::string bytes(n / 4 * 3 + 3, '\0');
  size_t k = base64_decode(reinterpret_cast<uint8_t*>(bytes.data()), t.data(), n);
  bytes.resize(k);
  return text_from_utf8(bytes, out);
}

std::vector<std::u32string> split_lines(std::u32string_view text) {
  // Starting with one line keeps back() valid and makes empty text one empty line.
  std::vector<std::u32string> lines(1);
  for (char32_t c : text) {
    if (c == U'\n')
      lines.emplace_back();
    else
      lines.back() += c;
  }
  return lines;
}

}  // namespace tv::ide
