// The GTK session's cells by the colour scheme's elements.
#include "devtools/gui_colours.h"

#include <algorithm>
#include <cstring>

#include "devtools/colourdlg.h"
#include "editor/edit.h"
#include "editor/termwin.h"
#include "editor/tracer.h"
#include "fndef/idiom.h"
#include "gui/backend/session_screen.h"
#include "base/config.h"

namespace tv {

namespace gui_colours {

// The elements (devtools/colours.h's codes).
constexpr uint8_t kError = 129, kPrimitive = 132, kSysFn = 131, kLocalSysVar = 140, kGlobalSysVar = 141,
                  kLabel = 133, kLocalName = 134, kGlobalName = 135, kNumber = 136, kCharConst = 139,
                  kComment = 137, kControl = 138, kDfnName = 142, kDopDyadic = 143, kDopMonadic = 144,
                  kGlobalGui = 145, kLocalGui = 146, kIdiom = 147, kBackground = 254;
constexpr uint8_t kCharVector = 232, kCharMatrix = 236, kReadOnly = 237, kNumeric = 239, kMixed = 241,
                  kVecVec = 242, kQuadOr = 245;
constexpr uint8_t kInputLine = 249, kSession = 250, kSuspended = 252, kPendent = 253, kTraced = 255;

// Classes 0 and 3 count as blank: no idiom starts on them, and spaces of these classes are passed
// over within one.
bool is_blank_class(uint8_t c) { return c == 0 || c == 3; }
// Classes of the characters inside a name or number: an idiom neither
// starts nor ends inside one.
bool is_word_class(uint8_t c) { return c == 5 || c == 7 || c == 21 || c == 22 || c == 32 || c == 50 || c == 57; }
// Comments, labels and keywords stop an idiom (its braces do not).
bool breaks_idiom(uint8_t c) { return c == 1 || c == 6 || (c >= 119 && c != 146 && c != 149); }

struct Sent {
  bool on = false;
  bool idioms = false;
  int switches = -1;  // Colours\Settings (devtools::COLOUR_*)
  bool known = false;  // something was sent
  devtools::ColourTable table;
};
// The state last sent, shared by scheme_follow, which fills it, and by text_hook and
// scheme_input_coloured, which read it between calls.
Sent& sent() {
  static Sent s;
  return s;
}

// Only the first character counts, so a missing or empty setting means off.
bool show_idioms() {
  const char* v = settings_value("Colours\\ShowIdioms");
  return v && v[0] == '1';
}

void text_hook(const editor::EditRecord& r, const std::u32string& line, const std::vector<uint8_t>* classes,
               bool current, std::vector<uint32_t>& attrs) {
  // A function's text in an edit window (a tracer) without its colouring
  // switched on: all in the ground's colours.
  static const std::vector<uint8_t> kNoClasses;
  int on = r.kind == 1 ? devtools::COLOUR_TRACER : devtools::COLOUR_EDITOR;
  // An empty class list differs from a null one: null makes scheme_text_colours treat the text as
  // a variable, while an empty list leaves each cell in the ground's colours.
  if (classes && !(sent().switches & on)) classes = &kNoClasses;
  scheme_text_colours(r, line, classes, current, attrs, sent().idioms && classes != &kNoClasses,
                      editor::window_call_state(r.number));
}

uint32_t rgb_word(devtools::Rgb c) { return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b; }

}  // namespace gui_colours

// Packs element codes, not colours: mode in the low byte, fg in bits 8 to 15, bg in bits 16 to 23.
// For fg 137 and bg 254 with mode 0 that is 0xFE8900, joined with ATTR_SCHEME.
uint32_t scheme_cell(uint8_t fg, uint8_t bg, uint32_t mode) {
  return gui::ATTR_SCHEME | (mode & 0xFF) | static_cast<uint32_t>(fg) << 8 | static_cast<uint32_t>(bg) << 16;
}

uint8_t scheme_element_of_class(uint8_t cls) {
  using namespace gui_colours;
  switch (cls) {
    case 1: return kComment;
    case 2: case 4: return kCharConst;
    case 5: return kNumber;
    case 6: return kLabel;
    case 7: case 21: return kGlobalName;
    case 8: case 9: case 19: case 146: case 149: return kPrimitive;
    case 10: case 32: case 50: case 57: return kLocalName;
    case 12: case 13: case 24: return kSysFn;
    case 14: return kGlobalSysVar;
    case 38: case 39: return kLocalSysVar;
    case 22: return kDfnName;
    case 23: return kIdiom;
    case 51: case 52: case 53: return kGlobalGui;
    case 76: case 77: case 78: return kLocalGui;
    case 56: return kControl;
    case 11: case 15: case 17: case 20: return kError;
    default: break;
  }
  // The order of these two tests matters: 190 passes both and must end as an error, while 150
  // fails the first and becomes a control word. Classes 146 and 149 never get here, as the switch
  // has taken them as primitives.
  if (cls >= 187) return kError;  // a keyword without its partner, a token not allowed
  if (cls >= 119) return kControl;
  return kBackground;
}

// Marks the characters that belong to idioms. From each possible start it steps through the idiom
// tree as far as the line allows and keeps the longest pattern that ended on the way, so the
// marked stretches never overlap.
std::vector<bool> scheme_idioms(const std::u32string& line, const std::vector<uint8_t>& classes) {
  using namespace gui_colours;
  std::vector<bool> out(line.size(), false);
  auto cls = [&](size_t k) -> uint8_t { return k < classes.size() ? classes[k] : 0; };
  for (size_t i = 0; i < line.size(); ++i) {
    uint8_t c = cls(i);
    // Not from inside a string either.
    if (is_blank_class(c) || breaks_idiom(c) || c == 2 || c == 4) continue;
    // Not from inside a word.
    if (i > 0 && is_word_class(c) && cls(i - 1) == c) continue;
    uint32_t state = 0;
    size_t end = 0;  // one past the longest pattern from i (0: none)
    for (size_t j = i; j < line.size(); ++j) {
      uint8_t cj = cls(j);
      // Spaces don't advance the tree, so a pattern matches with or without blanks between its
      // characters.
      if (is_blank_class(cj) && line[j] == U' ') continue;
      if (breaks_idiom(cj)) break;
      int32_t v = idiom_tree_step(state, line[j]);
      if (v == IDIOM_NONE) break;
      // Not to the middle of a word.
      if (v >= 0 && !(is_word_class(cj) && j + 1 < line.size() && cls(j + 1) == cj)) end = j + 1;
    }
    if (!end) continue;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(end), true);
    // The loop's own increment then resumes just past the match: with i at 2 and end at 5,
    // characters 2, 3 and 4 are marked and the search goes on at 5.
    i = end - 1;
  }
  return out;
}

