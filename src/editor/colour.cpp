// Syntax colouring over the editor's lexer, keyword pairing, and I-beam 200.
#include "editor/colour.h"

#include <algorithm>

#include "base/error.h"
#include "fndef/keywords.h"
#include "fndef/lexer.h"
#include "gui/evnames.h"
#include "gui/tables.h"
#include "sysfn/ibeam.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::editor {

namespace {

// Gives every character of a line a class byte, in two passes. colour_line paints the lexer's
// tokens one line at a time, passing open braces, locals and the in-function state to the next
// line through ColourCarry, so lines must come in order from the top. cs_pair then works on the
// classes alone, finds the keywords again and matches them across lines, and colour_text_lines
// repaints those left without a partner. I-beam 200 wraps this for workspace arrays. A keyword of
// code 10 gets class 129, or 197 when unpaired.
constexpr uint8_t kKeywordBase = 119, kUnpaired = 68, kNotAllowed = 255;
// kLocal is added to the lexer's class of a name, so class 7 becomes 32 for a local; the other
// three replace the lexer's class outright.
constexpr uint8_t kLocal = 25, kInBraces = 50, kStatementWord = 56, kDeclared = 57;

const char32_t* const kAccessWords[] = {U"Public",    U"Private",   U"Shared",   U"Instance",
                                        U"Overridable", U"Indexer", U"Protected", U"Override",
                                        U"Final",     U"Readonly",  U"WebMethod"};

// Both sides are folded to lower case, ASCII letters only, so "public" and "PUBLIC" match as well.
bool access_word(const std::u32string& w) {
  auto lower = [](std::u32string s) {
    for (auto& c : s)
      if (c >= U'A' && c <= U'Z') c += 32;
    return s;
  };
  for (const char32_t* a : kAccessWords)
    if (lower(w) == lower(a)) return true;
  return false;
}

constexpr uint8_t kGuiProperty = 51, kGuiOnEvent = 52, kGuiEvent = 53;

// A GUI property's name, "on" and an event's name, or an event's name,
// spelled as the tables have them (0: none of these).
uint8_t gui_name_class(const std::u32string& name) {
  for (int p = 0; p < gui::PROP_COUNT; ++p)
    if (const char16_t* n = gui::kPropNames[p]) {
      // The comparison is exact in case, and both texts must end together, so a mere beginning of
      // a property name does not match. Table entries without a name are skipped.
      size_t k = 0;
      while (n[k] && k < name.size() && static_cast<char32_t>(n[k]) == name[k]) ++k;
      if (!n[k] && k == name.size()) return kGuiProperty;
    }
  // Needs more than two characters, so a bare "on" is never looked up as an empty event name.
  // Properties are tried first and win over an event of the same name.
  if (name.size() > 2 && name.compare(0, 2, U"on") == 0 && gui::find_event_number(std::u32string_view(name).substr(2)) >= 0)
    return kGuiOnEvent;
  return gui::find_event_number(name) >= 0 ? kGuiEvent : 0;
}

void paint(std::vector<uint8_t>& cls, const LexToken& t, uint8_t c) {
  std::fill(cls.begin() + t.start, cls.begin() + t.start + t.length, c);
}

// The class of a name token: in braces, local, or as the lexer gave it.
uint8_t colour_name_class(const std::u32string& name, uint8_t kind, int32_t depth, const ColourCarry& carry) {
  // Braces come before the locals: inside them even a name from the header takes the brace class.
  if (depth > 0) return kInBraces;
  if (std::find(carry.locals.begin(), carry.locals.end(), name) != carry.locals.end())
    return static_cast<uint8_t>(kind + kLocal);
  return kind;
}

// A header line: its names are locals, the defined name global.
void colour_header(const std::u32string& line, size_t from, std::vector<uint8_t>& cls, ColourCarry& carry,
                   const std::vector<LexToken>& toks) {
  std::u32string rest = line.substr(from);
  // Positions in def count from the start of rest, while the tokens count from the start of the
  // line; adding from below brings the two together.
  LexToken def = header_fn_name(rest);
  // Locals of the previous function must not colour names in this one.
  carry.locals.clear();
  carry.in_function = true;
  for (const LexToken& t : toks) {
    if (t.start < from) continue;
    uint8_t c = t.kind;
    // A system name of one character is neither a local nor the defined name and keeps the lexer's
    // class.
    if (t.kind == LEX_NAME || (t.kind == LEX_SYSVAR && t.length > 1)) {
      bool defined = def.kind && t.start == def.start + from;
      if (defined) {
        c = def.kind;
        // After such a name the function counts as not entered, so the next ∇ is taken as an
        // opening one.
        if (def.kind == LEX_DFN_NAME) carry.in_function = false;
      } else {
        carry.locals.push_back(line.substr(t.start, t.length));
        c = static_cast<uint8_t>(t.kind + kLocal);
      }
    } else if (t.kind == LEX_KEYWORD && t.value < KW_CODE_LIMIT) {
      c = static_cast<uint8_t>(kKeywordBase + t.value);
    }
    paint(cls, t, c);
  }
}

}  // namespace

