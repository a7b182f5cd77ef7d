// The script fixer: ⎕FIX and ⎕SRC.
//
// A script is read statement by statement. Each :Namespace, :Class or
// :Interface enters a new space (a space frame on the SI restores the one
// before on every exit); functions are fixed in it, fields are run and
// assigned, other statements are executed there. Problems are numbered
// diagnostics written to the session with the line, the column and a caret;
// errors are counted and the fix fails at its end when there was any.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "oo/oo.h"
#include "oo/oo_internal.h"
#include "base/output.h"
#include "struct/assign.h"
#include "sysfn/dispatch.h"
#include "sysfn/sysvars.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

namespace {

constexpr int MSG_SCRIPT_ERRORS = 94;

struct AccessRow {
  const char32_t* word;
  uint32_t bit, conflicts;
};
const AccessRow kAccess[] = {
    {U"PUBLIC", ACC_PUBLIC, 0x2001},        {U"PRIVATE", ACC_PRIVATE, 0x2001},
    {U"SHARED", ACC_SHARED, 0x60},          {U"INSTANCE", ACC_INSTANCE, 0x60},
    {U"OVERRIDABLE", ACC_OVERRIDABLE, 0x28A42}, {U"INDEXER", ACC_INDEXER, 0x20A02},
    {U"PROTECTED", ACC_PROTECTED, 0x20A02}, {U"OVERRIDE", ACC_OVERRIDE, 0x20A02},
    {U"FINAL", ACC_FINAL, 0x20A02},         {U"READONLY", ACC_READONLY, 0x4000},
    {U"WEBMETHOD", ACC_WEBMETHOD, 0x100},
};
const char32_t* const kAccessText[] = {U"Public", U"Private", U"Shared", U"Instance", U"Overridable", U"Indexer",
                                       U"Protected", U"Override", U"Final", U"Readonly", U"WebMethod"};

struct RoleRow {
  const char32_t* word;
  uint32_t bit;
};
const RoleRow kRoles[] = {
    {U"CONSTRUCTOR", ROLE_CONSTRUCTOR},   {U"CLASSCONSTRUCTOR", ROLE_CLASS_CONSTRUCTOR},
    {U"DESTRUCTOR", ROLE_DESTRUCTOR},     {U"PROPERTYGET", ROLE_PROPERTY_GET},
    {U"PROPERTYSET", ROLE_PROPERTY_SET},  {U"PROPERTYSHAPE", ROLE_PROPERTY_SHAPE},
    {U"VALIDATOR", ROLE_VALIDATOR},       {U"TRIGGER", ROLE_TRIGGER},
    {U"METHOD", ROLE_METHOD},             {U"PROPERTY", ROLE_PROPERTY},
};

struct KindRow {
  const char32_t* word;
  uint32_t bit;
};
const KindRow kPropKinds[] = {
    {U"KEYED", PROP_KEYED}, {U"NUMBERED", PROP_NUMBERED}, {U"SIMPLE", PROP_SIMPLE},
    {U"DEFAULT", PROP_DEFAULT}, {U"DEPENDENCY", PROP_DEPENDENCY},
};
constexpr uint32_t PROP_GROUP = PROP_KEYED | PROP_NUMBERED | PROP_SIMPLE | PROP_DEPENDENCY;

std::u32string upper(const std::u32string& s) {
  std::u32string u = s;
  for (char32_t& c : u)
    if (c >= U'a' && c <= U'z') c -= 32;
  return u;
}

std::u32string dec(uint64_t v) {
  std::string s = std::to_string(v);
  return std::u32string(s.begin(), s.end());
}

// The name of an error event, as the diagnostics show it.
std::u32string error_name(int en) {
  std::u32string name;
  for (const char* p = event_name(en); p && *p; ++p) name.push_back(static_cast<unsigned char>(*p));
  return name;
}

// The header facts that make two functions' syntaxes the same.
constexpr uint32_t kSyntax = HDR_RESULT | HDR_LEFT | HDR_OPT_LEFT | HDR_RIGHT | HDR_OPERATOR | HDR_DYADIC_OP;

bool is_blank(char32_t c) { return c == U' ' || c == U'\t'; }

bool name_char(char32_t c, bool first) {
  if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_' || c == U'∆' || c == U'⍙') return true;
  if (c >= 0xC0 && c < 0x2000 && c != 0xD7 && c != 0xF7) return true;
  return !first && ((c >= U'0' && c <= U'9') || c == U'¯');
}

// A :Signature statement: return type (empty: none), declared name (empty:
// the function itself, ∇) and parameters as type and name pairs.
struct Signature {
  std::u32string ret, name;
  std::vector<std::u32string> params;
  bool operator==(const Signature&) const = default;
};

// An :Attribute statement: its type, its target (empty: none) and where its
// value waits in the fixer's value list (0: no expression; else index + 1).
struct Attribute {
  std::u32string type, target;
  uint32_t value = 0;
};

Ref nested_of(const std::vector<std::u32string>& items);

struct Member {
  std::u32string name;
  uint32_t word = 0;
  uint32_t kind = MK_FUNCTION;
  std::u32string text;
  std::vector<Signature> sigs;
  std::vector<Attribute> attrs;
};

struct Def {
  uint32_t kind = 0;  // 0, NS_CLASS or NS_INTERFACE
  size_t first = 0;
  int errors_before = 0;
  bool outermost = false;
  std::vector<Member> members;
  std::vector<Attribute> attrs;  // the class's own :Attribute statements
};

class Fixer {
 public:
  Fixer(std::vector<std::u32string> lines, int32_t left, bool quiet)
      : lines_(std::move(lines)), source_(lines_), left_(left), quiet_(quiet), keep_(2) {}

  // 0, or the event number the fix fails with.
  int run();
  Ref result() const { return keep_.get(0); }
  bool fx_member(Ref fn_slot, uint32_t* bad);
  // The access word the :Access statements of a function's lines give it
  // (its header the first line); false when it has none.
  bool lines_access(uint32_t* word);

 private:
  // Lines and positions.
  const std::u32string& cur() const { return lines_[li_]; }
  bool at_end() const { return li_ >= lines_.size(); }
  void skip_blanks() {
    while (col_ < cur().size() && is_blank(cur()[col_])) ++col_;
  }
  bool rest_blank() {
    skip_blanks();
    return col_ >= cur().size() || cur()[col_] == U'⍝';
  }
  bool line_blank(size_t i) const {
    for (char32_t c : lines_[i]) {
      if (c == U'⍝') return true;
      if (!is_blank(c)) return false;
    }
    return true;
  }
  std::u32string word_at() {
    size_t e = col_;
    while (e < cur().size() && !is_blank(cur()[e]) && cur()[e] != U'\'' && cur()[e] != U'⍝') ++e;
    return cur().substr(col_, e - col_);
  }
  std::u32string name_at() {
    size_t e = col_;
    while (e < cur().size() && (name_char(cur()[e], e == col_) || (e > col_ && cur()[e] == U'.'))) ++e;
    return cur().substr(col_, e - col_);
  }

  void diag(int number, const std::u32string& a = U"", const std::u32string& b = U"");
  bool lexical_check();
  void parse();
  bool open_def(uint32_t kind, bool outermost);
  void header_lines();
  void class_bases();
  void close_def(bool matched);
  void function_statement();
  void member_statements(size_t first, size_t last, Member& m, uint32_t* roles_seen);
  uint32_t access_parse(uint32_t word, bool stop_at_other = false);
  void implements_parse(Member& m);
  bool type_name();
  void signature_parse(Member& m);
  bool interface_declares(const std::u32string& iname, const std::u32string& member, uint32_t kind,
                          uint32_t* syntax = nullptr);
  void attribute_parse(std::vector<Attribute>* into);
  void member_settle(Member& m, uint32_t flags, const std::u32string& header, bool access_stmt);
  Ref copy_per_member(uint32_t item, int sub, uint32_t n, uint32_t at, Ref new_slot);
  uint32_t value_keep(Ref slot);
  Ref attribute_records(const std::vector<Attribute>& attrs);
  void field_statement();
  void property_statement();
  void statement();
  void include_statement();
  bool run_text(const std::u32string& text, Ref result, int* en);
  void interface_check(const std::vector<Member>& members);
  bool name_clash(const std::u32string& name);

