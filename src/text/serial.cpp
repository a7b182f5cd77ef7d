// Serialised values: writing and reading records.
#include "text/serial.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/ns.h"
#include "fndef/deffn.h"
#include "text/archconv.h"
#include "fndef/fntext.h"
#include "fndef/scan.h"
#include "ws/decimal.h"
#include "struct/assign.h"
#include "sysfn/avu.h"
#include "sysfn/sysvars.h"
#include "text/scratch.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

void (*g_serial_special_force)(Ref slot) = nullptr;

namespace {

constexpr uint32_t MSG_LATER_VERSION = 348;
constexpr uint32_t MSG_CANNOT_SERIALISE = 353;
constexpr uint32_t MSG_INVALID = 354;
constexpr uint32_t MSG_OBJECT_NS = 359;
constexpr uint32_t ARRAY_TYPE_BITS = 0xFFF;
// The record before every namespace: a back-reference word follows.
constexpr uint32_t BACKREF_WORDS = 7;
constexpr uint32_t BACKREF_TYPE_WORD = record_type_word(5, 13);
constexpr uint32_t BACKREF_LAST = 0xFFFFFFFFu;
// A function: its lines follow as a nested vector of texts.
constexpr uint32_t FN_TEXT_WORDS = 3;
constexpr uint32_t FN_TEXT_TYPE_WORD = KIND_DEFFN;
constexpr uint32_t NS_SLOTS = 8;
constexpr uint32_t NS_OBJECT_FLAGS = 0x30008;  // classes and their instances
constexpr uint32_t NS_KEPT_FLAGS = NSF_JSON;
constexpr uint32_t NS_NO_FLAGS_MARK = 0x4000000;
constexpr uint32_t MAX_SPACE_NESTING = 200;
// The header block: 7, kind 0, 3 words: the version (bytes 1 14 4 14), the
// kinds written and the flags of the namespaces written.
constexpr uint32_t HEADER_WORDS = 6;
constexpr uint32_t HEADER_VERSION = 0x0E040E01u;

// The event of an invalid stream (PartnerInvalidAs).
int g_invalid_event = EN_DOMAIN;

[[noreturn]] void invalid_at(int line) { TV_SIGNAL(g_invalid_event, MSG_INVALID, "serial", line); }
#define invalid() invalid_at(__LINE__)

// The data of a stored simple array of element type et and n elements, not
// necessarily aligned: a NaN or an infinity never enters the workspace
// (DOMAIN ERROR).
void check_stored_numbers(uint32_t et, const void* data, uint64_t n) {
  const auto* b = static_cast<const uint8_t*>(data);
  if (et == ET_FLOAT64 || et == ET_CMPX) {
    if (et == ET_CMPX) n *= 2;
    for (uint64_t i = 0; i < n; ++i) {
      double x;
      std::memcpy(&x, b + 8 * i, 8);
      if (!std::isfinite(x)) TV_SIGNAL(EN_DOMAIN, 0, "serial", 20);
    }
  } else if (et == ET_DECF_DPD) {
    for (uint64_t i = 0; i < n; ++i) {
      Dec128 x;
      std::memcpy(&x, b + 16 * i, 16);
      if (!dec_is_finite(x)) TV_SIGNAL(EN_DOMAIN, 0, "serial", 21);
    }
  }
}

uint64_t shape_count(const uint32_t* shape, uint32_t rank) {
  uint64_t n = 1;
  for (uint32_t k = 0; k < rank; ++k) n *= shape[k];
  return n;
}

bool is_array_pocket(Ref p) { return kind_is_array(pocket_kind(p)); }

// A nested vector in a local root that holds references, growing as asked.
class Holder {
 public:
  Holder() : r_(1) {}
  uint32_t size() const { return n_; }
  Ref get(uint32_t k) const { return pocket_data_as<uint32_t>(r_.get(0))[k]; }
  // Room for one more (may allocate: re-derive pointers after).
  void reserve_one() {
    if (n_ < cap_) return;
    uint32_t cap = cap_ ? 2 * cap_ : 8;
    Ref bigger = pocket_alloc(ET_NESTED, 1, cap);
    if (n_) {
      uint32_t* from = pocket_data_as<uint32_t>(r_.get(0));
      std::memcpy(pocket_data_as<uint32_t>(bigger), from, 4ull * n_);
      std::memset(from, 0, 4ull * n_);
    }
    r_.set(0, bigger);
    cap_ = cap;
  }
  // Takes over a reference (after reserve_one).
  void push(Ref v) { pocket_data_as<uint32_t>(r_.get(0))[n_++] = v; }
  // Releases the items from k on.
  void truncate(uint32_t k) {
    while (n_ > k) {
      uint32_t* items = pocket_data_as<uint32_t>(r_.get(0));
      Ref v = items[--n_];
      items[n_] = 0;
      pocket_release(v);
    }
  }

 private:
  LocalRoots r_;
  uint32_t n_ = 0, cap_ = 0;
};

// Names of a table, in name order, with their classes (no allocation).
struct NamedValue {
  std::u16string name;
  uint32_t cls;
};
std::vector<std::pair<NamedValue, Ref>> table_names(Ref root) {
  std::vector<std::pair<NamedValue, Ref>> out;
  std::vector<Ref> todo{W(root, 3)};
  while (!todo.empty()) {
    Ref n = todo.back();
    todo.pop_back();
    if (!is_pocket_ref(n) || tw_kind(type_word(n)) != KIND_SYMBOL) continue;
    uint32_t cls = name_class(n);
    if (cls == NC_VARIABLE || cls == NC_FUNCTION || cls == NC_OPERATOR || cls == NC_NSREF)
      out.push_back({{symbol_text(n), cls}, n});
    todo.push_back(W(n, 3));
    if (!(type_word(n) & SYM_THREAD)) todo.push_back(W(n, 4));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.name < b.first.name; });
  return out;
}

}  // namespace

