// Event bindings: the Event property (see events.h).
//
// The object holds its bindings as the value of property 75: a nested
// vector of bindings in ascending event order, at most one per event, the
// all-events binding (event 0) first. Parsing works in two passes: the value
// is read into plain records first (every error is signalled there, before
// anything is made), then the bindings are built.
#include <algorithm>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::gui {

namespace {



// A binding as read from the value, before anything is made.
struct Parsed {
  int event = 0;
  uint32_t word = 0;  // action | flags
  std::u32string callback;
  bool has_left = false;
  uint32_t spec = 0;  // where the left argument is: item 2 of spec `spec` (or of the value)
  bool whole = false;
};

bool name_char(char32_t c, bool first) {
  if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_' || c == U'∆' || c == U'⍙' ||
      (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7))
    return true;
  return !first && ((c >= U'0' && c <= U'9') || c == U'¯');
}

// A callback name: names joined by dots, # and ## allowed as components,
// a leading ⎕SE.
bool valid_callback_name(const std::u32string& s) {
  if (s.empty()) return false;
  size_t from = 0;
  std::u32string t = s;
  if (t.rfind(U"⎕SE.", 0) == 0 || t.rfind(U"⎕se.", 0) == 0) from = 4;
  for (;;) {
    size_t dot = t.find(U'.', from);
    std::u32string c = t.substr(from, dot == std::u32string::npos ? std::u32string::npos : dot - from);
    if (c == U"#" || c == U"##") {
      if (dot == std::u32string::npos) return false;
    } else {
      if (c.empty()) return false;
      for (size_t i = 0; i < c.size(); ++i)
        if (!name_char(c[i], i == 0)) return false;
    }
    if (dot == std::u32string::npos) return true;
    from = dot + 1;
  }
}

// The action of a binding value (an action item).
void parse_action(Ref a, Parsed& p) {
  if (is_pocket_ref(a) && pocket_rank(a) > 1) gui_fail(EN_RANK, 400);
  if (is_num(a)) {
    double d;
    if (pocket_count(a) != 1 || !num_at(a, 0, &d)) gui_fail(EN_LENGTH, 401);
    if (d != -1 && d != 0 && d != 1) gui_fail(EN_DOMAIN, 402);
    p.word = d == -1 ? static_cast<uint32_t>(A_REFUSE) : static_cast<uint32_t>(d);
    return;
  }
  if (!is_chars(a)) gui_fail(EN_DOMAIN, 403);
  std::u32string t = pocket_count(a) ? pocket_chars(a) : U"";
  if (!t.empty() && t[0] == U'⍎') {
    p.word = A_EXPR;
    p.callback = t.substr(1);
    return;
  }
  if (!t.empty() && t[0] == U'[') {
    if (!g_system_action || !g_system_action(t)) signal_msg(EN_DOMAIN, U"Invalid System Operation: ", t);
    p.word = A_COMMAND;
    p.callback = t;
    return;
  }
  size_t a0 = t.find_first_not_of(U' '), b0 = t.find_last_not_of(U' ');
  t = a0 == std::u32string::npos ? U"" : t.substr(a0, b0 - a0 + 1);
  p.word = A_CALL;
  if (t.size() >= 2 && t.back() == U'&') {
    p.word = A_THREAD;
    t.pop_back();
  }
  if (!valid_callback_name(t)) gui_fail(EN_DOMAIN, 404);
  p.callback = t;
}

