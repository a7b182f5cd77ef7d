// The bytecode compiler for dfns: statements of scalar functions on ⍺, ⍵,
// constants and the dfn's own names, with guards. Anything else is listed
// as a reason and the dfn stays interpreted.
//
// The translation reads the dfn's tokens once, right to left within each
// statement as the engine does, giving every value a local slot: a value
// is loaded into the argument registers, the function applied, and its
// result stored in a fresh slot. Nothing is allocated in the workspace
// until the code is complete; the vector is then made and attached.
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "ws/extfn.h"
#include "engine/dfn.h"
#include "engine/nested.h"
#include "base/error.h"
#include "fndef/bytecode.h"
#include "fndef/deffn.h"
#include "fndef/keywords.h"
#include "fndef/token.h"
#include "sysfn/quadnames.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/extfn.h"
#include "ws/util.h"
#include "base/config.h"
#include "platform/files.h"

namespace tv {

namespace {

constexpr uint32_t kMaxWords = 2048;
constexpr uint32_t kMaxSlots = 4096;

// Keyword codes inside a dfn body.
constexpr uint32_t KW_OPEN = 27, KW_GUARD = 28, KW_SEP = 29, KW_ALPHA_DEF = 33, KW_ERROR_GUARD = 34, KW_LINE = 35;

inline bool scalar_fn(uint32_t c) { return bc_pure_primitive(c); }
// A function an assignment's value may go on to (x←… with it on x's left).
inline bool takes_value(uint32_t c) { return scalar_fn(c) || c == TK_LEFT_TACK || c == TK_RIGHT_TACK; }

constexpr uint32_t kExecute = 47;  // ⍎'s token
constexpr uint32_t kQuadLc = 22;   // ⎕LC's code among the niladic names

struct Operand {
  uint32_t kind;
  uint32_t index;
};

struct Refused {};

// Set while the callbacks of a compilation run APL: nothing compiles then.
bool g_compile_busy = false;

class Translator {
 public:
  Translator(Ref d, std::vector<BcReason>* reasons, LocalRoots* callbacks = nullptr)
      : d_(d), reasons_(reasons), cb_(callbacks) {}

  // A defined function's code, or empty when refused.
  std::vector<uint32_t> run_deffn() {
    try {
      deffn_ = true;
      symbols_ = W(d_, DF_LIST);
      header();
      const uint32_t lines = deffn_line_count(d_);
      code_ = {BC_VERSION, bc_word(BC_HDR_SYSVARS, 0), bc_word(BC_HDR_SLOTS, 0), bc_word(BC_HDR_USLOTS, 0),
               bc_word(BC_LINES, lines)};
      code_.resize(code_.size() + lines, 0);
      emit(bc_move(BC_STORE, BR_LARG, false, BK_SLOT, 0));
      emit(bc_move(BC_STORE, BR_RARG, false, BK_SLOT, 1));
      for (uint32_t i = 1; i < lines; ++i) {
        code_[5 + i] = here();
        cur_line_ = i;
        try {
          line(i);
        } catch (const Refused&) {
          // The other lines' reasons are listed too.
        }
      }
      if (!reasons_empty_) return {};
      if (!structs_.empty()) refuse_now(2, 0, U"Unterminated control structure");
      code_[5] = here();  // the exit: the result's value
      for (uint32_t at : returns_) patch(at, here());
      load(BR_RSLT, {BK_SLOT, result_slot_});
      emit(bc_word(BC_RET, 0));
      if (!branches_.empty() && !held_.empty()) {
        // The lines of each :For and :Select that hold a value in a slot:
        // a branch elsewhere lets it go, as leaving the structure does.
        const uint32_t table = here();
        emit(bc_word(BC_TABLE, static_cast<uint32_t>(held_.size())));
        for (const Held& h : held_) {
          if (h.last >= 1024) refuse_now(10, 0, U"Function too big");
          emit(h.slot | h.first << 12 | h.last << 22);
        }
        for (uint32_t at : branches_) patch(at, table);
      }
    } catch (const Refused&) {
      return {};
    }
    if (!reasons_empty_) return {};
    if (slots_ > kMaxSlots) refuse_now(10, 0, U"Too many values");
    code_[1] = bc_word(BC_HDR_SYSVARS, sysvars_);
    code_[2] = bc_word(BC_HDR_SLOTS, slots_) | (shy_ret_ ? 32u : 0u);  // (bit 5: a shy return)
    code_[3] = bc_word(BC_HDR_USLOTS, uslots_);
    return code_;
  }

  // The code, or empty when refused.
  std::vector<uint32_t> run() {
    try {
      read_tokens();
      code_ = {BC_VERSION, bc_word(BC_HDR_SYSVARS, 0), bc_word(BC_HDR_SLOTS, 0), bc_word(BC_HDR_USLOTS, 0)};
      // ⍺ and ⍵ wait in slots 0 and 1 (an absent ⍺ leaves slot 0 empty).
      slots_ = 2;
      emit(bc_move(BC_STORE, BR_LARG, false, BK_SLOT, 0));
      emit(bc_move(BC_STORE, BR_RARG, false, BK_SLOT, 1));
      statements();
    } catch (const Refused&) {
      return {};
    }
    if (!reasons_empty_) return {};
    if (slots_ > kMaxSlots) refuse_now(10, 0, U"Too many values");
    code_[1] = bc_word(BC_HDR_SYSVARS, sysvars_);
    code_[2] = bc_word(BC_HDR_SLOTS, slots_) | (shy_ret_ ? 32u : 0u);  // (bit 5: a shy return)
    if (locals_.empty() && !alpha_default_ && !sysvars_) code_[2] |= BC_HDR_ARGS_ONLY;
    return code_;
  }

 private:
  // -------------------------------------------------------------- reasons
  void complain(int en, uint32_t pos, const std::u32string& text) {
    reasons_empty_ = false;
    if (reasons_) reasons_->push_back({en, pos, text, cur_line_});
  }
  [[noreturn]] void refuse_now(int en, uint32_t pos, const std::u32string& text) {
    complain(en, pos, text);
    throw Refused{};
  }

  // The name of a ⎕-name of that class and code, with its quad.
  static std::u32string quad_name(int32_t cls, uint32_t code) {
    std::u32string s = U"⎕";
    for (const QuadNameEntry& e : kQuadNames)
      if (e.cls == cls && quadname_code(e) == code) {
        for (const char16_t* c = e.name; *c; ++c) s.push_back(*c);
        return s;
      }
    return s + U"?";
  }
  static std::u32string keyword_refusal(uint32_t kw) {
    std::u32string s;
    if (const char16_t* d = kw_display_text(kw))
      for (const char16_t* c = d; *c; ++c) s.push_back(*c);
    switch (kw) {
      case KW_CLASS:
      case KW_INTERFACE:
      case KW_NAMESPACE:
      case KW_PROPERTY:
      case KW_INCLUDE:
      case KW_USING:
        return U"Invalid keyword";
      default:
        return U"Unsupported keyword: " + s;
    }
  }
  // Whether the parentheses closing at toks_[close] hold names and
  // constants only, a constant among them: (x 1)←.
  bool spliced_strand_target(size_t lo, size_t close) const {
    bool constant = false;
    for (size_t j = close; j-- > lo;) {
      const uint32_t c = toks_[j].code;
      if (c == TK_LEFT_PAREN) return constant;
      if (c == TK_SCALAR_CONST || c == TK_VECTOR_CONST) constant = true;
      else if (c != TK_NAME) return false;
    }
    return false;
  }
  static bool dyadic_operator(uint32_t c) {
    return c == TK_DOT || c == TK_JOT || c == TK_POWER_OP || c == TK_VARIANT || c == TK_RANK;
  }
  // A function or operator where a value was looked for (toks_[i], reading
  // leftwards from hi): what the compiler says of it.
  [[noreturn]] void refuse_not_a_value(const Token& t, size_t lo, size_t i) {
    const bool fn = takes_value(t.code) || monadic_operator(t.code);
    if (i > lo && toks_[i - 1].code == TK_LEFT_ARROW && (fn || dyadic_operator(t.code))) {
      if (dyadic_operator(t.code)) refuse_now(2, t.last, U"Primitive dyadic operator assignment");
      if (i - 1 == lo) refuse_now(2, t.last, U"Function assignment requires a left argument");
      const uint32_t before = i >= lo + 2 ? toks_[i - 2].code : 0;
      if (before == TK_RIGHT_PAREN || before == TK_RIGHT_BRACKET)
        refuse_now(2, t.last, U"Invalid function assignment");
    }
    if (dyadic_operator(t.code)) {
      if (i > lo && (scalar_fn(toks_[i - 1].code) || monadic_operator(toks_[i - 1].code)))
        refuse_now(2, t.last, U"Dyadic operator requires a right operand");
      if (i == lo) refuse_now(2, t.last, U"Dyadic operator requires operands");
    }
    if (fn && i > lo && operand_end(i - 1)) refuse_now(2, t.last, U"Function requires a right argument");
    refuse_token(t, lo, i);
  }

