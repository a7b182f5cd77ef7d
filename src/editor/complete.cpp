// Completion of names: the reduction of the text before the caret, the
// candidates, and I-beams 2020 and 2350.
#include "editor/complete.h"

#include <algorithm>

#include "base/error.h"
#include "engine/ns.h"
#include "fndef/keywords.h"
#include "fndef/lexer.h"
#include "base/config.h"
#include "session/syscmd.h"
#include "struct/assign.h"
#include "sysfn/ibeam.h"
#include "sysfn/quadnames.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/texts.h"
#include "ws/symtab.h"

namespace tv::editor {

namespace {

// Finds the names that could finish what stands before a caret. completion_context picks the
// sources from the window kind and the text's first character, and has completion_reduce cut
// anything but a command down to its last dotted expression: first_pass drops closed brackets,
// then second_pass resolves # and ##. The text and flags go on to complete_candidates, which looks
// for a space left of a dot and gathers the matches. I-beam 2020 runs these steps on its argument,
// and I-beam 2350 fills the static list behind the user commands. The key functions stand apart
// and decide what a key does to an open box.
constexpr size_t kReduceLimit = 2048;

// Folds a to z only; accented and other letters compare as they are.
char32_t upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }
bool starts_nocase(const std::u32string& s, const std::u32string& p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (upper(s[i]) != upper(p[i])) return false;
  return true;
}

// Anything but ( and [ gives }, so ask only about an opening bracket. first_pass deals with the
// base level, whose open is 0, before it calls this.
char32_t closer_of(char32_t c) { return c == U'(' ? U')' : c == U'[' ? U']' : U'}'; }

// The first pass: what can be part of the dotted expression, the contents
// of closed brackets dropped. Levels are kept on an explicit stack (the
// brackets may nest as deep as the text is long). False on a mismatch.
bool first_pass(const std::u32string& text, std::u32string& out) {
  // out_start is the length of out when the bracket was met, so cutting out back to it drops what
  // the bracket holds. member marks a ( or { straight after a dot.
  struct Level {
    char32_t open;
    size_t out_start;
    bool member;
    std::u32string first;  // the group's first token (member groups)
  };
  // The base level is never popped, since a closer that meets it alone only resets; levels.back()
  // is therefore valid throughout.
  std::vector<Level> levels{{0, 0, false, U""}};
  LexState st;
  st.braces_plain = true;
  std::vector<LexToken> toks = lex_line(text, st);
  // Cuts back only to the innermost open bracket, so the text before that bracket stays: in x.(a b
  // the blank drops a but leaves x., and the result is x.b.
  auto reset = [&] { out.resize(levels.back().out_start); };
  for (size_t k = 0; k < toks.size(); ++k) {
    const LexToken& t = toks[k];
    std::u32string s = text.substr(t.start, t.length);
    bool last = k + 1 == toks.size();
    Level& lv = levels.back();
    switch (t.kind) {
      case LEX_BLANKS: reset(); break;
      case LEX_NUMBER:
        if (levels.size() > 1) out += s;
        break;
      case LEX_OPEN_STRING: {
        // What follows the quote is read as code.
        std::u32string rest = text.substr(t.start + 1);
        // Levels and text gathered before the quote are abandoned: x←('ab.c gives ab.c.
        out.clear();
        return first_pass(rest, out);  // one quote at most: this recursion ends
      }
      case LEX_KEYWORD: case LEX_BAD_KEYWORD: case LEX_PRIMITIVE: case LEX_OTHER: {
        char32_t c = s[0];
        // The size test keeps a dot outside the current bracket from counting: in x.(( the second
        // ( finds out still at its level's start, so it opens a plain group.
        bool after_dot = !out.empty() && out.back() == U'.' && out.size() > lv.out_start;
        if (c == U'.' && t.kind != LEX_OTHER) {
          out += s;
        } else if (c == U'(' || c == U'[' || c == U'{') {
          // A bracket that ends the text opens no level: x.( keeps x. while x( leaves nothing.
          if (last) {
            if (!after_dot) reset();
          } else if (after_dot && c != U'[') {
            levels.push_back({c, out.size(), true, U""});
          } else {
            // The name before a plain bracket goes as well, so f(x).y gives .y.
            reset();
            levels.push_back({c, out.size(), false, U""});
          }
        } else if (c == U')' || c == U']' || c == U'}') {
          // A closer without an opener acts as a break, so a)b gives b; a wrong pair such as (a]
          // makes the pass fail.
          if (levels.size() == 1) {
            reset();
          } else if (closer_of(lv.open) != c) {
            return false;
          } else {
            // Copied, because lv refers into levels and pop_back destroys what it refers to.
            Level done = lv;
            levels.pop_back();
            // A member group with a dot after it is replaced by its first token: a.(b c).d becomes
            // a.b.d. Without that dot the expression ended at the bracket, and the enclosing level
            // is emptied.
            if (done.member) {
              const std::u32string& first = done.first;
              out.resize(done.out_start);
              bool dot_next = k + 1 < toks.size() && text[toks[k + 1].start] == U'.';
              if (!dot_next || last) {
                out.resize(levels.back().out_start);
              } else {
                out += first;
              }
            } else {
              out.resize(done.out_start);
            }
          }
        } else {
          reset();
        }
        break;
      }
      default:
        // Remembered apart from out, because a blank later in the group cuts this token from out
        // before the closer arrives.
        if (lv.member && lv.first.empty()) lv.first = s;
        out += s;
        break;
    }
  }
  return true;
}

// The second pass: # and ## components.
std::u32string second_pass(const std::u32string& in) {
  LexState st;
  std::vector<LexToken> toks = lex_line(in, st);
  std::u32string out;
  // Offsets in out of the dots kept so far. ## cuts at the second last of them, which removes one
  // component: for a.b.##.c they are 1 and 3, out shrinks to a, and .c then gives a.c.
  std::vector<size_t> dots;
  bool skip_dot = false;
  for (size_t k = 0; k < toks.size(); ++k) {
    const LexToken& t = toks[k];
    std::u32string s = in.substr(t.start, t.length);
    if (t.kind == LEX_BLANKS) continue;
    bool dot_before = k > 0 && in[toks[k - 1].start] == U'.';
    bool dot_after = k + 1 < toks.size() && in[toks[k + 1].start] == U'.';
    // Only a # or ## with a dot on both sides is resolved; one that starts the path stays as
    // typed.
    if (t.kind == LEX_HASH && dot_before && dot_after) {
      if (s == U"#") {
        out.clear();
        dots.clear();
      } else if (dots.size() >= 2) {
        out.resize(dots[dots.size() - 2]);
        dots.resize(dots.size() - 2);
      } else {
        // Nothing is left to stand before the dot that follows ##, so that dot is skipped too:
        // a.##.c gives c.
        out.clear();
        dots.clear();
        skip_dot = true;
      }
      continue;
    }
    if (s == U".") {
      if (skip_dot) {
        skip_dot = false;
        continue;
      }
      if (!out.empty()) dots.push_back(out.size());
    }
    out += s;
  }
  return out;
}

// The space a dotted prefix names, or 0.
Ref space_of(const std::u32string& path) {
  if (path == U"#") return ns_root();
  if (path == U"##") return ns_parent(ns_current());
  bool valid = false;
  Ref sym = ns_lookup_path(std::u16string(path.begin(), path.end()), &valid);
  if (!sym) return 0;
  return ns_of_ref(W(sym, 5));
}

// Empty until I-beam 2350 fills it. Returned by reference so that the I-beam can replace the list
// complete_candidates reads.
std::vector<std::u32string>& user_commands() {
  static std::vector<std::u32string> list;
  return list;
}

}  // namespace