InSpace::InSpace(Ref ns) : keep_(1) {
  keep_.hold(0, ns);
  si_push_space_frame();
  ns_switch(keep_.get(0));
}

InSpace::~InSpace() {
  if (!std::uncaught_exceptions() || !engine_active()) si_pop_space_frame();
}

bool namespace_sysvar(uint32_t n) {
  return n != SYSVAR_QUAD && n != SYSVAR_QUOTE_QUAD && n != SYSVAR_DMX && sysvar_scope(n) == SCOPE_NAMESPACE &&
         sysvar_cell(n) != 0;
}

namespace {

// ---------------------------------------------------------------- writing

// A name left out of a namespace's names written one by one.
struct NameLeftOut {};

class Writer {
 public:
  Writer(std::vector<uint32_t>& out, bool arrays_only) : out_(out), arrays_only_(arrays_only) {}
  void value(Ref v);
  // The namespace with its names one by one: a name whose value cannot be
  // written, or refers to a namespace outside it, is left out.
  void names_of(Ref ns, bool copy_unnamed) {
    by_name_ = true;
    copy_unnamed_ = copy_unnamed;
    space(ns);
  }
  uint32_t kinds = 0, objects = 0;

 private:
  [[noreturn]] void fail(uint32_t msg) {
    if (by_name_) throw NameLeftOut{};
    TV_SIGNAL(EN_DOMAIN, msg, "serial", 2);
  }
  void array(Ref v);
  void space(Ref ns);
  void symbol(const std::u16string& name, uint32_t cls);
  void function(Ref f);
  std::vector<uint32_t>& out_;
  bool arrays_only_;
  Holder seen_;  // the namespaces written, in order
  uint32_t depth_ = 0;
  bool by_name_ = false;
  bool copy_unnamed_ = false;
  // Whether a namespace outside the one written by name is left out.
  bool outside(Ref ns) const {
    if (!by_name_ || !seen_.size() || ns_is_within(ns, seen_.get(0))) return false;
    return !copy_unnamed_ || is_pocket_ref(W(ns, NSW_NAME)) || ns == ns_root() || ns == ns_session();
  }
};

void Writer::value(Ref v) {
  if (!arrays_only_ && is_pocket_ref(v) && ns_of_ref(v))
    space(ns_of_ref(v));
  else
    array(v);
}

void Writer::array(Ref v) {
  // Nothing allocates while arrays alone are written, so the pockets stay
  // where they are; a namespace item may allocate, and then the levels are
  // found again from the root by the item numbers.
  struct Level {
    Ref p;
    uint32_t next, count;
  };
  std::vector<Level> stack;
  LocalRoots root(arrays_only_ ? 0 : 1);
  if (!arrays_only_ && is_pocket_ref(v)) {
    root.hold(0, v);
  }
  auto record = [&](Ref p) {
    if (!p) {
      out_.push_back(0);
      return;
    }
    if (!is_pocket_ref(p) || !is_array_pocket(p)) fail(MSG_CANNOT_SERIALISE);
    uint32_t t = type_word(p);
    uint32_t rank = tw_rank(t);
    kinds |= 1u << tw_kind(t);
    uint32_t words = static_cast<uint32_t>(array_pocket_words(t, pocket_shape(p)));
    out_.push_back(words);
    out_.push_back(t & ARRAY_TYPE_BITS);
    if (tw_kind(t) == KIND_SIMPLE) {
      // Shape and data as they stand (padding words of the block excluded).
      out_.insert(out_.end(), wp(p) + 3, wp(p) + words);
      return;
    }
    out_.insert(out_.end(), wp(p) + 3, wp(p) + 3 + rank);
    uint32_t n = pocket_count(p);
    stack.push_back({p, 0, n ? n : 1});
  };
  record(v);
  while (!stack.empty()) {
    Level& l = stack.back();
    if (l.next == l.count) {
      stack.pop_back();
      continue;
    }
    Ref item = W(pocket_data(l.p), l.next++);
    if (!is_pocket_ref(item)) fail(MSG_CANNOT_SERIALISE);
    if (arrays_only_ || !ns_of_ref(item)) {
      record(item);
      continue;
    }
    space(ns_of_ref(item));
    stack[0].p = root.get(0);
    for (size_t k = 1; k < stack.size(); ++k) stack[k].p = W(pocket_data(stack[k - 1].p), stack[k - 1].next - 1);
  }
}

void Writer::symbol(const std::u16string& name, uint32_t cls) {
  uint32_t words = static_cast<uint32_t>((name.size() + 2) / 2);
  kinds |= 1u << KIND_SYMBOL;
  out_.push_back(3 + words);
  out_.push_back(KIND_SYMBOL | SYM_UTF16 | cls << 12);
  size_t at = out_.size();
  out_.resize(at + words, 0);
  std::memcpy(out_.data() + at, name.data(), 2 * name.size());
}

void Writer::function(Ref f) {
  std::vector<std::u32string> lines;
  if (is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_DEFFN)
    lines = deffn_lines(f);
  else if (Ref d = value_dfn(f))
    lines = dfn_lines(d);
  if (lines.empty()) fail(MSG_CANNOT_SERIALISE);
  kinds |= 1u << KIND_DEFFN | 1u << KIND_NESTED | 1u << KIND_SIMPLE;
  out_.push_back(FN_TEXT_WORDS);
  out_.push_back(FN_TEXT_TYPE_WORD);
  uint32_t n = static_cast<uint32_t>(lines.size());
  out_.push_back(static_cast<uint32_t>(array_pocket_words(array_type_word(ET_NESTED, 1), &n)));
  out_.push_back(array_type_word(ET_NESTED, 1));
  out_.push_back(n);
  for (const std::u32string& line : lines) {
    uint32_t len = static_cast<uint32_t>(line.size());
    uint32_t t = array_type_word(ET_WCHAR32, 1);
    out_.push_back(static_cast<uint32_t>(array_pocket_words(t, &len)));
    out_.push_back(t);
    out_.push_back(len);
    out_.insert(out_.end(), line.begin(), line.end());
  }
}

void Writer::space(Ref ns) {
  uint32_t flags = W(ns, NSW_FLAGS);
  if (flags & NS_OBJECT_FLAGS) fail(MSG_OBJECT_NS);
  if (outside(ns)) fail(MSG_CANNOT_SERIALISE);
  kinds |= 1u << KIND_RECORD;
  out_.push_back(BACKREF_WORDS);
  out_.push_back(BACKREF_TYPE_WORD);
  for (uint32_t k = seen_.size(); k-- > 0;) {
    if (seen_.get(k) != ns) continue;
    uint32_t back = seen_.size() - 1 - k;
    out_.push_back(back ? back : BACKREF_LAST);
    return;
  }
  out_.push_back(0);
  if (++depth_ > MAX_SPACE_NESTING) fail(MSG_CANNOT_SERIALISE);
  LocalRoots r(2);
  r.hold(0, ns);
  seen_.reserve_one();
  pocket_ref(r.get(0));
  seen_.push(r.get(0));
  objects |= flags ? flags : NS_NO_FLAGS_MARK;
  out_.insert(out_.end(), {NS_WORDS, NS_TYPE_WORD, NS_SLOTS, flags});
  ns = r.get(0);
  if (Ref name = W(ns, NSW_NAME); is_pocket_ref(name)) {
    std::u32string text = pocket_chars(name);
    symbol(std::u16string(text.begin(), text.end()), 0);
  } else
    out_.push_back(0);
  // The names and their values: the values held meanwhile, since writing a
  // function's text may allocate.
  std::vector<std::pair<NamedValue, Ref>> names = table_names(W(ns, NSW_SYMTAB));
  r.set(1, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(names.size())));
  names = table_names(W(r.get(0), NSW_SYMTAB));
  for (size_t k = 0; k < names.size(); ++k) {
    Ref v = W(names[k].second, 5);
    if (is_pocket_ref(v)) pocket_ref(v);
    pocket_data_as<uint32_t>(r.get(1))[k] = v;
  }
  bool one_by_one = by_name_ && depth_ == 1;
  for (size_t k = 0; k < names.size(); ++k) {
    size_t mark = out_.size();
    uint32_t seen = seen_.size();
    try {
      symbol(names[k].first.name, names[k].first.cls);
      Ref v = pocket_data_as<uint32_t>(r.get(1))[k];
      if (names[k].first.cls == NC_FUNCTION || names[k].first.cls == NC_OPERATOR)
        function(v);
      else
        value(v);
    } catch (const NameLeftOut&) {
      if (!one_by_one) throw;
      out_.resize(mark);
      seen_.truncate(seen);
      depth_ = 1;
    }
  }
  out_.push_back(0);
  // Its own system variables, by name.
  for (uint32_t n = 0; n < SYSVAR_COUNT; ++n) {
    if (!namespace_sysvar(n)) continue;
    {
      // A namespace whose ⎕AVU cell was never filled has none to give.
      InSpace in(r.get(0));
      r.set(1, n == SYSVAR_AVU && !avu_check() ? 0 : sysvar_get(n));
    }
    if (!is_pocket_ref(r.get(1)) || !is_array_pocket(r.get(1))) continue;
    // Narrowest first, so that a value reads back to the same words however
    // the variable keeps it.
    if (pocket_kind(r.get(1)) == KIND_SIMPLE) pocket_squeeze(r.get(1));
    symbol(sysvar_name(n), 0);
    array(r.get(1));
  }
  out_.push_back(0);
  --depth_;
}