  // What is said of a token the code cannot have where it stands.
  [[noreturn]] void refuse_token(const Token& t, size_t lo, size_t i) {
    switch (t.code) {
      case kExecute: refuse_now(16, t.last, U"Execute");
      case TK_NDOT:
      case TK_NICS: refuse_now(16, t.last, U"Dotted namespace reference");
      case TK_QUAD: refuse_now(16, t.last, U"Quad");
      case TK_QUOTE_QUAD: refuse_now(16, t.last, U"Quote quad");
      case TK_RIGHT_ARROW: refuse_now(2, t.last, U"Invalid use of branch");
      case TK_QSF: refuse_now(16, t.last, U"Unsupported system function: " + quad_name(QNC_FUNCTION, t.value));
      case TK_QSO: refuse_now(16, t.last, U"Unsupported system operator: " + quad_name(QNC_OPERATOR, t.value));
      case TK_QSC:
        if (t.value == kQuadLc) refuse_now(16, t.last, U"Unsupported system constant: ⎕LC");
        break;
      case TK_QSV: refuse_now(16, t.last, U"Unsupported system variable: " + quad_name(QNC_VARIABLE, t.value));
      case TK_ERR: refuse_now(2, t.last, U"Invalid token");
      case TK_LEFT_ARROW:
        if (i == lo) refuse_now(2, t.last, U"Assignment requires a left argument");
        if (toks_[i - 1].code == TK_RIGHT_PAREN) {
          if (spliced_strand_target(lo, i - 1)) refuse_now(2, t.last, U"Invalid assignment");
          refuse_now(16, t.last, U"Selective assignment");
        }
        // ⎕IO+←1
        if (i >= lo + 2 && toks_[i - 2].code == TK_QSV && (scalar_fn(toks_[i - 1].code) || monadic_operator(toks_[i - 1].code)))
          refuse_now(16, t.last, U"Modified assignment to system variable");
        refuse_now(16, t.last, U"Invalid assignment");
      case TK_SEMICOLON: refuse_now(2, t.last, U"Semicolon used outside of brackets");
      case TK_LEFT_PAREN:
      case TK_AXIS: refuse_now(2, t.last, U"Mismatched brackets or parentheses");
      default:
        break;
    }
    if (t.code == TK_META && deffn_) refuse_now(2, t.last, U"Invalid token in tradfn");
    if (t.code == TK_META && t.value == 5 && dfn_role(d_) == 2) refuse_now(2, t.last, U"Invalid token in function");
    if (i == lo && monadic_operator(t.code)) refuse_now(2, t.last, U"Operator requires a left operand");
    // A function next to the one being applied, no value between them.
    if (i > lo && (bc_pure_primitive(toks_[i - 1].code) || toks_[i - 1].code == TK_SLASH)) {
      if (bc_pure_primitive(t.code) || t.code == TK_SLASH) refuse_now(16, t.last, U"Function train");
    }
    refuse_now(16, t.last, U"Unsupported token");
  }

  // -------------------------------------------------------------- tokens
  void read_tokens() {
    const Ref body = W(d_, DFR_BODY);
    const uint32_t open = W(d_, DFR_OPEN), close = W(d_, DFR_CLOSE);
    if (!is_pocket_ref(body) || open >= close || close >= 16 + pocket_count(body))
      refuse_now(2, 0, U"Mismatched braces");
    const uint8_t* b = at<uint8_t>(body);
    std::vector<Token> rev;
    for (int64_t p = close; p >= open;) {
      Token t;
      token_read(b, static_cast<uint32_t>(p), t);
      if (t.first > t.last) refuse_now(2, t.last, U"Invalid token");
      // (An idiom's marker is passed over: its phrase compiles primitive by primitive.)
      if (t.code != TK_WHITE && t.code != TK_NOP && t.code != TK_ICS && t.code != TK_COMMENT && t.code != TK_IDIOM)
        rev.push_back(t);
      p = static_cast<int64_t>(t.first) - 1;
    }
    toks_.assign(rev.rbegin(), rev.rend());
    symbols_ = W(d_, DFR_SYMBOLS);
  }
  bool is_keyword(size_t i) const { return toks_[i].code == TK_KEYWORD; }

  std::u32string symbol_name(uint32_t index) const {
    std::u32string name;
    const Ref list = symbols_;
    if (is_pocket_ref(list) && index < tw_list_count(type_word(list))) {
      const Ref e = W(list, 3 + index);
      if (is_pocket_ref(e) && tw_kind(type_word(e)) == KIND_SYMBOL)
        for (char16_t c : symbol_text(e)) name.push_back(c);
    }
    return name.substr(0, 99);
  }

  // -------------------------------------------------------------- defined functions
  // r←[a] f w;locals: every name gets a slot (⍺ and ⍵'s slots 0 and 1 are
  // the arguments', the result's slot 2); the labels are constants.
  void header() {
    const uint32_t flags = deffn_flags(d_);
    if (flags & (HDR_OPERATOR | HDR_DYADIC_OP)) refuse_now(16, 0, U"Defined operator");
    const bool niladic = !(flags & HDR_RIGHT);
    if (niladic && (flags & HDR_LEFT)) refuse_now(2, 0, U"");
    if (flags & HDR_OPT_LEFT) refuse_now(16, 0, U"Optional left argument");
    if (!(flags & HDR_RESULT)) refuse_now(16, 0, U"No explicit result");
    const Ref rec = W(d_, DF_LOCALS);
    if (!is_pocket_ref(rec) || pocket_etype(rec) != ET_INT32) refuse_now(2, 0, U"");
    const int32_t* w = pocket_data_as<int32_t>(rec);
    const uint32_t n = pocket_count(rec);
    uint32_t k = 0;
    auto next = [&]() -> int32_t {
      if (k >= n) refuse_now(2, 0, U"");
      return w[k++];
    };
    const int32_t results = next();
    if (results != 1) refuse_now(16, 0, U"Result namelist");
    const int32_t result = next(), left = next(), right = next();
    if (right == RIGHT_STRAND) refuse_now(16, 0, U"Right argument namelist");
    if ((right < 0) != niladic) refuse_now(2, 0, U"");
    slots_ = 3;
    if (left >= 0) locals_[static_cast<uint32_t>(left)] = 0;
    if (!niladic) locals_[static_cast<uint32_t>(right)] = 1;  // (a niladic one's slot 1 stays empty)
    if (!locals_.count(static_cast<uint32_t>(result))) locals_[static_cast<uint32_t>(result)] = 2;
    result_slot_ = locals_[static_cast<uint32_t>(result)];
    const int32_t nlocals = next();
    for (int32_t j = 0; j < nlocals; ++j) {
      const int32_t l = next();
      if (l >= LOCAL_SYSVAR && bc_localisable(static_cast<uint32_t>(l - LOCAL_SYSVAR))) {
        sysvars_ |= 1u << (l - LOCAL_SYSVAR);
        continue;
      }
      if (l >= LOCAL_SYSVAR) {
        // (those the compiled code cannot hold; others it does not localise)
        const std::u32string name = quad_name(QNC_VARIABLE, static_cast<uint32_t>(l - LOCAL_SYSVAR));
        if (name == U"⎕TRAP" || name == U"⎕SM" || name == U"⎕DMX") {
          complain(16, 0, U"Unsupported system variable: " + name);
          continue;
        }
      }
      if (l < 0 || l >= LOCAL_SYSVAR) refuse_now(16, 0, U"Localised system variable");
      if (!locals_.count(static_cast<uint32_t>(l))) locals_[static_cast<uint32_t>(l)] = new_slot();
    }
    const int32_t nlabels = next();
    for (int32_t j = 0; j < nlabels; ++j) {
      const int32_t l = next(), at = next();
      if (l < 0 || at < 0) refuse_now(2, 0, U"");
      if (locals_.count(static_cast<uint32_t>(l))) refuse_now(16, 0, U"Label localised");
      labels_[static_cast<uint32_t>(l)] = static_cast<uint32_t>(at);
    }
  }

  // The tokens of line i, comments and blanks left out.
  void read_line(uint32_t i) {
    const Ref block = deffn_block(d_);
    const uint32_t first = deffn_line_start(d_, i), end = deffn_line_end(d_, i);
    const uint8_t* b = at<uint8_t>(block);
    std::vector<Token> rev;
    for (int64_t p = end; p > first;) {
      Token t;
      token_read(b, static_cast<uint32_t>(p), t);
      if (t.first > t.last || t.first <= first) refuse_now(2, t.last, U"Invalid token");
      // (An idiom's marker is passed over: its phrase compiles primitive by primitive.)
      if (t.code != TK_WHITE && t.code != TK_NOP && t.code != TK_ICS && t.code != TK_COMMENT && t.code != TK_IDIOM)
        rev.push_back(t);
      p = static_cast<int64_t>(t.first) - 1;
    }
    toks_.assign(rev.rbegin(), rev.rend());
  }

  struct Open {
    uint32_t kw;
    uint32_t top;                 // code offset the loop goes back to
    std::vector<uint32_t> exits;  // jumps to patch to the structure's end (an :If's: to its next clause)
    uint32_t for_slot = 0, for_uslot = 0;
    std::vector<uint32_t> ends = {};  // an :If's jumps to its end
    std::vector<uint32_t> to_body = {};  // an :OrIf chain's jumps into the clause's body
    std::vector<uint32_t> continues = {};  // a loop's :Continue jumps
    uint32_t line = 0;                // the line of a :For or :Select
    uint32_t chain = 0;               // :AndIf or :OrIf, once the clause's condition has one;
                                      // a :Select's :Case once it has one, :Else after its :Else
  };

  void patch(uint32_t at, uint32_t to) { code_[at] = bc_word(bc_op(code_[at]), to); }

  void line(uint32_t i) {
    read_line(i);
    size_t lo = 0;
    // A label: name, colon.
    if (toks_.size() >= 2 && toks_[0].code == TK_NAME && toks_[1].code == TK_COLON) lo = 2;
    bool keyword = false, diamond = false;
    for (size_t j = lo; j < toks_.size(); ++j) {
      keyword |= is_keyword(j);
      diamond |= toks_[j].code == TK_DIAMOND;
    }
    // A line past an :OrIf chain's conditions: the clause's body begins here.
    const bool chained =
        lo < toks_.size() && is_keyword(lo) && (toks_[lo].value == KW_ANDIF || toks_[lo].value == KW_ORIF);
    if (!structs_.empty() && !chained) {
      Open& top = structs_.back();
      for (uint32_t at : top.to_body) patch(at, here());
      top.to_body.clear();
    }
    if (keyword && diamond) refuse_now(16, toks_[lo].last, U"Control keyword in a line of several statements");
    if (keyword) return control(lo);
    size_t s = lo;
    for (size_t j = lo; j <= toks_.size(); ++j) {
      if (j == toks_.size() || toks_[j].code == TK_DIAMOND) {
        if (j > s) statement(s, j);
        s = j + 1;
      }
    }
  }