void scheme_text_colours(const editor::EditRecord& r, const std::u32string& line, const std::vector<uint8_t>* classes,
                         bool current, std::vector<uint32_t>& attrs, bool idioms, int call_state) {
  using namespace gui_colours;
  uint8_t ground = call_state == editor::CALL_SUSPENDED ? kSuspended
                   : call_state == editor::CALL_PENDENT ? kPendent
                                                        : kBackground;
  // One cell more than the line has characters, so the extra last one keeps the ground's colours.
  // Characters beyond the end of the class list keep them too.
  attrs.assign(line.size() + 1, scheme_cell(ground, ground));
  // The traced line is one colour throughout, so this comes before classes, idioms and variable
  // kinds are looked at.
  if (current) {
    std::fill(attrs.begin(), attrs.end(), scheme_cell(kTraced, kTraced));
    return;
  }
  if (!classes) {
    // A variable: by the kind of its value.
    uint8_t e = kSession;
    switch (r.type) {
      case editor::EDT_CHAR_VECTOR: e = kCharVector; break;
      case editor::EDT_CHAR_MATRIX: e = kCharMatrix; break;
      case editor::EDT_NUMERIC: e = kNumeric; break;
      case editor::EDT_MIXED: e = kMixed; break;
      case editor::EDT_NESTED: e = kVecVec; break;
      case editor::EDT_OR: e = kQuadOr; break;
      default: break;
    }
    // Comes after the switch so that read-only wins over the kind of value.
    if (r.read_only) e = kReadOnly;
    std::fill(attrs.begin(), attrs.end(), scheme_cell(e, e));
    return;
  }
  std::vector<bool> idiom = idioms ? scheme_idioms(line, *classes) : std::vector<bool>{};
  for (size_t k = 0; k < line.size() && k < classes->size(); ++k) {
    uint8_t cls = (*classes)[k];
    uint8_t e = k < idiom.size() && idiom[k] ? kIdiom : scheme_element_of_class(cls);
    if (cls == 10) {
      // ⍺⍺ and ⍵⍵ name an operator's operands.
      char32_t c = line[k];
      // Looks both ways, so that both characters of a pair are recoloured: the first finds its
      // twin on the right, the second on the left. A single one stays a local name.
      bool pair = (k + 1 < line.size() && line[k + 1] == c && (*classes)[k + 1] == 10) ||
                  (k > 0 && line[k - 1] == c && (*classes)[k - 1] == 10);
      if (pair && c == U'⍺') e = kDopMonadic;
      else if (pair && c == U'⍵') e = kDopDyadic;
    }
    // In a suspended or pendent function the ground shows behind all the text. A comment (137) is
    // drawn as 137 on 137 normally but as 137 on 252 when suspended, and a background character as
    // 252 on 252.
    attrs[k] = e == kBackground ? scheme_cell(ground, ground) : scheme_cell(e, ground == kBackground ? e : ground);
  }
}