// The events of an event item: names (with their flags) or numbers.
void parse_events(int type, Ref e, std::vector<std::pair<int, uint32_t>>& out) {
  (void)type;
  auto one_name = [&](Ref n) {
    std::u32string t = pocket_count(n) ? pocket_chars(n) : U"";
    if (pocket_rank(n) > 1) gui_fail(EN_RANK, 405);
    if (t.size() > 255) gui_fail(EN_DOMAIN, 406);
    uint32_t flags = BF_BY_NAME;
    std::u32string bare = t;
    if (t.size() > 2 && (t[0] == U'o' || t[0] == U'O') && (t[1] == U'n' || t[1] == U'N')) {
      bool by_name = false;
      if (parse_event_spec(type, t, true, &by_name) < 0) {
        bare = t.substr(2);
        flags |= BF_ON;
      }
    }
    bool by_name = false;
    int n_ = parse_event_spec(type, bare, true, &by_name);
    if (n_ < 0) signal_msg(EN_DOMAIN, U"Invalid event name: ", t);
    if (!by_name) flags = 0;
    out.push_back({n_, flags});
  };
  if (is_chars(e)) {
    one_name(e);
    return;
  }
  if (is_num(e)) {
    if (pocket_rank(e) > 1) gui_fail(EN_RANK, 407);
    for (uint32_t i = 0, n = pocket_count(e); i < n; ++i) {
      double d;
      if (!num_at(e, i, &d) || d < 0 || d != static_cast<int>(d)) gui_fail(EN_DOMAIN, 408);
      out.push_back({static_cast<int>(d), 0});
    }
    if (out.empty()) gui_fail(EN_LENGTH, 409);
    return;
  }
  if (!is_nested(e) || pocket_rank(e) > 1) gui_fail(EN_DOMAIN, 410);
  for (uint32_t i = 0, n = pocket_count(e); i < n; ++i) {
    Ref x = item(e, i);
    if (!is_chars(x)) gui_fail(EN_DOMAIN, 411);
    one_name(x);
  }
}

// Does a nested item list events only (character vectors naming events)?
bool names_events(int type, Ref v) {
  if (!is_nested(v) || pocket_rank(v) != 1 || !pocket_count(v)) return false;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    Ref x = item(v, i);
    if (!is_chars(x) || pocket_rank(x) != 1) return false;
    std::u32string t = pocket_chars(x);
    if (parse_event_spec(type, t, true, nullptr) < 0 &&
        !(t.size() > 2 && parse_event_spec(type, t.substr(2), true, nullptr) >= 0))
      return false;
  }
  return true;
}

// One specification: (events action [left]).
void parse_spec(int type, Ref spec, uint32_t index, bool whole, std::vector<Parsed>& out) {
  if (is_pocket_ref(spec) && pocket_rank(spec) > 1) gui_fail(EN_RANK, 412);
  if (is_chars(spec)) gui_fail(EN_LENGTH, 413);
  uint32_t n = is_pocket_ref(spec) ? pocket_count(spec) : 0;
  if (n < 2 || n > 3) gui_fail(EN_LENGTH, 414);
  std::vector<std::pair<int, uint32_t>> events;
  Parsed p;
  if (is_num(spec)) {
    // A simple vector: event numbers and a numeric action.
    double d;
    if (!num_at(spec, 0, &d) || d < 0 || d != static_cast<int>(d)) gui_fail(EN_DOMAIN, 415);
    events.push_back({static_cast<int>(d), 0});
    if (!num_at(spec, 1, &d) || (d != -1 && d != 0 && d != 1)) gui_fail(EN_DOMAIN, 416);
    p.word = d == -1 ? static_cast<uint32_t>(A_REFUSE) : static_cast<uint32_t>(d);
    if (n == 3) gui_fail(EN_DOMAIN, 417);
  } else if (is_nested(spec)) {
    parse_events(type, item(spec, 0), events);
    parse_action(item(spec, 1), p);
    p.has_left = n == 3;
  } else {
    gui_fail(EN_DOMAIN, 418);
  }
  p.spec = index;
  p.whole = whole;
  for (auto [ev, flags] : events) {
    Parsed q = p;
    q.event = ev;
    q.word |= flags;
    out.push_back(q);
  }
}

Ref int_vector(std::initializer_list<int32_t> x) {
  Ref z = pocket_alloc_fixed(ET_INT32, 1, static_cast<uint32_t>(x.size()));
  int32_t* d = pocket_data_as<int32_t>(z);
  for (int32_t v : x) *d++ = v;
  return z;
}

Ref bindings_of(uint32_t h) {
  Ref v = held_value(h, P_EVENT);
  return is_nested(v) ? v : 0;
}
const int32_t* words_of(Ref b) { return pocket_data_as<int32_t>(item(b, B_WORDS)); }

}  // namespace