std::u32string completion_reduce(const std::u32string& text, size_t caret) {
  std::u32string before = text.substr(0, std::min(caret, text.size()));
  if (text.size() > kReduceLimit) return text;
  std::u32string out;
  if (!first_pass(before, out)) return text;
  std::u32string r = second_pass(out);
  size_t lead = before.find_first_not_of(U' ');
  // Leading blanks do not count as typed: two blanks and ab reduce to ab, which is no shorter than
  // the 2 characters typed, so the text comes back whole and completion_context strips the blanks.
  size_t typed = lead == std::u32string::npos ? 0 : before.size() - lead;
  if (r.empty() || r.size() >= typed) return text;
  return r;
}

namespace {

// The context of a system command that takes a file name, by its word
// (any case); 0 for other words.
uint32_t file_command_context(const std::u32string& word) {
  // Kept in capitals, because the comparison below folds only the typed word.
  static const std::pair<const char*, uint32_t> kFileCommands[] = {
      {"LOAD", CS_WORKSPACE}, {"XLOAD", CS_WORKSPACE}, {"LIB", CS_FOLDER},  {"DROP", CS_WORKSPACE},
      {"SAVE", CS_WORKSPACE}, {"COPY", CS_WORKSPACE},  {"PCOPY", CS_WORKSPACE}, {"WSID", CS_WORKSPACE}};
  for (const auto& [name, ctx] : kFileCommands) {
    size_t n = std::char_traits<char>::length(name);
    if (word.size() != n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      char32_t c = word[i] >= U'a' && word[i] <= U'z' ? word[i] - 32 : word[i];
      same = c == static_cast<char32_t>(name[i]);
    }
    if (same) return ctx;
  }
  return 0;
}

}  // namespace