  // An assignment or a branch.
  void statement(size_t lo, size_t hi) {
    if (toks_[lo].code == TK_RIGHT_ARROW) {
      if (hi == lo + 1) refuse_now(16, toks_[lo].last, U"Naked branch");
      branch(lo + 1, hi, toks_[lo].last);
      return;
    }
    bool assigns = false;
    expression(lo, hi, &assigns);
    if (!assigns) refuse_now(16, toks_[hi - 1].last, U"Value displayed");
  }

  void branch(size_t lo, size_t hi, uint32_t pos) {
    bool assigns = false;
    const Operand v = expression(lo, hi, &assigns);
    load(BR_RARG, v);
    branches_.push_back(here());
    emit(bc_word(BC_BRANCH, 0));
    emit(bc_word(BC_TOKOFF, pos));
  }

  // A condition's value into the right register and the jump taken when it is 0.
  uint32_t condition(size_t lo, size_t hi, uint32_t pos) {
    if (lo >= hi) refuse_now(2, pos, U"Expected array-valued expression");
    bool assigns = false;
    const Operand v = expression(lo, hi, &assigns);
    load(BR_RARG, v);
    const uint32_t j = here();
    emit(bc_word(BC_JUMPFALSE, 0));
    emit(bc_word(BC_TOKOFF, pos));
    cond_end_ = here();
    return j;
  }

  void end_of(const Open& o) {
    for (uint32_t at : o.exits) patch(at, here());
    for (uint32_t at : o.ends) patch(at, here());
  }
  // The innermost loop open, or refused.
  Open& loop_of(uint32_t pos) {
    for (size_t k = structs_.size(); k-- > 0;)
      if (structs_[k].kw == KW_WHILE || structs_[k].kw == KW_REPEAT || structs_[k].kw == KW_FOR) return structs_[k];
    refuse_now(2, pos, U":Continue or :Leave not inside a loop");
  }

  void control(size_t lo) {
    if (!is_keyword(lo)) refuse_now(16, toks_[lo].last, U"Control keyword inside a statement");
    const uint32_t kw = toks_[lo].value, pos = toks_[lo].last;
    // A member's declarations (its access, signature and attributes: a
    // class's methods carry them) do nothing when the line is reached.
    if (kw == KW_ACCESS || kw == KW_SIGNATURE || kw == KW_ATTRIBUTE) return;
    size_t hi = toks_.size();
    // An :ElseIf's condition ends with a keyword of its own.
    if (hi > lo + 1 && is_keyword(hi - 1) && toks_[hi - 1].value == KW_COND_END) --hi;
    for (size_t j = lo + 1; j < hi; ++j)
      if (is_keyword(j) && !(kw == KW_FOR && (toks_[j].value == KW_IN || toks_[j].value == KW_INEACH)))
        refuse_now(16, toks_[j].last, keyword_refusal(toks_[j].value));
    auto expect_empty = [&] {
      if (hi != lo + 1) refuse_now(2, toks_[lo + 1].last, U"Junk after keyword");
    };
    auto closing = [&](std::initializer_list<uint32_t> openers) -> Open {
      if (structs_.empty()) refuse_now(2, pos, U"Mismatched control structure");
      Open o = structs_.back();
      bool ok = false;
      for (uint32_t k : openers) ok |= o.kw == k;
      if (!ok) refuse_now(2, pos, U"Mismatched control structure");
      structs_.pop_back();
      return o;
    };
    // The end of the loop that opener opened: its :Continue jumps and the
    // end itself go back to its top, its exits come here.
    auto loop_closing = [&](uint32_t opener) -> Open {
      expect_empty();
      const Open o = closing({opener});
      for (uint32_t at : o.continues) patch(at, o.top);
      emit(bc_word(BC_JUMP, o.top));
      end_of(o);
      return o;
    };
    switch (kw) {
      case KW_IF: {
        Open o{KW_IF, 0, {}};
        if (lo + 1 >= hi) structs_.push_back(o);  // (its end still closes it)
        o.exits.push_back(condition(lo + 1, hi, pos));
        structs_.push_back(o);
        return;
      }
      case KW_ELSE: {
        expect_empty();
        if (!structs_.empty() && structs_.back().kw == KW_SELECT) {
          Open& o = structs_.back();
          if (o.chain != KW_CASE) refuse_now(16, pos, U"Unsupported keyword");
          o.ends.push_back(here());
          emit(bc_word(BC_JUMP, 0));
          for (uint32_t at : o.exits) patch(at, here());
          o.exits.clear();
          o.chain = KW_ELSE;
          return;
        }
        if (structs_.empty() || structs_.back().kw != KW_IF) refuse_now(16, pos, U"Unsupported keyword");
        Open& o = structs_.back();
        o.ends.push_back(here());
        emit(bc_word(BC_JUMP, 0));
        for (uint32_t at : o.exits) patch(at, here());
        o.exits.clear();
        o.kw = KW_ELSE;
        return;
      }
      case KW_ELSEIF: {
        if (structs_.empty() || structs_.back().kw != KW_IF) refuse_now(16, pos, U"Unsupported keyword");
        Open& o = structs_.back();
        o.ends.push_back(here());
        emit(bc_word(BC_JUMP, 0));
        for (uint32_t at : o.exits) patch(at, here());
        o.exits = {condition(lo + 1, hi, pos)};
        structs_.back().chain = 0;
        return;
      }
      case KW_ANDIF:
      case KW_ORIF: {
        // Right after a clause's condition (no statement between: the
        // jump into the body is still open or the chain is new).
        if (structs_.empty() || structs_.back().kw != KW_IF) refuse_now(16, pos, U"Unsupported keyword");
        Open& o = structs_.back();
        if (o.chain && o.chain != kw) refuse_now(16, pos, U":AndIf and :OrIf mixed");
        if (here() != cond_end_) refuse_now(16, pos, U"Unsupported keyword");
        o.chain = kw;
        if (kw == KW_ANDIF) {
          o.exits.push_back(condition(lo + 1, hi, pos));
        } else {
          // The conditions so far were false: the next one is tried; true: the body.
          o.to_body.push_back(here());
          emit(bc_word(BC_JUMP, 0));
          for (uint32_t at : o.exits) patch(at, here());
          o.exits = {condition(lo + 1, hi, pos)};
        }
        return;
      }
      case KW_LEAVE: {
        expect_empty();
        Open& o = loop_of(pos);
        o.exits.push_back(here());
        emit(bc_word(BC_JUMP, 0));
        return;
      }
      case KW_CONTINUE: {
        expect_empty();
        Open& o = loop_of(pos);
        o.continues.push_back(here());
        emit(bc_word(BC_JUMP, 0));
        return;
      }
      case KW_ENDIF:
        expect_empty();
        end_of(closing({KW_IF, KW_ELSE}));
        return;
      case KW_SELECT: {
        // The value waits in a slot of its own; each :Case compares with it.
        if (hi == lo + 1) refuse_now(2, pos, U"Expected array-valued expression");
        bool assigns = false;
        const Operand v = expression(lo + 1, hi, &assigns);
        Open o{KW_SELECT, 0, {}};
        o.for_slot = new_slot();
        load(BR_RSLT, v);
        emit(bc_move(BC_STORE, BR_RSLT, false, BK_SLOT, o.for_slot));
        o.top = here();
        o.line = cur_line_;
        structs_.push_back(o);
        return;
      }
      case KW_CASE:
      case KW_CASELIST: {
        if (structs_.empty() || structs_.back().kw != KW_SELECT || structs_.back().chain == KW_ELSE)
          refuse_now(2, pos, U"Mismatched control structure");
        if (hi == lo + 1) refuse_now(2, pos, U"Expected array-valued expression");
        Open& o = structs_.back();
        if (!o.chain && here() != o.top) refuse_now(16, pos, U"Statement before the first :Case");
        if (o.chain) {
          // The clause before ends: on to the structure's end.
          o.ends.push_back(here());
          emit(bc_word(BC_JUMP, 0));
        }
        for (uint32_t at : o.exits) patch(at, here());
        o.exits.clear();
        o.chain = KW_CASE;
        bool assigns = false;
        const Operand v = expression(lo + 1, hi, &assigns);
        load(BR_RARG, v);
        Open& open = structs_.back();
        emit(bc_move(BC_LOAD, BR_LARG, true, BK_SLOT, open.for_slot));
        emit(bc_word(BC_CASE, kw == KW_CASELIST ? 1 : 0));
        emit(bc_word(BC_TOKOFF, pos));
        emit(bc_move(BC_LOAD, BR_RARG, false, BK_REG, BR_RSLT));
        open.exits.push_back(here());
        emit(bc_word(BC_JUMPFALSE, 0));
        emit(bc_word(BC_TOKOFF, pos));
        return;
      }
      case KW_ENDSELECT: {
        expect_empty();
        const Open o = closing({KW_SELECT});
        held_.push_back({o.for_slot, o.line + 1, cur_line_});
        end_of(o);
        emit(bc_move(BC_LOAD, BR_NONE, false, BK_SLOT, o.for_slot));
        return;
      }
      case KW_WHILE: {
        Open o{KW_WHILE, code_[5 + cur_line_], {}};
        o.exits.push_back(condition(lo + 1, hi, pos));
        structs_.push_back(o);
        return;
      }
      case KW_ENDWHILE:
        loop_closing(KW_WHILE);
        return;
      case KW_REPEAT:
        expect_empty();
        structs_.push_back({KW_REPEAT, here(), {}});
        return;
      case KW_UNTIL: {
        const Open o = closing({KW_REPEAT});
        for (uint32_t at : o.continues) patch(at, here());
        const uint32_t j = condition(lo + 1, hi, pos);
        patch(j, o.top);
        end_of(o);
        return;
      }
      case KW_ENDREPEAT:
        loop_closing(KW_REPEAT);
        return;
      case KW_FOR: {
        // :For name :In value (refused, it still opens its structure: its
        // end closes it)
        structs_.push_back({KW_FOR, 0, {}});
        // (several names: each takes its item of the pass's item; with
        // :InEach the pass's item is the items of each array)
        if (hi < lo + 2 || toks_[lo + 1].code != TK_NAME) refuse_now(2, pos, U"Expected control variable");
        size_t in = lo + 1;
        std::vector<uint32_t> vars;
        for (; in < hi && toks_[in].code == TK_NAME; ++in) {
          auto it = locals_.find(toks_[in].value);
          if (it == locals_.end()) refuse_now(16, toks_[in].last, U"Non-local assignment");
          for (uint32_t s : vars)
            if (s == it->second) refuse_now(16, toks_[in].last, U"Name repeated in a strand assignment");
          vars.push_back(it->second);
        }
        if (in + 1 >= hi || !is_keyword(in) || (toks_[in].value != KW_IN && toks_[in].value != KW_INEACH))
          refuse_now(16, pos, keyword_refusal(in < hi && is_keyword(in) ? toks_[in].value : uint32_t{KW_FOR}));
        if (vars.size() > 4095) refuse_now(10, pos, U"Function too big");
        const bool each = toks_[in].value == KW_INEACH;
        bool assigns = false;
        const Operand v = expression(in + 1, hi, &assigns);
        load(BR_RARG, v);
        structs_.pop_back();
        Open o{KW_FOR, 0, {}};
        o.for_slot = new_slot();
        o.for_uslot = uslots_++;
        if (o.for_slot >= 4096 || o.for_uslot >= 4096) refuse_now(10, pos, U"");
        const uint32_t ix = o.for_slot | o.for_uslot << 12;
        emit(bc_word(each ? BC_INEACH : BC_FORSTART, ix));
        emit(bc_word(BC_TOKOFF, toks_[in].last));
        o.top = here();
        emit(bc_word(each ? BC_INEACHNEXT : BC_FORNEXT, ix));
        o.exits.push_back(here());
        emit(bc_word(BC_JUMP, 0));
        if (vars.size() == 1) {
          emit(bc_move(BC_LOAD, BR_NONE, false, BK_SLOT, vars[0]));
          emit(bc_move(BC_STORE, BR_RSLT, false, BK_SLOT, vars[0]));
        } else {
          const uint32_t count = static_cast<uint32_t>(vars.size());
          for (uint32_t k = 0; k < count; ++k) {
            emit(bc_word(BC_PICK, k | count << 12));
            emit(bc_move(BC_LOAD, BR_NONE, false, BK_SLOT, vars[k]));
            emit(bc_move(BC_STORE, BR_RARG, false, BK_SLOT, vars[k]));
          }
          emit(bc_move(BC_LOAD, BR_NONE, false, BK_REG, BR_RSLT));
        }
        o.line = cur_line_;
        structs_.push_back(o);
        return;
      }
      case KW_ENDFOR: {
        const Open o = loop_closing(KW_FOR);
        held_.push_back({o.for_slot, o.line + 1, cur_line_});
        emit(bc_move(BC_LOAD, BR_NONE, false, BK_SLOT, o.for_slot));
        return;
      }
      case KW_END: {
        expect_empty();
        if (structs_.empty()) refuse_now(2, pos, U"Mismatched control structure");
        const uint32_t k = structs_.back().kw;
        const uint32_t as = k == KW_IF || k == KW_ELSE ? KW_ENDIF
                            : k == KW_WHILE           ? KW_ENDWHILE
                            : k == KW_REPEAT          ? KW_ENDREPEAT
                            : k == KW_SELECT          ? KW_ENDSELECT
                            : k == KW_TRAP || k == KW_HOLD || k == KW_WITH || k == KW_DISPOSABLE ? static_cast<KeywordCode>(k + 1)
                                                      : KW_ENDFOR;
        toks_[lo].value = as;
        control(lo);
        return;
      }
      case KW_GOTO:
        branch(lo + 1, hi, pos);
        return;
      case KW_RETURN:
        expect_empty();
        emit(bc_word(BC_JUMP, 0));
        returns_.push_back(here() - 1);
        return;
      case KW_TRAP:
      case KW_HOLD:
      case KW_WITH:
      case KW_DISPOSABLE:
        // Its end still closes it: the reasons of the lines between are listed too.
        structs_.push_back({kw, 0, {}});
        refuse_now(16, pos, keyword_refusal(kw));
      case KW_ENDTRAP:
      case KW_ENDHOLD:
      case KW_ENDWITH:
      case KW_ENDDISPOSABLE:
        expect_empty();
        closing({kw - 1});
        return;
      default:
        refuse_now(kw == KW_IMPLEMENTS ? 16 : 2, pos, keyword_refusal(kw));
    }
  }

