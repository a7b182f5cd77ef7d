// Help topics of words.
#include "devtools/help.h"

#include <cstring>
#include <utility>

#include "base/error.h"
#include "gui/evnames.h"
#include "gui/tables.h"
#include "base/config.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "sysfn/ibeam.h"
#include "sysfn/quadnames.h"
#include "sysfn/values.h"
#include "ws/pockutil.h"
#include "ws/pocket.h"

namespace tv::devtools {

namespace {

// The symbols' pages (under "Language/").
const std::pair<char32_t, const char*> kSymbols[] = {
    {U'⌶', "Symbols/IBeam"}, {U'.', "Symbols/Dot"}, {U'⍬', "Symbols/Zilde Symbol"}, {U'⊢', "Symbols/Right Tack"},
    {U'[', "Symbols/Brackets"}, {U']', "Symbols/Brackets"}, {U'(', "Symbols/Brackets"}, {U')', "Symbols/Brackets"},
    {U'{', "Symbols/Brackets"}, {U'}', "Symbols/Brackets"}, {U'⊣', "Symbols/Left Tack"}, {U'⌷', "Symbols/Index Symbol"},
    {U'¨', "Symbols/Dieresis"}, {U'⍨', "Symbols/Dieresis Tilde"}, {U'/', "Symbols/Slash"}, {U'⌿', "Symbols/Slash Bar"},
    {U'\\', "Symbols/Slope"}, {U'⍀', "Symbols/Slope Bar"}, {U'<', "Symbols/Less Than Sign"},
    {U'≤', "Symbols/Less Than Or Equal To Sign"}, {U'=', "Symbols/Equal Sign"},
    {U'≥', "Symbols/Greater Than Or Equal To Sign"}, {U'>', "Symbols/Greater Than Sign"},
    {U'≠', "Symbols/Not Equal To"}, {U'∨', "Symbols/Logical Or"}, {U'∧', "Symbols/Logical And"},
    {U'-', "Symbols/Minus Sign"}, {U'+', "Symbols/Plus Sign"}, {U'÷', "Symbols/Divide Sign"}, {U'×', "Symbols/Times Sign"},
    {U'?', "Symbols/Question Mark"}, {U'∊', "Symbols/Epsilon"}, {U'⍴', "Symbols/Rho"}, {U'~', "Symbols/Tilde"},
    {U'↑', "Symbols/Up Arrow"}, {U'↓', "Symbols/Down Arrow"}, {U'⍳', "Symbols/Iota"}, {U'○', "Symbols/Circle"},
    {U'*', "Symbols/Star"}, {U'⌈', "Symbols/Upstile"}, {U'⌊', "Symbols/Downstile"}, {U'∘', "Symbols/Jot"},
    {U'⊂', "Symbols/Left Shoe"}, {U'⊃', "Symbols/Right Shoe"}, {U'∩', "Symbols/Set Intersection"},
    {U'∪', "Symbols/Set Union"}, {U'⊥', "Symbols/Decode Symbol"}, {U'⊤', "Symbols/Encode Symbol"},
    {U'|', "Symbols/Stile"}, {U',', "Symbols/Comma"}, {U'⍱', "Symbols/Nor Symbol"}, {U'⍲', "Symbols/Nand Symbol"},
    {U'⍒', "Symbols/Grade Down"}, {U'⍋', "Symbols/Grade Up"}, {U'⍉', "Symbols/Transpose"},
    {U'⌽', "Symbols/Circle Stile"}, {U'⊖', "Symbols/Circle Bar"}, {U'⍟', "Symbols/Log"}, {U'⌹', "Symbols/Domino"},
    {U'!', "Symbols/Exclamation Mark"}, {U'⍕', "Symbols/Thorn Symbol"}, {U'⍎', "Symbols/Execute Symbol"},
    {U'⍪', "Symbols/Comma Bar"}, {U'≡', "Symbols/Equal Underbar"}, {U'≢', "Symbols/Equal Underbar Slash"},
    {U'&', "Symbols/Ampersand"}, {U'⍷', "Symbols/Epsilon Underbar"}, {U'⋄', "Defined Functions and Operators/Statements"},
    {U'⍝', "Defined Functions and Operators/Statements"}, {U'←', "Primitive Functions/Assignment"},
    {U'→', "Symbols/Right Arrow"}, {U'⎕', "System Functions/Evaluated Input Output"},
    {U'⍞', "System Functions/Character Input Output"}, {U'⍣', "Symbols/DieresisStar"},
    {U'⌸', "Primitive Operators/Key"}, {U'⍠', "Primitive Operators/Variant"}, {U'⍤', "Primitive Operators/Rank"},
    {U'¯', "Symbols/Special Symbols"}, {U'⍺', "Symbols/Special Symbols"}, {U'⍵', "Symbols/Special Symbols"},
    {U'∇', "Symbols/Special Symbols"}, {U'\'', "Symbols/Special Symbols"}, {U'⍸', "Symbols/Iota Underbar"},
    {U'⊆', "Symbols/Left Shoe Underbar"}, {U'@', "Symbols/At"}, {U'⍥', "Symbols/Circle Dieresis"},
    {U'⌺', "Symbols/Stencil"},
};

// Matched without regard to case, but the topic takes the spelling given here, so ":endif" leads
// to "Control Structures/EndIf". An entry must therefore be spelled as its page is.
const char* const kKeywords[] = {
    "Access", "AndIf", "Attribute", "Case", "CaseList", "Class", "Continue", "Disposable", "Else", "ElseIf", "End",
    "EndClass", "EndDisposable", "EndFor", "EndHold", "EndIf", "EndInterface", "EndNamespace", "EndProperty",
    "EndRepeat", "EndSection", "EndSelect", "EndTrap", "EndWhile", "EndWith", "Field", "For", "GoTo", "Hold", "If",
    "Implements", "In", "InEach", "Include", "Interface", "Leave", "Namespace", "OrIf", "Property", "Repeat", "Return",
    "Section", "Select", "Signature", "Trap", "Until", "Using", "While", "With",
};

const char* const kCommands[] = {
    "classes", "clear", "cmd", "continue", "copy", "cs", "drop", "ed", "erase", "events", "fns", "holds", "lib", "load",
    "methods", "ns", "objects", "obs", "off", "ops", "pcopy", "props", "reset", "save", "sh", "si", "sic", "sinl",
    "tid", "vars", "wsid", "xload",
};

// Widens byte by byte, which is right only for ASCII text such as the tables above. The cast keeps
// a byte over 127 from turning into a huge code where char is signed.
std::u32string ascii(const char* s) {
  std::u32string out;
  for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

// Equal but for the case of A to Z. The lengths are compared first, so the loop never reads past
// the end of b; b must be ASCII for its bytes to count as characters.
bool same_ascii(const std::u32string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char32_t x = a[i] >= U'A' && a[i] <= U'Z' ? a[i] + 32 : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != static_cast<unsigned char>(y)) return false;
  }
  return true;
}

// The order decides for a name of more than one sort: an object type wins over a property, and a
// property over an event. The topic uses the tables' own spelling, not the word as typed.
std::u32string gui_topic(const std::u32string& w) {
  if (int t = gui::find_type(w); t >= 0) return U"GUI/Objects/" + gui::to_u32(gui::kTypeNames[t]);
  // A property is looked up for one type at a time, so the types are tried in turn and the first
  // that knows the word settles it.
  for (int t = 0; t < gui::TYPE_COUNT; ++t)
    if (int p = gui::find_prop(w, t, 0xFF); p >= 0) return U"GUI/Properties/" + gui::to_u32(gui::kPropNames[p]);
  if (int e = gui::find_event_number(w); e > 0) return U"GUI/MethodOrEvents/" + gui::event_name(e);
  return U"";
}

// I-beam 911: the page a word's help opens ('' for none).
void ibeam_help(bool) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  // The reference is tested before its rank is read below. A scalar or vector of characters
  // passes, other values signal DOMAIN, and a character array of higher rank signals RANK.
  if (!is_pocket_ref(v) || !is_simple_char(v)) TV_SIGNAL(EN_DOMAIN, 0, "help", 1);
  if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "help", 2);
  std::u32string word = pocket_chars(v);
  // A longer word is cut without an error.
  if (word.size() > 1024) word.resize(1024);
  // An unknown word has an empty topic, which gives an empty page, so the answer is an empty
  // character vector and not an error.
  slot_set(sys_slot(SLOT_RESULT), chars_pocket(help_page(help_topic(word))));
}

}  // namespace