void write_header(const Writer& wr, std::vector<uint32_t>& out, size_t from) {
  if (wr.kinds & ~(1u << KIND_SIMPLE | 1u << KIND_NESTED)) {
    const uint32_t head[HEADER_WORDS] = {7, 0, 3, HEADER_VERSION, wr.kinds, wr.objects};
    out.insert(out.begin() + static_cast<ptrdiff_t>(from), head, head + HEADER_WORDS);
  }
}

void write_stream(Ref v, std::vector<uint32_t>& out, bool arrays_only) {
  size_t from = out.size();
  Writer wr(out, arrays_only);
  wr.value(v);
  write_header(wr, out, from);
}

}  // namespace

uint64_t array_pocket_words(uint32_t t, const uint32_t* shape) {
  uint32_t et = tw_etype(t), rank = tw_rank(t);
  if (!kind_is_array(tw_kind(t)) || et >= ET_COUNT || (tw_kind(t) == KIND_NESTED) != (et == ET_NESTED))
    return 0;
  uint64_t n = 1;
  for (uint32_t i = 0; i < rank; ++i) {
    n *= shape[i];
    if (n > 0xFFFFFFFFull) return 0;
  }
  const ElementTypeInfo& ti = kElementTypes[et];
  uint64_t data = ti.log2_bits >= 5 ? n << (ti.log2_bits - 5)
                                    : (n + (1u << (5 - ti.log2_bits)) - 1) >> (5 - ti.log2_bits);
  uint64_t words = data + rank + 3 + (et == ET_NESTED && n == 0 ? 1 : 0);
  return words > 0x7FFFFFFFull ? 0 : words;
}