  // -------------------------------------------------------------- emission
  uint32_t here() const { return static_cast<uint32_t>(code_.size()); }
  void emit(uint32_t w) {
    if (code_.size() >= kMaxWords) refuse_now(10, 0, U"");
    code_.push_back(w);
  }
  uint32_t new_slot() { return slots_++; }
  void load(uint32_t reg, Operand o) {
    if (o.kind == BK_SLOT && o.index == temp_slot_ && here() == temp_end_ && temp_end_ > 0) {
      // The value a function just gave, stored in a slot nothing else
      // reads: it goes from the result register straight where it is used.
      code_.pop_back();
      temp_end_ = 0;
      if (temp_slot_ + 1 == slots_) --slots_;  // nothing else holds it: the next value takes it
      if (reg != BR_RSLT) emit(bc_move(BC_LOAD, reg, false, BK_REG, BR_RSLT));
      return;
    }
    emit(bc_move(BC_LOAD, reg, true, o.kind, o.index));
  }
  // The value in a register kept in a new slot, the temporary that the
  // step just made holds (the next step may take it over in place).
  uint32_t store_temp(uint32_t reg) {
    const uint32_t s = new_slot();
    emit(bc_move(BC_STORE, reg, false, BK_SLOT, s));
    temp_slot_ = s;
    temp_end_ = here();
    return s;
  }


  // -------------------------------------------------------------- statements
  // The body is segments between keywords: each opened by { ⋄ a line end
  // or the guard's colon, the last closed by }.
  void statements() {
    struct Segment {
      uint32_t open;  // the opening keyword's code
      uint32_t pos;   // its position
      size_t lo, hi;  // tokens [lo, hi)
    };
    std::vector<Segment> segs;
    size_t i = 0;
    if (toks_.empty() || !is_keyword(0) || toks_[0].value != KW_OPEN) refuse_now(2, 0, U"Mismatched braces");
    while (i < toks_.size()) {
      const Token& k = toks_[i];
      if (k.code == TK_DIAMOND) {
        ++i;
        continue;
      }
      if (!is_keyword(i)) refuse_now(2, k.last, U"Invalid token");
      const uint32_t kw = k.value;
      if (kw >= 30 && kw <= 32) {
        if (i + 1 != toks_.size()) refuse_now(2, k.last, U"Mismatched braces");
        break;  // the closing brace
      }
      if (kw == KW_OPEN && i != 0) refuse_now(16, k.last, U"Nested dfn");
      size_t j = i + 1;
      while (j < toks_.size() && !is_keyword(j) && toks_[j].code != TK_DIAMOND) ++j;
      if (kw == KW_ERROR_GUARD) refuse_now(16, k.last, U"Dfn error guard");
      if (kw != KW_OPEN && kw != KW_GUARD && kw != KW_SEP && kw != KW_LINE && kw != KW_ALPHA_DEF)
        refuse_now(2, k.last, U"Invalid keyword");
      segs.push_back({kw, k.last, i + 1, j});
      i = j;
    }
    bool returned = false;
    Operand last{};
    bool last_assigned = false;
    for (size_t s = 0; s < segs.size(); ++s) {
      const Segment& g = segs[s];
      if (g.lo != g.hi || g.open == KW_ALPHA_DEF) last_assigned = false;
      if (g.open == KW_ALPHA_DEF) {
        // ⍺←value: skipped when ⍺ was given; once only.
        if (alpha_default_ || (s + 1 < segs.size() && segs[s + 1].open == KW_GUARD))
          refuse_now(2, g.pos, U"Invalid alpha assignment");
        if (g.lo == g.hi) refuse_now(2, g.pos, U"Expected array-valued expression");
        if (g.hi == g.lo + 1 && (takes_value(toks_[g.lo].code) || monadic_operator(toks_[g.lo].code)))
          refuse_now(16, toks_[g.lo].last, U"Alpha assign function");
        alpha_default_ = true;
        const uint32_t skip = here();
        emit(bc_word(BC_ALPHA, 0));
        bool assigns = false;
        const Operand v = expression(g.lo, g.hi, &assigns);
        load(BR_RSLT, v);
        emit(bc_move(BC_STORE, BR_RSLT, false, BK_SLOT, 0));
        patch(skip, here());
        continue;
      }
      if (g.lo == g.hi) {
        if (g.open == KW_GUARD) refuse_now(2, g.pos, U"Expected array-valued expression");
        continue;
      }
      if (s + 1 < segs.size() && segs[s + 1].open == KW_GUARD) {
        // condition : value
        const Segment& v = segs[s + 1];
        if (v.lo == v.hi) refuse_now(2, v.pos, U"Expected array-valued expression");
        if (s + 2 < segs.size() && segs[s + 2].open == KW_GUARD) refuse_now(2, segs[s + 2].pos, U"Invalid guard");
        bool assigns = false;
        const Operand c = expression(g.lo, g.hi, &assigns);
        load(BR_RARG, c);
        const uint32_t jump = here();
        emit(bc_word(BC_JUMPFALSE, 0));
        emit(bc_word(BC_TOKOFF, v.pos));
        // Names the value assigns are its own: the statements after the
        // guard do not see them.
        const auto saved = locals_;
        const Operand r = expression(v.lo, v.hi, &assigns);
        if (assigns) refuse_now(16, v.pos, U"Shy result");
        load(BR_RSLT, r);
        emit(bc_word(BC_RET, 0));
        locals_ = saved;
        code_[jump] = bc_word(BC_JUMPFALSE, here());
        ++s;
        continue;
      }
      if (g.open == KW_GUARD) refuse_now(2, g.pos, U"Invalid guard");
      if (g.hi == g.lo + 1 && (takes_value(toks_[g.lo].code) || monadic_operator(toks_[g.lo].code)))
        refuse_now(2, toks_[g.lo].last, U"Dfn cannot return a function or operator");
      bool assigns = false;
      const Operand r = expression(g.lo, g.hi, &assigns);
      if (!assigns) {
        load(BR_RSLT, r);
        emit(bc_word(BC_RET, 0));
        returned = true;
        break;
      }
      last = r;
      last_assigned = true;
    }
    if (!returned) {
      // Its last statement assigns: that value is the result, shy.
      // (not where ∇ is called: a call in last place would take the
      // caller's place, and a parenthesis around it makes its value plain)
      const bool self = std::any_of(toks_.begin(), toks_.end(), [](const Token& t) { return t.code == TK_META && t.value == 2; });
      if (!last_assigned || self) refuse_now(16, toks_.back().last, U"Shy result");
      load(BR_RSLT, last);
      emit(bc_word(BC_RET, 0) | 32u);
      shy_ret_ = true;
    }
  }