  std::vector<std::u32string> lines_;
  std::vector<std::u32string> source_;  // as given (accessors are renamed in lines_)
  int32_t left_;
  bool quiet_;
  LocalRoots keep_;  // 0 the outermost space made, 1 the values of :Attribute expressions
  size_t li_ = 0;
  size_t col_ = 0;
  int errors_ = 0;
  size_t first_diag_line_ = 0;
  bool created_ = false;
  std::vector<Def> defs_;
};

void Fixer::diag(int number, const std::u32string& a, const std::u32string& b) {
  bool warning = number == 557 || number == 608;
  if (!warning && errors_++ == 0) first_diag_line_ = li_;
  if (quiet_) return;
  std::u32string msg = diag_text(number);
  for (const std::u32string* arg : {&a, &b}) {
    size_t p = msg.find(U"%ls");
    if (p != std::u32string::npos) msg.replace(p, 3, *arg);
  }
  std::u32string code = dec(static_cast<uint64_t>(number));
  while (code.size() < 4) code.insert(code.begin(), U'0');
  std::u32string s = U"line(" + dec(li_) + U"," + dec(col_) + U") : " + (warning ? U"warning" : U"error") +
                     U" AC" + code + U": " + msg;
  size_t caret = std::u32string::npos;
  if (li_ < lines_.size()) {
    std::u32string t = lines_[li_];
    for (char32_t& c : t) {
      if (c == U'\t') c = U' ';
      if (c == U'\r' || c == U'\n') c = U'?';
    }
    while (!t.empty() && t.back() == U' ') t.pop_back();
    if (t.size() > 1000) t.resize(1000);
    s += U" \"";
    if (col_ < 1022) caret = s.size() + col_;
    s += t + U"\" ";
  }
  term_write(s);
  term_write_char(13);
  if (caret != std::u32string::npos) {
    term_write(std::u32string(caret, U' ') + U"^");
    term_write_char(13);
  }
}

// Quotes close on their line; dels pair up with nothing after a closing one;
// :Field and :Base lines hold no diamond.
bool Fixer::lexical_check() {
  int before = errors_;
  bool in_fn = false;
  for (li_ = 0; li_ < lines_.size(); ++li_) {
    const std::u32string& l = lines_[li_];
    int depth = 0;
    bool first_word = true;
    std::u32string kw;
    for (size_t j = 0; j < l.size(); ++j) {
      char32_t c = l[j];
      if (c == U'⍝') break;
      if (c == U'\'') {
        size_t k = l.find(U'\'', j + 1);
        if (k == std::u32string::npos) {
          col_ = j;
          diag(607);
          break;
        }
        j = k;
        continue;
      }
      if (c == U'{') ++depth;
      if (c == U'}') --depth;
      if (depth > 0) continue;
      if (c == U':' && first_word) {
        size_t e = j + 1;
        while (e < l.size() && !is_blank(l[e]) && l[e] != U'\'' && l[e] != U'⍝') ++e;
        kw = upper(l.substr(j + 1, e - j - 1));
      }
      if (c == U'⋄' && (kw == U"FIELD" || kw == U"BASE")) {
        col_ = j;
        diag(600);
        break;
      }
      // A :Signature names its own function by ∇.
      if (c == U'∇' && !(in_fn && kw == U"SIGNATURE")) {
        if (in_fn) {
          size_t k = j + 1;
          while (k < l.size() && is_blank(l[k])) ++k;
          if (k < l.size() && l[k] != U'⍝') {
            col_ = k;
            diag(581);
            break;
          }
        }
        in_fn = !in_fn;
      }
      if (!is_blank(c)) first_word = false;
    }
  }
  li_ = col_ = 0;
  return errors_ == before;
}

bool Fixer::run_text(const std::u32string& text, Ref result, int* en) {
  *en = apl_run_text(text, result, true);
  // A full workspace is no fault of the script: the fix stops.
  if (*en == EN_WS_FULL) TV_SIGNAL(EN_WS_FULL, 0, "oo", 14);
  return *en == 0;
}

// Diagnostic 536 when the name already has a value here.
bool Fixer::name_clash(const std::u32string& name) {
  Ref sym = ns_symbol(ns_current(), std::u16string(name.begin(), name.end()), false);
  if (!sym || name_class(sym) == 0) return false;
  diag(536, name);
  return true;
}

// The words of an access list from the column; the result merges into
// `word`.
uint32_t Fixer::access_parse(uint32_t word, bool stop_at_other) {
  uint32_t bits = 0;
  for (;;) {
    if (rest_blank()) break;
    std::u32string w = upper(word_at());
    const AccessRow* row = nullptr;
    for (const AccessRow& r : kAccess)
      if (w == r.word) row = &r;
    if (!row && stop_at_other) break;
    if (!row) {
      diag(512);
      col_ = cur().size();
      break;
    }
    if (bits & row->bit) diag(578);
    bits |= row->bit;
    col_ += w.size();
  }
  for (size_t k = 0; k < std::size(kAccess); ++k) {
    if (!(bits & kAccess[k].bit)) continue;
    for (size_t j = 0; j < std::size(kAccess); ++j)
      if (j != k && (bits & kAccess[j].bit) && (kAccess[k].conflicts & ~kAccess[k].bit & kAccess[j].bit))
        diag(518, kAccessText[k], kAccessText[j]);
  }
  if (!(bits & (ACC_PUBLIC | ACC_PRIVATE))) bits |= ACC_PRIVATE;
  if (!(bits & (ACC_SHARED | ACC_INSTANCE))) bits |= ACC_INSTANCE;
  if (bits & ACC_WEBMETHOD) bits = (bits | ACC_PUBLIC | ACC_INSTANCE) & ~ACC_PRIVATE;
  return (word & ~0xF9E1u) | (bits & 0xF9E1u);
}

void Fixer::implements_parse(Member& m) {
  skip_blanks();
  std::u32string w = upper(word_at());
  uint32_t role = 0;
  for (const RoleRow& r : kRoles)
    if (w == r.word) role = r.bit;
  if (!role) {
    diag(513);
    return;
  }
  col_ += w.size();
  if (role == ROLE_CONSTRUCTOR) {
    m.text.clear();
    if (!rest_blank()) {
      std::u32string b = upper(word_at());
      if (b != U":BASE") {
        diag(517);
        return;
      }
      col_ += b.size();
      std::u32string rest = cur().substr(col_);
      size_t c = rest.find(U'⍝');
      m.text = rest.substr(0, c);
      role |= ROLE_BASE_CALL;
    }
  } else if (role == ROLE_TRIGGER || role == ROLE_PROPERTY_GET || role == ROLE_PROPERTY_SET ||
             role == ROLE_PROPERTY_SHAPE) {
    if (rest_blank()) {
      diag(role == ROLE_TRIGGER ? 519 : 514);
      return;
    }
    col_ = cur().size();
  } else if (role == ROLE_METHOD || role == ROLE_PROPERTY) {
    // Interface.Member: a member of an interface the class implements.
    skip_blanks();
    std::u32string n = name_at();
    size_t dot = n.rfind(U'.');
    if (dot == std::u32string::npos || !interface_declares(n.substr(0, dot), n.substr(dot + 1), role == ROLE_METHOD ? MK_FUNCTION : MK_PROPERTY)) {
      diag(520);
      return;
    }
    col_ += n.size();
    m.text = n;
    if (!rest_blank()) diag(583);
    col_ = cur().size();
  } else {
    col_ = cur().size();
  }
  m.word = (m.word & 0x3F00FDE1u) | role;
}

// Whether an interface the class implements declares the member; *syntax
// the header facts of the function it declares (result and arguments).
bool Fixer::interface_declares(const std::u32string& iname, const std::u32string& member, uint32_t kind,
                               uint32_t* syntax) {
  Ref list = class_info_item(ns_current(), CI_INTERFACES);
  for (uint32_t i = 0, n = list ? pocket_count(list) : 0; i < n; ++i) {
    Ref in = ns_of_ref(W(pocket_data(list), i));
    if (!in || ns_display_name(in) != iname) continue;
    std::vector<std::u32string> names = member_names(in, kind);
    if (std::find(names.begin(), names.end(), member) == names.end()) continue;
    if (syntax) {
      Ref sym = ns_symbol(in, std::u16string(member.begin(), member.end()), false);
      Ref fn = sym ? W(sym, 5) : 0;
      *syntax = is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN ? deffn_flags(fn) & kSyntax : 0;
    }
    return true;
  }
  return false;
}

// A type name at the column: a dotted name, optionally "&", an array
// specification ("[" commas "]") and "&" again. Types are those of callers
// outside APL: the name is checked for its form only.
bool Fixer::type_name() {
  skip_blanks();
  std::u32string n = name_at();
  if (n.empty()) return false;
  col_ += n.size();
  if (col_ < cur().size() && cur()[col_] == U'&') ++col_;
  if (col_ < cur().size() && cur()[col_] == U'[') {
    ++col_;
    while (col_ < cur().size() && cur()[col_] == U',') ++col_;
    if (col_ >= cur().size() || cur()[col_] != U']') {
      diag(589);
      col_ = cur().size();
      return true;
    }
    ++col_;
    if (col_ < cur().size() && cur()[col_] == U'&') ++col_;
  }
  return true;
}

// :Signature [type←] name|∇ [type name, ...]: the form a caller outside APL
// sees, kept with the member (an identical one once). A dotted name names
// the interface member the function implements, unless a role already named
// one.
void Fixer::signature_parse(Member& m) {
  Signature sig;
  auto trimmed = [&](size_t from) {
    std::u32string t = cur().substr(from, col_ - from);
    size_t a = t.find_first_not_of(U" \t"), b = t.find_last_not_of(U" \t");
    return a == std::u32string::npos ? std::u32string() : t.substr(a, b - a + 1);
  };
  if (cur().find(U'←', col_) != std::u32string::npos) {
    skip_blanks();
    size_t from = col_;
    if (!type_name()) {
      diag(511);
      return;
    }
    sig.ret = trimmed(from);
    skip_blanks();
    if (col_ >= cur().size() || cur()[col_] != U'←') {
      diag(510);
      return;
    }
    ++col_;
  }
  skip_blanks();
  if (col_ < cur().size() && cur()[col_] == U'∇') {
    ++col_;
  } else {
    sig.name = name_at();
    col_ += sig.name.size();
  }
  while (!rest_blank()) {
    skip_blanks();
    size_t from = col_;
    if (!type_name()) {
      diag(508);
      return;
    }
    sig.params.push_back(trimmed(from));
    skip_blanks();
    std::u32string n = name_at();
    col_ += n.size();
    sig.params.push_back(n);
    if (rest_blank()) break;
    if (cur()[col_] != U',') {
      diag(509);
      return;
    }
    ++col_;
  }
  if (!(defs_.back().kind & (NS_CLASS | NS_INTERFACE))) return;
  if (std::find(m.sigs.begin(), m.sigs.end(), sig) == m.sigs.end()) m.sigs.push_back(sig);
  if (sig.name.find(U'.') != std::u32string::npos && m.text.empty() &&
      !(m.word & (ROLE_CONSTRUCTOR | ROLE_PROPERTY_GET | ROLE_PROPERTY_SET | ROLE_PROPERTY_SHAPE | ROLE_TRIGGER))) {
    m.word |= ROLE_METHOD;
    m.text = sig.name;
  }
}

// :Attribute [<target>] type [expression]: the expression is run in the
// class, and must run. In a class or an interface the statement is kept
// (into: the function's or the class's list; a character vector value
// enclosed).
void Fixer::attribute_parse(std::vector<Attribute>* into) {
  Attribute a;
  skip_blanks();
  if (col_ < cur().size() && cur()[col_] == U'<') {
    ++col_;
    skip_blanks();
    std::u32string t = name_at();
    if (t.empty()) {
      diag(502);
      return;
    }
    a.target = t;
    col_ += t.size();
    skip_blanks();
    if (col_ >= cur().size()) {
      diag(501);
      return;
    }
    if (cur()[col_] != U'>') {
      diag(503);
      return;
    }
    ++col_;
  }
  skip_blanks();
  size_t from = col_;
  if (!type_name()) {
    diag(508);
    return;
  }
  a.type = cur().substr(from, col_ - from);
  bool keep = (defs_.back().kind & (NS_CLASS | NS_INTERFACE)) != 0;
  if (!rest_blank()) {
    std::u32string text = cur().substr(col_);
    LocalRoots r(2);
    int en = 0;
    if (!run_text(text, r.slot(0), &en)) {
      diag(505, error_name(en));
      keep = false;
    } else if (keep && is_pocket_ref(r.get(0))) {
      Ref v = r.get(0);
      if (pocket_kind(v) == KIND_SIMPLE && pocket_rank(v) == 1 && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR)) {
        r.set(1, pocket_alloc(ET_NESTED, 0, 1));
        pocket_ref(r.get(0));
        W(pocket_data(r.get(1)), 0) = r.get(0);
        r.set(0, r.take(1));
      }
      a.value = value_keep(r.slot(0));
    }
    col_ = cur().size();
  }
  if (keep && into) into->push_back(a);
}