uint64_t partner_simple_words(Ref v) {
  if (!is_pocket_ref(v) || !is_array_pocket(v) || pocket_kind(v) != KIND_SIMPLE) return 0;
  uint64_t words = array_pocket_words(type_word(v), pocket_shape(v));
  return words ? words - 1 : 0;
}

void partner_write_simple(Ref v, void* out) {
  uint32_t t = type_word(v);
  const uint32_t head[2] = {static_cast<uint32_t>(array_pocket_words(t, pocket_shape(v))), t & ARRAY_TYPE_BITS};
  auto* o = static_cast<uint8_t*>(out);
  std::memcpy(o, head, 8);
  // Shape and data as they stand (padding words of the block excluded).
  std::memcpy(o + 8, wp(v) + 3, 4ull * (head[0] - 3));
}

void partner_write(Ref slot, std::vector<uint32_t>& out, bool arrays_only) {
  if (is_pocket_ref(slot_pocket(slot)) && pocket_kind(slot_pocket(slot)) == KIND_SPECIAL && g_serial_special_force)
    g_serial_special_force(slot);
  write_stream(slot_pocket(slot), out, arrays_only);
}

void partner_write_value(Ref v, std::vector<uint32_t>& out) { write_stream(v, out, true); }

std::vector<uint32_t> partner_write_names(Ref ns, bool copy_unnamed) {
  std::vector<uint32_t> out;
  Writer wr(out, false);
  wr.names_of(ns, copy_unnamed);
  write_header(wr, out, 0);
  return out;
}

// ---------------------------------------------------------------- reading

namespace {

class Reader {
 public:
  Reader(const uint32_t* w, size_t n, size_t i, bool arrays_only) : w_(w), n_(n), i_(i), arrays_only_(arrays_only) {}
  // The outermost namespace read is `ns` itself, its names replacing those
  // it holds.
  void read_into(Ref ns) { into_ = true, into_ns_ = ns; }
  size_t pos() const { return i_; }
  // One value into the slot; inside a namespace `parent`, as the value of
  // the name `as` (a namespace of that name becomes its named child).
  void value(Ref slot, Ref parent, const std::u16string* as);