void parse_event_value(int type, Ref value_slot, Ref out_slot) {
  std::vector<Parsed> parsed;
  {
    Ref v = slot_pocket(value_slot);
    bool one = !is_nested(v) || pocket_rank(v) != 1 || pocket_count(v) == 0 || !is_nested(item(v, 0)) ||
               names_events(type, item(v, 0));
    if (one) {
      parse_spec(type, v, 0, true, parsed);
    } else {
      for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) parse_spec(type, item(v, i), i, false, parsed);
    }
  }
  LocalRoots r(1);
  r.set(0, nested_zeroed(static_cast<uint32_t>(parsed.size())));
  for (size_t i = 0; i < parsed.size(); ++i) {
    const Parsed& p = parsed[i];
    LocalRoots b(1);
    b.set(0, nested_zeroed(B_ITEMS));
    Ref w = int_vector({p.event, static_cast<int32_t>(p.word), p.has_left ? 1 : 0});
    W(pocket_data(b.get(0)), B_WORDS) = w;
    int action = static_cast<int>(p.word & 0xFFFF);
    if (action == A_CALL || action == A_EXPR || action == A_THREAD || action == A_COMMAND) {
      Ref c = chars_pocket(p.callback);
      W(pocket_data(b.get(0)), B_CALLBACK) = c;
    }
    if (p.has_left) {
      Ref v = slot_pocket(value_slot);
      Ref spec = p.whole ? v : item(v, p.spec);
      Ref l = item(spec, 2);
      pocket_ref(l);
      W(pocket_data(b.get(0)), B_LEFT) = l;
    }
    Ref s = W(ns_assignment_home(), NSW_REF);
    pocket_ref(s);
    W(pocket_data(b.get(0)), B_SPACE) = s;
    W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = b.take(0);
  }
  slot_set(out_slot, r.take(0));
}

void bindings_apply(uint32_t h, Ref staged_slot) {
  // The new list as (source, index) pairs: source 0 the object's list, 1 the staged one.
  std::vector<std::pair<int, std::pair<int, uint32_t>>> order;  // event → (source, index)
  if (Ref old = bindings_of(h))
    for (uint32_t i = 0, n = pocket_count(old); i < n; ++i) order.push_back({words_of(item(old, i))[0], {0, i}});
  Ref st = slot_pocket(staged_slot);
  for (uint32_t i = 0, n = is_nested(st) ? pocket_count(st) : 0; i < n; ++i) {
    const int32_t* w = words_of(item(st, i));
    int ev = w[0];
    int action = w[1] & 0xFFFF;
    if (ev == 0) {
      order.clear();
      if (action == 0) continue;
    }
    auto it = std::find_if(order.begin(), order.end(), [&](const auto& e) { return e.first == ev; });
    if (it != order.end()) it->second = {1, i};
    else order.push_back({ev, {1, i}});
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  LocalRoots r(1);
  r.set(0, nested_zeroed(static_cast<uint32_t>(order.size())));
  for (size_t k = 0; k < order.size(); ++k) {
    auto [src, i] = order[k].second;
    Ref b = item(src ? slot_pocket(staged_slot) : bindings_of(h), i);
    pocket_ref(b);
    W(pocket_data(r.get(0)), static_cast<uint32_t>(k)) = b;
  }
  hold_value(h, P_EVENT, r.slot(0));
}

int binding_index(uint32_t h, int event) {
  Ref v = bindings_of(h);
  if (!v) return -1;
  int all = -1;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    int ev = words_of(item(v, i))[0];
    if (ev == event) return static_cast<int>(i);
    if (ev == 0) all = static_cast<int>(i);
  }
  return all;
}

Ref binding_item(uint32_t h, int index, uint32_t it) {
  Ref v = bindings_of(h);
  if (!v || index < 0 || static_cast<uint32_t>(index) >= pocket_count(v)) return 0;
  return item(item(v, static_cast<uint32_t>(index)), it);
}

bool (*g_system_action)(const std::u32string& name) = nullptr;

std::u32string binding_command(uint32_t h, int event) {
  int i = binding_index(h, event);
  if (i < 0 || (pocket_data_as<int32_t>(binding_item(h, i, B_WORDS))[1] & 0xFFFF) != A_COMMAND) return U"";
  Ref cb = binding_item(h, i, B_CALLBACK);
  return cb && is_chars(cb) ? pocket_chars(cb) : U"";
}

int binding_action(uint32_t h, int event) {
  int i = binding_index(h, event);
  return i < 0 ? 0 : pocket_data_as<int32_t>(binding_item(h, i, B_WORDS))[1] & 0xFFFF;
}