  // -------------------------------------------------------------- expressions
  // What a name none of the function's own holds now as a function (0 for
  // anything else).
  Ref held_function(uint32_t index) const {
    if (locals_.count(index) || labels_.count(index)) return 0;
    const Ref list = symbols_;
    if (!is_pocket_ref(list) || tw_kind(type_word(list)) != KIND_LIST || index >= tw_list_count(type_word(list)))
      return 0;
    const Ref e = W(list, 3 + index);
    if (!is_pocket_ref(e) || tw_kind(type_word(e)) != KIND_SYMBOL) return 0;
    const Ref v = function_held(W(e, 5));
    return is_pocket_ref(v) ? v : 0;
  }

  // ------------------------------------------------------------ callbacks
  // The first element of a simple numeric array, or NaN.
  static double first_number(Ref v) {
    if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || pocket_count(v) == 0) return NAN;
    const Ref d = pocket_data(v);
    switch (pocket_etype(v)) {
      case ET_INT8: return at<int8_t>(d)[0];
      case ET_INT16: return at<int16_t>(d)[0];
      case ET_INT32: return at<int32_t>(d)[0];
      case ET_FLOAT64: return at<double>(d)[0];
      default: return NAN;
    }
  }
  // Callback k applied to the value in root 5, its result in root 4
  // (false when it has none or failed). The workspace may move: the
  // function and its names are found again.
  bool callback(uint32_t k) {
    if (!cb_->get(k)) return false;
    slot_release(cb_->slot(4));
    g_compile_busy = true;
    const int rc = apl_run_fn(cb_->slot(k), 0, cb_->slot(5), cb_->slot(4));
    g_compile_busy = false;
    if (rc == RUN_LEAVE) run_pass_leave();  // (the interpreter is being left)
    d_ = cb_->get(0);
    symbols_ = W(d_, deffn_ ? uint32_t{DF_LIST} : uint32_t{DFR_SYMBOLS});
    return rc == 0 && cb_->get(4);
  }
  // The class the callbacks give a name the function does not hold itself
  // (0 unknown, 1 array, 2 function, 3 niladic function, 4 and 5 operators),
  // asked once per name; a constant value of an array is kept in consts_.
  uint32_t external_class(uint32_t index) {
    if (!cb_) return 0;
    if (auto it = ext_.find(index); it != ext_.end()) return it->second;
    uint32_t cls = 0;
    const std::u32string name = symbol_name(index);
    {
      // quadNC ⊂name
      // (the text waits in root 4 while its box is made)
      cb_->set(4, chars_pocket(name));
      const Ref box = pocket_alloc(ET_NESTED, 0, 1);
      W(pocket_data(box), 0) = cb_->take(4);
      cb_->set(5, box);
    }
    const int nc = callback(1) ? static_cast<int>(std::lround(first_number(cb_->get(4)) * 10)) : 0;
    if (nc == 21 || nc == 91) {
      cls = 1;
    } else if ((nc == 31 || nc == 32 || nc == 41 || nc == 42) && callback(2)) {
      // quadAT ⊂name: of its first item the valence (a function) or the
      // operator's valence.
      const Ref a = cb_->get(4);
      int v = -1;
      if (pocket_kind(a) == KIND_NESTED && pocket_rank(a) == 1 && pocket_count(a) == 4) {
        const Ref first = W(pocket_data(a), 0);
        const double x = first_number(first);
        if (!std::isnan(x) && pocket_count(first) >= 3) {
          LocalRoots e(1);
          e.hold(0, first);
          e.set(0, array_item(e.get(0), nc < 40 ? 1 : 2));
          const double y = first_number(e.get(0));
          if (!std::isnan(y) && y == std::floor(y)) v = static_cast<int>(y);
        }
      }
      if (nc < 40) cls = v < 0 ? 0 : v == 0 ? 3 : 2;
      else cls = v == 1 ? 4 : v == 2 ? 5 : 0;
    }
    if (cls == 1 && cb_->get(3)) {
      // getValue name: a simple scalar (or one enclosed) is the name's value.
      cb_->set(5, chars_pocket(name));
      if (callback(3)) {
        Ref v = cb_->get(4);
        if (pocket_kind(v) == KIND_NESTED && pocket_rank(v) == 0) v = W(pocket_data(v), 0);
        const double x = first_number(v);
        if (is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && pocket_rank(v) == 0 && x >= 0 && x <= 0xFFFF &&
            x == std::floor(x) && pocket_etype(v) != ET_FLOAT64)
          consts_[index] = static_cast<uint32_t>(x);
      }
    }
    slot_release(cb_->slot(4));
    slot_release(cb_->slot(5));
    ext_[index] = cls;
    return cls;
  }

  // A name that holds a dfn or a defined function now: called, compiled in
  // the same run when it is compiled (else the interpreter runs the call).
  bool function_name(uint32_t index) {
    if (locals_.count(index) || labels_.count(index)) return false;
    if (cb_ && !held_function(index)) return external_class(index) == 2;
    const Ref v = held_function(index);
    if (!v) return false;
    if (is_dfn_record(v)) return dfn_role(v) == 2;
    if (tw_is_na_function(type_word(v)))  // (a foreign call made once: execbc)
      return (type_word(v) & NA_TAKES_ARG) && (type_word(v) & NA_HAS_RESULT);
    if (tw_kind(type_word(v)) != KIND_DEFFN) return false;
    const uint32_t flags = deffn_flags(v);
    return (flags & HDR_RIGHT) && (flags & HDR_RESULT) && !(flags & (HDR_OPERATOR | HDR_DYADIC_OP | HDR_OPT_LEFT));
  }

  // A name that holds a niladic defined function with a result now.
  bool niladic_name(uint32_t index) {
    if (cb_ && !held_function(index) && !locals_.count(index) && !labels_.count(index))
      return external_class(index) == 3;
    const Ref v = held_function(index);
    if (v && tw_is_na_function(type_word(v)))
      return !(type_word(v) & NA_TAKES_ARG) && (type_word(v) & NA_HAS_RESULT);
    if (!v || tw_kind(type_word(v)) != KIND_DEFFN) return false;
    const uint32_t flags = deffn_flags(v);
    return !(flags & (HDR_RIGHT | HDR_LEFT | HDR_OPERATOR | HDR_DYADIC_OP | HDR_OPT_LEFT)) && (flags & HDR_RESULT);
  }

  bool operand_end(size_t i) {
    const uint32_t c = toks_[i].code;
    if (c == TK_NAME && function_name(toks_[i].value)) return false;
    return (c == TK_META && toks_[i].value <= 1) || c <= 1 || c == TK_RIGHT_BRACKET || c == TK_ZILDE || c == TK_SCALAR_CONST || c == TK_VECTOR_CONST || c == TK_NAME || c == TK_QSV ||
           c == TK_RIGHT_PAREN;
  }