 private:
  bool replacing() const { return into_ && depth_ == 1; }
  bool at_space() const { return i_ + 1 < n_ && w_[i_] == BACKREF_WORDS && w_[i_ + 1] == BACKREF_TYPE_WORD; }
  void array(Ref slot, Ref parent);
  void space(Ref slot, Ref parent, const std::u16string* as);
  // A symbol record's name and class; false at the 0 word that ends a list.
  bool symbol(std::u16string* name, uint32_t* cls);
  void names(Ref ns_slot);
  void sysvars(Ref ns_slot);
  const uint32_t* w_;
  size_t n_, i_;
  bool arrays_only_;
  Holder seen_;
  uint32_t depth_ = 0;
  bool into_ = false;
  Ref into_ns_ = 0;  // until the outermost namespace is read
};

void Reader::value(Ref slot, Ref parent, const std::u16string* as) {
  if (at_space())
    space(slot, parent, as);
  else
    array(slot, parent);
}

bool Reader::symbol(std::u16string* name, uint32_t* cls) {
  if (i_ >= n_) invalid();
  if (w_[i_] == 0) {
    ++i_;
    return false;
  }
  uint32_t len = w_[i_];
  if (len < 4 || len > 1024 || i_ + len - 1 > n_) invalid();
  uint32_t t = w_[i_ + 1];
  if ((t & ~SYM_CLASS_MASK) != (KIND_SYMBOL | SYM_UTF16)) invalid();
  *cls = (t & SYM_CLASS_MASK) >> 12;
  const char16_t* c = reinterpret_cast<const char16_t*>(w_ + i_ + 2);
  size_t most = 2ull * (len - 3), k = 0;
  while (k < most && c[k]) ++k;
  if (k == most || k == 0) invalid();
  name->assign(c, k);
  i_ += len - 1;
  return true;
}

void Reader::space(Ref slot, Ref parent, const std::u16string* as) {
  if (arrays_only_ || i_ + 3 > n_) invalid();
  uint32_t back = w_[i_ + 2];
  i_ += 3;
  if (back != 0) {
    uint32_t k = back == BACKREF_LAST ? 0 : back;
    if (k >= seen_.size()) invalid();
    Ref ns = seen_.get(seen_.size() - 1 - k);
    pocket_ref(ns);
    slot_set(slot, ns);
    return;
  }
  if (i_ + 4 > n_ || w_[i_] != NS_WORDS || w_[i_ + 1] != NS_TYPE_WORD || w_[i_ + 2] != NS_SLOTS) invalid();
  uint32_t flags = w_[i_ + 3];
  if (flags & NS_OBJECT_FLAGS) invalid();
  i_ += 4;
  if (++depth_ > MAX_SPACE_NESTING) invalid();
  std::u16string name;
  uint32_t cls = 0;
  bool named = symbol(&name, &cls);
  if (named && (cls != 0 || name_prefix_length(name.data(), TEXT_W16, name.size()) != name.size())) invalid();
  LocalRoots r(1);
  if (parent) {
    r.hold(0, parent);
  }
  Ref ns;
  if (into_ && depth_ == 1) {
    ns = into_ns_;
    into_ns_ = 0;
    pocket_ref(ns);
  } else if (parent && named && as && *as == name) {
    if (Ref sym = ns_symbol(r.get(0), name, false); sym && name_class(sym) != 0) invalid();
    ns = ns_create_child(r.get(0), name.data(), static_cast<uint32_t>(name.size()));
  } else if (parent) {
    InSpace in(r.get(0));
    ns = ns_create(0);
  } else {
    ns = ns_create(0);
  }
  slot_set(slot, ns);
  W(slot_pocket(slot), NSW_FLAGS) |= flags & NS_KEPT_FLAGS;
  seen_.reserve_one();
  pocket_ref(slot_pocket(slot));
  seen_.push(slot_pocket(slot));
  names(slot);
  sysvars(slot);
  --depth_;
}

void Reader::names(Ref ns_slot) {
  LocalRoots r(1);
  std::u16string name;
  uint32_t cls;
  while (symbol(&name, &cls)) {
    if (name_prefix_length(name.data(), TEXT_W16, name.size()) != name.size()) invalid();
    Ref sym = ns_symbol(slot_pocket(ns_slot), name, false);
    if (cls == NC_VARIABLE || cls == NC_NSREF) {
      value(r.slot(0), slot_pocket(ns_slot), &name);
      Ref v = r.get(0);
      bool is_space = is_pocket_ref(v) && ns_of_ref(v);
      if (!is_pocket_ref(v) || is_space != (cls == NC_NSREF)) invalid();
      sym = ns_symbol(slot_pocket(ns_slot), name, false);
      // A named child made just now already holds its name.
      if (sym && name_class(sym) != 0 && !(is_space && W(sym, 5) == v) && !replacing()) invalid();
      ns_assign_in(slot_pocket(ns_slot), name.data(), static_cast<uint32_t>(name.size()), r.get(0));
    } else if (cls == NC_FUNCTION || cls == NC_OPERATOR) {
      if (sym && name_class(sym) != 0 && !replacing()) invalid();
      if (i_ + 2 > n_ || w_[i_] != FN_TEXT_WORDS || w_[i_ + 1] != FN_TEXT_TYPE_WORD) invalid();
      i_ += 2;
      array(r.slot(0), 0);
      Ref v = r.get(0);
      if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED || pocket_rank(v) != 1 || pocket_count(v) == 0)
        invalid();
      std::vector<std::u32string> lines;
      for (uint32_t k = 0; k < pocket_count(v); ++k) {
        Ref line = W(pocket_data(v), k);
        if (!is_pocket_ref(line) || pocket_kind(line) != KIND_SIMPLE || pocket_rank(line) > 1 ||
            (pocket_count(line) && !(kElementTypes[pocket_etype(line)].flags & ETF_CHAR)))
          invalid();
        lines.push_back(pocket_chars(line));
      }
      uint32_t bad = 0;
      {
        InSpace in(slot_pocket(ns_slot));
        r.set(0, fix_lines(lines, &bad));
        if (!r.get(0)) invalid();
        Ref target = ns_symbol(slot_pocket(ns_slot), name, true);
        uint32_t was = name_class(target);
        if (was != 0 && !(replacing() && (was == NC_FUNCTION || was == NC_OPERATOR))) invalid();
        if (!deffn_bind(r.get(0), target)) invalid();
        if (name_class(ns_symbol(slot_pocket(ns_slot), name, false)) != cls) invalid();
      }
    } else {
      invalid();
    }
    r.set(0, 0);
  }
}

void Reader::sysvars(Ref ns_slot) {
  LocalRoots r(2);
  std::u16string name;
  uint32_t cls;
  while (symbol(&name, &cls)) {
    int n = name.size() > 1 && name[0] == u'⎕'
                ? sysvar_number_of_text(name.data() + 1, TEXT_W16, name.size() - 1)
                : -1;
    if (cls != 0 || n < 0 || !namespace_sysvar(static_cast<uint32_t>(n))) invalid();
    array(r.slot(0), 0);
    // Set as an assignment inside the namespace sets it: checked the same.
    Ref right = sys_slot(SLOT_RIGHT);
    if (is_pocket_ref(slot_pocket(right))) pocket_ref(slot_pocket(right));
    r.set(1, slot_pocket(right));
    slot_set(right, r.take(0));
    try {
      InSpace in(slot_pocket(ns_slot));
      sysvar_set(static_cast<uint32_t>(n));
    } catch (...) {
      slot_set(sys_slot(SLOT_RIGHT), r.take(1));
      throw;
    }
    slot_set(sys_slot(SLOT_RIGHT), r.take(1));
  }
}