uint32_t scheme_log_cell(bool input) {
  using namespace gui_colours;
  return input ? scheme_cell(kInputLine, kInputLine) : scheme_cell(kSession, kSession);
}

bool scheme_input_coloured(bool modified, bool current) {
  int sw = gui_colours::sent().switches;
  if (!(sw & devtools::COLOUR_SESSION_INPUT)) return false;
  // With the current-input-only switch a modified line that isn't current stays uncoloured;
  // without it either condition is enough.
  return (sw & devtools::COLOUR_CURRENT_INPUT_ONLY) ? current : modified || current;
}

uint32_t scheme_ground(bool session) {
  using namespace gui_colours;
  return session ? scheme_cell(kSession, kSession) : scheme_cell(kBackground, kBackground);
}

// Compares the colours now in force with those last sent and passes them on only when they or the
// idiom setting changed. Returns whether a scheme is in use; black on white for every element
// counts as none.
bool scheme_follow(gui::SessionScreen* screen) {
  using namespace gui_colours;
  // The display set, but for the session window's own elements, which are
  // the session set's.
  devtools::ColourTable t = devtools::colour_display();
  const devtools::ColourTable& ss = devtools::colour_session();
  for (uint8_t code : {kInputLine, kSession}) t.fg[code] = ss.fg[code], t.bg[code] = ss.bg[code];
  Sent& s = sent();
  // Stored before the early return below, because a change of switches alone must still reach
  // text_hook and scheme_input_coloured.
  s.switches = devtools::colour_switches();
  bool idioms = show_idioms();
  if (s.known && idioms == s.idioms && t.fg == s.table.fg && t.bg == s.table.bg) return s.on;
  devtools::ColourTable plain;
  for (auto& c : plain.fg) c = devtools::Rgb{0, 0, 0};
  for (auto& c : plain.bg) c = devtools::Rgb{255, 255, 255};
  bool on = !(t.fg == plain.fg && t.bg == plain.bg);
  s.known = true;
  s.table = t;
  s.idioms = idioms;
  bool was = s.on;
  s.on = on;
  editor::termwin_set_text_colours(on ? text_hook : nullptr);
  // When the scheme has just been turned off, two empty lists are sent to replace the earlier one.
  // If it was off before as well, nothing is sent.
  if (screen && (on || was)) {
    std::vector<uint32_t> fg, bg;
    if (on) {
      // Pushed in index order, so an element's code is also its position in the lists sent.
      for (size_t i = 0; i < t.fg.size(); ++i) {
        fg.push_back(rgb_word(t.fg[i]));
        bg.push_back(rgb_word(t.bg[i]));
      }
    }
    screen->set_scheme(fg, bg);
  }
  return on;
}

// Clearing `known` makes the next scheme_follow go through in full even if the colours are the
// same, which also sets the text hook again when a scheme is on.
void scheme_forget() {
  gui_colours::sent() = gui_colours::Sent{};
  editor::termwin_set_text_colours(nullptr);
}

}  // namespace tv