  // The value of tokens [lo, hi); *assigns: its leftmost act is an assignment.
  Operand expression(size_t lo, size_t hi, bool* assigns) {
    if (lo >= hi) refuse_now(2, 0, U"Empty parentheses");
    size_t i = hi - 1;
    *assigns = false;
    Operand v = value(lo, i);
    while (i != SIZE_MAX && i >= lo) {
      const Token& t = toks_[i];
      *assigns = false;
      if (t.code == TK_LEFT_ARROW && i > lo &&
          (toks_[i - 1].code == TK_RIGHT_BRACKET ||
           (scalar_fn(toks_[i - 1].code) && i - 1 > lo &&
            (toks_[i - 2].code == TK_RIGHT_BRACKET || toks_[i - 2].code == TK_NAME)))) {
        v = target_assign(lo, i, v);
        *assigns = true;
        continue;
      }
      if (t.code == TK_LEFT_ARROW && i > lo && toks_[i - 1].code == TK_RIGHT_PAREN) {
        v = strand_assign(lo, i, v);
        *assigns = true;
        continue;
      }
      if (t.code == TK_LEFT_ARROW && i > lo && toks_[i - 1].code == TK_QSV) {
        // ⎕IO←v: a system variable the function localises (a dfn: any it
        // assigns); the value passes on.
        const uint32_t n = toks_[i - 1].value;
        if (!bc_localisable(n)) refuse_now(16, toks_[i - 1].last, U"Unsupported system variable: " + quad_name(QNC_VARIABLE, n));
        if (i - 1 > lo && toks_[i - 2].code != TK_LEFT_PAREN && !takes_value(toks_[i - 2].code))
          refuse_now(16, t.last, U"Invalid assignment");
        if (deffn_ && !(sysvars_ >> n & 1))
          refuse_now(16, toks_[i - 1].last, U"Non-local assignment to system variable: " + quad_name(QNC_VARIABLE, n));
        sysvars_ |= 1u << n;
        load(BR_RARG, v);
        emit(bc_move(BC_STORE, BR_RARG, true, BK_SYSVAR, n));
        emit(bc_word(BC_TOKOFF, t.last));
        const uint32_t s = store_temp(BR_RARG);
        v = {BK_SLOT, s};
        *assigns = true;
        i = i - 1 == lo ? SIZE_MAX : i - 2;
        continue;
      }
      if (t.code == TK_LEFT_ARROW) {
        if (i == lo) refuse_now(2, t.last, U"Assignment requires a left argument");
        if (toks_[i - 1].code == TK_NDOT || toks_[i - 1].code == TK_NICS)
          refuse_now(16, toks_[i - 1].last, U"Dotted namespace reference");
        if (toks_[i - 1].code == TK_QUAD) refuse_now(16, toks_[i - 1].last, U"Quad");
        if (toks_[i - 1].code == TK_QUOTE_QUAD) refuse_now(16, toks_[i - 1].last, U"Quote quad");
        if (i - 1 > lo && toks_[i - 2].code == TK_QSV && scalar_fn(toks_[i - 1].code))
          refuse_now(16, t.last, U"Modified assignment to system variable");
        if (toks_[i - 1].code != TK_NAME) refuse_now(16, t.last, U"Invalid assignment");
        if (i - 1 > lo && toks_[i - 2].code != TK_LEFT_PAREN && !takes_value(toks_[i - 2].code))
          refuse_now(16, t.last, U"Invalid assignment");
        const uint32_t name = toks_[i - 1].value;
        uint32_t s;
        load(BR_RSLT, v);
        if (auto it = locals_.find(name); it != locals_.end()) {
          s = it->second;
          emit(bc_move(BC_LOAD, BR_NONE, false, BK_SLOT, s));  // its old value goes
        } else {
          if (deffn_) refuse_now(16, toks_[i - 1].last, U"Non-local assignment");
          s = new_slot();
          locals_[name] = s;
        }
        emit(bc_move(BC_STORE, BR_RSLT, false, BK_SLOT, s));
        v = {BK_SLOT, s};
        *assigns = true;
        i = i - 1 == lo ? SIZE_MAX : i - 2;
        continue;
      }
      if (t.code == TK_LEFT_TACK || t.code == TK_RIGHT_TACK) {
        // x⊣y and ⊣y, x⊢y and ⊢y apply nothing: the value is the argument
        // kept (a left argument is still worked out, its assignments made).
        size_t j = i == lo ? SIZE_MAX : i - 1;
        if (j != SIZE_MAX && operand_end(j)) {
          const Operand left = value(lo, j);
          if (t.code == TK_LEFT_TACK) v = left;
        }
        i = j;
        continue;
      }
      // ∇: the dfn calls itself (compiled, in the same run).
      const bool self = !deffn_ && t.code == TK_META && t.value == 2;
      const bool named = t.code == TK_NAME && function_name(t.value);
      // An operator's derived function: its words, the last applies it.
      std::vector<uint32_t> opers;
      size_t j = i;  // left of the function
      if (!self && !named && derived_at(lo, i)) {
        function_phrase(lo, j, opers);
      } else {
        // (/ ⌿ \ ⍀ here: an array's replicate or expand)
        const bool slash = t.code >= TK_SLASH && t.code <= TK_SLOPE_BAR;
        if (!self && !named && !scalar_fn(t.code) && !(slash && i > lo && operand_end(i - 1))) refuse_token(t, lo, i);
        j = i == lo ? SIZE_MAX : i - 1;
      }
      const uint32_t fn = self || named ? 0 : t.code, fpos = t.last;
      bool dyadic = false;
      Operand left{};
      if (j != SIZE_MAX && operand_end(j)) {
        left = value(lo, j);
        dyadic = true;
      }
      i = j;
      if (dyadic) load(BR_LARG, left);
      load(BR_RARG, v);
      if (self) emit(bc_move(BC_LOAD, BR_FUNC, true, BK_OPERAND, 0));
      if (named) emit(bc_move(BC_LOAD, BR_FUNC, true, BK_SYMFN, t.value));
      if (opers.empty()) {
        emit(bc_word(BC_EVAL, fn) | 1u << 5);
      } else {
        for (uint32_t w : opers) emit(w);
      }
      emit(bc_word(BC_TOKOFF, fpos));
      const uint32_t s = store_temp(BR_RSLT);
      v = {BK_SLOT, s};
    }
    return v;
  }

  static bool monadic_operator(uint32_t c) { return c == TK_EACH || c == TK_COMMUTE || (c >= TK_SLASH && c <= TK_SLOPE_BAR); }
  // Whether toks_[j] ends a function the compiled code can apply (a
  // primitive, or an operator's derived function).
  bool function_end(size_t lo, size_t j) const {
    const uint32_t c = toks_[j].code;
    if (scalar_fn(c)) return true;
    return j > lo && monadic_operator(c) && function_end(lo, j - 1);
  }
  // Whether the function ending at toks_[i] is an operator's derived function.
  bool derived_at(size_t lo, size_t i) const {
    if (i == lo) return false;
    const uint32_t c = toks_[i].code, before = toks_[i - 1].code;
    if (c >= TK_SLASH && c <= TK_SLOPE_BAR) return function_end(lo, i - 1);  // else an array's replicate
    if (monadic_operator(c)) return true;
    return scalar_fn(c) && i - 1 > lo && (before == TK_DOT || before == TK_JOT);
  }
  // The derived function whose last token is toks_[i]: its BC_OPER words
  // appended, the last one applying it; i moves left of it (SIZE_MAX past
  // lo). Gives the operand code the function is (0: the words made it).
  uint32_t function_phrase(size_t lo, size_t& i, std::vector<uint32_t>& opers) {
    const Token& t = toks_[i];
    if (monadic_operator(t.code)) {
      if (i == lo) refuse_now(2, t.last, U"Operator requires a left operand");
      size_t j = i - 1;
      if (!function_end(lo, j)) {
        if (t.code >= TK_SLASH && t.code <= TK_SLOPE_BAR) refuse_now(16, t.last, U"Unsupported token");
        refuse_now(16, toks_[j].last, U"Operand not a primitive function");
      }
      const uint32_t left = function_phrase(lo, j, opers);
      if (!opers.empty()) opers.back() |= bc_oper_word(0, 0, 0, true);
      opers.push_back(bc_oper_word(t.code, left, 0, false));
      i = j;
      return 0;
    }
    if (!scalar_fn(t.code)) refuse_token(t, lo, i);
    if (i > lo && (toks_[i - 1].code == TK_DOT || toks_[i - 1].code == TK_JOT)) {
      const uint32_t op = toks_[i - 1].code;
      if (i - 1 == lo) refuse_now(2, toks_[i - 1].last, U"Operator requires a left operand");
      size_t j = i - 2;
      uint32_t left;
      if (op == TK_DOT && toks_[j].code == TK_JOT) {
        left = TK_JOT;
        j = j == lo ? SIZE_MAX : j - 1;
      } else {
        if (!function_end(lo, j)) refuse_now(16, toks_[j].last, U"Operand not a primitive function");
        left = function_phrase(lo, j, opers);
        if (!opers.empty()) opers.back() |= bc_oper_word(0, 0, 0, true);
      }
      opers.push_back(bc_oper_word(op, left, t.code, false));
      i = j;
      return 0;
    }
    i = i == lo ? SIZE_MAX : i - 1;
    return t.code;
  }

  // Whether tokens [lo, i) hold an assignment inside parentheses or brackets.
  bool assigns_left(size_t lo, size_t i) const {
    int depth = 0;
    for (size_t j = lo; j < i; ++j) {
      const uint32_t c = toks_[j].code;
      depth += c == TK_LEFT_PAREN || c == TK_AXIS;
      depth -= c == TK_RIGHT_PAREN || c == TK_RIGHT_BRACKET;
      if (c == TK_LEFT_ARROW && depth > 0) return true;
    }
    return false;
  }

  // x[i]←v, x[i]f←v or x f←v with the arrow at toks_[i], x a local name:
  // v, then i, then x as the interpreter takes them; the value is v. i
  // moves left of the name.
  Operand target_assign(size_t lo, size_t& i, Operand v) {
    const uint32_t pos = toks_[i].last;
    size_t k = i - 1;
    uint32_t f = 0, fpos = 0;
    if (scalar_fn(toks_[k].code)) {
      f = toks_[k].code;
      fpos = toks_[k].last;
      --k;
    }
    const bool indexed = toks_[k].code == TK_RIGHT_BRACKET;
    size_t name_at = k, ix_lo = 0;
    uint32_t bracket = 0;
    if (indexed) {
      size_t depth = 1, j = k;
      while (depth) {
        if (j == lo) refuse_now(2, pos, U"Mismatched brackets or parentheses");
        --j;
        if (toks_[j].code == TK_RIGHT_BRACKET) ++depth;
        if (toks_[j].code == TK_AXIS) --depth;
        if (depth == 1 && toks_[j].code == TK_SEMICOLON) refuse_now(16, toks_[j].last, U"Several indices");
      }
      if (j + 1 == k) refuse_now(16, pos, U"Elided index");
      if (j == lo) refuse_now(16, pos, U"Invalid assignment");
      ix_lo = j + 1;
      bracket = toks_[j].last;
      name_at = j - 1;
    }
    if (toks_[name_at].code != TK_NAME) refuse_now(16, pos, U"Invalid assignment");
    const auto it = locals_.find(toks_[name_at].value);
    if (it == locals_.end())
      refuse_now(16, toks_[name_at].last, U"Non-local assignment");
    if (name_at > lo && toks_[name_at - 1].code != TK_LEFT_PAREN && toks_[name_at - 1].code != TK_LEFT_ARROW &&
        !takes_value(toks_[name_at - 1].code))
      refuse_now(16, pos, U"Invalid assignment");
    const uint32_t s = it->second;
    load(BR_RSLT, v);
    const uint32_t vs = new_slot();
    emit(bc_move(BC_STORE, BR_RSLT, false, BK_SLOT, vs));
    uint32_t is = 0;
    if (indexed) {
      bool assigns = false;
      const Operand ix = expression(ix_lo, k, &assigns);
      load(BR_RSLT, ix);
      is = new_slot();
      emit(bc_move(BC_STORE, BR_RSLT, false, BK_SLOT, is));
    }
    uint32_t value = vs;
    if (f) {
      // The new value: x f v, or x[i] f v.
      if (indexed) {
        emit(bc_move(BC_LOAD, BR_LARG, true, BK_SLOT, s));
        emit(bc_move(BC_LOAD, BR_RARG, true, BK_SLOT, is));
        emit(bc_word(BC_INDEX, 0));
        emit(bc_word(BC_TOKOFF, bracket));
        emit(bc_move(BC_LOAD, BR_LARG, false, BK_REG, BR_RSLT));
      } else {
        emit(bc_move(BC_LOAD, BR_LARG, true, BK_SLOT, s));
      }
      emit(bc_move(BC_LOAD, BR_RARG, true, BK_SLOT, vs));
      emit(bc_word(BC_EVAL, f) | 1u << 5);
      emit(bc_word(BC_TOKOFF, fpos));
      value = new_slot();
      emit(bc_move(BC_STORE, BR_RSLT, false, BK_SLOT, value));
    }
    if (indexed) {
      emit(bc_move(BC_LOAD, BR_LARG, true, BK_SLOT, is));
      emit(bc_move(BC_LOAD, BR_RARG, true, BK_SLOT, value));
      emit(bc_word(BC_INDEXSET, s | (f ? 1u << 12 : 0u)));
      emit(bc_word(BC_TOKOFF, pos));
    } else {
      emit(bc_move(BC_LOAD, BR_RSLT, false, BK_SLOT, value));
      emit(bc_move(BC_LOAD, BR_NONE, false, BK_SLOT, s));
      emit(bc_move(BC_STORE, BR_RSLT, false, BK_SLOT, s));
    }
    temp_end_ = 0;
    i = name_at == lo ? SIZE_MAX : name_at - 1;
    return {BK_SLOT, vs};
  }

