// Rich text reader and writer (see rtf.h).
#include "gui/rtf.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>

namespace tv::gui::rtf {

namespace {

// Windows-1252's characters 0x80 to 0x9F (the rest of \'hh is Latin-1).
constexpr char16_t kCp1252[32] = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178,
};
// OR-ing 0x20 folds upper case onto lower, and the unsigned compare does both bounds at once: 'Q'
// becomes 'q' and gives 16, '[' gives 26 and fails, '@' gives -1, which wraps to a huge number and
// fails.
bool is_letter(char c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26; }
bool is_digit(char c) { return static_cast<unsigned>(c - '0') < 10; }
// Only 0x80 to 0x9F go through the table, so 0x80 gives U+20AC; any other byte is its own code
// point.
char32_t ansi(uint8_t b) { return b >= 0x80 && b < 0xA0 ? kCp1252[b - 0x80] : b; }

enum Dest : uint8_t { D_TEXT, D_SKIP, D_FONTS, D_COLOURS };

struct State {
  Style style;
  Dest dest = D_TEXT;
  int uc = 1;
};

// Destinations whose content is not text.
constexpr const char* kSkipped[] = {
    "stylesheet", "info", "pict", "object", "header", "footer", "headerl", "headerr", "headerf",
    "footerl", "footerr", "footerf", "footnote", "themedata", "colorschememapping", "listtable",
    "listoverridetable", "rsidtbl", "generator", "xmlnstbl", "mmathPr", "latentstyles", "datastore",
    "filetbl", "revtbl", "pgdsctbl", "fldinst", "bkmkstart", "bkmkend", "xe", "tc", "nonshppict",
    "shp", "shpinst", "template", "userprops", "listtext", "pntext", "pntxta", "pntxtb",
};

// The control words the reader knows, looked up once per word in a small
// open-addressed table made at first use.
enum Kw : uint8_t {
  K_NONE, K_RTF, K_FONTTBL, K_COLORTBL, K_SKIPPED, K_U, K_F, K_RED, K_GREEN, K_BLUE, K_B, K_I, K_UL,
  K_ULNONE, K_STRIKE, K_FS, K_CF, K_PLAIN, K_PAR, K_TAB, K_UC, K_EMDASH, K_ENDASH, K_BULLET, K_LQUOTE,
  K_RQUOTE, K_LDBLQUOTE, K_RDBLQUOTE,
};

constexpr size_t kTableSize = 256;  // a power of two, over twice the words

// FNV-1a over the bytes. Case counts, so "B" is not the keyword "b".
uint32_t word_hash(std::string_view w) {
  uint32_t h = 2166136261u;
  for (char c : w) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// The views point into string literals, which live as long as the program. Nothing is ever
// removed, so a search may stop at the first empty slot.
struct KeywordTable {
  std::string_view words[kTableSize];
  Kw kinds[kTableSize] = {};
  // Takes the next free slot after the hashed one, wrapping at the end. A word added twice would
  // keep its first kind, as keyword() stops at the first match.
  void add(std::string_view w, Kw k) {
    size_t at = word_hash(w) & (kTableSize - 1);
    while (!words[at].empty()) at = (at + 1) & (kTableSize - 1);
    words[at] = w;
    kinds[at] = k;
  }
  KeywordTable() {
    const std::pair<const char*, Kw> known[] = {
        {"rtf", K_RTF}, {"fonttbl", K_FONTTBL}, {"colortbl", K_COLORTBL}, {"u", K_U}, {"f", K_F},
        {"red", K_RED}, {"green", K_GREEN}, {"blue", K_BLUE}, {"b", K_B}, {"i", K_I}, {"ul", K_UL},
        {"uld", K_UL}, {"uldb", K_UL}, {"ulw", K_UL}, {"uldash", K_UL}, {"ulwave", K_UL}, {"ulth", K_UL},
        {"ulnone", K_ULNONE}, {"strike", K_STRIKE}, {"striked", K_STRIKE}, {"fs", K_FS}, {"cf", K_CF},
        {"plain", K_PLAIN}, {"par", K_PAR}, {"line", K_PAR}, {"sect", K_PAR}, {"page", K_PAR}, {"row", K_PAR},
        {"tab", K_TAB}, {"cell", K_TAB}, {"uc", K_UC}, {"emdash", K_EMDASH}, {"endash", K_ENDASH},
        {"bullet", K_BULLET}, {"lquote", K_LQUOTE}, {"rquote", K_RQUOTE}, {"ldblquote", K_LDBLQUOTE},
        {"rdblquote", K_RDBLQUOTE},
    };
    for (const auto& [w, k] : known) add(w, k);
    for (const char* w : kSkipped) add(w, K_SKIPPED);
  }
};

Kw keyword(std::string_view w) {
  static const KeywordTable table;
  size_t at = word_hash(w) & (kTableSize - 1);
  while (!table.words[at].empty()) {
    if (table.words[at] == w) return table.kinds[at];
    at = (at + 1) & (kTableSize - 1);
  }
  // An empty slot ends the probe: the word is unknown, and the reader passes over it without
  // effect.
  return K_NONE;
}

class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}