uint32_t binding_flags(uint32_t h, int event) {
  int i = binding_index(h, event);
  return i < 0 ? 0 : static_cast<uint32_t>(pocket_data_as<int32_t>(binding_item(h, i, B_WORDS))[1]) & 0xFFFF0000u;
}

bool has_bindings(uint32_t h) {
  Ref v = bindings_of(h);
  return v && pocket_count(v) > 0;
}

void set_one_binding(uint32_t h, int event, Ref value_slot) {
  // The value is an action, or (action left): a specification with the event in front.
  LocalRoots r(2);
  Ref v = slot_pocket(value_slot);
  // A callback is bound by its name: a function value is no binding.
  if (!is_pocket_ref(v) || !kind_is_array(pocket_kind(v))) gui_fail(EN_DOMAIN, 420);
  bool pair = is_nested(v) && pocket_rank(v) == 1 && pocket_count(v) == 2;
  if (is_nested(v) && !pair && !(pocket_rank(v) == 1 && pocket_count(v) == 1)) gui_fail(EN_LENGTH, 419);
  uint32_t n = pair ? 3 : 2;
  r.set(0, nested_zeroed(n));
  Ref e = scalar_int(event);
  W(pocket_data(r.get(0)), 0) = e;
  for (uint32_t i = 1; i < n; ++i) {
    Ref x = slot_pocket(value_slot);
    if (is_nested(x)) x = item(x, i - 1);
    pocket_ref(x);
    W(pocket_data(r.get(0)), i) = x;
  }
  parse_event_value(type_of(h), r.slot(0), r.slot(1));
  Ref staged = r.get(1);
  for (uint32_t i = 0, m = pocket_count(staged); i < m; ++i)
    pocket_data_as<int32_t>(item(item(staged, i), B_WORDS))[1] |= static_cast<int32_t>(BF_BY_NAME | BF_ON);
  bindings_apply(h, r.slot(1));
}

std::u32string path_renamed(const std::u32string& path, const std::u32string& from, const std::u32string& to) {
  if (path.size() >= from.size() && path.compare(0, from.size(), from) == 0 &&
      (path.size() == from.size() || path[from.size()] == U'.'))
    return to + path.substr(from.size());
  return path;
}

namespace {
size_t path_depth(const std::u32string& path) { return static_cast<size_t>(std::count(path.begin(), path.end(), U'.')); }

// True when a path can reach ns: it and each space above it has a name.
bool bindings_space_named(Ref ns) {
  for (size_t k = 0; ns && k <= NS_MAX_DEPTH + 1; ns = ns_parent(ns), ++k) {
    if (W(ns, NSW_FLAGS) & (NSF_ROOT | NSF_SESSION)) return true;
    if (!is_pocket_ref(W(ns, NSW_NAME))) return false;
  }
  return false;
}
}  // namespace