// Keeps the value in a root slot until the fix ends; its place in the value
// list + 1.
uint32_t Fixer::value_keep(Ref slot) {
  Ref old = keep_.get(1);
  uint32_t n = old ? pocket_count(old) : 0;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, n + 1));
  old = keep_.get(1);
  for (uint32_t i = 0; i < n; ++i) {
    Ref e = W(pocket_data(old), i);
    pocket_ref(e);
    W(pocket_data(r.get(0)), i) = e;
  }
  Ref v = slot_pocket(slot);
  pocket_ref(v);
  W(pocket_data(r.get(0)), n) = v;
  keep_.set(1, r.take(0));
  return n + 1;
}

// Signature records (a new reference; 0 for none): each a nested vector of
// return type, parameters (0: none) and declared name.
Ref signature_records(const std::vector<Signature>& sigs) {
  if (sigs.empty()) return 0;
  LocalRoots r(2);
  r.set(0, nested_zeroed(static_cast<uint32_t>(sigs.size())));
  for (size_t j = 0; j < sigs.size(); ++j) {
    r.set(1, nested_of({sigs[j].ret, U"", sigs[j].name}));
    Ref params = sigs[j].params.empty() ? 0 : nested_of(sigs[j].params);
    Ref old = W(pocket_data(r.get(1)), 1);
    W(pocket_data(r.get(1)), 1) = params;
    pocket_release(old);
    W(pocket_data(r.get(0)), static_cast<uint32_t>(j)) = r.take(1);
  }
  return r.take(0);
}

// Attribute records, newest first (a new reference; 0 for none): each a
// nested vector of type, value (0: none) and target (empty: none).
Ref Fixer::attribute_records(const std::vector<Attribute>& attrs) {
  if (attrs.empty()) return 0;
  uint32_t n = static_cast<uint32_t>(attrs.size());
  LocalRoots r(2);
  r.set(0, nested_zeroed(n));
  for (uint32_t j = 0; j < n; ++j) {
    const Attribute& a = attrs[n - 1 - j];
    r.set(1, nested_of({a.type, U"", a.target}));
    Ref v = a.value ? W(pocket_data(keep_.get(1)), a.value - 1) : 0;
    if (v) pocket_ref(v);
    Ref none = W(pocket_data(r.get(1)), 1);
    W(pocket_data(r.get(1)), 1) = v;
    pocket_release(none);
    W(pocket_data(r.get(0)), j) = r.take(1);
  }
  return r.take(0);
}

// The member statements of a function's lines (first..last) into m.
void Fixer::member_statements(size_t first, size_t last, Member& m, uint32_t* seen) {
  size_t keep = li_;
  for (li_ = first; li_ <= last && li_ < lines_.size(); ++li_) {
    col_ = 0;
    skip_blanks();
    if (col_ < cur().size() && cur()[col_] == U'[') {
      size_t e = cur().find(U']', col_);
      if (e != std::u32string::npos) col_ = e + 1;
      skip_blanks();
    }
    if (col_ >= cur().size() || cur()[col_] != U':') {
      if (defs_.back().kind == NS_INTERFACE && !rest_blank() && li_ > first) diag(538);
      continue;
    }
    ++col_;
    std::u32string kw = upper(word_at());
    col_ += kw.size();
    if (kw == U"ACCESS") {
      if (*seen & 1) diag(531);
      *seen |= 1;
      m.word = access_parse(m.word);
    } else if (kw == U"IMPLEMENTS") {
      implements_parse(m);
    } else if (kw == U"SIGNATURE") {
      signature_parse(m);
    } else if (kw == U"ATTRIBUTE") {
      attribute_parse(&m.attrs);
    }
  }
  li_ = keep;
  col_ = 0;
}

bool Fixer::lines_access(uint32_t* word) {
  bool found = false;
  uint32_t w = 0;
  for (li_ = 1; li_ < lines_.size(); ++li_) {
    col_ = 0;
    skip_blanks();
    if (col_ < cur().size() && cur()[col_] == U'[') {
      size_t e = cur().find(U']', col_);
      if (e != std::u32string::npos) col_ = e + 1;
      skip_blanks();
    }
    if (col_ >= cur().size() || cur()[col_] != U':') continue;
    ++col_;
    std::u32string kw = upper(word_at());
    if (kw != U"ACCESS") continue;
    col_ += kw.size();
    w = access_parse(w);
    found = true;
  }
  li_ = col_ = 0;
  if (found) *word = w;
  return found;
}

// The number of right-argument names a header gives: -1 for a single name,
// 0 for none, else the count inside its parentheses.
int right_names(const std::u32string& header) {
  std::u32string h = header.substr(0, header.find_first_of(U";⍝"));
  size_t arrow = h.find(U'←');
  if (arrow != std::u32string::npos) h = h.substr(arrow + 1);
  std::vector<std::u32string> items;
  for (size_t i = 0; i < h.size();) {
    if (is_blank(h[i])) {
      ++i;
      continue;
    }
    if (h[i] == U'(' || h[i] == U'{') {
      char32_t close = h[i] == U'(' ? U')' : U'}';
      size_t e = h.find(close, i);
      if (e == std::u32string::npos) e = h.size() - 1;
      items.push_back(h.substr(i, e - i + 1));
      i = e + 1;
      continue;
    }
    size_t e = i;
    while (e < h.size() && !is_blank(h[e]) && h[e] != U'(' && h[e] != U'{') ++e;
    items.push_back(h.substr(i, e - i));
    i = e;
  }
  if (items.size() < 2) return 0;
  const std::u32string& r = items.back();
  if (r[0] != U'(') return -1;
  int n = 0;
  bool in = false;
  for (char32_t c : r) {
    bool nc = name_char(c, false);
    if (nc && !in) ++n;
    in = nc;
  }
  return n;
}

void Fixer::function_statement() {
  size_t first = li_;
  size_t last = first + 1;
  while (last < lines_.size()) {
    const std::u32string& l = lines_[last];
    size_t k = l.find_first_not_of(U" \t");
    if (k != std::u32string::npos && l[k] == U'∇') break;
    ++last;
  }
  if (last >= lines_.size()) {
    col_ = 0;
    diag(539);
    li_ = lines_.size();
    return;
  }
  Member m;
  m.word = 0;
  uint32_t seen = 0;
  member_statements(first + 1, last - 1, m, &seen);
  std::vector<std::u32string> text;
  std::u32string header = lines_[first];
  size_t del = header.find(U'∇');
  header = header.substr(del + 1);
  text.push_back(header);
  for (size_t i = first + 1; i < last; ++i) text.push_back(lines_[i]);
  li_ = first;
  col_ = 0;
  uint32_t bad = 0;
  LocalRoots r(1);
  r.set(0, fix_lines(text, &bad, false));
  Ref fn = r.get(0);
  if (!fn || is_dfn_record(fn)) {
    diag(537);
    li_ = last + 1;
    return;
  }
  m.name = deffn_name(fn);
  if (name_clash(m.name) || !deffn_bind(r.get(0))) {
    li_ = last + 1;
    return;
  }
  member_settle(m, deffn_flags(r.get(0)), header, seen & 1);
  defs_.back().members.push_back(m);
  li_ = last;
  col_ = 0;
  const std::u32string& close = cur();
  col_ = close.find(U'∇') + 1;
  if (!rest_blank()) diag(583);
  li_ = last + 1;
}

// A fixed function's attributes: defaults of its access word and the
// checks of its roles against its header. A function of an interface, and
// one implementing an interface member, take their access from that role
// (public instance): an :Access statement of their own (access_stmt) is
// refused, and one that would make the implementing function private too.
void Fixer::member_settle(Member& m, uint32_t flags, const std::u32string& header, bool access_stmt) {
  bool iface = defs_.back().kind == NS_INTERFACE;
  if (access_stmt && (iface || (m.word & ROLE_METHOD))) diag(606);
  if (access_stmt && (m.word & ROLE_METHOD) && !(m.word & ACC_PUBLIC)) diag(597);
  if (!(m.word & (ACC_PUBLIC | ACC_PRIVATE))) m.word |= ACC_PRIVATE;
  if (!(m.word & (ACC_SHARED | ACC_INSTANCE))) m.word |= ACC_INSTANCE;
  if (iface || (m.word & ROLE_METHOD)) m.word = (m.word & ~(ACC_SHARED | ACC_PRIVATE)) | 0x8021;
  if ((flags & HDR_OPERATOR) && (m.word & ACC_PUBLIC)) diag(570);
  if (m.word & ROLE_METHOD) {
    // The interface member it implements: declared, with the same syntax.
    size_t dot = m.text.rfind(U'.');
    uint32_t syntax = 0;
    if (dot == std::u32string::npos ||
        !interface_declares(m.text.substr(0, dot), m.text.substr(dot + 1), MK_FUNCTION, &syntax) ||
        syntax != (flags & kSyntax))
      diag(520);
  }
  if (m.word & ROLE_CONSTRUCTOR) {
    if (flags & HDR_RESULT) diag(563);
    if (flags & HDR_LEFT) diag(564);
    if (m.word & ACC_SHARED) diag(568);
    if (!(m.word & ACC_PUBLIC)) diag(567);
    m.text = m.text + U"\x01" + dec(static_cast<uint64_t>(right_names(header) + 1));
  } else if (m.word & ROLE_DESTRUCTOR) {
    if (flags & HDR_RESULT) diag(563);
    if (flags & HDR_LEFT) diag(564);
    if (flags & HDR_RIGHT) diag(565);
    if (m.word & ACC_SHARED) diag(569);
    if (m.word & ACC_PUBLIC) diag(566);
  }
}