std::vector<uint8_t> colour_line(const std::u32string& line, ColourCarry& carry, bool header) {
  std::vector<uint8_t> cls(line.size(), 0);
  LexState st;
  // Braces still open from earlier lines go into the lexer and the new count goes back to carry at
  // each return, which the next line depends on.
  st.braces = carry.braces;
  std::vector<LexToken> toks = lex_line(line, st);
  if (header) {
    colour_header(line, 0, cls, carry, toks);
    carry.braces = st.braces;
    return cls;
  }
  // The lexer has already run over the whole line, so the depth is followed again here, token by
  // token, to know which names lie inside braces.
  int32_t depth = carry.braces;
  uint8_t prev = 0;           // the class of the last token that was not blanks
  int rule = 0;               // a script statement's rule: 43 :Access, 60 :Field, 50 :Class, 63 :Using
  int rule_state = 0;
  for (size_t k = 0; k < toks.size(); ++k) {
    const LexToken& t = toks[k];
    uint8_t c = t.kind;
    std::u32string text = line.substr(t.start, t.length);
    // Once a statement has set a rule, its remaining tokens are classed here and skip the switch;
    // blanks and comments still go through it.
    if (rule && t.kind != LEX_BLANKS && t.kind != LEX_COMMENT) {
      if (rule == 63) {
        c = kStatementWord;
      } else if ((rule == 43 || rule == 60) && rule_state == 0 && t.kind == LEX_NAME && access_word(text)) {
        c = kStatementWord;
      } else if (rule == 43) {
        // The first token that is no access word ends the list: in "Public Foo Shared", Public is
        // a statement word and Foo and Shared are both not allowed.
        rule_state = 1;
        c = kNotAllowed;
      } else if (rule == 60) {
        rule_state = 1;
        if (t.kind == LEX_NAME) {
          // The first name that is not a leading access word is the declared one. Clearing rule
          // lets the rest of the line, such as an initial value, be coloured as ordinary code.
          c = kDeclared;
          rule = 0;
        }
      } else if (rule == 50) {
        // For "Foo : Base , Other" the state goes 0, 1 after Foo, 2 after the colon, 4 after Base,
        // 3 after the comma and 4 after Other. The names after the colon keep the lexer's class.
        if (rule_state == 0 && t.kind == LEX_NAME) {
          c = kDeclared;
          rule_state = 1;
        } else if (rule_state == 1 && text == U":") {
          c = kStatementWord;
          rule_state = 2;
        } else if ((rule_state == 2 || rule_state == 3) && t.kind == LEX_NAME) {
          rule_state = 4;
        } else if (rule_state == 4 && text == U",") {
          c = kStatementWord;
          rule_state = 3;
        } else {
          // No branch tests for 99, so every later token falls to the last else and is not allowed
          // either.
          rule = 99;
          c = kNotAllowed;
        }
      } else {
        c = kNotAllowed;
      }
      paint(cls, t, c);
      prev = c;
      continue;
    }
    switch (t.kind) {
      case LEX_NAME:
      case LEX_SYSVAR:
        // 32 is 7 plus kLocal, so this covers a global or a local first part. The dot must be the
        // token directly before; as it took its neighbour's class, prev still tells what the first
        // part was.
        if (prev == 7 || prev == 32) {
          // The parts of a dotted name follow its first part.
          if (k >= 1 && toks[k - 1].kind == LEX_PRIMITIVE && line[toks[k - 1].start] == U'.') {
            c = prev;
            // Only parts of a name that is not local are looked up. A GUI class ends the chain,
            // since prev is then neither 7 nor 32 and a following dot no longer inherits it.
            if (prev == 7 && carry.gui_names && t.kind == LEX_NAME)
              if (uint8_t g = gui_name_class(text)) c = g;
            break;
          }
        }
        c = t.kind == LEX_SYSVAR && t.length == 1 ? t.kind : colour_name_class(text, t.kind, depth, carry);
        break;
      case LEX_PRIMITIVE:
        if (text == U"." && (prev == 7 || prev == 32)) c = prev;
        break;
      case LEX_KEYWORD:
        if (t.value == KW_DFN_OPEN) ++depth;
        // A closing brace without an opening one leaves the depth at 0, so it cannot go negative
        // and hide a later opening brace.
        if (t.value == KW_DFN_CLOSE && depth > 0) --depth;
        if (t.value == KW_DEL) {
          if (!carry.in_function) {
            // ∇ opens a function of a script: the rest is its header.
            paint(cls, t, kKeywordBase + KW_DEL);
            // colour_header paints the rest of the line from the same tokens and skips those
            // before the ∇, which are painted already; hence the return.
            colour_header(line, t.start + 1, cls, carry, toks);
            carry.braces = st.braces;
            return cls;
          }
          carry.in_function = false;
          carry.locals.clear();
        }
        if (t.value == KW_ACCESS || t.value == KW_FIELD || t.value == KW_CLASS || t.value == KW_USING) {
          // Takes effect from the next token on, as the test for a rule stands at the top of the
          // loop.
          rule = t.value;
          rule_state = 0;
        }
        c = t.value < KW_CODE_LIMIT ? static_cast<uint8_t>(kKeywordBase + t.value) : t.kind;
        break;
      default:
        break;
    }
    paint(cls, t, c);
    // Blanks leave prev alone, so it is the class of the last visible token.
    if (t.kind != LEX_BLANKS) prev = c;
  }
  carry.braces = st.braces;
  return cls;
}