  // Moves the document out at the end, so a Reader is good for one run. The state pushed first
  // belongs to no group and is never popped, which keeps st() valid even after stray closing
  // braces.
  Doc run() {
    stack_.push_back(State{});
    size_t n = s_.size();
    while (i_ < n) {
      uint8_t c = static_cast<uint8_t>(s_[i_]);
      if (c == '{') {
        ++i_;
        // The stack also holds the base state, so size 101 means 100 groups are open and the next
        // one is skipped.
        if (stack_.size() > static_cast<size_t>(kMaxDepth)) {
          skip_group();
          continue;
        }
        stack_.push_back(stack_.back());
        opened_ = true;
        continue;
      }
      if (c == '}') {
        ++i_;
        // Must come before the pop, since it looks at the destination of the group that is
        // closing.
        end_entry();
        if (stack_.size() > 1) stack_.pop_back();
        if (stack_.size() == 1 && started_) break;  // the document's group closed
        continue;
      }
      if (c == '\\') {
        ++i_;
        control();
        continue;
      }
      // A stretch of plain 7-bit text goes in at once.
      if (c >= 0x20 && c < 0x80 && st().dest == D_TEXT && skip_ == 0 && started_) {
        size_t j = i_ + 1;
        while (j < n) {
          uint8_t b = static_cast<uint8_t>(s_[j]);
          if (b < 0x20 || b >= 0x80 || b == '{' || b == '}' || b == '\\') break;
          ++j;
        }
        opened_ = false;
        text_span(i_, j);
        i_ = j;
        continue;
      }
      // A stretch of a skipped destination goes at once (a \uN's
      // characters to leave out counted down as one by one).
      if (st().dest == D_SKIP) {
        // Line ends do not count as characters here, just as they do not in the one-by-one path.
        // With skip_ at 3 and five characters passed over, it ends at 0, not below.
        size_t j = i_, shown = 0;
        while (j < n) {
          uint8_t b = static_cast<uint8_t>(s_[j]);
          if (b == '{' || b == '}' || b == '\\') break;
          shown += b != '\r' && b != '\n';
          ++j;
        }
        if (shown) opened_ = false;
        skip_ = static_cast<int>(std::max<int64_t>(0, skip_ - static_cast<int64_t>(shown)));
        i_ = j;
        continue;
      }
      ++i_;
      if (c == '\r' || c == '\n') continue;
      opened_ = false;
      // Reached by bytes from 0x80 up, control bytes, and whatever the fast paths leave, such as
      // the content of the font and colour tables. Only a bare ';' is flagged as a separator; one
      // written as \'3b is part of a name.
      chars(c == ';' ? U';' : ansi(c), c == ';');
    }
    return std::move(d_);
  }

 private:
  State& st() { return stack_.back(); }

  // A group nested too deep: skipped with everything in it.
  void skip_group() {
    // The opening brace is already read, hence 1. An escaped brace must not change the depth, so
    // the character after a backslash is stepped over.
    size_t depth = 1;
    while (i_ < s_.size() && depth) {
      char c = s_[i_++];
      if (c == '\\') {
        if (i_ < s_.size()) ++i_;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        --depth;
      }
    }
  }