void Reader::array(Ref slot, Ref parent) {
  // Pass 1: the records and their places, checked; only namespace items
  // are built here (held until their arrays are made).
  struct Rec {
    size_t at;
    uint32_t len, type, items;
    int32_t space;  // a namespace item: its place in `spaces`, else -1
  };
  // Kept between reads: fresh host memory costs a fault a page.
  static std::vector<Rec> kept_recs;
  static std::vector<uint32_t> kept_done;
  std::vector<Rec> recs;
  take_buffer(recs, kept_recs);
  Holder spaces;
  LocalRoots keep(2);
  if (parent) {
    keep.hold(1, parent);
  }
  uint64_t owed = 1;  // records still to come
  while (owed) {
    if (i_ >= n_) invalid();
    int32_t len = static_cast<int32_t>(w_[i_]);
    if (len == 0) {
      // A null reference: only the whole value may be one.
      if (!recs.empty()) invalid();
      slot_release(slot);
      ++i_;
      return;
    }
    if (!recs.empty() && at_space()) {
      space(keep.slot(0), keep.get(1), nullptr);
      spaces.reserve_one();
      spaces.push(keep.take(0));
      recs.push_back({0, 0, 0, 0, static_cast<int32_t>(spaces.size() - 1)});
      --owed;
      continue;
    }
    if (len < 0 && arrays_only_) {
      // A stored error: only an event this system knows.
      int en = len == INT32_MIN ? 0 : -len;
      if ((en >= 1 && en <= 99) || (en >= 1000 && en <= 1008)) TV_SIGNAL(en, 0, "serial", 7);
      invalid();
    }
    if (len < 3 || i_ + 2 > n_) invalid();
    uint32_t t = w_[i_ + 1];
    if (t & ~ARRAY_TYPE_BITS) invalid();
    if (!kind_is_array(tw_kind(t))) invalid();
    uint32_t rank = tw_rank(t);
    if (i_ + 2 + rank > n_) invalid();
    uint64_t words = array_pocket_words(t, w_ + i_ + 2);
    if (!words || words != static_cast<uint32_t>(len)) invalid();
    Rec r{i_, static_cast<uint32_t>(len), t, 0, -1};
    if (tw_kind(t) == KIND_SIMPLE) {
      if (i_ + 2 + (len - 3) > n_) invalid();
      check_stored_numbers(tw_etype(t), w_ + i_ + 2 + rank, shape_count(w_ + i_ + 2, rank));
      i_ += 2 + (len - 3);
    } else {
      r.items = static_cast<uint32_t>(words - 3 - rank);
      i_ += 2 + rank;
      owed += r.items;
    }
    recs.push_back(r);
    --owed;
  }
  // Pass 2: the pockets built from the last record to the first, so that
  // each nested array finds its items made. They wait in a holder.
  LocalRoots roots(1);
  roots.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(recs.size())));
  std::vector<uint32_t> done;  // record numbers of finished values, last on top
  take_buffer(done, kept_done);
  for (size_t k = recs.size(); k-- > 0;) {
    const Rec& r = recs[k];
    uint32_t rank = tw_rank(r.type);
    Ref p;
    if (r.space >= 0) {
      p = spaces.get(static_cast<uint32_t>(r.space));
      pocket_ref(p);
    } else if (tw_kind(r.type) == KIND_SIMPLE) {
      p = array_alloc(tw_etype(r.type), rank, w_ + r.at + 2);
      std::memcpy(wp(p) + 3 + rank, w_ + r.at + 2 + rank, 4ull * (r.len - 3 - rank));
    } else {
      p = array_alloc(ET_NESTED, rank, w_ + r.at + 2);
      Ref holder = roots.get(0);
      for (uint32_t j = 0; j < r.items; ++j) {
        uint32_t item = done.back();
        done.pop_back();
        uint32_t* h = pocket_data_as<uint32_t>(holder);
        W(pocket_data(p), j) = h[item];
        h[item] = 0;
      }
    }
    W(pocket_data(roots.get(0)), static_cast<uint32_t>(k)) = p;
    done.push_back(static_cast<uint32_t>(k));
  }
  Ref holder = roots.get(0);
  Ref value = pocket_data_as<uint32_t>(holder)[0];
  pocket_data_as<uint32_t>(holder)[0] = 0;
  slot_set(slot, value);
  give_buffer(recs, kept_recs);
  give_buffer(done, kept_done);
}

}  // namespace

int partner_read(Ref slot, const uint32_t* w, size_t n, size_t* pos, bool arrays_only) {
  size_t i = *pos;
  // The header block: kind 0 first.
  if (i < n && w[i] != 0 && static_cast<int32_t>(w[i]) > 0 && i + 1 < n && w[i + 1] == 0) {
    uint32_t len = w[i];
    if (len > 28 || i + 3 > n) invalid();
    uint32_t c = w[i + 2];
    if (c > 24) TV_SIGNAL(EN_DOMAIN, MSG_LATER_VERSION, "serial", 4);
    if (len > c + 4 || c > 3 || i + 3 + c > n) TV_SIGNAL(EN_DOMAIN, MSG_LATER_VERSION, "serial", 5);
    if (c >= 1) {
      uint32_t v = w[i + 3];
      uint32_t major = (v >> 24) & 0xFF, minor = (v >> 16) & 0xFF;
      if (major > 14 || (major == 14 && minor > 4)) TV_SIGNAL(EN_DOMAIN, MSG_LATER_VERSION, "serial", 6);
    }
    if (c >= 2 && (w[i + 4] >> 31)) {
      *pos = i + 3 + c;
      return 1;
    }
    i += 3 + c;
  }
  Reader rd(w, n, i, arrays_only);
  rd.value(slot, 0, nullptr);
  *pos = rd.pos();
  return 0;
}