std::u32string completion_context(const std::u32string& text, size_t caret, uint32_t kind, uint32_t* flags) {
  // Commands are completed as typed.
  size_t first = text.find_first_not_of(U' ');
  if (first != std::u32string::npos && text[first] == U')' && kind != CS_TRACER) {
    // A command that takes a file name, then a blank: the name typed so far.
    std::u32string before = text.substr(0, std::min(caret, text.size()));
    size_t w = first + 1, e = w;
    while (e < before.size() && before[e] != U' ') ++e;
    // Without a blank after the word, the command itself is still being typed and is completed
    // further down. For )load "C:\ws the word ends at 5, e moves on to 7 past the blank and the
    // quote, and C:\ws is returned.
    if (e < before.size()) {
      if (uint32_t ctx = file_command_context(before.substr(w, e - w))) {
        while (e < before.size() && (before[e] == U' ' || before[e] == U'"')) ++e;
        *flags = ctx | kind;
        return before.substr(e);
      }
    }
  }
  bool command = first != std::u32string::npos && (text[first] == U')' || text[first] == U']');
  // A command must not be reduced: first_pass would take its ) for a stray closer and turn )sa
  // into sa.
  std::u32string s = command ? text.substr(0, std::min(caret, text.size())) : completion_reduce(text, caret);
  size_t lead = s.find_first_not_of(U' ');
  std::u32string t = lead == std::u32string::npos ? U"" : s.substr(lead);
  uint32_t f = CS_NAMES;
  if (!t.empty() && t[0] == U']') f = CS_USER_COMMANDS;
  else if (!t.empty() && t[0] == U':') f = kind == CS_EDITOR ? CS_NAMES | CS_KEYWORDS : CS_NAMES;
  else if (kind == CS_SESSION) f = CS_NAMES | CS_COMMANDS;
  *flags = f | kind;
  return t;
}