// Trims blanks, looks a single character up among the symbols, and classes a longer word by the
// first character of its last dotted part. "#.f.Caption" is looked up as "Caption".
std::u32string help_topic(const std::u32string& text) {
  // For an empty or blank text both searches give npos, and the return below comes before b is
  // used.
  size_t a = text.find_first_not_of(U' '), b = text.find_last_not_of(U' ');
  if (a == std::u32string::npos) return U"";
  std::u32string word = text.substr(a, b - a + 1);
  // One character is only ever a symbol here, so a lone ")" finds the brackets page and not the
  // commands.
  if (word.size() == 1) {
    for (const auto& [c, topic] : kSymbols)
      if (c == word[0]) return U"Language/" + ascii(topic);
    return U"";
  }
  size_t dot = word.rfind(U'.');
  std::u32string last = dot == std::u32string::npos ? word : word.substr(dot + 1);
  // Also covers a word that ends in a dot, whose last part is empty; last[0] and the substr below
  // need a character to work on.
  if (last.size() < 2) return U"";
  std::u32string rest = last.substr(1);
  switch (last[0]) {
    case U'⎕': {
      // Folded to upper case for the lookup, and used in that form in the topic: "⎕nc" gives "NC".
      std::u32string up = rest;
      for (char32_t& c : up)
        if (c >= U'a' && c <= U'z') c -= 32;
      if (quadname_find(up.data(), up.size()) >= 0) return U"Language/System Functions/" + up;
      // These names carry the Unicode code points of ⍠, ⍤ and ⌸ in hexadecimal, and lead to the
      // same pages as the symbols in kSymbols.
      if (up == U"U2360") return U"Language/Primitive Operators/Variant";
      if (up == U"U2364") return U"Language/Primitive Operators/Rank";
      if (up == U"U2338") return U"Language/Primitive Operators/Key";
      return U"";
    }
    case U':':
      for (const char* k : kKeywords)
        if (same_ascii(rest, k)) return U"Language/Control Structures/" + ascii(k);
      return U"";
    case U')':
      for (const char* k : kCommands)
        if (same_ascii(rest, k)) return U"Language/System Commands/" + ascii(k);
      return U"";
    default: break;
  }
  std::u32string t = gui_topic(last);
  // An "on" name is tried only when the whole word is no GUI name, so a real name that begins with
  // "on" keeps its own page. The prefix must be in lower case: "onSelect" is looked up as
  // "Select".
  if (t.empty() && last.size() > 2 && last[0] == U'o' && last[1] == U'n') {
    int e = gui::find_event_number(last.substr(2));
    if (e > 0) t = U"GUI/MethodOrEvents/" + gui::event_name(e);
  }
  return t;
}