// A member table (a new reference) holding the entries ms: their names,
// texts, access words and kinds.
static Ref member_table_of(const std::vector<MemberInfo>& ms) {
  std::vector<std::u32string> names, texts;
  for (const MemberInfo& m : ms) {
    names.push_back(m.name);
    texts.push_back(m.text);
  }
  uint32_t n = static_cast<uint32_t>(ms.size());
  LocalRoots r(1);
  r.set(0, nested_zeroed(MEM_ITEMS));
  Ref a = nested_of(names);
  W(pocket_data(r.get(0)), MEM_NAMES) = a;
  a = nested_of(texts);
  W(pocket_data(r.get(0)), MEM_TEXTS) = a;
  a = pocket_alloc(ET_INT32, 1, n);
  for (uint32_t k = 0; k < n; ++k) pocket_data_as<int32_t>(a)[k] = static_cast<int32_t>(ms[k].word);
  W(pocket_data(r.get(0)), MEM_WORDS) = a;
  a = pocket_alloc(ET_INT32, 1, n);
  for (uint32_t k = 0; k < n; ++k) pocket_data_as<int32_t>(a)[k] = static_cast<int32_t>(ms[k].kind);
  W(pocket_data(r.get(0)), MEM_KINDS) = a;
  return r.take(0);
}

// ⎕FX of a function in a class: its member statements are read as in a
// script, and its member-table entry (with its signatures and attributes)
// made or replaced; its access and roles merge into an existing entry's.
// False (with the line of the first diagnostic) when any was reported.
bool Fixer::fx_member(Ref fn_slot, uint32_t* bad) {
  Ref cls = ns_current();
  Ref fn = slot_pocket(fn_slot);
  if (!is_pocket_ref(fn) || is_dfn_record(fn)) return true;
  Member m;
  m.name = deffn_name(fn);
  Ref sym = ns_symbol(cls, std::u16string(m.name.begin(), m.name.end()), false);
  // Not a function's name: the binding fails.
  if (sym && name_class(sym) != 0 && name_class(sym) != NC_FUNCTION && name_class(sym) != NC_OPERATOR) return true;
  std::vector<MemberInfo> ms = members_of(cls);
  size_t k = 0;
  while (k < ms.size() && !(ms[k].name == m.name && ms[k].kind == MK_FUNCTION)) ++k;
  if (k < ms.size()) {
    m.word = ms[k].word;
    m.text = ms[k].text.substr(0, ms[k].text.find(U'\x01'));
  }
  Def d;
  d.kind = (ns_flags(cls) & NS_INTERFACE) ? uint32_t{NS_INTERFACE} : uint32_t{NS_CLASS};
  defs_.push_back(d);
  uint32_t seen = 0;
  member_statements(1, lines_.size() - 1, m, &seen);
  li_ = col_ = 0;
  member_settle(m, deffn_flags(slot_pocket(fn_slot)), lines_[0], seen & 1);
  if (errors_) {
    *bad = static_cast<uint32_t>(first_diag_line_);
    return false;
  }
  if (k == ms.size()) ms.push_back({m.name, 0, MK_FUNCTION, U""});
  ms[k].word = m.word;
  ms[k].text = m.text;
  uint32_t n = static_cast<uint32_t>(ms.size()), at = static_cast<uint32_t>(k);
  LocalRoots r(3);
  r.set(0, member_table_of(ms));
  // The per-member items of the signatures and of the attributes: the
  // others' records stay, this one's are new.
  // Every allocation comes before the class changes.
  LocalRoots t(2);
  r.set(1, signature_records(m.sigs));
  t.set(0, copy_per_member(CI_SIGNATURES, -1, n, at, r.slot(1)));
  r.set(1, attribute_records(m.attrs));
  t.set(1, copy_per_member(CI_ATTRIBUTES, 1, n, at, r.slot(1)));
  if (t.get(0)) class_info_set(ns_current(), CI_SIGNATURES, t.take(0));
  if (t.get(1)) class_info_set(ns_current(), CI_ATTRIBUTES, t.take(1));
  class_info_set(ns_current(), CI_MEMBERS, r.take(0));
  if (m.word & ROLE_DESTRUCTOR) W(ns_current(), NSW_FLAGS) |= NS_HAS_DESTRUCTOR;
  if (m.word & (ROLE_CONSTRUCTOR | ROLE_DESTRUCTOR)) W(ns_current(), NSW_FLAGS) |= NS_MEMBER_GUARDS;
  return true;
}

// The class's per-member list of records (item `item` of its class
// information; inside it at `sub` when sub ≥ 0, a two-item vector whose
// item 0 is kept) copied to n items with item `at` taking the records in
// new_slot (0: none): the new item (a new reference), or 0 when there is
// nothing to keep.
Ref Fixer::copy_per_member(uint32_t item, int sub, uint32_t n, uint32_t at, Ref new_slot) {
  auto list_of = [&]() -> Ref {
    Ref ci = class_info_item(ns_current(), item);
    if (sub < 0) return ci;
    return is_nested_of(ci, 2) ? W(pocket_data(ci), static_cast<uint32_t>(sub)) : 0;
  };
  if (!slot_pocket(new_slot) && !class_info_item(ns_current(), item)) return 0;
  LocalRoots r(2);
  r.set(0, nested_zeroed(n));
  Ref old = list_of();
  uint32_t on = is_pocket_ref(old) && pocket_kind(old) == KIND_NESTED ? pocket_count(old) : 0;
  for (uint32_t i = 0; i < n && i < on; ++i) {
    if (i == at) continue;
    Ref e = W(pocket_data(old), i);
    pocket_ref(e);
    W(pocket_data(r.get(0)), i) = e;
  }
  Ref v = slot_pocket(new_slot);
  pocket_ref(v);
  W(pocket_data(r.get(0)), at) = v;
  if (sub >= 0) {
    r.set(1, nested_zeroed(2));
    Ref ci = class_info_item(ns_current(), item);
    Ref own = is_nested_of(ci, 2) ? W(pocket_data(ci), 0) : 0;
    pocket_ref(own);
    W(pocket_data(r.get(1)), 0) = own;
    W(pocket_data(r.get(1)), static_cast<uint32_t>(sub)) = r.take(0);
    r.set(0, r.take(1));
  }
  return r.take(0);
}

void Fixer::field_statement() {
  Member m;
  m.kind = MK_FIELD;
  m.word = access_parse(0, true);
  std::vector<std::u32string> names;
  for (;;) {
    skip_blanks();
    if (col_ >= cur().size() || cur()[col_] == U'←' || cur()[col_] == U'⍝') break;
    std::u32string w = name_at();
    if (w.empty() || names.size() == 2) {
      diag(names.empty() ? 541 : 542);
      return;
    }
    names.push_back(w);
    col_ += w.size();
    while (col_ < cur().size() && (cur()[col_] == U'[' || cur()[col_] == U',' || cur()[col_] == U']' || cur()[col_] == U'&')) ++col_;
  }
  if (names.empty()) {
    diag(541);
    return;
  }
  m.name = names.back();
  if (name_clash(m.name)) return;
  std::u16string n16(m.name.begin(), m.name.end());
  if (col_ < cur().size() && cur()[col_] == U'←') {
    ++col_;
    if (rest_blank()) {
      diag(586);
    } else {
      LocalRoots r(1);
      int en = 0;
      if (!run_text(cur().substr(col_), r.slot(0), &en) || !is_pocket_ref(r.get(0))) {
        diag(540);
      } else {
        ns_assign_new(n16.data(), static_cast<uint32_t>(n16.size()), r.get(0));
      }
    }
  }
  // A field without a value still names a member.
  ns_symbol(ns_current(), n16, true);
  defs_.back().members.push_back(m);
  col_ = cur().size();
}

