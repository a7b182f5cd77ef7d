// Text of non-array values for the display. See fnvalue.h.
#include "format/fnvalue.h"

#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/dfn.h"
#include "base/error.h"
#include "engine/ns.h"
#include "fndef/deffn.h"
#include "fndef/fntext.h"
#include "ops/fnvalue.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"

namespace tv {

namespace {

Ref text_vector32(const std::u32string& s) {
  const Ref p = pocket_alloc(ET_WCHAR32, 1, uint32_t(s.size()));
  std::copy(s.begin(), s.end(), pocket_data_as<char32_t>(p));
  return p;
}

// Lines as a character matrix padded with blanks (a vector for one line).
Ref text_lines(const std::vector<std::u32string>& lines) {
  if (lines.size() == 1) return text_vector32(lines[0]);
  size_t w = 0;
  for (const std::u32string& l : lines) w = std::max(w, l.size());
  const Ref m = matrix_alloc(ET_WCHAR32, uint32_t(lines.size()), uint32_t(w));
  char32_t* d = pocket_data_as<char32_t>(m);
  for (const std::u32string& l : lines) {
    std::copy(l.begin(), l.end(), d);
    std::fill(d + l.size(), d + w, U' ');
    d += w;
  }
  return m;
}

Ref dfn_text_array(Ref d) {
  const Ref name = W(d, DFR_NAME);
  if (is_pocket_ref(name)) return text_vector32(U"∇" + pocket_chars(name));
  const std::vector<std::u32string> lines = dfn_lines(d);
  if (lines.empty()) TV_SIGNAL(EN_DOMAIN, 0, "disp", 1516);
  return text_lines(lines);
}

inline bool is_array_ref(Ref v) { return is_pocket_ref(v) && kind_is_array(pocket_kind(v)); }

// Items a nested array holds: its elements, or its prototype when empty.
inline uint32_t item_count(Ref a) { return std::max<uint32_t>(pocket_count(a), 1); }

// Whether some item at any depth of the array is not an array (no allocation).
bool is_future_value(Ref v) { return is_special(v) && tw_special_subtype(type_word(v)) == SPECIAL_FUTURE; }

bool holds_nonarray(Ref a) {
  if (pocket_kind(a) != KIND_NESTED) return false;
  std::vector<Ref> todo{a};
  while (!todo.empty()) {
    const Ref n = todo.back();
    todo.pop_back();
    const uint32_t c = item_count(n);
    for (uint32_t i = 0; i < c; ++i) {
      const Ref it = pocket_data_as<uint32_t>(n)[i];
      if (!is_array_ref(it)) return true;
      if (pocket_kind(it) == KIND_NESTED) todo.push_back(it);
    }
  }
  return false;
}

// The array at a path of item indexes below the root.
Ref at_path(Ref root, const std::vector<uint32_t>& path) {
  Ref a = root;
  for (uint32_t i : path) a = pocket_data_as<uint32_t>(a)[i];
  return a;
}

Ref function_parts_array(Ref fn);

// Text of a primitive or system function code, or of a function pocket
// without array parts; 0 when it has none.
Ref code_text_array(uint32_t part) {
  std::u32string t;
  if (!function_text(part, t)) return 0;
  return t.size() == 1 ? scalar_char32(t[0]) : text_vector32(t);
}

// A function value with an array among its parts (`2∘×`): a vector of its
// parts in the order left, function or operator, right, each function part
// as its text and each array as itself, so that the display shows the
// parts with blanks between them.
Ref function_parts_array(Ref fn) {
  LocalRoots hold(2);
  hold.hold(0, fn);
  uint32_t parts[3];
  uint32_t n = 0;
  const bool outer = W(fn, 4) == 68 && W(fn, 3) == 56;
  // A prepared A∘⍋ or X∘⍳ shows as the compose it was (its word 5 is a table).
  const uint32_t prepared = prepared_primitive(fn);
  for (uint32_t k = outer ? 4 : 3; k <= 5; ++k)
    if (W(fn, k) || (prepared && k == 5)) parts[n++] = k;
  hold.set(1, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t part = W(hold.get(0), parts[i]);
    if (prepared && parts[i] > 3) part = parts[i] == 4 ? FC_COMPOSE : prepared;
    Ref item;
    if (outer && parts[i] == 4) {
      item = text_vector32(U"∘.");
    } else if (is_array_ref(part)) {
      pocket_ref(part);
      item = part;
    } else if (!(item = code_text_array(part))) {
      // Trying the text (a dfn's listing) may have moved the part.
      if (is_pocket_ref(part)) part = W(hold.get(0), parts[i]);
      if (!is_pocket_ref(part) || pocket_kind(part) != KIND_FUNCTION) TV_SIGNAL(EN_DOMAIN, 0, "disp", 1516);
      item = value_text_array(part);
    }
    // Set after the item is made: making it may move the vector.
    pocket_data_as<uint32_t>(hold.get(1))[i] = item;
  }
  return hold.take(1);
}

// A function array (a name read across an array of namespaces): an array of
// the same shape holding the text of each of its functions.
Ref function_array_text(Ref fn) {
  LocalRoots hold(2);
  hold.hold(0, fn);
  const Ref items = W(fn, 3);
  std::vector<uint32_t> shape(pocket_shape(items), pocket_shape(items) + pocket_rank(items));
  hold.set(1, array_alloc(ET_NESTED, static_cast<uint32_t>(shape.size()), shape.data()));
  const uint32_t n = pocket_count(hold.get(1));
  for (uint32_t i = 0; i < n; ++i) {
    Ref item = value_text_array(pocket_data_as<uint32_t>(W(hold.get(0), 3))[i]);
    // Set after the item is made: making it may move the array.
    pocket_data_as<uint32_t>(hold.get(1))[i] = item;
  }
  return hold.take(1);
}

// The first number of a simple numeric array (0 for anything else).
double first_number(Ref v) {
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || pocket_count(v) == 0) return 0;
  switch (pocket_etype(v)) {
    case ET_BOOLEAN: return *pocket_data_as<uint8_t>(v) >> 7;
    case ET_INT8: return *pocket_data_as<int8_t>(v);
    case ET_INT16: return *pocket_data_as<int16_t>(v);
    case ET_INT32: return *pocket_data_as<int32_t>(v);
    case ET_FLOAT64: return *pocket_data_as<double>(v);
    default: return 0;
  }
}

// A text or number held by a variable of ns, as ⍕ shows it ("" when none).
std::u32string ns_variable_text(Ref ns, const char16_t* name) {
  const Ref sym = ns_symbol(ns, name, false);
  if (!sym || symbol_class(sym) != 2 || !is_pocket_ref(W(sym, 5))) return U"";
  const Ref v = W(sym, 5);
  if (pocket_kind(v) == KIND_SIMPLE && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR)) return pocket_chars(v);
  if (pocket_kind(v) != KIND_NESTED) return U"";
  // OSError: (source code text).
  std::u32string out;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    const Ref it = W(pocket_data(v), i);
    if (!is_pocket_ref(it) || pocket_kind(it) != KIND_SIMPLE) continue;
    if (kElementTypes[pocket_etype(it)].flags & ETF_CHAR) {
      out += (i ? U"  " : U"") + pocket_chars(it);
    } else if (pocket_count(it) == 1) {
      const int64_t x = static_cast<int64_t>(first_number(it));
      std::string t = std::to_string(x < 0 ? -x : x);
      if (i) out += U' ';
      if (x < 0) out += U'¯';
      out.append(t.begin(), t.end());
    }
  }
  return out;
}