// Works in two steps: it collects the keywords as runs of equal class, then matches them with a
// stack of indexes into kws, innermost last. partner starts as -1 and stays so for a keyword that
// finds no match.
std::vector<CsKeyword> cs_pair(const std::vector<std::vector<uint8_t>>& classes) {
  std::vector<CsKeyword> kws;
  for (size_t i = 0; i < classes.size(); ++i) {
    const std::vector<uint8_t>& c = classes[i];
    for (uint32_t j = 0; j < c.size();) {
      uint8_t v = c[j];
      uint32_t e = j + 1;
      // Accepts both the plain and the raised keyword classes and folds them to one code with the
      // remainder.
      if (v >= kKeywordBase && v < kKeywordBase + 2 * KW_CODE_LIMIT) {
        uint8_t code = static_cast<uint8_t>((v - kKeywordBase) % KW_CODE_LIMIT);
        // A brace is one character, so two in a row are two keywords: "{{" gives two entries,
        // while the equal classes of a longer keyword are gathered into one.
        if (code != KW_DFN_OPEN && code != KW_DFN_CLOSE)
          while (e < c.size() && c[e] == v) ++e;
        kws.push_back({static_cast<uint32_t>(i), j, e - j, code, -1});
      }
      j = e;
    }
  }
  auto closes = [](uint8_t end, uint8_t open) {
    switch (end) {
      case KW_ENDIF: return open == KW_IF;
      case KW_ENDWHILE: return open == KW_WHILE;
      case KW_ENDREPEAT: return open == KW_REPEAT;
      case KW_UNTIL: return open == KW_REPEAT || open == KW_WHILE;
      case KW_ENDFOR: return open == KW_FOR;
      case KW_ENDSELECT: return open == KW_SELECT;
      case KW_ENDTRAP: return open == KW_TRAP;
      case KW_ENDHOLD: return open == KW_HOLD;
      case KW_ENDWITH: return open == KW_WITH;
      case KW_ENDCLASS: return open == KW_CLASS;
      case KW_ENDINTERFACE: return open == KW_INTERFACE;
      case KW_ENDNAMESPACE: return open == KW_NAMESPACE;
      case KW_ENDPROPERTY: return open == KW_PROPERTY;
      case KW_ENDSECTION: return open == KW_SECTION;
      case KW_ENDDISPOSABLE: return open == KW_DISPOSABLE;
      case KW_DFN_CLOSE: return open == KW_DFN_OPEN;
      // The general end closes any block but braces and a function opened by ∇.
      case KW_END: return open != KW_DFN_OPEN && open != KW_DEL;
      default: return false;
    }
  };
  auto opens = [](uint8_t k) {
    switch (k) {
      case KW_IF: case KW_WHILE: case KW_REPEAT: case KW_FOR: case KW_SELECT: case KW_TRAP: case KW_HOLD:
      case KW_WITH: case KW_CLASS: case KW_INTERFACE: case KW_NAMESPACE: case KW_PROPERTY: case KW_SECTION:
      case KW_DISPOSABLE: case KW_DFN_OPEN:
        return true;
      default: return false;
    }
  };
  auto middle_of = [](uint8_t k, uint8_t open) {
    switch (k) {
      case KW_ANDIF: case KW_ORIF: return open == KW_IF || open == KW_WHILE || open == KW_REPEAT;
      case KW_ELSEIF: return open == KW_IF;
      case KW_ELSE: return open == KW_IF || open == KW_SELECT || open == KW_TRAP;
      case KW_CASE: case KW_CASELIST: return open == KW_SELECT || open == KW_TRAP;
      case KW_IN: case KW_INEACH: return open == KW_FOR;
      default: return false;
    }
  };
  std::vector<size_t> stack;
  for (size_t r = 0; r < kws.size(); ++r) {
    uint8_t k = kws[r].code;
    if (k == KW_DEL) {
      // ∇ opens a function of a script, and the next ∇ closes it.
      if (!stack.empty() && kws[stack.back()].code == KW_DEL) {
        kws[stack.back()].partner = static_cast<int32_t>(r);
        kws[r].partner = static_cast<int32_t>(stack.back());
        stack.pop_back();
      } else {
        stack.push_back(r);
      }
      continue;
    }
    if (opens(k)) {
      stack.push_back(r);
      continue;
    }
    bool is_end = false;
    // Asks whether k can end anything at all, by trying each code as its opener; the match with
    // the innermost block comes after.
    for (uint8_t o = 0; o < KW_CODE_LIMIT && !is_end; ++o) is_end = closes(k, o);
    if (is_end) {
      // Only the innermost block is tried, and a mismatch leaves the stack as it is. For If,
      // While, EndIf the last does not close While, so all three stay without a partner.
      if (!stack.empty() && closes(k, kws[stack.back()].code)) {
        kws[stack.back()].partner = static_cast<int32_t>(r);
        kws[r].partner = static_cast<int32_t>(stack.back());
        stack.pop_back();
      }
      continue;
    }
    bool is_middle = false;
    for (uint8_t o = 0; o < KW_CODE_LIMIT && !is_middle; ++o) is_middle = middle_of(k, o);
    // A middle keyword points at its opener, but the opener keeps its own partner for the end
    // keyword. A statement that stands alone is its own partner, which keeps it out of the error
    // classes.
    if (is_middle) kws[r].partner = !stack.empty() && middle_of(k, kws[stack.back()].code) ? static_cast<int32_t>(stack.back()) : -1;
    else kws[r].partner = static_cast<int32_t>(r);  // statements that stand alone
  }
  return kws;
}