  // Entered with i_ just past the backslash. A non-letter is a one-character symbol; letters make
  // a word with an optional number, handed to word_().
  void control() {
    if (i_ >= s_.size()) return;
    char c = s_[i_];
    if (!is_letter(c)) {
      ++i_;
      // \* leaves opened_ set, so the word after it still counts as the first of its group.
      if (c != '*') opened_ = false;
      switch (c) {
        case '\'': {
          int v = 0, k = 0;
          // Takes at most two hex digits of either case: \'e9 gives 14 * 16 + 9 = 233. With no
          // digit at all nothing is added.
          while (k < 2 && i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
            char h = s_[i_++];
            v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            ++k;
          }
          if (k) chars(ansi(static_cast<uint8_t>(v)), false);
          break;
        }
        case '\\': case '{': case '}': chars(static_cast<char32_t>(c), false); break;
        case '~': chars(0xA0, false); break;
        case '_': chars(0x2011, false); break;
        case '*': st().dest = D_SKIP; return;
        // An escaped line end is a paragraph end. Of a CR LF pair only the CR is taken here; run()
        // drops the LF, so the pair gives one break.
        case '\n': case '\r': chars(U'\n', false); break;
        default: break;  // \- \| \: and the rest: nothing shown
      }
      return;
    }
    char word[33];
    size_t w = 0;
    while (i_ < s_.size() && is_letter(s_[i_])) {
      // Letters past 32 are still consumed, or they would show up as text.
      if (w < 32) word[w++] = s_[i_];
      ++i_;
    }
    word[w] = 0;
    bool has = false, neg = false;
    int64_t v = 0;
    if (i_ < s_.size() && s_[i_] == '-') {
      neg = true;
      ++i_;
    }
    int digits = 0;
    while (i_ < s_.size() && is_digit(s_[i_])) {
      // Ten digits fit easily in 64 bits; later ones are read but ignored. The clamp below then
      // turns 9999999999 into 2147483647.
      if (digits < 10) v = v * 10 + (s_[i_] - '0');
      ++digits;
      ++i_;
      has = true;
    }
    // One space ends the control word and belongs to it; a second one is text.
    if (i_ < s_.size() && s_[i_] == ' ') ++i_;
    v = std::clamp<int64_t>(neg ? -v : v, INT32_MIN, INT32_MAX);
    bool first = opened_;
    opened_ = false;
    word_(word, w, has, static_cast<int32_t>(v), first);
  }

  void word_(const char* w, size_t len, bool has, int32_t v, bool first_word) {
    Kw k = keyword(std::string_view(w, len));
    State& s = st();
    switch (k) {
      // Until this is set, chars() and the fast path add no text to the document.
      case K_RTF: started_ = true; return;
      case K_FONTTBL: s.dest = D_FONTS; return;
      case K_COLORTBL:
        s.dest = D_COLOURS;
        rgb_ = -1;
        return;
      case K_SKIPPED:
        // A destination is the first word of its group.
        if (first_word) {
          s.dest = D_SKIP;
          return;
        }
        break;
      default: break;
    }
    if (s.dest == D_SKIP) return;
    if (k == K_U) {
      int32_t u = v < 0 ? v + 65536 : v;
      if (u < 0 || u > 0xFFFF) u = 0xFFFD;
      chars(static_cast<char32_t>(u), false);
      // Set after chars(), which would otherwise count the character itself as one to leave out.
      skip_ = s.uc;
      return;
    }
    if (s.dest == D_FONTS) {
      if (k == K_F) font_number_ = v;
      return;
    }
    if (s.dest == D_COLOURS) {
      int shift = k == K_RED ? 16 : k == K_GREEN ? 8 : k == K_BLUE ? 0 : -1;
      if (shift >= 0) {
        // The first component turns "none yet" into black, so components not given stay 0:
        // \red255\green128 alone gives 0xFF8000.
        if (rgb_ < 0) rgb_ = 0;
        rgb_ = (rgb_ & ~(0xFF << shift)) | ((std::clamp(v, 0, 255)) << shift);
      }
      return;
    }
    // A bare \b or \b1 switches on, \b0 switches off.
    bool on = !has || v != 0;
    Style& y = s.style;
    switch (k) {
      case K_B: y.bold = on; break;
      case K_I: y.italic = on; break;
      case K_UL: y.underline = on; break;
      case K_ULNONE: y.underline = false; break;
      case K_STRIKE: y.strike = on; break;
      case K_F: y.font = font_index(v); break;
      // Without a number the size is the default 24; \fs0 becomes 1. The upper bound of 3276 is
      // 1638 points.
      case K_FS: y.half_points = has ? std::clamp(v, 1, 3276) : 24; break;
      // Checked against the colours read so far, so the table has to come before the text that
      // uses it; an index outside it falls back to 0.
      case K_CF: y.colour = v >= 0 && static_cast<size_t>(v) < d_.colours.size() ? v : 0; break;
      case K_PLAIN: y = Style{}; break;
      case K_PAR: chars(U'\n', false); break;
      case K_TAB: chars(U'\t', false); break;
      case K_UC: s.uc = std::clamp(v, 0, 10); break;
      case K_EMDASH: chars(0x2014, false); break;
      case K_ENDASH: chars(0x2013, false); break;
      case K_BULLET: chars(0x2022, false); break;
      case K_LQUOTE: chars(0x2018, false); break;
      case K_RQUOTE: chars(0x2019, false); break;
      case K_LDBLQUOTE: chars(0x201C, false); break;
      case K_RDBLQUOTE: chars(0x201D, false); break;
      default: break;
    }
  }