  // (a b …)←v with the arrow at toks_[i]: each name takes its item of v
  // (all of a scalar's); the value is v. i moves left of the parenthesis.
  Operand strand_assign(size_t lo, size_t& i, Operand v) {
    const uint32_t pos = toks_[i].last;
    std::vector<uint32_t> names;
    size_t j = i - 1;  // the closing parenthesis
    while (j > lo && toks_[j - 1].code == TK_NAME) {
      --j;
      names.insert(names.begin(), toks_[j].value);
    }
    if (j == lo || toks_[j - 1].code != TK_LEFT_PAREN) {
      if (spliced_strand_target(lo, i - 1)) refuse_now(2, pos, U"Invalid assignment");
      refuse_now(16, pos, U"Selective assignment");
    }
    if (names.size() < 2 || names.size() > 4095) refuse_now(16, pos, U"Invalid assignment");
    const size_t open = j - 1;
    if (open > lo && toks_[open - 1].code != TK_LEFT_PAREN && toks_[open - 1].code != TK_LEFT_ARROW &&
        !takes_value(toks_[open - 1].code))
      refuse_now(16, pos, U"Invalid assignment");
    for (size_t a = 0; a < names.size(); ++a)
      for (size_t b = a + 1; b < names.size(); ++b)
        if (names[a] == names[b]) refuse_now(16, pos, U"Name repeated in a strand assignment");
    load(BR_RSLT, v);
    const uint32_t n = static_cast<uint32_t>(names.size());
    for (uint32_t k = 0; k < n; ++k) {
      emit(bc_word(BC_PICK, k | n << 12));
      uint32_t s;
      if (auto it = locals_.find(names[k]); it != locals_.end()) {
        s = it->second;
        emit(bc_move(BC_LOAD, BR_NONE, false, BK_SLOT, s));
      } else {
        if (deffn_) refuse_now(16, pos, U"Non-local assignment");
        s = new_slot();
        locals_[names[k]] = s;
      }
      emit(bc_move(BC_STORE, BR_RARG, false, BK_SLOT, s));
    }
    const uint32_t t = store_temp(BR_RSLT);
    i = open == lo ? SIZE_MAX : open - 1;
    return {BK_SLOT, t};
  }

  // The operand whose last token is toks_[i], or the strand of those that
  // end there; i moves to the token left of it (SIZE_MAX past lo).
  Operand value(size_t lo, size_t& i) {
    std::vector<uint32_t> parts;  // operand words, the rightmost first
    for (;;) {
      const bool items = toks_[i].code == TK_VECTOR_CONST;
      const Operand o = operand(lo, i);
      if (parts.empty() && (i == SIZE_MAX || i < lo || !operand_end(i))) return o;
      parts.push_back(bc_move(BC_LOAD, items ? 1 : 0, true, o.kind, o.index));
      if (i == SIZE_MAX || i < lo || !operand_end(i)) break;
    }
    if (parts.size() > 4095) refuse_now(10, 0, U"");
    emit(bc_word(BC_STRAND, static_cast<uint32_t>(parts.size())));
    for (uint32_t w : parts) emit(w);
    const uint32_t t = store_temp(BR_RSLT);
    return {BK_SLOT, t};
  }

  // The operand whose last token is toks_[i]; i moves to the token left of
  // it (SIZE_MAX past lo).
  Operand operand(size_t lo, size_t& i) {
    const Token& t = toks_[i];
    Operand o{};
    switch (t.code) {
      case TK_META:
        if (t.value > 1) refuse_now(16, t.last, U"Unsupported token");
        o = {BK_SLOT, t.value == 0 ? 0u : 1u};
        break;
      case 0:
      case 1:
        o = {BK_NAMEDCONST, t.code};
        break;
      case TK_ZILDE:
        o = {BK_NAMEDCONST, 2};
        break;
      case TK_QSV:
        if (!bc_localisable(t.value)) refuse_now(16, t.last, U"Unsupported token");
        o = {BK_SYSVAR, t.value};
        break;
      case TK_SCALAR_CONST:
      case TK_VECTOR_CONST:
        o = {BK_LST, t.value};
        break;
      case TK_NAME: {
        auto it = locals_.find(t.value);
        if (it == locals_.end()) {
          if (auto l = labels_.find(t.value); l != labels_.end()) {
            o = {BK_INTCONST, l->second};
            break;
          }
          // A niladic function with a result: called here, compiled in
          // the same run when it is compiled.
          if (niladic_name(t.value)) {
            emit(bc_move(BC_LOAD, BR_FUNC, true, BK_SYMFN, t.value));
            emit(bc_word(BC_EVAL, 0) | 1u << 5);
            emit(bc_word(BC_TOKOFF, t.last));
            const uint32_t s = store_temp(BR_RSLT);
            o = {BK_SLOT, s};
            break;
          }
          // An array the callbacks declare: its constant, or its value read
          // when the code runs.
          if (external_class(t.value) == 1) {
            if (auto c = consts_.find(t.value); c != consts_.end())
              o = {BK_INTCONST, c->second};
            else
              o = {BK_SYMVAR, t.value};
            break;
          }
          // A later assignment makes it local, but here the global is read.
          refuse_now(16, t.last, U"Undefined name: " + symbol_name(t.value));
        }
        o = {BK_SLOT, it->second};
        if (assigns_left(lo, i)) {
          // An assignment inside what stands to its left runs before the
          // value is used: the value read now is kept apart.
          emit(bc_move(BC_LOAD, BR_RSLT, true, BK_SLOT, it->second));
          const uint32_t s = store_temp(BR_RSLT);
          o = {BK_SLOT, s};
        }
        break;
      }
      case TK_RIGHT_PAREN: {
        size_t depth = 1, j = i;
        while (depth) {
          if (j == lo) refuse_now(2, t.last, U"Mismatched brackets or parentheses");
          --j;
          if (toks_[j].code == TK_RIGHT_PAREN) ++depth;
          if (toks_[j].code == TK_LEFT_PAREN) --depth;
        }
        bool assigns = false;
        o = expression(j + 1, i, &assigns);
        i = j;
        break;
      }
      case TK_RIGHT_BRACKET: {
        // array[index]: the index first, then the array on its left.
        size_t depth = 1, j = i;
        size_t semicolon = SIZE_MAX;
        while (depth) {
          if (j == lo) refuse_now(2, t.last, U"Mismatched brackets or parentheses");
          --j;
          if (toks_[j].code == TK_RIGHT_BRACKET) ++depth;
          if (toks_[j].code == TK_AXIS) --depth;
          if (depth == 1 && toks_[j].code == TK_SEMICOLON) semicolon = j;
        }
        if (j == lo) refuse_now(2, toks_[j].last, U"Indexing requires a left argument");
        // (a function to the left: an axis)
        const bool axis = !operand_end(j - 1);
        if (axis && (semicolon != SIZE_MAX || j + 1 == i)) refuse_now(2, toks_[j].last, U"Invalid axis specification");
        if (semicolon != SIZE_MAX) refuse_now(16, toks_[semicolon].last, U"Several indices");
        if (j + 1 == i) refuse_now(16, t.last, U"Elided index");
        if (j + 2 == i && (scalar_fn(toks_[j + 1].code) || monadic_operator(toks_[j + 1].code) || dyadic_operator(toks_[j + 1].code)))
          refuse_now(2, toks_[j + 1].last, U"Invalid index or axis");
        if (axis) refuse_now(16, toks_[j].last, U"Axis");
        bool assigns = false;
        const Operand ix = expression(j + 1, i, &assigns);
        size_t k = j - 1;
        const Operand arr = operand(lo, k);
        load(BR_LARG, arr);
        load(BR_RARG, ix);
        emit(bc_word(BC_INDEX, 0));
        emit(bc_word(BC_TOKOFF, toks_[j].last));
        const uint32_t s = store_temp(BR_RSLT);
        i = k;
        return {BK_SLOT, s};
      }
      default:
        // name←f where name holds an array here.
        if (i >= lo + 2 && toks_[i - 1].code == TK_LEFT_ARROW && toks_[i - 2].code == TK_NAME &&
            locals_.count(toks_[i - 2].value) && (scalar_fn(t.code) || monadic_operator(t.code)))
          refuse_now(deffn_ ? 2 : 16, t.last, U"Attempt to change nameclass on assignment");
        refuse_not_a_value(t, lo, i);
    }
    i = i == lo ? SIZE_MAX : i - 1;
    return o;
  }