// :Property [kinds] names ... accessors ... :EndProperty
void Fixer::property_statement() {
  uint32_t kinds = 0;
  std::vector<std::u32string> names;
  for (;;) {
    skip_blanks();
    if (col_ >= cur().size() || cur()[col_] == U'⍝') break;
    std::u32string w = name_at();
    size_t after = col_ + w.size();
    while (after < cur().size() && is_blank(cur()[after])) ++after;
    bool more = after < cur().size() && name_char(cur()[after], true) && names.empty();
    if (more && !w.empty()) {
      std::u32string u = upper(w);
      uint32_t bit = 0;
      for (const KindRow& k : kPropKinds)
        if (u == k.word) bit = k.bit;
      if (!bit) {
        diag(549);
      } else {
        if (kinds & bit) diag(547);
        if ((bit & PROP_GROUP) && (kinds & PROP_GROUP)) diag(548);
        kinds |= bit;
      }
      col_ = after;
      continue;
    }
    // The names list.
    for (;;) {
      skip_blanks();
      std::u32string n = name_at();
      if (n.empty()) {
        diag(550);
        break;
      }
      names.push_back(n);
      col_ += n.size();
      skip_blanks();
      if (col_ < cur().size() && cur()[col_] == U',') {
        ++col_;
        continue;
      }
      if (col_ < cur().size() && cur()[col_] != U'⍝' && cur()[col_] != U':') diag(509);
      break;
    }
    break;
  }
  if (!(kinds & PROP_GROUP)) kinds |= PROP_SIMPLE;
  if (kinds & PROP_DEFAULT) kinds |= ACC_INDEXER;
  for (const std::u32string& n : names) name_clash(n);
  // Header lines: :Access, :Implements.
  uint32_t word = kinds;
  bool had_access = false;
  ++li_;
  while (!at_end()) {
    col_ = 0;
    skip_blanks();
    if (col_ >= cur().size() || cur()[col_] != U':') {
      if (line_blank(li_)) {
        ++li_;
        continue;
      }
      break;
    }
    ++col_;
    std::u32string kw = upper(word_at());
    if (kw == U"ENDPROPERTY") break;
    col_ += kw.size();
    if (kw == U"ACCESS") {
      if (had_access) diag(531);
      had_access = true;
      word = access_parse(word);
    }
    ++li_;
  }
  if (!had_access) word |= ACC_PRIVATE | ACC_INSTANCE;
  // Accessors.
  std::u32string get, set, shape;
  while (!at_end()) {
    col_ = 0;
    skip_blanks();
    if (line_blank(li_)) {
      ++li_;
      continue;
    }
    if (cur()[col_] != U'∇') break;
    // The header decides the role; the accessor is fixed as prefix_name.
    std::u32string h = cur().substr(col_ + 1);
    size_t arrow = h.find(U'←');
    std::u32string role_word;
    size_t name_pos;
    if (arrow != std::u32string::npos) {
      name_pos = arrow + 1;
      while (name_pos < h.size() && is_blank(h[name_pos])) ++name_pos;
    } else {
      name_pos = h.find_first_not_of(U" \t");
      if (name_pos == std::u32string::npos) name_pos = h.size();
    }
    size_t e = name_pos;
    while (e < h.size() && name_char(h[e], e == name_pos)) ++e;
    role_word = upper(h.substr(name_pos, e - name_pos));
    std::u32string prefix;
    if (arrow != std::u32string::npos) {
      if (role_word == U"GET") prefix = U"get_";
      if (role_word == U"SHAPE") prefix = U"shape_";
    } else if (role_word == U"SET") {
      prefix = U"set_";
    }
    if (prefix.empty() || names.empty()) {
      diag(544);
      // Skip the function.
      ++li_;
      while (!at_end() && cur().find_first_not_of(U" \t") != std::u32string::npos &&
             cur()[cur().find_first_not_of(U" \t")] != U'∇')
        ++li_;
      ++li_;
      continue;
    }
    std::u32string fixed = prefix + names[0];
    for (char32_t& c : fixed)
      if (c == U'.') c = U'_';
    size_t at = col_ + 1 + name_pos;
    std::u32string& line = lines_[li_];
    line.replace(at, e - name_pos, fixed);
    if (prefix == U"get_") get = fixed;
    if (prefix == U"set_") set = fixed;
    if (prefix == U"shape_") shape = fixed;
    size_t before = defs_.back().members.size();
    function_statement();
    if (defs_.back().members.size() > before) {
      Member& f = defs_.back().members.back();
      f.word = (f.word & ~0xF9E1u) | (word & 0xF9E1u) |
               (prefix == U"get_" ? ROLE_PROPERTY_GET : prefix == U"set_" ? ROLE_PROPERTY_SET : ROLE_PROPERTY_SHAPE);
    }
  }
  if (at_end()) {
    li_ = lines_.size() - 1;
    diag(546);
    li_ = lines_.size();
    return;
  }
  col_ = 0;
  skip_blanks();
  std::u32string kw = cur()[col_] == U':' ? (++col_, upper(word_at())) : U"";
  if (kw != U"ENDPROPERTY") {
    diag(names.empty() ? 545 : 546);
    return;
  }
  col_ += kw.size();
  if (!rest_blank()) diag(583);
  if ((kinds & PROP_NUMBERED) && shape.empty()) diag(596);
  if ((kinds & (PROP_KEYED | PROP_SIMPLE)) && !shape.empty()) diag(595);
  if ((kinds & PROP_DEFAULT) && names.size() > 1) diag(594);
  for (const std::u32string& n : names) {
    Member m;
    m.kind = MK_PROPERTY;
    m.name = n;
    m.word = word;
    m.text = get + U"," + set + U"," + shape;
    defs_.back().members.push_back(m);
    // The name holds the property record.
    auto accessor = [](const std::u32string& f) -> Ref {
      if (f.empty()) return 0;
      Ref sym = ns_symbol(ns_current(), std::u16string(f.begin(), f.end()), false);
      return sym && is_pocket_ref(W(sym, 5)) ? W(sym, 5) : 0;
    };
    LocalRoots r(1);
    r.set(0, property_record_new(accessor(get), accessor(set), accessor(shape), word, n));
    std::u16string n16(n.begin(), n.end());
    Ref sym = ns_symbol(ns_current(), n16, true);
    Ref old = W(sym, 5);
    W(sym, 5) = r.take(0);
    set_name_class(sym, 2);
    pocket_release(old);
  }
  ++li_;
}

void Fixer::statement() {
  if (defs_.back().kind == NS_INTERFACE) {
    diag(535);
    return;
  }
  // A dfn whose braces close on a later line is fixed from its lines.
  const std::u32string& l = cur();
  size_t arrow = l.find(U'←');
  size_t brace = l.find(U'{');
  if (arrow != std::u32string::npos && brace != std::u32string::npos && brace > arrow &&
      l.find_first_not_of(U" \t", arrow + 1) == brace) {
    int depth = 0;
    size_t last = li_;
    bool closed = false;
    for (size_t i = li_; i < lines_.size() && !closed; ++i) {
      const std::u32string& t = lines_[i];
      bool q = false;
      for (size_t j = i == li_ ? brace : 0; j < t.size(); ++j) {
        char32_t c = t[j];
        if (c == U'\'') q = !q;
        if (q) continue;
        if (c == U'⍝') break;
        if (c == U'{') ++depth;
        if (c == U'}' && --depth == 0) {
          closed = true;
          last = i;
          break;
        }
      }
    }
    if (closed && last > li_) {
      std::vector<std::u32string> text(lines_.begin() + static_cast<long>(li_), lines_.begin() + static_cast<long>(last) + 1);
      uint32_t bad = 0;
      LocalRoots r(1);
      r.set(0, fix_lines(text, &bad, false));
      if (!r.get(0) || !deffn_bind(r.get(0))) diag(537);
      li_ = last;
      return;
    }
  }
  int en = 0;
  LocalRoots r(1);
  if (!run_text(cur(), r.slot(0), &en)) {
    diag(505, error_name(en));
  }
}

Ref resolve_path(Ref from, const std::u32string& path);
void include_refresh(Ref was, Ref now);
Ref nested_of(const std::vector<std::u32string>& items);

// The access an included function takes: what N's script gave it, else
// the :Access statements of its own lines (a function fixed alone in a
// plain namespace), else private.
uint32_t included_access(Ref src, const std::u16string& name) {
  uint32_t word = ACC_PRIVATE | ACC_INSTANCE;
  if (class_declares(src, name, &word, nullptr)) return word & ~(ROLE_CONSTRUCTOR | ROLE_DESTRUCTOR);
  Ref sym = ns_symbol(src, name, false);
  Ref fn = sym && (name_class(sym) == NC_FUNCTION || name_class(sym) == NC_OPERATOR) ? W(sym, 5) : 0;
  if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN || is_dfn_record(fn)) return word;
  std::vector<std::u32string> lines = deffn_lines(fn);
  Fixer f(std::move(lines), 1, true);
  uint32_t own = 0;
  if (f.lines_access(&own)) word = own & ~(ROLE_CONSTRUCTOR | ROLE_DESTRUCTOR);
  return word;
}

// :Include N: the functions and operators of the plain namespace N become
// the class's own, with the access N's script or their own :Access
// statements gave them (private otherwise). The class's name for each is an alias of N's symbol, so a
// function fixed again in N is what the class and its instances run from
// then on.
void Fixer::include_statement() {
  skip_blanks();
  std::u32string n = name_at();
  if (n.empty()) {
    diag(558);
    return;
  }
  Ref from = ns_parent(ns_current());
  Ref src = resolve_path(from ? from : ns_current(), n);
  if (!src || (ns_flags(src) & (NS_CLASS | NS_INTERFACE | NS_INSTANCE | NS_CAST_VIEW))) {
    diag(556);
    return;
  }
  col_ += n.size();
  if (!rest_blank()) diag(583);
  LocalRoots r(2);
  r.hold(0, src);
  std::vector<std::u16string> names;
  {
    si_push_space_frame();
    ns_switch(r.get(0));
    for (Ref sym = symtab_next(0); sym; sym = symtab_next(sym)) {
      uint32_t nc = name_class(sym);
      if ((nc == 3 || nc == 4) && is_pocket_ref(W(sym, 5))) names.push_back(symbol_text(sym));
    }
    si_pop_space_frame();
  }
  for (const std::u16string& name : names) {
    std::u32string n32(name.begin(), name.end());
    Member m;
    m.name = n32;
    m.word = included_access(r.get(0), name);
    Ref sym = ns_symbol(r.get(0), name, false);
    if (!sym || !is_pocket_ref(W(sym, 5))) continue;
    r.hold(1, sym);
    Ref here = ns_symbol(ns_current(), name, true);
    if (name_class(here) != 0) {
      diag(557, n32);
      auto& ms = defs_.back().members;
      ms.erase(std::remove_if(ms.begin(), ms.end(), [&](const Member& x) { return x.name == n32; }), ms.end());
    }
    here = ns_symbol(ns_current(), name, true);
    Ref old = W(here, 5);
    W(here, 5) = r.take(1);
    set_name_class(here, SYM_CLASS_ALIAS);
    pocket_release(old);
    defs_.back().members.push_back(m);
  }
  W(r.get(0), NSW_FLAGS) |= NS_INCLUDED;
}

namespace {

struct AliasSearch {
  std::vector<Ref> found;
};

Ref alias_visit(Ref block, void* arg) {
  if (tw_kind(type_word(block)) != KIND_SYMBOL || W(block, 1) == 0 || symbol_class(block) != SYM_CLASS_ALIAS) return 0;
  Ref t = W(block, 5);
  if (is_pocket_ref(t) && tw_kind(type_word(t)) == KIND_SYMBOL) static_cast<AliasSearch*>(arg)->found.push_back(block);
  return 0;
}

}  // namespace

// Whether alias a names a symbol of `was` (one of its names, or one
// expunged from it since).
bool alias_into(Ref a, Ref was) {
  Ref t = W(a, 5);
  if ((type_word(t) & SYM_SECOND) && W(t, 6) == W(was, NSW_REF)) return true;
  std::u16string name = symbol_text(t);
  return ns_symbol(was, name, false) == t;
}

// A class's member table (a new reference) with entries added for
// included functions it did not have.
Ref member_table_with(Ref cls_slot, const std::vector<MemberInfo>& adds) {
  std::vector<MemberInfo> ms = members_of(ns_of_ref(slot_pocket(cls_slot)));
  ms.insert(ms.end(), adds.begin(), adds.end());
  return member_table_of(ms);
}