// Only builds the path; whether the page exists is not checked. With TARVOKHELPDIR set to "/h",
// the topic "Language/Symbols/Rho" gives "/h/Language/Symbols/Rho.html".
std::u32string help_page(const std::u32string& topic) {
  if (topic.empty()) return U"";
  std::string dir;
  // A variable set to nothing counts as unset. With neither one set, dir stays empty and the page
  // is a relative path.
  if (const char* d = getconfig("TARVOKHELPDIR"); d && *d) dir = d;
  else if (const char* t = getconfig("TARVOK"); t && *t) dir = t;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return utf8_decode(dir.c_str()) + topic + U".html";
}

namespace {

// Takes in the marks that begin or join a word (⎕ : ) . #) besides letters and digits, so that
// help_word picks up ":If" or "⎕NC" whole, in a form help_topic can class by its first character.
bool word_char(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_' || c == U'∆' ||
         c == U'⍙' || c == U'⎕' || c == U':' || c == U')' || c == U'.' || c == U'#' || (c >= 0xC0 && c <= 0x24F);
}

}  // namespace

std::u32string help_word(const std::u32string& line, size_t col) {
  // The caret just after a word (at the end of the input) asks for that word.
  if (col > 0 && col - 1 < line.size() && (col >= line.size() || line[col] == U' ') && line[col - 1] != U' ') --col;
  if (col >= line.size() || line[col] == U' ') return U"";
  // A character outside word_char stands alone, so help_topic gets a single character and looks it
  // up among the symbols.
  if (!word_char(line[col])) return std::u32string(1, line[col]);
  // Grows to the half-open range [from, to) around the column. In ":If x" with col 1 it becomes 0
  // to 3, which is ":If".
  size_t from = col, to = col;
  while (from > 0 && word_char(line[from - 1])) --from;
  while (to < line.size() && word_char(line[to])) ++to;
  std::u32string w = line.substr(from, to - from);
  // A dotted name's help is its last part's; a ")" only begins a command.
  while (w.size() > 1 && (w.back() == U'.' || w.back() == U')')) w.pop_back();
  // At least one character is left, so a lone ")" still reaches its symbol page. In "(a.b)" with
  // the column on b, the word "a.b)" becomes "a.b".
  return w;
}

std::u32string help_open(const std::u32string& word) {
  std::u32string topic = help_topic(word);
  if (topic.empty()) return U"No help for " + (word.empty() ? U"this word" : word);
  std::u32string page = help_page(topic);
  int err = 0;
  // The page goes as one argument of its own, so the blanks in a name such as "Up Arrow.html" do
  // not split it. A negative result means the program could not be started.
  if (platform::spawn_detached({"xdg-open", utf8_string(page)}, &err) < 0)
    return U"Cannot open " + page + U": xdg-open could not run";
  return page;
}

// I-beam 911 exists only once this has run. It is registered as monadic, so ibeam_help reads only
// the right argument.
[[gnu::cold]] void help_install() { ibeam_register(911, ibeam_help, IBEAM_MONADIC); }

}  // namespace tv::devtools
