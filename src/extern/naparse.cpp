// The ⎕NA descriptor parser.
//
// The text is read left to right with one position; items nest through
// structures, at most 64 levels (the C++ recursion is bounded by that limit).
#include "extern/naparse.h"

#include "base/error.h"
#include "sysfn/dmx.h"

namespace tv {

namespace {

// Reads a descriptor with a recursive-descent parser that fills a NaParse. Parser::run finds the
// result, library, entry point and '&' in that order, then hands the rest to item one argument at
// a time, and item calls itself for structure members. Syntax errors leave through fail or
// struct_error, which store their text in last_error before signalling. The order of steps
// matters, since the register width sets the default integer width and '&' rules out some argument
// types.
constexpr int MSG_BAD_SPEC = 325;

// One string shared by all parses. na_last_error returns a reference to it, so a later parse
// changes what an earlier caller still holds.
std::u16string& last_error() {
  static std::u16string s;
  return s;
}

bool is_bar(char16_t c) { return c == u'|' || c == u'∣'; }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
// Changes ASCII letters only. '{' and '∇' pass through unchanged, which lets item switch on them
// along with the letters.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Unlike na_parse_error, this passes on the message alone, without the descriptor's text.
[[noreturn]] void struct_error(const char16_t* message) {
  last_error() = message;
  MsgArg arg(message);
  dmx_pending_args(&arg, 1);
  TV_SIGNAL(EN_DOMAIN, MSG_BAD_SPEC, "na", 30);
}

class Parser {
 public:
  Parser(const std::u16string& text, NaParse* st) : t_(text), n_(text.size()), st_(st) {}

  void run();

 private:
  const std::u16string& t_;
  size_t n_;
  NaParse* st_;
  uint32_t depth_ = 0;
  // Starts at 4 because the result is parsed before the register part has been seen; run sets it
  // to 2 for a 16-bit register width.
  uint32_t defaults_width_ = 4;  // I and U without a width