// An included namespace fixed again as `now`: every alias of one of its
// names (in the classes that include it and in their instances) names the
// symbol of that name in `now`, made there without a value where `now`
// has no such function (a call is VALUE ERROR until one is fixed there);
// a function `now` has that such a space has no name for is included
// there too, with the access `now`'s script gave it.
void include_refresh(Ref was, Ref now) {
  LocalRoots r(5);  // 0 was, 1 now, 2 the including spaces, 3 one of them, 4 new member tables
  r.hold(0, was);
  r.hold(1, now);
  std::vector<std::u16string> names;
  // The spaces whose tables hold such aliases, found twice: first counted,
  // then kept in a vector made meanwhile.
  auto including = [&](std::vector<Ref>& spaces, bool with_names) {
    AliasSearch s;
    blocks_each_used(alias_visit, &s);
    for (Ref a : s.found) {
      if (!alias_into(a, r.get(0))) continue;
      if (with_names) names.push_back(symbol_text(W(a, 5)));
      Ref owner = (type_word(a) & SYM_SECOND) ? ns_of_ref(W(a, 6)) : 0;
      if (owner && (ns_flags(owner) & (NS_CLASS | NS_INSTANCE)) && std::find(spaces.begin(), spaces.end(), owner) == spaces.end())
        spaces.push_back(owner);
    }
  };
  std::vector<Ref> spaces;
  including(spaces, true);
  uint32_t count = static_cast<uint32_t>(spaces.size());
  if (count) r.set(2, nested_zeroed(count));
  spaces.clear();
  if (count) including(spaces, false);
  for (size_t k = 0; k < spaces.size() && k < count; ++k) {
    pocket_ref(spaces[k]);
    W(pocket_data(r.get(2)), static_cast<uint32_t>(k)) = spaces[k];
  }
  for (const std::u16string& n : names) ns_symbol(r.get(1), n, true);
  // The functions and operators of `now`.
  std::vector<std::u16string> fns;
  for (Ref t = W(r.get(1), NSW_SYMTAB), sym = symtab_next_in(t, 0); sym; sym = symtab_next_in(t, sym)) {
    uint32_t nc = name_class(sym);
    if ((nc == 3 || nc == 4) && is_pocket_ref(W(sym, 5))) fns.push_back(symbol_text(sym));
  }
  // Every allocation first (the names `now` and each space lack, a class's
  // new member table), so that a full workspace stops the refresh before
  // any space changes; then, with nothing allocating, the aliases move and
  // the new names become aliases.
  if (count) r.set(4, nested_zeroed(count));
  for (uint32_t k = 0; k < count; ++k) {
    Ref sp = W(pocket_data(r.get(2)), k);
    if (!sp) continue;
    r.hold(3, sp);
    std::vector<MemberInfo> adds;
    for (const std::u16string& f : fns) {
      Ref here = ns_symbol(r.get(3), f, false);
      if (here && name_class(here) != 0) continue;
      ns_symbol(r.get(3), f, true);
      uint32_t word = included_access(r.get(1), f);
      adds.push_back({std::u32string(f.begin(), f.end()), word, MK_FUNCTION, U""});
    }
    if (!adds.empty() && (ns_flags(r.get(3)) & NS_CLASS)) {
      Ref mt = member_table_with(r.slot(3), adds);
      W(pocket_data(r.get(4)), k) = mt;
    }
  }
  {
    AliasSearch s;
    blocks_each_used(alias_visit, &s);
    // Nothing allocates in this walk.
    for (Ref a : s.found) {
      if (!alias_into(a, r.get(0))) continue;
      Ref t = W(a, 5);
      Ref nt = ns_symbol(r.get(1), symbol_text(t), false);
      if (!nt) continue;
      pocket_ref(nt);
      W(a, 5) = nt;
      pocket_release(t);
    }
  }
  for (uint32_t k = 0; k < count; ++k) {
    Ref sp = W(pocket_data(r.get(2)), k);
    if (!sp) continue;
    for (const std::u16string& f : fns) {
      Ref here = ns_symbol(sp, f, false);
      Ref src = ns_symbol(r.get(1), f, false);
      if (!here || name_class(here) != 0 || !src) continue;
      pocket_ref(src);
      Ref old = W(here, 5);
      W(here, 5) = src;
      set_name_class(here, SYM_CLASS_ALIAS);
      pocket_release(old);
    }
    Ref mt = W(pocket_data(r.get(4)), k);
    if (mt) {
      W(pocket_data(r.get(4)), k) = 0;
      class_info_set(sp, CI_MEMBERS, mt);
    }
  }
  W(r.get(1), NSW_FLAGS) |= NS_INCLUDED;
}

// A path of names from a space ("#" and "##" allowed); 0 when a step fails.
Ref resolve_path(Ref from, const std::u32string& path) {
  Ref ns = from;
  size_t i = 0;
  while (i <= path.size()) {
    size_t dot = path.find(U'.', i);
    if (dot == std::u32string::npos) dot = path.size();
    std::u32string part = path.substr(i, dot - i);
    if (part == U"#") {
      ns = ns_root();
    } else if (part == U"##") {
      if (ns_parent(ns)) ns = ns_parent(ns);
    } else {
      Ref sym = ns_symbol(ns, std::u16string(part.begin(), part.end()), false);
      if (!sym) return 0;
      Ref v = ns_of_ref(W(sym, 5));
      if (!v) return 0;
      ns = v;
    }
    i = dot + 1;
  }
  return ns;
}

void Fixer::class_bases() {
  // At the colon after the class name.
  ++col_;
  std::vector<std::u32string> interfaces;
  bool first = true;
  for (;;) {
    skip_blanks();
    if (first && col_ < cur().size() && cur()[col_] == U'\'') {
      // A quoted base names an object type: instances are objects of it.
      const size_t close = cur().find(U'\'', col_ + 1);
      std::u32string type = close == std::u32string::npos ? U"" : cur().substr(col_ + 1, close - col_ - 1);
      if (type.empty() || !g_gui_type_named || g_gui_type_named(type) < 0) {
        diag(530);
        return;
      }
      Ref name = chars_pocket(type);
      class_info_set(ns_current(), CI_GUI_TYPE, name);
      col_ = close + 1;
      first = false;
      skip_blanks();
      if (col_ < cur().size() && cur()[col_] == U',') {
        ++col_;
        continue;
      }
      if (!rest_blank()) diag(527);
      break;
    }
    std::u32string n = name_at();
    if (n.empty()) {
      diag(527);
      return;
    }
    Ref from = ns_parent(ns_current());
    Ref b = resolve_path(from ? from : ns_current(), n);
    if (!b) {
      diag(525);
      return;
    }
    if (!(ns_flags(b) & (NS_CLASS | NS_INTERFACE))) {
      diag(first ? 515 : 528);
      return;
    }
    if (ns_flags(b) & NS_INTERFACE) {
      interfaces.push_back(n);
    } else if (!first) {
      diag(528);
      return;
    } else {
      for (Ref c = b; c; c = class_info_item(c, CI_BASE))
        if (c == ns_current()) {
          diag(529);
          return;
        }
      pocket_ref(b);
      class_info_set(ns_current(), CI_BASE, b);
    }
    first = false;
    col_ += n.size();
    skip_blanks();
    if (col_ < cur().size() && cur()[col_] == U',') {
      ++col_;
      continue;
    }
    if (!rest_blank()) diag(527);
    break;
  }
  if (!interfaces.empty()) {
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(interfaces.size())));
    for (size_t k = 0; k < interfaces.size(); ++k) {
      Ref from = ns_parent(ns_current());
      Ref in = resolve_path(from ? from : ns_current(), interfaces[k]);
      pocket_ref(in);
      W(pocket_data(r.get(0)), k) = in;
    }
    class_info_set(ns_current(), CI_INTERFACES, r.take(0));
  }
}

namespace {

// :Using with the rest of its line: appended as one more item to the
// current space's ⎕USING; with nothing after it, ⎕USING becomes empty.
void using_add(const std::u32string& rest) {
  LocalRoots r(2);  // 0 the old value, 1 the new
  if (!rest.empty()) {
    r.set(0, sysvar_get(SYSVAR_USING));
    Ref old = r.get(0);
    bool nested = is_pocket_ref(old) && pocket_kind(old) == KIND_NESTED;
    uint32_t n = is_pocket_ref(old) && kind_is_array(pocket_kind(old)) && pocket_count(old)
                     ? (nested ? pocket_count(old) : 1)
                     : 0;
    r.set(1, chars_pocket(rest));
    Ref z = pocket_alloc(ET_NESTED, 1, n + 1);
    old = r.get(0);
    for (uint32_t i = 0; i < n; ++i) {
      Ref item = nested ? W(pocket_data(old), i) : old;
      pocket_ref(item);
      W(pocket_data(z), i) = item;
    }
    W(pocket_data(z), n) = r.take(1);
    r.set(1, z);
  } else {
    // An empty list of entries (its prototype the empty text).
    Ref z = pocket_alloc(ET_NESTED, 1, 0);
    pocket_ref(shared_empty_char());
    W(pocket_data(z), 0) = shared_empty_char();
    r.set(1, z);
  }
  // The right slot lends the new value to the assignment; its own value
  // waits on a local root meanwhile.
  Ref right = sys_slot(SLOT_RIGHT);
  r.set(0, slot_pocket(right));
  slot_pocket(right) = 0;
  slot_set(right, r.take(1));
  sysvar_set(SYSVAR_USING);
  slot_set(right, r.take(0));
}

}  // namespace

// :Using and :Access lines that follow a header.
void Fixer::header_lines() {
  bool had_access = false;
  while (!at_end()) {
    col_ = 0;
    if (line_blank(li_)) {
      ++li_;
      continue;
    }
    skip_blanks();
    if (cur()[col_] != U':') return;
    ++col_;
    std::u32string kw = upper(word_at());
    if (kw == U"ACCESS") {
      if (had_access) diag(531);
      had_access = true;
      col_ += kw.size();
      uint32_t w = access_parse(0);
      if ((w & ACC_PUBLIC) && ns_current()) W(ns_current(), NSW_FLAGS) &= ~NS_PRIVATE_NESTED;
    } else if (kw == U"USING") {
      std::u32string rest = cur().substr(std::min(cur().size(), static_cast<size_t>(col_) + kw.size()));
      size_t a = rest.find_first_not_of(U' '), b = rest.find_last_not_of(U' ');
      using_add(a == std::u32string::npos ? U"" : rest.substr(a, b - a + 1));
    } else {
      return;
    }
    ++li_;
  }
}

