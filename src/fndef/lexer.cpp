// The editor's lexer.
#include "fndef/lexer.h"

#include "fndef/keywords.h"
#include "sysfn/quadnames.h"

namespace tv {

namespace {

// Primitive functions, operators and punctuation: one-character tokens.
constexpr char32_t kPrimitives[] =
    U"+-×÷*⍟○!?|⌈⌊⊥⊤⊣⊢=≠≤<>≥≡≢∨∧⍱⍲↑↓⊂⊃⊆⌷⍋⍒⍳⍸∊⍷∪∩~/\\⌿⍀,⍪⍴⌽⊖⍉¨⍨⍣.∘⍤⍥@⌸⌺⌹⍎⍕⋄←→;()[]⍠⌶&%^$\"`⊇⌾⍬";

// The scan ends at the array's terminating zero, so a zero character in the text is no primitive
// and lex_line gives it LEX_OTHER. Braces, the colon, ⎕, ⍞ and # are left out of the table because
// lex_line has branches of their own for them.
bool is_primitive(char32_t c) {
  for (const char32_t* p = kPrimitives; *p; ++p)
    if (*p == c) return true;
  return false;
}
bool lex_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

// The range 0xC0 to 0x24F takes in accented Latin letters; 0xD7 and 0xF7 inside it are × and ÷,
// which must stay primitives or a×b would lex as one name.
bool lex_name_start(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_' || c == U'∆' || c == U'⍙' ||
         (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= U'Ⓐ' && c <= U'Ⓩ');
}
bool lex_name_char(char32_t c) { return lex_name_start(c) || lex_digit(c); }

// Each pass of the main loop takes at least one character and puts one token for exactly the
// characters taken, so tokens join without gaps and the loop ends. A new branch must keep both
// rules. The order of the branches matters: numbers, strings and keywords are tried before the
// single-character primitives.
void lex_line(const char32_t* t, size_t n, LexState& st, std::vector<LexToken>& out) {
  out.clear();
  auto put = [&](uint8_t kind, size_t start, size_t len, uint8_t value = 0) {
    out.push_back({kind, value, static_cast<uint32_t>(start), static_cast<uint32_t>(len)});
  };
  // A label: a name and a colon first on the line (after blanks and tabs).
  size_t label_end = 0;
  {
    size_t i = 0;
    while (i < n && (t[i] == U' ' || t[i] == U'\t')) ++i;
    // This look ahead runs before any token is put, because a name can be told from a label only
    // by the colon after it. Blanks may stand between the two.
    if (i < n && lex_name_start(t[i])) {
      size_t e = i;
      while (e < n && lex_name_char(t[e])) ++e;
      size_t c = e;
      while (c < n && t[c] == U' ') ++c;
      // A doubled colon is a keyword form, so "a::b" has no label while "a:b" has one with
      // label_end 1. A name has at least one character, which leaves 0 free to mean no label.
      if (c < n && t[c] == U':' && !(c + 1 < n && t[c + 1] == U':')) label_end = e;
    }
  }
  bool label_colon = false;
  size_t i = 0;
  while (i < n) {
    char32_t c = t[i];
    size_t s = i;
    // Blanks are spaces alone; a tab falls through to the last branch and becomes LEX_OTHER.
    if (c == U' ') {
      while (i < n && t[i] == U' ') ++i;
      put(LEX_BLANKS, s, i - s);
    } else if (c == U'⍝') {
      put(LEX_COMMENT, s, n - s);
      i = n;
    } else if (c == U'\'') {
      ++i;
      bool closed = false;
      while (i < n) {
        if (t[i] == U'\'') {
          // A doubled quote is a quote inside the string, so both characters are skipped and the
          // string goes on: 'it''s' is one token of length 7. Without a closing quote the token
          // runs to the end of the line.
          if (i + 1 < n && t[i + 1] == U'\'') {
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        ++i;
      }
      put(closed ? LEX_STRING : LEX_OPEN_STRING, s, i - s);
    } else if (lex_digit(c) || c == U'¯' || (c == U'.' && i + 1 < n && lex_digit(t[i + 1]))) {
      // One number: digits, a point, an exponent, a complex part.
      while (i < n) {
        char32_t d = t[i];
        // The form is not checked, so 1.2.3 is one token. An exponent or complex letter belongs to
        // the number when a digit or ¯ follows: 2E¯3J4 is one number, but 3Ex gives the number 3
        // and the name Ex.
        if (lex_digit(d) || d == U'.' || d == U'¯') {
          ++i;
        } else if ((d == U'E' || d == U'e' || d == U'J' || d == U'j') && i + 1 < n &&
                   (lex_digit(t[i + 1]) || t[i + 1] == U'¯')) {
          ++i;
        } else {
          break;
        }
      }
      put(LEX_NUMBER, s, i - s);
    } else if (lex_name_start(c)) {
      while (i < n && lex_name_char(t[i])) ++i;
      // label_end is an end position, so the name that stops there is the label. Setting
      // label_colon lets the colon branch accept the colon that follows.
      if (label_end && i == label_end && !label_colon) {
        put(LEX_LABEL, s, i - s);
        label_colon = true;
      } else {
        put(LEX_NAME, s, i - s);
      }
    } else if (c == U'⎕') {
      // At most 31 name characters are taken after ⎕; further ones start a token of their own.
      // With none, the ⎕ stands alone and is a system variable.
      ++i;
      while (i < n && lex_name_char(t[i]) && i - s <= 31) ++i;
      if (i == s + 1) {
        put(LEX_SYSVAR, s, 1);
        continue;
      }
      int row = quadname_find(t + s + 1, i - s - 1);
      uint8_t kind = LEX_BAD_QUAD;
      uint8_t code = 0;
      if (row >= 0) {
        const QuadNameEntry& e = kQuadNames[row];
        code = static_cast<uint8_t>(quadname_code(e));
        // A name found in the table can still end as LEX_BAD_QUAD when one of these tests fails;
        // its code goes into the token all the same.
        if (quadname_tokenises(e) && (quadname_flags(e) & QUADNAME_LEXER) && !(e.cls == QNC_VARIABLE && code == 40)) {
          kind = e.cls == QNC_FUNCTION   ? LEX_SYSFN
                 : e.cls == QNC_VARIABLE ? LEX_SYSVAR
                 : e.cls == QNC_NILADIC  ? LEX_NILADIC
                                         : LEX_SYSOP;
        }
      }
      put(kind, s, i - s, code);
    } else if (c == U'⍞') {
      ++i;
      put(LEX_SYSVAR, s, 1);
    } else if (c == U'#') {
      while (i < n && t[i] == U'#') ++i;
      // One or two # are LEX_HASH; a longer run is a single LEX_HASHES token.
      put(i - s <= 2 ? LEX_HASH : LEX_HASHES, s, i - s);
    } else if (c == U'∇' || c == U'⍺' || c == U'⍵') {
      while (i < n && (t[i] == U'∇' || t[i] == U'⍺' || t[i] == U'⍵')) ++i;
      size_t len = i - s;
      // The run is judged whole: ⍺⍺ is one meta-name, while ⍺⍵ or ∇∇∇ makes one LEX_BAD_META
      // token. Outside braces a single ∇ is the keyword and the rest is bad.
      bool same = len == 1 || (len == 2 && t[s + 1] == c);
      if (st.braces > 0 && !st.braces_plain && same) {
        put(LEX_META, s, len);
      } else if (c == U'∇' && len == 1) {
        put(LEX_KEYWORD, s, 1, KW_DEL);
      } else {
        put(LEX_BAD_META, s, len);
      }
    } else if ((c == U'{' || c == U'}') && !st.braces_plain) {
      ++i;
      if (c == U'{') ++st.braces;
      else if (st.braces > 0) --st.braces;
      put(LEX_KEYWORD, s, 1, c == U'{' ? KW_DFN_OPEN : KW_DFN_CLOSE);
    } else if (c == U':') {
      ++i;
      // The label's colon comes straight after the LEX_LABEL token or after one blanks token,
      // since a run of spaces is one token. Later colons on the line fail this test and are read
      // as keywords or guards.
      if (label_colon && out.size() && (out.back().kind == LEX_LABEL || (out.back().kind == LEX_BLANKS &&
                                                                           out.size() > 1 &&
                                                                           out[out.size() - 2].kind == LEX_LABEL))) {
        put(LEX_PRIMITIVE, s, 1);
        continue;
      }
      size_t e = i;
      if (e < n && t[e] == U':') {
        ++e;
      } else {
        while (e < n && lex_name_char(t[e])) ++e;
      }
      // The search text leaves out the first colon: ":If" is looked up as "If" and "::" as ":".
      // 255 stands for no keyword and lies outside the range tested next.
      int row = kw_find_typed(t + i, e - i);
      uint32_t code = row >= 0 ? kw_code(kKeywords[row]) : 255;
      // Inside a dfn a colon is normally a guard. It is then taken alone, and the word after it is
      // lexed in the next pass, so {⍵:x} gives a guard and the name x. Words with codes 27 to 35
      // stay whole.
      if (st.braces > 0 && !st.braces_plain) {
        if (code >= 27 && code <= 35) {
          put(LEX_KEYWORD, s, e - s, static_cast<uint8_t>(code));
          i = e;
        } else {
          put(LEX_KEYWORD, s, 1, KW_DFN_GUARD);
        }
      } else if (row >= 0 && e > i) {
        put(LEX_KEYWORD, s, e - s, static_cast<uint8_t>(code));
        i = e;
      } else {
        put(LEX_BAD_KEYWORD, s, e - s);
        i = e;
      }
    } else if (c == U'.' && i + 1 == n) {
      ++i;
      put(LEX_OTHER, s, 1);
    } else if (is_primitive(c) || ((c == U'{' || c == U'}') && st.braces_plain)) {
      ++i;
      put(LEX_PRIMITIVE, s, 1);
    } else {
      ++i;
      put(LEX_OTHER, s, 1);
    }
  }
}

// The header shapes: the line reduced to names (N), ←, braces and groups of
// names in parentheses, then matched by the positions a function name can
// take: [result ←] [left] function right, with an operator's function
// written (left-operand op [right-operand]).
LexToken header_fn_name(const std::u32string& text) {
  LexToken none{0, 0, 0, 0};
  LexState st;
  // With plain braces the header's { and } arrive as primitives and are not counted as dfn depth,
  // so the shapes below can match them.
  st.braces_plain = true;
  std::vector<LexToken> toks = lex_line(text, st);
  struct Unit {
    char code;  // 'N' name, '<' ←, '{', '}', 'G' group
    uint32_t start, length;
    std::vector<LexToken> names;
  };
  std::vector<Unit> u;
  bool stopped = false;  // a token no header holds
  for (size_t k = 0; k < toks.size(); ++k) {
    const LexToken& tk = toks[k];
    if (tk.kind == LEX_BLANKS) continue;
    if (tk.kind == LEX_COMMENT) break;
    if (tk.kind == LEX_NAME || tk.kind == LEX_LABEL) {
      u.push_back({'N', tk.start, tk.length, {tk}});
      continue;
    }
    // A named ⎕ variable can fill a name's place in a header; a lone ⎕ or ⍞ has length 1 and stops
    // the scan.
    if (tk.kind == LEX_SYSVAR && tk.length > 1) {
      u.push_back({'N', tk.start, tk.length, {tk}});
      continue;
    }
    char32_t c = text[tk.start];
    if (tk.kind == LEX_PRIMITIVE && c == U';') break;  // the locals
    if (tk.kind == LEX_PRIMITIVE && c == U'←') {
      u.push_back({'<', tk.start, 1, {}});
    } else if (tk.kind == LEX_PRIMITIVE && (c == U'{' || c == U'}')) {
      u.push_back({static_cast<char>(c), tk.start, 1, {}});
    } else if (tk.kind == LEX_PRIMITIVE && c == U'(') {
      Unit g{'G', tk.start, 0, {}};
      size_t m = k + 1;
      for (; m < toks.size(); ++m) {
        if (toks[m].kind == LEX_BLANKS) continue;
        if (toks[m].kind == LEX_NAME) {
          g.names.push_back(toks[m]);
          continue;
        }
        break;
      }
      // The inner loop ends at the first token that is neither blanks nor a name. It must be the
      // closing parenthesis, with at least one name before it; k then moves there so the group
      // counts as one unit.
      if (m >= toks.size() || text[toks[m].start] != U')' || g.names.empty()) {
        stopped = true;
        break;
      }
      k = m;
      u.push_back(std::move(g));
    } else {
      stopped = true;
      break;
    }
    if (u.size() > 14) return none;
  }
  // name←{…
  if (u.size() >= 3 && u[0].code == 'N' && u[1].code == '<' && u[2].code == '{') {
    // r←{a}f b and f←{a} begin alike. Units after the closing brace mean an optional left
    // argument, so the first goes on to the header match and the second is a dfn named f.
    bool opt_left = u.size() >= 5 && u[3].code == 'N' && u[4].code == '}' && u.size() > 5;
    if (!opt_left) {
      LexToken r = u[0].names[0];
      r.kind = LEX_DFN_NAME;
      return r;
    }
  }
  // This test comes after the dfn one because a dfn body usually holds tokens that no header does,
  // such as ⍵, and stops the scan early.
  if (stopped) return none;
  size_t p = 0;
  // The result: N ←, (…) ←, {N} ←, {(…)} ←.
  auto result_at = [&](size_t q) -> size_t {
    if (q + 1 < u.size() && (u[q].code == 'N' || u[q].code == 'G') && u[q + 1].code == '<') return q + 2;
    if (q + 3 < u.size() && u[q].code == '{' && (u[q + 1].code == 'N' || u[q + 1].code == 'G') &&
        u[q + 2].code == '}' && u[q + 3].code == '<')
      return q + 4;
    return q;
  };
  // Position p is where the units after the result begin; without a result it is 0.
  p = result_at(0);
  std::vector<const Unit*> rest;
  for (size_t q = p; q < u.size(); ++q) {
    // A name in braces counts as the left argument in the first place after the result; any other
    // brace or arrow left over means the line is no header.
    if (u[q].code == '{' && q + 2 < u.size() && u[q + 1].code == 'N' && u[q + 2].code == '}' && q == p) {
      rest.push_back(&u[q + 1]);  // an optional left argument
      q += 2;
      continue;
    }
    if (u[q].code != 'N' && u[q].code != 'G') return none;
    rest.push_back(&u[q]);
  }
  const Unit* fn = nullptr;
  // The number of units left gives the place: f alone, f y, or x f y. For r←x f y the result is
  // skipped, rest is x, f, y and rest[1] is the function.
  if (rest.size() == 1 && rest[0]->code == 'N') fn = rest[0];
  else if (rest.size() == 2 && (rest[0]->code == 'N' || rest[0]->code == 'G')) fn = rest[0];
  else if (rest.size() == 3 && rest[0]->code == 'N') fn = rest[1];
  if (!fn) return none;
  LexToken r;
  if (fn->code == 'N') {
    r = fn->names[0];
  } else {
    // A group is (f op) or (f op g), so the operator's name is the second in it. One name or more
    // than three is no header.
    if (fn->names.size() < 2 || fn->names.size() > 3 || rest.size() == 1) return none;
    r = fn->names[1];
  }
  r.kind = LEX_HEADER_NAME;
  return r;
}

}  // namespace tv