std::vector<std::u32string> complete_candidates(const std::u32string& text, uint32_t flags, uint32_t* prefix_len) {
  std::vector<std::u32string> out;
  std::u32string prefix = text;
  // Stays the current space, with the whole text as prefix, when no dot has a space on its left.
  Ref space = ns_current();
  if (text.empty() || text[0] != U')') {
    // The first dot, from the last, whose left names a space.
    for (size_t p = text.rfind(U'.'); p != std::u32string::npos && p > 0; p = text.rfind(U'.', p - 1)) {
      // Tried from the last dot leftwards, so the longest path that names a space wins: a.b.c
      // tries a.b, then a.
      if (Ref ns = space_of(text.substr(0, p))) {
        space = ns;
        prefix = text.substr(p + 1);
        break;
      }
      if (p == 0) break;
    }
  }
  // Counted from the last dot whatever space was found, and set before the early return so that
  // the caller has it even without candidates: a.bc gives 2, )sa gives 3.
  size_t last_dot = text.rfind(U'.');
  *prefix_len = static_cast<uint32_t>(
      text.empty() || text[0] == U')' || last_dot == std::u32string::npos ? text.size() : text.size() - last_dot - 1);
  // A setting outside 0…255 counts as 1. With 0 an empty prefix passes the test, yet each source
  // below asks for a nonempty one, so it still yields nothing.
  int least = config_int("AutoComplete\\PrefixSize", 1);
  if (least < 0 || least > 255) least = 1;
  if (prefix.size() < static_cast<size_t>(least)) return out;
  auto longer = [&](const std::u32string& c) { return c.size() > prefix.size(); };
  if (!prefix.empty() && prefix[0] == U'⎕') {
    std::u32string typed = prefix.substr(1);
    bool lower = !typed.empty() && typed[0] >= U'a' && typed[0] <= U'z';
    for (const QuadNameEntry& e : kQuadNames) {
      if (!(quadname_flags(e) & QUADNAME_LISTED)) continue;
      std::u32string name;
      for (const char16_t* p = e.name; *p; ++p) name += lower && *p >= u'A' && *p <= u'Z' ? *p + 32 : *p;
      name = U"⎕" + name;
      if (starts_nocase(name, prefix) && longer(name)) out.push_back(name);
    }
  }
  if (!prefix.empty() && prefix[0] == U':' && (flags & CS_KEYWORDS)) {
    for (const KeywordRecord& r : kKeywords) {
      if (!kw_is_typed(r) || !r.display || r.display[0] != u':') continue;
      std::u32string d(r.display, r.display + std::char_traits<char16_t>::length(r.display));
      // A display text shared by several records is offered once.
      if (starts_nocase(d, prefix) && longer(d) && std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
    }
  }
  if (!prefix.empty() && prefix[0] == U')' && (flags & CS_COMMANDS)) {
    bool lower = prefix.size() > 1 && prefix[1] >= U'a' && prefix[1] <= U'z';
    for (int row = 0; row < SYSCMD_COUNT; ++row) {
      if (row == SC_READ) continue;
      std::u32string c = U")";
      for (const char* p = syscmd_name(row); *p; ++p) c += lower ? static_cast<char32_t>(*p | 0x20) : static_cast<char32_t>(*p);
      if (starts_nocase(c, prefix) && longer(c)) out.push_back(c);
    }
  }
  if ((flags & CS_NAMES) && !prefix.empty() && prefix[0] != U'⎕' && prefix[0] != U':' && prefix[0] != U')') {
    Ref root = space == ns_current() ? symtab_current() : W(space, NSW_SYMTAB);
    for (Ref node = symtab_next_in(root, 0); node; node = symtab_next_in(root, node)) {
      uint32_t nc = name_class(node);
      if (nc == NC_NONE || nc == 14) continue;
      std::u16string n = symbol_text(node);
      // Must come before std::equal, which reads prefix.size() characters of n. Unlike the other
      // sources, names have to match in case.
      if (n.size() <= prefix.size()) continue;
      if (!std::equal(prefix.begin(), prefix.end(), n.begin())) continue;
      out.emplace_back(n.begin(), n.end());
    }
  }
  if ((flags & CS_USER_COMMANDS) && !prefix.empty()) {
    for (const std::u32string& c : user_commands()) {
      if (!starts_nocase(c, prefix) || !longer(c)) continue;
      // Offers one dotted level at a time: with ]out.find and ]out.save in the list, ]o gives ]out
      // once.
      size_t dot = c.find(U'.', prefix.size());
      // The next level would be exactly what is typed already.
      if (dot == prefix.size()) continue;
      std::u32string cand = c.substr(0, dot);
      if (std::find(out.begin(), out.end(), cand) == out.end()) out.push_back(cand);
    }
  }
  return out;
}

namespace {

// An empty vector passes whatever its element type, so callers take it as empty text without
// reading its characters.
bool is_char_vector(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && pocket_rank(v) == 1 &&
         (pocket_count(v) == 0 || (kElementTypes[pocket_etype(v)].flags & ETF_CHAR));
}


// [mode] 2020⌶ text, or (text), or (caret flags text).
void ibeam_complete(bool dyadic) {
  // Mode 1 returns the context text alone, 2 the candidates for a text already reduced, 3 does
  // both steps.
  int32_t mode = 3;
  if (dyadic) {
    Ref l = slot_pocket(sys_slot(SLOT_LEFT));
    if (!is_pocket_ref(l) || pocket_kind(l) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "sense", 1);
    if (pocket_rank(l) != 0) TV_SIGNAL(EN_RANK, 0, "sense", 2);
    if (kElementTypes[pocket_etype(l)].flags & ETF_CHAR) TV_SIGNAL(EN_DOMAIN, 0, "sense", 3);
    mode = ibeam_int_of(l);
  }
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(v)) TV_SIGNAL(EN_DOMAIN, 0, "sense", 4);
  bool char_scalar = pocket_kind(v) == KIND_SIMPLE && pocket_rank(v) == 0 && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR);
  if (pocket_rank(v) != 1 && !char_scalar) TV_SIGNAL(EN_RANK, 0, "sense", 5);
  std::u32string text;
  int64_t caret = 0;
  uint32_t flags = CS_NAMES | CS_SESSION;
  if (pocket_kind(v) == KIND_NESTED) {
    uint32_t n = pocket_count(v);
    if (n != 1 && n != 3) TV_SIGNAL(EN_LENGTH, 0, "sense", 6);
    // The text is the last item in both forms, the only one of 1 or the third of 3.
    Ref t = W(pocket_data(v), n - 1);
    if (!is_char_vector(t)) TV_SIGNAL(EN_DOMAIN, 0, "sense", 7);
    text = pocket_count(t) ? pocket_chars(t) : U"";
    if (n == 3) {
      caret = ibeam_int_of(W(pocket_data(v), 0));
      int32_t f = ibeam_int_of(W(pocket_data(v), 1));
      flags = static_cast<uint32_t>(f);
    }
  } else if (is_char_vector(v) || char_scalar) {
    text = pocket_count(v) ? pocket_chars(v) : U"";
  } else {
    TV_SIGNAL(EN_DOMAIN, 0, "sense", 8);
  }
  // A caret of 0 or outside the text means its end, which is also what the forms without a caret
  // get.
  if (caret <= 0 || caret > static_cast<int64_t>(text.size())) caret = static_cast<int64_t>(text.size());
  if (mode < 1 || mode > 3) TV_SIGNAL(EN_DOMAIN, 0, "sense", 9);
  uint32_t kind = flags & (CS_SESSION | CS_TRACER | CS_EDITOR);
  uint32_t ctx_flags = 0;
  std::u32string ctx = completion_context(text, static_cast<size_t>(caret), kind ? kind : CS_SESSION, &ctx_flags);
  if (mode == 1) {
    Ref r = chars_pocket(ctx);
    pocket_squeeze(r);
    slot_set(sys_slot(SLOT_RESULT), r);
    return;
  }
  uint32_t prefix = 0;
  // Mode 2 passes the caller's text and flags straight on, so the caret plays no part in it.
  std::vector<std::u32string> cands =
      mode == 2 ? complete_candidates(text, flags, &prefix) : complete_candidates(ctx, ctx_flags, &prefix);
  // The candidates stay rooted while the result is allocated, and the result is fetched through
  // keep again for each write, since making the scalar may allocate too.
  LocalRoots keep(2);
  keep.set(1, texts_pocket(cands));
  keep.set(0, pocket_alloc(ET_NESTED, 1, 2));
  W(pocket_data(keep.get(0)), 0) = scalar_int(static_cast<int32_t>(prefix));
  W(pocket_data(keep.get(0)), 1) = keep.take(1);
  slot_set(sys_slot(SLOT_RESULT), keep.take(0));
}