  [[noreturn]] void fail(const char16_t* m) const { na_parse_error(t_, m); }
  // Gives 0 past the text, so looking ahead needs no bounds test. It knows nothing of an item's
  // own end, which callers must compare separately.
  char16_t at(size_t i) const { return i < n_ ? t_[i] : 0; }
  size_t blanks(size_t i) const {
    while (i < n_ && t_[i] == u' ') ++i;
    return i;
  }
  NaItem* item(size_t* pos, size_t end);
  void struct_check(NaItem* s);
  size_t register_part(size_t from, size_t bar, bool strict);
  NaItem* result_item(size_t from, size_t blank);
};

// Parses one item at *pos and moves *pos just past it. The end is the limit for this item: the
// closing brace for a member, the blank after a result, or the end of the text.
NaItem* Parser::item(size_t* pos, size_t end) {
  size_t i = *pos;
  // The pool owns the item before anything is checked, so an error midway leaks nothing. Holding
  // it by unique_ptr keeps its address fixed while the pool grows.
  st_->pool.push_back(std::make_unique<NaItem>());
  NaItem* it = st_->pool.back().get();
  char16_t c = at(i);
  // The prefix order is fixed: <0T1 reads as direction '<', modifier '0', type T, width 1.
  if (i < end && (c == u'<' || c == u'=' || c == u'>')) {
    it->direction = c;
    c = at(++i);
  }
  if (i < end && (c == u'0' || c == u'#')) {
    if (!it->direction) fail(u"0 or # must be preceded by one of <=>");
    it->modifier = c;
    c = at(++i);
  }
  if (i >= end) fail(u"invalid termination");
  char16_t u = upper(c);
  ++i;
  switch (u) {
    case u'A': case u'C': case u'F': case u'I': case u'J': case u'T': case u'Z':
      it->type = u;
      break;
    case u'D':
      it->type = u'D';
      if (i < end && upper(at(i)) == u'D') ++i;
      break;
    case u'P':
      it->type = u'P';
      if (i < end && upper(at(i)) == u'P') {
        ++i;
        it->type = NA_PP;
        st_->pp = true;
        // By the time an argument is parsed, run has already looked for '&', so the flag is
        // settled.
        if (st_->async) fail(u"PP cannot be asynchronous");
      }
      break;
    case u'U':
      it->type = u'U';
      if (i + 1 < end && upper(at(i)) == u'T' && upper(at(i + 1)) == u'F') {
        i += 2;
        it->type = NA_UTF;
        if (!it->direction) fail(u"UTF needs <=>");
      }
      break;
    case NA_STRUCT:
      it->type = NA_STRUCT;
      break;
    case NA_CALLBACK:
      it->type = NA_CALLBACK;
      if (st_->async) fail(u"∇ cannot be asyncronous");
      if (it->direction) fail(u"∇ cannot use <=>");
      if (it->modifier) fail(u"∇ cannot use 0 or #");
      break;
    default:
      fail(u"invalid type letter");
  }
  bool azp = it->type == u'A' || it->type == u'Z' || it->type == NA_PP;
  if (azp && !it->direction) fail(u"A or Z or PP needs <=>");
  if (azp && it->modifier) fail(u"A or Z or PP can't use 0 or #");
  if (it->type == NA_STRUCT) {
    // The depth stays raised while members are parsed, which also keeps them out of the
    // extra_words count below. The 65th level is refused.
    if (++depth_ > NA_MAX_DEPTH) TV_SIGNAL(EN_LIMIT, 0, "na", 10);
    // The matching brace, counting those between.
    size_t close = i;
    for (uint32_t open = 1; open; ++close) {
      if (close >= end) fail(u"mismatched {}");
      if (t_[close] == u'{') ++open;
      if (t_[close] == u'}') --open;
    }
    // The loop steps once past the brace it matched. In {I4 {F8}} the count goes 2, 1, 0 at
    // offsets 4, 7 and 8, leaving close at 9 until this brings it back to 8.
    --close;
    size_t j = blanks(i);
    while (j < close) {
      // The closing brace is the member's end, so a member cannot read beyond its structure.
      it->members.push_back(item(&j, close));
      if (j > close) fail(u"mismatched {}");
      j = blanks(j);
    }
    struct_check(it);
    --depth_;
    i = close + 1;
  } else if (is_digit(at(i)) && i < end) {
    // Reading stops once w reaches 100, so it cannot overflow, and no type accepts a width that
    // large.
    uint32_t w = 0;
    while (i < end && is_digit(at(i)) && w < 100) w = w * 10 + (at(i++) - u'0');
    if (azp || it->type == u'P') fail(u"A or P or Z or PP must not specify a width");
    if (it->type == NA_CALLBACK) fail(u"∇ must not specify a width");
    bool ok = false;
    switch (it->type) {
      case u'C': case u'T': ok = w == 1 || w == 2 || w == 4; break;
      case u'I': case u'U': ok = w == 1 || w == 2 || w == 4 || w == 8; break;
      case u'F': ok = w == 4 || w == 8; break;
      case u'D': case u'J': ok = w == 16; break;
      case NA_UTF: ok = w == 8 || w == 16; break;
      default: break;
    }
    if (!ok) fail(u"invalid width");
    it->width = w;
  } else {
    switch (it->type) {
      case u'C': it->width = 1; break;
      case u'T': it->width = 4; break;  // wchar_t
      case u'I': case u'U': it->width = defaults_width_; break;
      case u'P': it->width = 8; break;
      case u'F': it->width = 8; break;
      case u'D': case u'J': it->width = 16; break;
      case NA_UTF: fail(u"UTF must specify a width");
      default: break;  // A, Z, PP, ∇: none; a structure has its own
    }
  }
  // na_compile already counts one word for each argument; this adds the rest, 1 for a width of 8
  // and 3 for 16.
  if (depth_ == 0) {
    if (it->width == 8) st_->extra_words += 1;
    if (it->width == 16) st_->extra_words += 3;
  }
  if (it->type == NA_CALLBACK) {
    if (++st_->callbacks > NA_MAX_CALLBACKS) fail(u"Too many callbacks");
    size_t open = i;
    while (open < end && t_[open] != u'(') ++open;
    if (open >= end) fail(u"Callback with no (");
    size_t close = open;
    // The first character seen is the opening parenthesis, which raises level to 1, so nested
    // pairs are passed over and only the matching one ends the loop.
    for (uint32_t level = 0;; ++close) {
      if (close >= end) fail(u"Callback with no )");
      if (t_[close] == u'(') ++level;
      if (t_[close] == u')' && --level == 0) break;
    }
    st_->callback_text.emplace_back(static_cast<uint32_t>(open), static_cast<uint32_t>(close + 1));
    i = close + 1;
  }
  if (i < end && at(i) == u'[') {
    if (azp) fail(u"A or Z or PP can't take []");
    if (it->type == NA_CALLBACK) fail(u"∇ can't take []");
    it->array = true;
    i = blanks(i + 1);
    uint64_t v = 0;
    bool digits = false;
    while (i < end && is_digit(at(i))) {
      digits = true;
      v = v * 10 + (at(i++) - u'0');
      // Tested after every digit, so v cannot overflow its 64 bits. The largest count accepted is
      // 4294967294.
      if (v >= 0xFFFFFFFFull) fail(u"invalid number");
    }
    // A written zero is refused so that a count of 0 on an array can only mean empty brackets,
    // whose size comes from the argument.
    if (digits && v == 0) fail(u"zero dimensioned array invalid");
    i = blanks(i);
    if (i >= end) fail(u"mismatched []");
    if (at(i) != u']') fail(u"too much between []");
    ++i;
    it->count = static_cast<uint32_t>(v);
  }
  // I4F8 fails here because no blank follows the width. A structure is exempt, its brace already
  // marking where it ends.
  if (it->type != NA_STRUCT && i < end && at(i) != u' ' && at(i) != u'}') fail(u"invalid specification");
  *pos = i;
  return it;
}

// Checks the members and sets the packed size, with no alignment gaps: {I1 F8[2]} takes 1 + 16 =
// 17 bytes. Inner structures are finished first, so their widths are already set.
void Parser::struct_check(NaItem* s) {
  uint64_t sum = 0;
  for (const NaItem* m : s->members) {
    if (m->direction) struct_error(u"<=> inside of a structure specification");
    if (m->modifier) struct_error(u"0 or # inside of a structure specification");
    if (m->array && m->count == 0) struct_error(u"[] inside of a structure specification");
    if (m->type == NA_UTF) struct_error(u"UTF type inside of a structure specification");
    // Count and width each fit 32 bits and the sum is tested after every member, so the 64-bit
    // arithmetic cannot wrap.
    sum += static_cast<uint64_t>(m->array ? m->count : 1) * m->width;
    if (sum > 0xFFFFFFFFull) TV_SIGNAL(EN_DOMAIN, 0, "na", 31);
  }
  // Zero also arises when the only members are callbacks, which have no width.
  if (sum == 0) struct_error(u"Empty structure");
  s->width = static_cast<uint32_t>(sum);
}

// The end of a register part [from, bar) when it is one: an optional C, then
// 16, 32 or 64, then blanks. Strict: anything else is an error; otherwise
// (the plain form, looking back from the bar) only a part that starts with
// C or is one of the widths counts as one, so libc.so.6 keeps its name.
size_t Parser::register_part(size_t from, size_t bar, bool strict) {
  size_t i = from;
  bool c = i < bar && upper(at(i)) == u'C';
  if (c) ++i;
  uint32_t w = 0;
  size_t d = i;
  while (i < bar && is_digit(at(i)) && i - d < 3) w = w * 10 + (at(i++) - u'0');
  // Exactly two digits are needed, so 064 does not pass as 64.
  bool width_ok = i - d == 2 && (w == 16 || w == 32 || w == 64);
  size_t j = blanks(i);
  // For libc.so.6 the part is 6, neither starting with C nor a known width, so the caller keeps
  // the whole name. For name.32 the part is taken and the register width becomes 4 bytes.
  if (!strict && !c && !(width_ok && j == bar)) return std::u16string::npos;
  if (!width_ok) fail(u"invalid register width");
  if (j != bar) fail(u"| expected sooner");
  st_->register_width = w == 16 ? 2 : w == 32 ? 4 : 8;
  return j;
}

NaItem* Parser::result_item(size_t from, size_t blank) {
  size_t p = from;
  NaItem* r = item(&p, blank);
  if (p != blank) fail(u"invalid result specification");
  if (r->direction) fail(u"result specification can't use <=>");
  if (r->modifier) fail(u"result specification can't use 0 or #");
  if (r->array) fail(u"result specification can't use []");
  if (r->type == NA_UTF) fail(u"result specification can't use UTF");
  // Set only after the checks that none was written. It makes na_compile emit the opcode that
  // reads the call's result back.
  r->direction = u'>';
  return r;
}

void Parser::run() {
  size_t i = blanks(0);
  // The result: the first word, unless it is the library's name.
  size_t result_from = 0, result_blank = 0;
  size_t fb = t_.find(u' ', i);
  if (fb != std::u16string::npos) {
    size_t e = std::u16string::npos;
    for (size_t k = i; k < n_; ++k)
      if (t_[k] == u'"' || is_bar(t_[k]) || t_[k] == u'.') {
        e = k;
        break;
      }
    if (e == std::u16string::npos) fail(u"the | is absent");
    size_t j = blanks(fb);
    // In "I4 libc|f" the bar comes after the first blank with a name between, so I4 is the result.
    // In "libc |f" only blanks lie before the bar, so the first word is the library.
    if (e > fb && !(j == e && is_bar(t_[e]))) {
      result_from = i;
      result_blank = fb;
      st_->result = result_item(i, fb);
      i = j;
    }
  }
  // The library: up to the last bar.
  size_t bar = std::u16string::npos;
  // Searching from the end allows bars inside the library's name.
  for (size_t k = n_; k-- > 0;)
    if (is_bar(t_[k])) {
      bar = k;
      break;
    }
  if (bar == std::u16string::npos || bar < i) fail(u"no |");
  i = blanks(i);
  if (i >= bar) fail(u"no dll name");
  size_t name_from, name_to;
  // Quotes let the name hold blanks and dots. Only a register part may stand between the closing
  // quote and the bar, hence the strict form.
  if (t_[i] == u'"') {
    name_from = blanks(i + 1);
    size_t q = t_.find(u'"', name_from);
    if (q == std::u16string::npos) fail(u"mismatched \"\"");
    if (q > bar) fail(u"no |");
    name_to = q;
    size_t r = blanks(q + 1);
    if (at(r) == u'.') ++r;
    if (r < bar) register_part(r, bar, true);
    else if (r > bar) fail(u"| expected sooner");
  } else {
    name_from = i;
    name_to = bar;
    size_t dot = t_.rfind(u'.', bar);
    if (dot != std::u16string::npos && dot >= i && register_part(dot + 1, bar, false) != std::u16string::npos)
      name_to = dot;
  }
  while (name_to > name_from && t_[name_to - 1] == u' ') --name_to;
  if (name_to == name_from) fail(u"no dll name");
  st_->library = t_.substr(name_from, name_to - name_from);
  // The entry point.
  i = blanks(bar + 1);
  if (i >= n_) fail(u"no function name");
  if (is_digit(t_[i])) {
    // The loop stops once v passes 32 bits, so it cannot overflow; 4294967295 is the last ordinal
    // accepted.
    uint64_t v = 0;
    while (i < n_ && is_digit(t_[i]) && v < 0x100000000ull) v = v * 10 + (t_[i++] - u'0');
    if (v >= 0x100000000ull) fail(u"invalid ordinal number");
    st_->has_ordinal = true;
    st_->ordinal = static_cast<uint32_t>(v);
  } else {
    size_t from = i;
    for (; i < n_; ++i) {
      char16_t c = t_[i];
      bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || is_digit(c) || c == u'.' || c == u'/' ||
                c == u':' || c == u'@' || c == u'\\' || c == u'_';
      // Another character ends the name without an error. A '*' or '&' is looked for next, and
      // what remains is read as arguments.
      if (!ok) break;
      st_->entry.push_back(static_cast<char>(c));
    }
    if (i == from) fail(u"invalid function name");
    // A wide-character variant has no name of its own here: * looks up
    // the plain name.
    if (at(i) == u'*') {
      st_->wide = true;
      ++i;
    }
  }
  i = blanks(i);
  if (at(i) == u'&') {
    st_->async = true;
    ++i;
  }
  // Under another register width the result's defaults follow it.
  if (st_->register_width == 2 && st_->result) {
    defaults_width_ = 2;
    st_->result = result_item(result_from, result_blank);
  }
  defaults_width_ = st_->register_width == 2 ? 2 : 4;
  // Each pass consumes at least a type letter or signals, so the loop ends.
  for (;;) {
    i = blanks(i);
    if (i >= n_) break;
    st_->args.push_back(item(&i, n_));
  }
}

}  // namespace

std::u16string na_error_text(const std::u16string& text, const char16_t* message) {
  std::u16string head = u"⎕NA errored at ";
  std::u16string tail = u" - ";
  tail += message;
  // The head takes 15 characters and the tail 3 plus the message, so "no |" leaves 255 - 15 - 7 =
  // 233 for the descriptor. A message too long by itself leaves 0 and is cut at the end.
  size_t room = NA_MESSAGE_MAX > head.size() + tail.size() ? NA_MESSAGE_MAX - head.size() - tail.size() : 0;
  std::u16string s = head;
  s.append(text, 0, std::min(room, text.size()));
  s += tail;
  if (s.size() > NA_MESSAGE_MAX) s.resize(NA_MESSAGE_MAX);
  return s;
}

void na_parse_error(const std::u16string& text, const char16_t* message) {
  // With no descriptor to quote, only the message is kept and the signal carries no message
  // number.
  if (text.empty()) {
    last_error() = message;
    TV_SIGNAL(EN_DOMAIN, 0, "na", 20);
  }
  // A reference to the shared string, so the pointer given to MsgArg stays valid after this
  // function is left by the signal.
  std::u16string& s = last_error();
  s = na_error_text(text, message);
  MsgArg arg(s.c_str());
  dmx_pending_args(&arg, 1);
  TV_SIGNAL(EN_DOMAIN, MSG_BAD_SPEC, "na", 21);
}

const std::u16string& na_last_error() { return last_error(); }

void na_parse(const std::u16string& text, NaParse* out) {
  // Cleared first, so that after a successful parse na_last_error is empty. The reset that follows
  // also frees the items of any earlier parse held in out.
  last_error().clear();
  *out = NaParse{};
  Parser(text, out).run();
}

}  // namespace tv