bool partner_read_simple(Ref slot, Ref src_slot, size_t offset, size_t n) {
  constexpr uint32_t most_rank = 15;
  if (n < 12 || n % 4) return false;
  uint32_t head[2 + most_rank];
  const uint8_t* b = at<uint8_t>(pocket_data(slot_pocket(src_slot))) + offset;
  std::memcpy(head, b, 8);
  uint32_t len = head[0], t = head[1];
  if ((t & ~ARRAY_TYPE_BITS) || tw_kind(t) != KIND_SIMPLE) return false;
  uint32_t rank = tw_rank(t);
  if (n / 4 < 2 + rank) return false;
  std::memcpy(head + 2, b + 8, 4ull * rank);
  uint64_t words = array_pocket_words(t, head + 2);
  if (!words || words != len || n / 4 != words - 1) return false;
  check_stored_numbers(tw_etype(t), b + 8 + 4 * rank, shape_count(head + 2, rank));
  Ref p = array_alloc(tw_etype(t), rank, head + 2);
  b = at<uint8_t>(pocket_data(slot_pocket(src_slot))) + offset;  // the allocation may have moved it
  std::memcpy(wp(p) + 3 + rank, b + 8 + 4 * rank, 4ull * (len - 3 - rank));
  slot_set(slot, p);
  return true;
}

namespace {

constexpr uint32_t MSG_LIMIT_32 = 75;

// A stream of another architecture, read slot by slot and written out in
// this machine's words. It follows the records as the reader does (a value
// is a namespace or an array's records, an array's items may be
// namespaces, a namespace holds symbol records and values), so that each
// word is converted as what it is; the reader then checks the words.
class Foreign {
 public:
  Foreign(const uint8_t* p, size_t n, bool swap, bool wide, std::vector<uint32_t>& out)
      : p_(p), n_(n), swap_(swap), wide_(wide), out_(out) {}
  size_t at() const { return at_; }

  // The header block, when there is one, then one value.
  void stream() {
    if (slot_left() >= 2 && peek(0) != 0 && peek_half(1) == 0) {
      uint32_t len = word(true), c;
      half();
      c = word(false);
      if (len > 28 || c > 24) invalid();
      out_.insert(out_.end(), {len, 0, c});
      for (uint32_t k = 0; k < c; ++k) out_.push_back(word(false));
    }
    value();
  }

 private:
  void value() {
    if (at_space())
      space();
    else
      records();
  }

  // A back-reference record comes next.
  bool at_space() const {
    if (slot_left() < 2 || peek(0) != BACKREF_WORDS) return false;
    uint32_t t = bswap(peek_half(1));
    return (swap_ ? foreign_type_word(t, &t) : true) && t == BACKREF_TYPE_WORD;
  }

  // An array's records: its items follow a nested array's, and an item may
  // be a namespace.
  void records() {
    uint64_t owed = 1;
    bool first = true;
    while (owed) {
      --owed;
      if (!first && at_space()) {
        space();
        continue;
      }
      int32_t len = static_cast<int32_t>(word(true));
      out_.push_back(static_cast<uint32_t>(len));
      if (len <= 0) {
        // A null reference or a stored error: only as the whole value.
        if (!first) invalid();
        return;
      }
      first = false;
      uint32_t t = type_word();
      if (!kind_is_array(tw_kind(t))) invalid();
      uint32_t rank = tw_rank(t);
      if (static_cast<uint32_t>(len) < 3 + rank) invalid();
      size_t head = out_.size();
      out_.push_back(t);
      for (uint32_t i = 0; i < rank; ++i) out_.push_back(word(false));
      uint64_t words = array_pocket_words(t, out_.data() + head + 1);
      if (!words) invalid();
      out_[head - 1] = static_cast<uint32_t>(words);
      uint64_t items = words - 3 - rank;
      if (tw_kind(t) == KIND_NESTED) {
        if (static_cast<uint64_t>(len) != words) invalid();
        owed += items;
        continue;
      }
      data(t, items, static_cast<uint64_t>(len) - 3 - rank);
    }
  }

  // A back-reference record, and the namespace when it follows: its record,
  // its name, its names with their values, its system variables.
  void space() {
    if (++depth_ > MAX_SPACE_NESTING) invalid();
    out_.push_back(word(true));
    out_.push_back(type_word());
    uint32_t back = word(true);
    out_.push_back(back);
    if (back == 0) {
      out_.push_back(word(true));
      out_.push_back(type_word());
      out_.push_back(word(false));  // the slot count
      out_.push_back(word(false));  // the flags
      uint32_t cls;
      symbol(&cls);
      while (symbol(&cls)) {
        if (cls == NC_FUNCTION || cls == NC_OPERATOR) {
          // The function's record, then its lines.
          out_.push_back(word(true));
          out_.push_back(type_word());
          records();
        } else {
          value();
        }
      }
      while (symbol(&cls)) records();
    }
    --depth_;
  }