  // Font numbers in the file are arbitrary, while a Style holds a position in Doc::fonts: with
  // fonts \f0 and \f5 listed, \f5 gives 1. An unknown number gives the first font.
  int font_index(int32_t number) {
    for (size_t k = 0; k < font_numbers_.size(); ++k)
      if (font_numbers_[k] == number) return static_cast<int>(k);
    return 0;
  }

  // A ';' or the group's end closes an entry of the font or colour table.
  void end_entry() {
    State& s = st();
    // Catches a last entry with no ';'. After a ';' the name is empty and the number -1, so the
    // closing brace adds nothing twice.
    if (s.dest == D_FONTS && (!name_.empty() || font_number_ >= 0)) add_font();
  }
  // A number defined again replaces the earlier name in its place, so indexes already stored in
  // runs stay valid. A name without a number is dropped.
  void add_font() {
    while (!name_.empty() && name_.back() == U' ') name_.pop_back();
    if (font_number_ >= 0) {
      int k = -1;
      for (size_t j = 0; j < font_numbers_.size(); ++j)
        if (font_numbers_[j] == font_number_) k = static_cast<int>(j);
      if (k >= 0) {
        d_.fonts[static_cast<size_t>(k)] = name_;
      } else if (d_.fonts.size() < kMaxFonts) {
        d_.fonts.push_back(name_);
        font_numbers_.push_back(font_number_);
      }
    }
    name_.clear();
    font_number_ = -1;
  }

  // Bytes [a, b) of plain text in the current style.
  void text_span(size_t a, size_t b) {
    // The caller has checked that the bytes are 7-bit and that the text is wanted, so each byte is
    // one character and the checks in chars() can be left out.
    std::vector<Run>& r = d_.runs;
    if (r.empty() || !(r.back().style == st().style)) r.push_back(Run{st().style, {}});
    std::u32string& t = r.back().text;
    size_t at = t.size();
    t.resize(at + (b - a));
    const char* src = s_.data() + a;
    char32_t* dst = t.data() + at;
    for (size_t k = 0; k < b - a; ++k) dst[k] = static_cast<unsigned char>(src[k]);
  }

  void chars(char32_t c, bool semicolon) {
    State& s = st();
    if (skip_ > 0) {
      --skip_;
      return;
    }
    switch (s.dest) {
      case D_SKIP: return;
      case D_FONTS:
        if (semicolon) add_font();
        else if (name_.size() < 256) name_.push_back(c);
        return;
      case D_COLOURS:
        if (semicolon) {
          // Each ';' makes an entry, even with no components before it, since \cf counts entries
          // by position.
          if (d_.colours.size() < kMaxColours) d_.colours.push_back(rgb_ < 0 ? kAuto : static_cast<uint32_t>(rgb_));
          rgb_ = -1;
        }
        return;
      case D_TEXT: break;
    }
    if (!started_) return;
    std::vector<Run>& r = d_.runs;
    if (!r.empty() && r.back().style == s.style) {
      std::u32string& t = r.back().text;
      // A low surrogate right after a high one in the same run merges into one character: D83D
      // then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      if (c >= 0xDC00 && c < 0xE000 && !t.empty() && t.back() >= 0xD800 && t.back() < 0xDC00) {
        t.back() = 0x10000 + ((t.back() - 0xD800) << 10) + (c - 0xDC00);
        return;
      }
      t.push_back(c);
      return;
    }
    r.push_back(Run{s.style, std::u32string(1, c)});
  }

  // A reference, so the bytes must outlive the Reader.
  const std::string& s_;
  size_t i_ = 0;
  std::vector<State> stack_;
  Doc d_;
  bool started_ = false;
  bool opened_ = false;  // a group began and no token of it was read yet
  int skip_ = 0;
  // The colour being gathered, or -1 when no component came since the last ';'.
  int64_t rgb_ = -1;
  int32_t font_number_ = -1;
  std::u32string name_;
  // Runs parallel to d_.fonts: entry k is the file's number for font k, so both must grow
  // together.
  std::vector<int32_t> font_numbers_;
};