// ⎕DMX (or a namespace ⎕SIGNAL made) shown: an empty matrix before any
// error, else its EM and Message, and OSError when one was recorded, in two
// columns.
Ref dmx_display(Ref ns) {
  LocalRoots hold(1);
  hold.hold(0, ns);
  const Ref en_sym = ns_symbol(ns, u"EN", false);
  const Ref en = en_sym ? W(en_sym, 5) : 0;
  if (first_number(en) == 0) {
    const uint32_t shape[2] = {0, 0};
    return array_alloc(ET_CHAR8, 2, shape);
  }
  std::vector<std::pair<std::u32string, std::u32string>> rows{
      {U"EM", ns_variable_text(hold.get(0), u"EM")}, {U"Message", ns_variable_text(hold.get(0), u"Message")}};
  const std::u32string os = ns_variable_text(hold.get(0), u"OSError");
  const Ref os_sym = ns_symbol(hold.get(0), u"OSError", false);
  if (os_sym && is_pocket_ref(W(os_sym, 5)) && pocket_kind(W(os_sym, 5)) == KIND_NESTED && pocket_count(W(os_sym, 5)) > 1) {
    const Ref code = W(pocket_data(W(os_sym, 5)), 1);
    if (first_number(code) != 0) rows.emplace_back(U"OSError", os);
  }
  // Laid out as ⎕FMT lays out a matrix of texts.
  size_t w1 = 0, w2 = 0;
  for (const auto& [k, t] : rows) {
    w1 = std::max(w1, k.size());
    w2 = std::max(w2, t.size());
  }
  std::vector<std::u32string> lines;
  for (const auto& [k, t] : rows)
    lines.push_back(U" " + k + std::u32string(w1 - k.size() + 2, U' ') + t + std::u32string(w2 - t.size() + 1, U' '));
  return text_lines(lines);
}

}  // namespace