  bool shy_ret_ = false;
  Ref d_;
  std::vector<BcReason>* reasons_;
  LocalRoots* cb_;
  std::unordered_map<uint32_t, uint32_t> ext_, consts_;  // the callbacks' classes; small constants
  bool reasons_empty_ = true;
  std::vector<Token> toks_;
  Ref symbols_ = 0;
  std::vector<uint32_t> code_;
  uint32_t slots_ = 0;
  std::unordered_map<uint32_t, uint32_t> locals_;
  // Defined functions only.
  bool deffn_ = false;
  std::unordered_map<uint32_t, uint32_t> labels_;
  std::vector<Open> structs_;
  std::vector<uint32_t> returns_;
  uint32_t uslots_ = 0, result_slot_ = 2, cur_line_ = 0;
  // The slot the last function's value was stored in, and the code's length
  // just after that store.
  uint32_t temp_slot_ = 0, temp_end_ = 0;
  // The → words (their table's offset patched at the end) and the slots
  // :For and :Select hold between their lines (first, last).
  struct Held {
    uint32_t slot, first, last;
  };
  std::vector<uint32_t> branches_;
  std::vector<Held> held_;
  bool alpha_default_ = false;  // a dfn's ⍺← was met
  uint32_t sysvars_ = 0;        // the system variables localised (a mask by number)
  uint32_t cond_end_ = 0;  // the code's length just after the last condition
};

}  // namespace

namespace {
bool is_deffn(Ref fn) {
  return is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN && block_words(fn) > DF_CODE;
}
}  // namespace

Ref function_held(Ref v) {
  if (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_FUNCTION && block_words(v) > 5 && W(v, 4) == 0 && W(v, 5) == 0)
    return W(v, 3);
  return v;
}

Ref bc_code_of(Ref fn) {
  const uint32_t w = is_dfn_record(fn) ? DFR_CODE : is_deffn(fn) ? uint32_t{DF_CODE} : 0u;
  if (!w) return 0;
  const Ref c = W(fn, w);
  return is_pocket_ref(c) ? c : 0;
}

void bc_discard(Ref fn) {
  if (is_dfn_record(fn)) release_word(fn + 4 * DFR_CODE);
  if (is_deffn(fn)) release_word(fn + 4 * DF_CODE);
}

void bc_discard_all() {
  std::vector<Ref> found;
  blocks_each_used(
      [](Ref b, void* arg) -> Ref {
        if (type_word(b) == DFN_TYPE_WORD && block_words(b) >= DFR_RECORD_WORDS && is_pocket_ref(W(b, DFR_CODE)))
          static_cast<std::vector<Ref>*>(arg)->push_back(b + 4 * DFR_CODE);
        else if (tw_kind(type_word(b)) == KIND_DEFFN && block_words(b) > DF_CODE && is_pocket_ref(W(b, DF_CODE)))
          static_cast<std::vector<Ref>*>(arg)->push_back(b + 4 * DF_CODE);
        return 0;
      },
      &found);
  // Vectors have no references: letting them go frees no record.
  for (Ref w : found) release_word(w);
}

namespace {
// TARVOK_COMPILE_LOG names a file that gets one line for each function the
// compiler is given without a caller asking why: "1 key" when it compiled,
// "0 key reason" when not; the key tells the same function's text apart
// from another's (the corpus counts with scripts/compile-count).
int compile_log_fd() {
  static int fd = [] {
    char path[1024];
    if (!config_str("TARVOK_COMPILE_LOG", "", path, sizeof path) || !path[0]) return -1;
    std::u16string p;
    for (const char* c = path; *c; ++c) p.push_back(static_cast<unsigned char>(*c));
    return platform::os_open(p.c_str(), platform::FO_WRONLY | platform::FO_CREAT | platform::FO_APPEND, 0644);
  }();
  return fd;
}

// A hash of the tokens of the function (a dfn's own, within its braces).
uint64_t text_key(Ref fn) {
  const uint8_t* b;
  uint32_t lo, hi;
  if (is_dfn_record(fn)) {
    const Ref body = W(fn, DFR_BODY);
    if (!is_pocket_ref(body)) return 0;
    b = at<uint8_t>(body);
    lo = W(fn, DFR_OPEN);
    hi = W(fn, DFR_CLOSE);
  } else {
    const Ref block = deffn_block(fn);
    if (!is_pocket_ref(block)) return 0;
    b = at<uint8_t>(block);
    const uint32_t lines = deffn_line_count(fn);
    if (!lines) return 0;
    lo = deffn_line_start(fn, 0);
    hi = deffn_line_end(fn, lines - 1);
  }
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = lo; i < hi; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

void compile_log(Ref fn, bool compiled, const std::vector<BcReason>& reasons) {
  std::string line = (compiled ? "1 " : "0 ") + std::to_string(text_key(fn));
  if (!compiled && !reasons.empty()) {
    line += ' ';
    for (char32_t c : reasons[0].text) {
      if (c < 0x80) {
        line.push_back(static_cast<char>(c));
      } else {
        // (UTF-8)
        char u[4];
        int k = 0;
        if (c < 0x800) {
          u[k++] = static_cast<char>(0xC0 | c >> 6);
        } else {
          u[k++] = static_cast<char>(0xE0 | c >> 12);
          u[k++] = static_cast<char>(0x80 | (c >> 6 & 63));
        }
        u[k++] = static_cast<char>(0x80 | (c & 63));
        line.append(u, k);
      }
    }
  }
  line.push_back('\n');
  (void)platform::os_write(compile_log_fd(), line.data(), line.size());
}

// Attach code to the function whose bytecode word is `word`.
void attach(Ref fn, uint32_t word, const std::vector<uint32_t>& code) {
  LocalRoots r(1);
  r.set(0, fn);
  pocket_ref(fn);
  const Ref v = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(code.size()));
  W(v, 2) |= POCKET_SQUEEZED;
  std::memcpy(pocket_data_as<uint32_t>(v), code.data(), 4 * code.size());
  fn = r.get(0);
  release_word(fn + 4 * word);
  W(fn, word) = v;
}
}  // namespace

bool bc_compile_deffn(Ref fn, std::vector<BcReason>* reasons, LocalRoots* callbacks) {
  if (!is_deffn(fn) || g_compile_busy) return false;
  std::vector<BcReason> logged;
  const bool log = !reasons && compile_log_fd() >= 0;
  const std::vector<uint32_t> code = Translator(fn, log ? &logged : reasons, callbacks).run_deffn();
  if (callbacks) fn = callbacks->get(0);
  if (log) compile_log(fn, !code.empty(), logged);
  if (code.empty()) return false;
  attach(fn, DF_CODE, code);
  return true;
}

uint32_t bc_verify_all() {
  std::vector<Ref> found;
  blocks_each_used(
      [](Ref b, void* arg) -> Ref {
        if ((type_word(b) == DFN_TYPE_WORD && block_words(b) >= DFR_RECORD_WORDS && is_pocket_ref(W(b, DFR_CODE))) ||
            (is_deffn(b) && is_pocket_ref(W(b, DF_CODE))))
          static_cast<std::vector<Ref>*>(arg)->push_back(b);
        return 0;
      },
      &found);
  // Nothing below allocates: the blocks stay where they are.
  uint32_t dropped = 0;
  for (Ref fn : found) {
    const bool dfn = is_dfn_record(fn);
    const Ref v = W(fn, dfn ? DFR_CODE : uint32_t{DF_CODE});
    std::vector<uint32_t> code;
    if (!dfn)
      code = Translator(fn, nullptr).run_deffn();
    else if (dfn_role(fn) == 2 && !(W(fn, DFR_FLAGS) & DFF_MAGIC))
      code = Translator(fn, nullptr).run();
    const bool same = tw_kind(type_word(v)) == KIND_SIMPLE && pocket_etype(v) == ET_INT32 && pocket_rank(v) == 1 &&
                      !code.empty() && pocket_count(v) == code.size() &&
                      std::memcmp(pocket_data_as<uint32_t>(v), code.data(), 4 * code.size()) == 0;
    if (same) continue;
    bc_discard(fn);
    ++dropped;
  }
  return dropped;
}

bool bc_compile_dfn(Ref d, std::vector<BcReason>* reasons, LocalRoots* callbacks) {
  if (!is_dfn_record(d) || g_compile_busy) return false;
  std::vector<BcReason> logged;
  const bool log = !reasons && compile_log_fd() >= 0;
  if (dfn_role(d) != 2) {
    if (reasons) reasons->push_back({16, 0, U"Unknown operands to defined operator"});
    if (log) compile_log(d, false, {{16, 0, U"Unknown operands to defined operator"}});
    return false;
  }
  if (W(d, DFR_FLAGS) & DFF_MAGIC) return false;
  const std::vector<uint32_t> code = Translator(d, log ? &logged : reasons, callbacks).run();
  if (callbacks) d = callbacks->get(0);
  if (log) compile_log(d, !code.empty(), logged);
  if (code.empty()) return false;
  attach(d, DFR_CODE, code);
  return true;
}

void bc_refusals(Ref fn, std::vector<BcReason>* reasons) {
  if (is_deffn(fn)) {
    (void)Translator(fn, reasons).run_deffn();
  } else if (is_dfn_record(fn)) {
    if (dfn_role(fn) != 2) reasons->push_back({16, 0, U"Unknown operands to defined operator"});
    else if (!(W(fn, DFR_FLAGS) & DFF_MAGIC)) (void)Translator(fn, reasons).run();
  }
}

}  // namespace tv