  // A symbol record, its name in UTF-16 padded to the writer's slot; false
  // at the 0 word that ends a list.
  bool symbol(uint32_t* cls) {
    uint32_t len = word(true);
    out_.push_back(len);
    if (len == 0) return false;
    size_t head = out_.size() - 1;
    uint32_t t = type_word();
    out_.push_back(t);
    *cls = (t & SYM_CLASS_MASK) >> 12;
    if (len < 4 || len > 1024 || len - 3 > slot_left()) invalid();
    size_t bytes = (len - 3) * slot_bytes(), from = out_.size();
    out_.resize(from + bytes / 4, 0);
    auto* d = reinterpret_cast<uint8_t*>(out_.data() + from);
    std::memcpy(d, p_ + at_, bytes);
    at_ += bytes;
    if (swap_) swap_element_data(d, bytes, ET_WCHAR16);
    out_[head] = static_cast<uint32_t>(3 + bytes / 4);
    return true;
  }

  size_t slot_bytes() const { return wide_ ? 8 : 4; }
  size_t slot_left() const { return (n_ - at_) / slot_bytes(); }
  uint32_t bswap(uint32_t x) const { return swap_ ? __builtin_bswap32(x) : x; }
  uint64_t raw(size_t k) const {
    if (wide_) {
      uint64_t x;
      std::memcpy(&x, p_ + at_ + 8 * k, 8);
      return swap_ ? __builtin_bswap64(x) : x;
    }
    uint32_t x;
    std::memcpy(&x, p_ + at_ + 4 * k, 4);
    return bswap(x);
  }
  uint64_t peek(size_t k) const { return raw(k); }
  uint32_t peek_half(size_t k) const {
    uint32_t x;
    std::memcpy(&x, p_ + at_ + slot_bytes() * k, 4);
    return x;
  }
  // A length, count or shape: a 64-bit slot must hold a 32-bit value.
  uint32_t word(bool is_signed) {
    if (!slot_left()) invalid();
    uint64_t x = raw(0);
    at_ += slot_bytes();
    uint32_t lo = static_cast<uint32_t>(x), hi = static_cast<uint32_t>(x >> 32);
    if (wide_ && hi != (is_signed && static_cast<int32_t>(lo) < 0 ? 0xFFFFFFFFu : 0u))
      TV_SIGNAL(EN_LIMIT, MSG_LIMIT_32, "serial", 20);
    return lo;
  }
  // A 32-bit field: the first four bytes of its slot.
  uint32_t half() {
    if (!slot_left()) invalid();
    uint32_t x = bswap(peek_half(0));
    at_ += slot_bytes();
    return x;
  }
  // A type word, its fields laid out by the writer's machine. A function's
  // record (kind 3 and nothing more) has no version to move.
  uint32_t type_word() {
    uint32_t x = half();
    if (swap_ && x == KIND_DEFFN << 28) return FN_TEXT_TYPE_WORD;
    if (swap_ && !foreign_type_word(x, &x)) invalid();
    return x;
  }
  // A simple array's elements: `words` of this machine's words from the
  // `slots` the writer used; element data swapped by element width.
  void data(uint32_t t, uint64_t words, uint64_t slots) {
    // The writer pads the data to its own slot and no further.
    uint64_t have = slots * slot_bytes(), need = 4 * words;
    if (slots > (n_ - at_) / slot_bytes() || have < need || have - need >= slot_bytes()) invalid();
    size_t from = out_.size();
    out_.resize(from + words, 0);
    auto* d = reinterpret_cast<uint8_t*>(out_.data() + from);
    std::memcpy(d, p_ + at_, need);
    at_ += have;
    if (swap_) swap_element_data(d, need, tw_etype(t));
  }

  const uint8_t* p_;
  size_t n_, at_ = 0;
  bool swap_, wide_;
  std::vector<uint32_t>& out_;
  uint32_t depth_ = 0;
};

}  // namespace

PartnerInvalidAs::PartnerInvalidAs(int en) : saved_(g_invalid_event) { g_invalid_event = en; }
PartnerInvalidAs::~PartnerInvalidAs() { g_invalid_event = saved_; }

int partner_read_foreign(Ref slot, const uint8_t* bytes, size_t n, size_t* used, bool other_order, bool wide,
                         bool arrays_only) {
  // The words kept from one read to the next, given back however it ends.
  static std::vector<uint32_t> kept;
  struct Kept {
    std::vector<uint32_t> words;
    Kept() { take_buffer(words, kept); }
    ~Kept() { give_buffer(words, kept); }
  } k;
  std::vector<uint32_t>& words = k.words;
  Foreign in(bytes, n, other_order, wide, words);
  in.stream();
  size_t pos = 0;
  int r = partner_read(slot, words.data(), words.size(), &pos, arrays_only);
  if (pos != words.size()) {
    slot_release(slot);
    invalid();
  }
  *used = in.at();
  return r;
}

void partner_read_names(Ref ns, const std::vector<uint32_t>& w) {
  size_t i = 0;
  if (w.size() > 2 && w[1] == 0) i = 3ull + w[2];  // the header block
  if (i + 2 > w.size() || w[i] != BACKREF_WORDS || w[i + 1] != BACKREF_TYPE_WORD) invalid();
  LocalRoots r(1);
  Reader rd(w.data(), w.size(), i, false);
  rd.read_into(ns);
  rd.value(r.slot(0), 0, nullptr);
}

}  // namespace tv