Ref value_text_array(Ref v) {
  if (!is_pocket_ref(v)) {
    // A primitive or system function code standing alone.
    std::u32string t;
    if (!function_text(v, t)) TV_SIGNAL(EN_DOMAIN, 0, "disp", 1516);
    return text_vector32(t);
  }
  LocalRoots hold(1);
  hold.hold(0, v);
  if (is_dfn_record(v)) return dfn_text_array(v);
  if (Ref ns = ns_of_ref(v)) {
    if (W(ns, NSW_FLAGS) & NSF_DMX) return dmx_display(ns);
    // A display form set by ⎕DF is shown as the array it is (a matrix as
    // a matrix).
    const Ref df = W(ns, NSW_DF);
    if (is_pocket_ref(df) && is_array_ref(df)) {
      pocket_ref(df);
      return df;
    }
    return text_vector32(ns_shown_text(ns));
  }
  if (is_null_value(v)) return text_vector32(U"[Null]");
  switch (pocket_kind(v)) {
    case KIND_DEFFN:
      return text_vector32(U"∇" + deffn_name(v));
    case KIND_FUNCTION: {
      // A function qualified by its namespace shows as the function.
      if (W(v, 4) == 69 && W(v, 3)) return value_text_array(W(hold.get(0), 3));
      if ((W(v, 4) == FC_FN_ARRAY || W(v, 4) == FC_OP_ARRAY) && is_array_ref(W(v, 3)))
        return function_array_text(hold.get(0));
      // Operators of an array of spaces, without operands: as their array.
      if (is_operator_array(W(v, 4)) && !W(v, 3) && !W(v, 5)) return function_array_text(W(v, 4));
      // A function of an isolate shows as its name there.
      if (W(v, 4) == FC_ISOLATE && is_array_ref(W(v, 3))) return text_vector32(pocket_chars(W(v, 3)));
      if (const Ref d = value_dfn(v)) return dfn_text_array(d);
      std::u32string t;
      if (function_text(hold.get(0), t)) return text_vector32(t);
      return function_parts_array(hold.get(0));
    }
    default:
      TV_SIGNAL(EN_DOMAIN, 0, "disp", 1497);
  }
}

void display_form(Ref slot) {
  // A future shows its value (waited for); so does one among the items.
  if (is_future_value(W(slot, 0))) special_force_value(slot);
  const Ref v = W(slot, 0);
  if (!is_array_ref(v)) {
    slot_set(slot, value_text_array(v));
    return;
  }
  if (!holds_nonarray(v)) return;
  pocket_unshare(slot);
  LocalRoots hold(1);
  std::vector<std::vector<uint32_t>> todo{{}};
  while (!todo.empty()) {
    const std::vector<uint32_t> path = std::move(todo.back());
    todo.pop_back();
    const uint32_t n = item_count(at_path(W(slot, 0), path));
    for (uint32_t i = 0; i < n; ++i) {
      Ref it = pocket_data_as<uint32_t>(at_path(W(slot, 0), path))[i];
      Ref replacement;
      if (is_future_value(it)) {
        hold.hold(0, it);
        special_force_value(hold.slot(0));
        if (is_array_ref(hold.get(0)) && holds_nonarray(hold.get(0))) {
          pocket_unshare(hold.slot(0));
          std::vector<uint32_t> below = path;
          below.push_back(i);
          todo.push_back(std::move(below));
        } else if (!is_array_ref(hold.get(0))) {
          hold.set(0, value_text_array(hold.get(0)));
        }
        replacement = hold.take(0);
      } else if (!is_array_ref(it)) {
        replacement = value_text_array(it);
      } else if (holds_nonarray(it)) {
        hold.hold(0, it);
        pocket_unshare(hold.slot(0));
        replacement = hold.take(0);
        std::vector<uint32_t> below = path;
        below.push_back(i);
        todo.push_back(std::move(below));
      } else {
        continue;
      }
      // Re-read: the replacement's allocation may have moved the array.
      uint32_t& word = pocket_data_as<uint32_t>(at_path(W(slot, 0), path))[i];
      pocket_release(word);
      word = replacement;
    }
  }
}

}  // namespace tv