Ref bindings_renamed(uint32_t h, const std::u32string& from, const std::u32string& to, Ref copy) {
  Ref v = bindings_of(h);
  if (!v) return 0;
  const uint32_t n = pocket_count(v);
  LocalRoots r(2);
  if (copy) {
    r.hold(1, copy);
  }
  const Ref own_ns = ns_of_object(h);
  const std::u32string own = own_ns ? ns_path(own_ns) : U"";
  // The copy of the tree's top space (the copy of `from`), when h's copy is
  // given and lies inside it.
  auto copy_top = [&]() -> Ref {
    Ref t = r.get(1);
    if (!t || own.empty() || path_renamed(own, from, U"") == own) return 0;
    for (size_t up = path_depth(own) - path_depth(from); t && up; --up) t = ns_parent(t);
    return t;
  };
  r.set(0, nested_zeroed(n));
  for (uint32_t i = 0; i < n; ++i) {
    LocalRoots b(1);
    b.set(0, nested_zeroed(B_ITEMS));
    // A full name inside the tree when no full name reaches the copy (an
    // unnamed copy, as a container's own instance of a control): the name
    // is made relative to the copy's top space, which the binding is then
    // looked up and run from.
    bool from_top = false;
    for (uint32_t k = 0; k < B_ITEMS; ++k) {
      Ref x = item(item(bindings_of(h), i), k);
      if (k == B_WORDS && x) {
        const int32_t* w = pocket_data_as<int32_t>(x);
        x = int_vector({w[0], w[1], w[2]});
      } else if (k == B_CALLBACK && x && is_chars(x)) {
        // A name inside the copied tree names its copy.
        const std::u32string name = pocket_chars(x);
        // A name relative to a space outside the tree may lead into it.
        std::u32string full = name;
        if (!name.empty() && name[0] != U'#' && name[0] != U'⎕') {
          Ref sp = ns_of_ref(item(item(bindings_of(h), i), B_SPACE));
          const std::u32string at = sp ? ns_path(sp) : U"";
          if (!at.empty() && path_renamed(at, from, U"") == at) full = at + U"." + name;
        }
        const std::u32string rest = path_renamed(full, from, U"");
        Ref top = rest != full && rest.size() > 1 ? copy_top() : 0;
        if (top && !bindings_space_named(top)) {
          from_top = true;
          x = chars_pocket(rest.substr(1));
        } else {
          x = chars_pocket(path_renamed(name, from, to));
        }
      } else if (k == B_SPACE && x && from_top) {
        x = W(copy_top(), NSW_REF);
        pocket_ref(x);
      } else if (k == B_SPACE && x && r.get(1) && !own.empty()) {
        // A space inside the copied tree: the copy's namespace as many
        // levels above h's copy as the space is above h.
        Ref sp = ns_of_ref(x);
        const std::u32string at = sp ? ns_path(sp) : U"";
        Ref t = 0;
        if (sp && path_renamed(at, from, U"") != at && path_renamed(own, at, U"") != own) {
          t = r.get(1);
          for (size_t up = path_depth(own) - path_depth(at); t && up; --up) t = ns_parent(t);
        }
        x = t ? W(t, NSW_REF) : x;
        pocket_ref(x);
      } else if (x) {
        pocket_ref(x);
      }
      W(pocket_data(b.get(0)), k) = x;
    }
    W(pocket_data(r.get(0)), i) = b.take(0);
  }
  return r.take(0);
}

Ref bindings_value(uint32_t h, int event) {
  std::vector<uint32_t> which;
  if (Ref v = bindings_of(h))
    for (uint32_t i = 0, n = pocket_count(v); i < n; ++i)
      if (event < 0 || words_of(item(v, i))[0] == event) which.push_back(i);
  LocalRoots r(1);
  r.set(0, nested_zeroed(static_cast<uint32_t>(which.size())));
  // No binding at all reads as what removes them all, 0 0.
  if (which.empty() && event < 0) return int_vector({0, 0});
  if (which.empty()) {
    Ref e = pocket_alloc(ET_NESTED, 1, 0);
    W(pocket_data(e), 0) = 0;
    LocalRoots q(1);
    q.set(0, e);
    Ref c = chars_pocket(U"");
    W(pocket_data(q.get(0)), 0) = c;
    return q.take(0);
  }
  for (size_t k = 0; k < which.size(); ++k) {
    Ref b = item(bindings_of(h), which[k]);
    const int32_t* w = words_of(b);
    int ev = w[0];
    uint32_t word = static_cast<uint32_t>(w[1]);
    bool left = w[2] != 0;
    int action = static_cast<int>(word & 0xFFFF);
    std::u32string cb = item(b, B_CALLBACK) ? pocket_chars(item(b, B_CALLBACK)) : U"";
    LocalRoots x(1);
    x.set(0, nested_zeroed(left ? 3 : 2));
    Ref e;
    if (word & BF_BY_NAME) e = chars_pocket(((word & BF_ON) ? U"on" : U"") + event_name(ev));
    else e = scalar_int(ev);
    W(pocket_data(x.get(0)), 0) = e;
    Ref a;
    switch (action) {
      case A_CALL: case A_COMMAND: a = chars_pocket(cb); break;
      case A_THREAD: a = chars_pocket(cb + U"&"); break;
      case A_EXPR: a = chars_pocket(U"⍎" + cb); break;
      case A_REFUSE: a = scalar_int(-1); break;
      default: a = scalar_int(action); break;
    }
    W(pocket_data(x.get(0)), 1) = a;
    if (left) {
      Ref l = item(item(bindings_of(h), which[k]), B_LEFT);
      pocket_ref(l);
      W(pocket_data(x.get(0)), 2) = l;
    }
    W(pocket_data(r.get(0)), static_cast<uint32_t>(k)) = x.take(0);
  }
  return r.take(0);
}

}  // namespace tv::gui