bool Fixer::open_def(uint32_t kind, bool outermost) {
  skip_blanks();
  std::u32string name = name_at();
  LocalRoots r(1);
  if (outermost) {
    r.set(0, ns_create(0));
    if (!name.empty()) {
      Ref ns = r.get(0);
      Ref nm = chars_pocket(name);
      ns = r.get(0);
      release_word(ns + 4 * NSW_NAME);
      W(ns, NSW_NAME) = nm;
    }
    keep_.hold(0, r.get(0));
  } else if (name.empty()) {
    diag(587);
    r.set(0, ns_create(0));
  } else {
    Ref sym = ns_symbol(ns_current(), std::u16string(name.begin(), name.end()), true);
    r.set(0, ns_create(sym));
  }
  created_ = true;
  W(r.get(0), NSW_FLAGS) |= kind | (outermost ? 0u : static_cast<uint32_t>(NS_NESTED_SCRIPT));
  if (!outermost && kind) W(r.get(0), NSW_FLAGS) |= NS_PRIVATE_NESTED;
  si_push_space_frame();
  ns_switch(r.get(0));
  Def d;
  d.kind = kind;
  d.first = li_;
  d.errors_before = errors_;
  d.outermost = outermost;
  defs_.push_back(d);
  col_ += name.size();
  skip_blanks();
  if (kind == NS_CLASS && col_ < cur().size() && cur()[col_] == U':') {
    class_bases();
  } else if (!rest_blank()) {
    diag(kind == NS_CLASS ? 527 : 583);
  }
  ++li_;
  header_lines();
  return true;
}

Ref nested_of(const std::vector<std::u32string>& items) {
  Ref z = pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) W(pocket_data(z), i) = 0;
  LocalRoots r(1);
  r.set(0, z);
  for (size_t i = 0; i < items.size(); ++i) {
    Ref c = chars_pocket(items[i]);
    W(pocket_data(r.get(0)), i) = c;
  }
  return r.take(0);
}

void Fixer::close_def(bool matched) {
  (void)matched;
  Def d = std::move(defs_.back());
  defs_.pop_back();
  bool failed = errors_ != d.errors_before;
  if (!failed) {
    size_t last = d.outermost ? lines_.size() - 1 : li_;
    std::vector<std::u32string> src(source_.begin() + static_cast<long>(d.first),
                                    source_.begin() + static_cast<long>(last) + 1);
    {
      LocalRoots s(1);
      s.set(0, nested_of(src));
      class_info_set(ns_current(), CI_SOURCE, s.take(0));
    }
    {
      LocalRoots r(1);
      r.set(0, pocket_alloc(ET_NESTED, 1, MEM_ITEMS));
      for (uint32_t k = 0; k < MEM_ITEMS; ++k) W(pocket_data(r.get(0)), k) = 0;
      uint32_t n = static_cast<uint32_t>(d.members.size());
      std::vector<std::u32string> names, texts;
      for (const Member& m : d.members) {
        names.push_back(m.name);
        texts.push_back(m.text);
      }
      Ref a = nested_of(names);
      W(pocket_data(r.get(0)), MEM_NAMES) = a;
      a = nested_of(texts);
      W(pocket_data(r.get(0)), MEM_TEXTS) = a;
      a = pocket_alloc(ET_INT32, 1, n);
      for (uint32_t k = 0; k < n; ++k) pocket_data_as<int32_t>(a)[k] = static_cast<int32_t>(d.members[k].word);
      W(pocket_data(r.get(0)), MEM_WORDS) = a;
      a = pocket_alloc(ET_INT32, 1, n);
      for (uint32_t k = 0; k < n; ++k) pocket_data_as<int32_t>(a)[k] = static_cast<int32_t>(d.members[k].kind);
      W(pocket_data(r.get(0)), MEM_KINDS) = a;
      class_info_set(ns_current(), CI_MEMBERS, r.take(0));
    }
    if (std::any_of(d.members.begin(), d.members.end(), [](const Member& m) { return !m.sigs.empty(); })) {
      LocalRoots r(1);
      r.set(0, nested_zeroed(static_cast<uint32_t>(d.members.size())));
      // A member without signatures holds 0 there.
      for (size_t k = 0; k < d.members.size(); ++k) {
        Ref a = signature_records(d.members[k].sigs);
        W(pocket_data(r.get(0)), static_cast<uint32_t>(k)) = a;
      }
      class_info_set(ns_current(), CI_SIGNATURES, r.take(0));
    }
    if (!d.attrs.empty() ||
        std::any_of(d.members.begin(), d.members.end(), [](const Member& m) { return !m.attrs.empty(); })) {
      LocalRoots r(2);
      r.set(0, nested_zeroed(2));
      Ref a = attribute_records(d.attrs);
      W(pocket_data(r.get(0)), 0) = a;
      r.set(1, nested_zeroed(static_cast<uint32_t>(d.members.size())));
      for (size_t k = 0; k < d.members.size(); ++k) {
        a = attribute_records(d.members[k].attrs);
        W(pocket_data(r.get(1)), static_cast<uint32_t>(k)) = a;
      }
      W(pocket_data(r.get(0)), 1) = r.take(1);
      class_info_set(ns_current(), CI_ATTRIBUTES, r.take(0));
    }
    if (d.kind & (NS_CLASS | NS_INTERFACE)) {
      Ref ns = ns_current();
      bool dtor = false;
      for (const Member& m : d.members) dtor |= (m.word & ROLE_DESTRUCTOR) != 0;
      Ref base = class_info_item(ns, CI_BASE);
      if (dtor || (base && (ns_flags(base) & NS_HAS_DESTRUCTOR))) {
        W(ns, NSW_FLAGS) |= NS_HAS_DESTRUCTOR;
        g_ws_ns_flags |= NS_HAS_DESTRUCTOR;  // its instances take it from here
      }
      // Its code may meet a constructor or destructor, or a base class's
      // member it may not see.
      bool guards = false;
      for (const Member& m : d.members) guards |= (m.word & (ROLE_CONSTRUCTOR | ROLE_DESTRUCTOR)) != 0;
      for (Ref c = base; c && !guards; c = class_info_item(c, CI_BASE)) {
        if (ns_flags(c) & NS_MEMBER_GUARDS) guards = true;
        for (const MemberInfo& m : members_of(c)) guards |= !(m.word & ACC_PUBLIC) || (m.word & ROLE_CONSTRUCTOR);
      }
      if (guards) W(ns, NSW_FLAGS) |= NS_MEMBER_GUARDS;
      members_publish(ns);
      if (d.kind == NS_CLASS) interface_check(d.members);
    }
  }
  si_pop_space_frame();
}

void Fixer::interface_check(const std::vector<Member>& members) {
  Ref cls = ns_current();
  Ref list = class_info_item(cls, CI_INTERFACES);
  if (!list) return;
  uint32_t n = pocket_count(list);
  for (uint32_t i = 0; i < n; ++i) {
    Ref in = W(pocket_data(class_info_item(ns_current(), CI_INTERFACES)), i);
    std::vector<std::u32string> wanted = member_names(in, MK_FUNCTION);
    std::u32string iname = ns_display_name(in);
    for (const std::u32string& w : wanted) {
      bool found = false;
      for (const Member& m : members)
        found |= m.kind == MK_FUNCTION && (m.name == w || m.text == iname + U"." + w);
      if (!found) diag(608, iname + U"." + w);
    }
  }
}

void Fixer::parse() {
  // The outermost header.
  for (; !at_end(); ++li_) {
    col_ = 0;
    if (line_blank(li_)) continue;
    skip_blanks();
    if (cur()[col_] == U':') {
      ++col_;
      std::u32string kw = upper(word_at());
      uint32_t kind = kw == U"NAMESPACE" ? 0u : kw == U"CLASS" ? uint32_t{NS_CLASS} : kw == U"INTERFACE" ? uint32_t{NS_INTERFACE} : 1u;
      if (kind != 1) {
        col_ += kw.size();
        open_def(kind, true);
        break;
      }
    }
    diag(559);
  }
  while (!defs_.empty()) {
    if (at_end()) {
      li_ = lines_.size() - 1;
      col_ = 0;
      diag(580);
      while (!defs_.empty()) {
        defs_.back().errors_before = errors_;
        close_def(false);
      }
      return;
    }
    col_ = 0;
    if (line_blank(li_)) {
      ++li_;
      continue;
    }
    skip_blanks();
    char32_t c = cur()[col_];
    if (c == U'∇') {
      function_statement();
      continue;
    }
    if (c != U':') {
      statement();
      ++li_;
      continue;
    }
    ++col_;
    std::u32string kw = upper(word_at());
    size_t kw_col = col_ - 1;
    col_ += kw.size();
    uint32_t kind = defs_.back().kind;
    auto end_def = [&](uint32_t want, int wrong) {
      if (kind != want) {
        col_ = kw_col;
        diag(wrong);
        col_ = kw_col + 1 + kw.size();
      }
      if (!rest_blank()) diag(583);
      close_def(kind == want);
      ++li_;
    };
    if (kw == U"NAMESPACE" || kw == U"CLASS" || kw == U"INTERFACE") {
      uint32_t k = kw == U"NAMESPACE" ? 0u : kw == U"CLASS" ? uint32_t{NS_CLASS} : uint32_t{NS_INTERFACE};
      if (kind == NS_INTERFACE) {
        col_ = kw_col;
        diag(562);
        col_ = kw_col + 1 + kw.size();
      } else if (k == 0 && (ns_flags(ns_current()) & (NS_CLASS | NS_INTERFACE | NS_INSTANCE))) {
        col_ = kw_col;
        diag(590);
        col_ = kw_col + 1 + kw.size();
      }
      open_def(k, false);
    } else if (kw == U"ENDNAMESPACE") {
      end_def(0, 571);
    } else if (kw == U"ENDCLASS") {
      end_def(NS_CLASS, 572);
    } else if (kw == U"ENDINTERFACE") {
      end_def(NS_INTERFACE, 573);
    } else if (kw == U"END") {
      col_ = kw_col;
      diag(574);
      ++li_;
    } else if (kw == U"FIELD") {
      if (kind != NS_CLASS) {
        col_ = kw_col;
        diag(559);
      } else {
        field_statement();
      }
      ++li_;
    } else if (kw == U"PROPERTY") {
      if (rest_blank()) {
        diag(575);
        ++li_;
      } else {
        property_statement();
      }
    } else if (kw == U"ATTRIBUTE") {
      attribute_parse(&defs_.back().attrs);
      ++li_;
    } else if (kw == U"REFERENCE" || kw == U"SECTION" || kw == U"ENDSECTION" || kw == U"EVENT" ||
               kw == U"PRAGMA") {
      ++li_;
    } else if (kw == U"USING" || kw == U"ACCESS") {
      col_ = kw_col;
      diag(560);
      ++li_;
    } else if (kw == U"INCLUDE") {
      if (kind != NS_CLASS) {
        col_ = kw_col;
        diag(599);
      } else {
        include_statement();
      }
      ++li_;
    } else {
      col_ = kw_col;
      diag(534);
      ++li_;
    }
  }
  // Nothing may follow the outermost definition.
  for (; !at_end(); ++li_) {
    if (line_blank(li_)) continue;
    col_ = 0;
    skip_blanks();
    diag(561);
    break;
  }
}