std::vector<std::vector<uint8_t>> colour_text_lines(const std::vector<std::u32string>& lines, uint32_t edit_type,
                                                    bool gui_names) {
  std::vector<std::vector<uint8_t>> out;
  out.reserve(lines.size());
  ColourCarry carry;
  carry.gui_names = gui_names;
  for (size_t i = 0; i < lines.size(); ++i) out.push_back(colour_line(lines[i], carry, edit_type == 1 && i == 0));
  // Pairing of control keywords and braces: every keyword without its
  // partner takes the error classes.
  for (const CsKeyword& k : cs_pair(out))
    if (k.partner < 0)
      std::fill(out[k.line].begin() + k.start, out[k.line].begin() + k.start + k.length,
                static_cast<uint8_t>(kKeywordBase + k.code + kUnpaired));
  return out;
}

namespace {

// An empty simple array passes whatever its element type, so an empty numeric vector serves as an
// empty line.
bool is_char_simple(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE &&
         (pocket_count(v) == 0 || (kElementTypes[pocket_etype(v)].flags & ETF_CHAR));
}

// 200⌶ lines, or 200⌶ lines type: the classes of each line (16-bit
// integers).
void ibeam_colours(bool) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "colour", 1);
  uint32_t type = 1;
  // Two items can be two lines or lines with a type. The second item decides: if it is simple and
  // not character, it is the type and the first item holds the lines, which must then be nested
  // too. An empty type means 1.
  if (pocket_count(v) == 2) {
    Ref second = W(pocket_data(v), 1);
    if (is_pocket_ref(second) && pocket_kind(second) == KIND_SIMPLE && !(kElementTypes[pocket_etype(second)].flags & ETF_CHAR)) {
      type = pocket_count(second) ? static_cast<uint32_t>(ibeam_int_of(second)) : 1;
      v = W(pocket_data(v), 0);
      if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "colour", 2);
    }
  }
  if (pocket_rank(v) != 1) TV_SIGNAL(EN_RANK, 0, "colour", 3);
  uint32_t n = pocket_count(v);
  // The texts are copied into native strings, so the colouring itself does not read the workspace.
  std::vector<std::u32string> lines(n);
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = W(pocket_data(v), i);
    if (!is_char_simple(it)) TV_SIGNAL(EN_DOMAIN, 0, "colour", 4);
    if (pocket_rank(it) > 1) TV_SIGNAL(EN_RANK, 0, "colour", 5);
    if (pocket_count(it)) lines[i] = pocket_chars(it);
  }
  std::vector<std::vector<uint8_t>> classes = colour_text_lines(lines, type);
  LocalRoots keep(1);
  keep.set(0, pocket_alloc(ET_NESTED, 1, n));
  W(pocket_data(keep.get(0)), 0) = 0;
  // Every item is set before the next allocation, so the nested array never holds undefined
  // references while pocket_alloc runs. Item 0 is set separately above because it is there even
  // when n is 0.
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(keep.get(0)), i) = 0;
  // An empty result gets an empty integer vector as its item 0.
  if (n == 0) W(pocket_data(keep.get(0)), 0) = pocket_alloc(ET_INT16, 1, 0);
  for (uint32_t i = 0; i < n; ++i) {
    const std::vector<uint8_t>& c = classes[i];
    // The line's vector is allocated first and the result's data address is looked up through keep
    // afterwards, so no address is carried over an allocation.
    Ref z = pocket_alloc(ET_INT16, 1, static_cast<uint32_t>(c.size()));
    int16_t* d = pocket_data_as<int16_t>(z);
    // Classes go up to 255, which 16-bit integers hold without a change of sign.
    for (size_t j = 0; j < c.size(); ++j) d[j] = c[j];
    W(pocket_data(keep.get(0)), i) = z;
  }
  slot_set(sys_slot(SLOT_RESULT), keep.take(0));
}

}  // namespace

// Makes 200⌶ known, for calls with a right argument only; it has to run before the first use.
[[gnu::cold]] void colour_install() { ibeam_register(200, ibeam_colours, IBEAM_MONADIC); }

}  // namespace tv::editor