void put_char(std::string& o, char32_t c) {
  if (c == U'\\' || c == U'{' || c == U'}') {
    o += '\\';
    o += static_cast<char>(c);
  } else if (c == U'\n') {
    o += "\\par ";
  } else if (c == U'\t') {
    o += "\\tab ";
  } else if (c >= 0x20 && c < 0x7F) {
    o += static_cast<char>(c);
  } else {
    auto unit = [&](uint32_t u) { o += "\\u" + std::to_string(u >= 0x8000 ? static_cast<int>(u) - 65536 : static_cast<int>(u)) + "?"; };
    if (c > 0x10FFFF) c = 0xFFFD;
    // Beyond 16 bits a surrogate pair is needed: U+1F600 goes out as D83D and DE00, which chars()
    // joins again.
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
}

}  // namespace

std::u32string Doc::plain() const {
  std::u32string t;
  for (const Run& r : runs) t += r.text;
  return t;
}

Doc read(const std::string& bytes) {
  size_t k = 0;
  while (k < bytes.size() && (bytes[k] == ' ' || bytes[k] == '\r' || bytes[k] == '\n' || bytes[k] == '\t')) ++k;
  // Leading blanks are allowed. Input shorter than the mark, empty input included, compares
  // unequal and is taken as plain text.
  if (bytes.compare(k, 5, "{\\rtf") != 0) {
    std::u32string t;
    for (size_t i = 0; i < bytes.size(); ++i) {
      uint8_t c = static_cast<uint8_t>(bytes[i]);
      // CR LF and a lone CR both become one '\n'; a lone LF already is one.
      if (c == '\r') {
        t.push_back(U'\n');
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      } else {
        t.push_back(c);
      }
    }
    return from_plain(t);
  }
  return Reader(bytes).run();
}

Doc from_plain(const std::u32string& text) {
  Doc d;
  if (!text.empty()) d.runs.push_back(Run{Style{}, text});
  return d;
}

std::string write(const Doc& d) {
  std::string o = "{\\rtf1\\ansi\\deff0\\uc1{\\fonttbl";
  std::vector<std::u32string> fonts = d.fonts;
  // The table gets at least one entry, so that \deff0 names a font that exists.
  if (fonts.empty()) fonts.push_back(U"Sans");
  for (size_t k = 0; k < fonts.size(); ++k) {
    o += "{\\f" + std::to_string(k) + "\\fnil ";
    for (char32_t c : fonts[k]) {
      // A bare ';' would end the entry when read back.
      if (c == U';') o += "\\'3b";
      else if (c != U'\n' && c != U'\t') put_char(o, c);
    }
    o += ";}";
  }
  o += "}";
  if (!d.colours.empty()) {
    o += "{\\colortbl";
    for (uint32_t c : d.colours) {
      if (c != kAuto)
        o += "\\red" + std::to_string((c >> 16) & 255) + "\\green" + std::to_string((c >> 8) & 255) + "\\blue" +
             std::to_string(c & 255);
      o += ";";
    }
    o += "}";
  }

  Style now;
  bool first = true;
  for (const Run& r : d.runs) {
    if (first || !(r.style == now)) {
      const Style& y = r.style;
      // \plain resets everything, so only what differs from the default style has to follow. Font
      // and colour indexes outside their tables are left out and so read back as 0.
      o += "\\plain";
      if (y.font > 0 && static_cast<size_t>(y.font) < fonts.size()) o += "\\f" + std::to_string(y.font);
      if (y.half_points != 24) o += "\\fs" + std::to_string(y.half_points);
      if (y.bold) o += "\\b";
      if (y.italic) o += "\\i";
      if (y.underline) o += "\\ul";
      if (y.strike) o += "\\strike";
      if (y.colour > 0 && static_cast<size_t>(y.colour) < d.colours.size()) o += "\\cf" + std::to_string(y.colour);
      // Ends the last control word; without it, text starting with a letter or digit would be read
      // as part of that word.
      o += " ";
      now = y;
      first = false;
    }
    for (char32_t c : r.text) put_char(o, c);
  }
  o += "}";
  return o;
}

}  // namespace tv::gui::rtf