int Fixer::run() {
  if (lexical_check()) parse();
  if (errors_ && !quiet_) {
    term_write(U"Complete: " + dec(static_cast<uint64_t>(errors_)) + U" error" + (errors_ > 1 ? U"s" : U"") + U".");
    term_write_char(13);
  }
  if (!created_) return EN_DOMAIN;
  if (errors_) return EN_DOMAIN;
  Ref ns = keep_.get(0);
  if (left_ == 0) {
    W(ns, NSW_FLAGS) |= NS_FIX_LEFT_ZERO;
  } else if (is_pocket_ref(W(ns, NSW_NAME))) {
    std::u32string name = pocket_chars(W(ns, NSW_NAME));
    std::u16string n16(name.begin(), name.end());
    Ref old = ns_symbol(ns_current(), n16, false);
    Ref prev = old ? ns_of_ref(W(old, 5)) : 0;
    if (prev && (ns_flags(prev) & NS_CLASS) && (ns_flags(ns) & NS_CLASS)) {
      for (Ref c = class_info_item(ns, CI_BASE); c; c = class_info_item(c, CI_BASE))
        if (c == prev) {
          li_ = 0;
          col_ = 0;
          diag(603);
          return EN_DOMAIN;
        }
      class_replace(prev, keep_.get(0));
    }
    const uint32_t kObject = NS_CLASS | NS_INTERFACE | NS_INSTANCE | NS_CAST_VIEW;
    if (prev && (ns_flags(prev) & NS_INCLUDED) && !(ns_flags(prev) & kObject) && !(ns_flags(ns) & kObject))
      include_refresh(prev, ns);
    ns_assign_new(n16.data(), static_cast<uint32_t>(n16.size()), keep_.get(0));
  }
  return 0;
}

// ⎕FIX: the lines of a script; the left argument 0 binds no name.
int quadfix_run(bool dyadic) {
  int32_t left = 1;
  if (dyadic) {
    Ref l = slot_pocket(sys_slot(SLOT_LEFT));
    if (!is_pocket_ref(l) || pocket_kind(l) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "oo", 1);
    if (pocket_rank(l) != 0) TV_SIGNAL(EN_RANK, 0, "oo", 2);
    if (kElementTypes[pocket_etype(l)].flags & ETF_CHAR) TV_SIGNAL(EN_DOMAIN, 0, "oo", 3);
    left = static_cast<int32_t>(first_int(l));
  }
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(v)) TV_SIGNAL(EN_DOMAIN, 0, "oo", 4);
  if (pocket_kind(v) == KIND_SIMPLE && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR)) TV_SIGNAL(EN_NONCE, 0, "oo", 5);
  if (pocket_kind(v) != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "oo", 6);
  if (pocket_rank(v) != 1) TV_SIGNAL(EN_RANK, 0, "oo", 7);
  uint32_t n = pocket_count(v);
  std::vector<std::u32string> lines(n);
  for (uint32_t i = n; i-- > 0;) {
    Ref it = W(pocket_data(v), i);
    if (!is_pocket_ref(it) || pocket_kind(it) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "oo", 8);
    if (pocket_count(it) && !(kElementTypes[pocket_etype(it)].flags & ETF_CHAR)) TV_SIGNAL(EN_DOMAIN, 0, "oo", 9);
    if (!pocket_count(it) && !(kElementTypes[pocket_etype(it)].flags & ETF_CHAR) && pocket_etype(it) != ET_BOOLEAN)
      TV_SIGNAL(EN_DOMAIN, 0, "oo", 9);
    if (pocket_rank(it) > 1) TV_SIGNAL(EN_RANK, 0, "oo", 10);
    lines[i] = pocket_count(it) ? pocket_chars(it) : U"";
  }
  Fixer f(std::move(lines), left, g_fix_quiet);
  int rc = f.run();
  if (rc) TV_SIGNAL(rc, MSG_SCRIPT_ERRORS, "oo", 11);
  // The space is the result only where the expression uses one.
  uint8_t next = *at<uint8_t>(token_ptr());
  bool used = !(next == 102 || next == 103 || next == 106) || pendfn();
  if (used) {
    Ref res = f.result();
    pocket_ref(res);
    slot_set(sys_slot(SLOT_RESULT), res);
  }
  return 0;
}

}  // namespace

int script_fix_lines(const std::vector<std::u32string>& lines) {
  Fixer f(lines, 1, g_fix_quiet);
  return f.run();
}

namespace {

int quadfix_monadic() { return quadfix_run(false); }
int quadfix_dyadic() { return quadfix_run(true); }

// ⎕SRC: the script a space was fixed from.
int quadsrc() {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  Ref ns = ns_of_ref(v);
  if (!ns) TV_SIGNAL(EN_DOMAIN, 0, "oo", 12);
  Ref src = class_info_item(ns, CI_SOURCE);
  if (!src) TV_SIGNAL(EN_NONCE, 0, "oo", 13);
  pocket_ref(src);
  slot_set(sys_slot(SLOT_RESULT), src);
  return 0;
}

}  // namespace

bool g_fix_quiet = false;

namespace {

// A function new to an included namespace: the classes that include it
// take it in.
void include_new_function() {
  Ref ns = ns_current();
  if (!ns || !(ns_flags(ns) & NS_INCLUDED) || (ns_flags(ns) & (NS_CLASS | NS_INTERFACE | NS_INSTANCE | NS_CAST_VIEW))) return;
  include_refresh(ns, ns);
}

// ⎕FX in a class (not an instance): the function's member statements.
bool fx_in_class(Ref fn_slot, const std::vector<std::u32string>& lines, uint32_t* bad) {
  Ref cls = ns_current();
  if (!cls || !(ns_flags(cls) & (NS_CLASS | NS_INTERFACE)) || (ns_flags(cls) & (NS_INSTANCE | NS_CAST_VIEW)) || lines.empty())
    return true;
  Fixer f(lines, 1, false);
  return f.fx_member(fn_slot, bad);
}

}  // namespace

std::vector<SignatureInfo> signatures_of(Ref cls, const std::u32string& member) {
  std::vector<SignatureInfo> out;
  Ref all = class_info_item(cls, CI_SIGNATURES);
  std::vector<MemberInfo> ms = members_of(cls);
  if (!is_nested_of(all, static_cast<uint32_t>(ms.size()))) return out;
  auto chars = [](Ref p) {
    return is_pocket_ref(p) && pocket_kind(p) == KIND_SIMPLE && pocket_count(p) ? pocket_chars(p) : std::u32string();
  };
  for (size_t k = 0; k < ms.size(); ++k) {
    if (ms[k].name != member) continue;
    Ref list = W(pocket_data(all), static_cast<uint32_t>(k));
    if (!is_pocket_ref(list) || pocket_kind(list) != KIND_NESTED) continue;
    for (uint32_t j = 0, n = pocket_count(list); j < n; ++j) {
      Ref rec = W(pocket_data(list), j);
      if (!is_nested_of(rec, 3)) continue;
      SignatureInfo si{chars(W(pocket_data(rec), 0)), chars(W(pocket_data(rec), 2)), {}};
      Ref params = W(pocket_data(rec), 1);
      if (is_pocket_ref(params) && pocket_kind(params) == KIND_NESTED)
        for (uint32_t i = 0, np = pocket_count(params); i < np; ++i) si.params.push_back(chars(W(pocket_data(params), i)));
      out.push_back(std::move(si));
    }
  }
  return out;
}

std::vector<AttributeInfo> attributes_of(Ref cls, const std::u32string& member) {
  std::vector<AttributeInfo> out;
  Ref all = class_info_item(cls, CI_ATTRIBUTES);
  if (!is_nested_of(all, 2)) return out;
  auto chars = [](Ref p) {
    return is_pocket_ref(p) && pocket_kind(p) == KIND_SIMPLE && pocket_count(p) ? pocket_chars(p) : std::u32string();
  };
  auto read = [&](Ref list) {
    if (!is_pocket_ref(list) || pocket_kind(list) != KIND_NESTED) return;
    for (uint32_t j = 0, n = pocket_count(list); j < n; ++j) {
      Ref rec = W(pocket_data(list), j);
      if (!is_nested_of(rec, 3)) continue;
      Ref v = W(pocket_data(rec), 1);
      out.push_back({chars(W(pocket_data(rec), 0)), chars(W(pocket_data(rec), 2)), is_pocket_ref(v) ? v : 0});
    }
  };
  if (member.empty()) {
    read(W(pocket_data(all), 0));
    return out;
  }
  std::vector<MemberInfo> ms = members_of(cls);
  Ref per = W(pocket_data(all), 1);
  if (!is_nested_of(per, static_cast<uint32_t>(ms.size()))) return out;
  for (size_t k = 0; k < ms.size(); ++k)
    if (ms[k].name == member) read(W(pocket_data(per), static_cast<uint32_t>(k)));
  return out;
}

[[gnu::cold]] void fix_install() {
  sysfn_install(u"FIX", quadfix_monadic, quadfix_dyadic);
  sysfn_install(u"SRC", quadsrc, nullptr);
  g_fn_bound_hook = include_new_function;
  g_fx_member_hook = fx_in_class;
}

}  // namespace tv