// 2350⌶ list: the user-command list is replaced; the result is the old one.
void ibeam_user_commands(bool) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED || pocket_rank(v) != 1) TV_SIGNAL(EN_DOMAIN, 0, "sense", 10);
  // Built in full before the shared list is touched, so a bad item signals an error and leaves the
  // old list in place.
  std::vector<std::u32string> list;
  for (uint32_t i = 0; i < pocket_count(v); ++i) {
    Ref it = W(pocket_data(v), i);
    if (!is_char_vector(it)) TV_SIGNAL(EN_DOMAIN, 0, "sense", 11);
    list.push_back(pocket_count(it) ? pocket_chars(it) : U"");
  }
  std::vector<std::u32string> old = user_commands();
  Ref r = texts_pocket(old);
  user_commands() = std::move(list);
  slot_set(sys_slot(SLOT_RESULT), r);
}

}  // namespace

[[gnu::cold]] void complete_install() {
  ibeam_register(2020, ibeam_complete);
  ibeam_register(2350, ibeam_user_commands, IBEAM_MONADIC);
}

CompletionKeys completion_keys() {
  auto key = [](const char* name) {
    int v = config_int(name, 0);
    // A value outside 1…0xFFFFFF counts as not set.
    return v > 0 && v <= 0xFFFFFF ? static_cast<uint32_t>(v) : 0u;
  };
  CompletionKeys k;
  k.accept[0] = key("AutoComplete\\CompleteKey1");
  k.accept[1] = key("AutoComplete\\CompleteKey2");
  k.close[0] = key("AutoComplete\\CancelKey1");
  k.close[1] = key("AutoComplete\\CancelKey2");
  k.common = key("AutoComplete\\CommonKey1");
  k.evaluate = key("AutoComplete\\EvalKey1");
  if (!k.accept[0] && !k.accept[1]) k.accept[0] = 9;  // Tab
  if (!k.close[0] && !k.close[1]) k.close[0] = 27;    // Escape
  return k;
}

CompletionAction completion_key_action(const CompletionKeys& keys, uint32_t pressed) {
  // Keeps the virtual key and the modifiers: 0x0F0009 becomes 9 and matches Tab, while 0x109, with
  // Shift, does not.
  const uint32_t p = pressed & 0x7FF;
  auto is = [p](uint32_t k) { return k != 0 && (k & 0x7FF) == p; };
  if (p == 0) return CA_NONE;
  if (is(keys.evaluate)) return CA_EVALUATE;
  if (is(keys.common)) return CA_COMMON;
  if (is(keys.accept[0]) || is(keys.accept[1])) return CA_ACCEPT;
  if (is(keys.close[0]) || is(keys.close[1])) return CA_CLOSE;
  return CA_NONE;
}

std::u32string completion_common(const std::u32string& a, const std::u32string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return a.substr(0, n);
}

}  // namespace tv::editor
