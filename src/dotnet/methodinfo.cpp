// The .NET signatures of a NetType object's functions and fields, described
// one by one with ⎕NQ: SetMethodInfo, GetMethodInfo, SetFieldInfo and
// GetFieldInfo. A signature is kept per object and function name until the
// object closes.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dotnet/net.h"
#include "base/error.h"
#include "engine/ns.h"
#include "platform/utf16.h"
#include "platform/utf8.h"
#include "gui/events.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "struct/assign.h"
#include "ws/handles.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::dotnet {

namespace {

using gui::item;

// One set of flags serves functions and fields alike, and the record functions further down hand
// the value in and out unchanged. Public Static on a function gives 4 + 1 + 64 = 69.
enum Bits : uint32_t {
  B_PUBLIC = 1,
  B_CONSTRUCTOR = 2,
  B_METHOD = 4,
  B_PROPSET = 8,
  B_PROPGET = 16,
  B_VIRTUAL = 32,
  B_STATIC = 64,
  B_PROTECTED = 128,
  B_WEBMETHOD = 256,
  B_CLASSCONSTRUCTOR = 512,
  B_FINAL = 1024,
};

// One parameter as parameters() reads it. The In bit is set from the start and the parser only
// adds bits, so the keyword Out alone leaves 1 + 2 = 3.
struct Param {
  std::u32string type, name;
  uint32_t modifiers = 1;  // 1 In, 2 Out, 4 Modify, 8 Optional
};
// A default Signature is a plain method with no return type and no parameters; an empty ret means
// that none was given. property is filled from the kind item of SetMethodInfo or from a record.
struct Signature {
  uint32_t bits = B_METHOD;
  std::u32string ret, property;
  std::vector<Param> params;
};
// Unlike a Signature, a Field starts with no bits, and SetFieldInfo stores none without a type.
struct Field {
  uint32_t bits = 0;
  std::u32string type;
};
// Both tables are keyed by the object's handle, then the name. Setting a name again replaces its
// entry, and the entries of one object stand together in name order.
std::map<std::pair<uint32_t, std::u32string>, Signature> g_methods;
std::map<std::pair<uint32_t, std::u32string>, Field> g_fields;

[[noreturn]] void fail(int en, int line) { TV_SIGNAL(en, 0, "complus", line); }

// Tells the element type only, not the rank: callers check the rank themselves. A numeric vector
// is not text even when it is empty.
bool is_text(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && kElementTypes[pocket_etype(v)].char_class;
}
// A reference to a namespace is ruled out before the count is looked at. An empty text counts as
// empty too, so callers that treat "nothing given" specially test this before is_text.
bool is_empty(Ref v) { return is_pocket_ref(v) && !ns_of_ref(v) && pocket_count(v) == 0; }

// A keyword: a simple character vector (DOMAIN, RANK ERROR otherwise),
// compared without regard to case against a table; its position or -1.
int keyword(Ref v, std::initializer_list<const char*> table) {
  if (!is_text(v)) fail(EN_DOMAIN, 200);
  if (pocket_rank(v) != 1) fail(EN_RANK, 201);
  std::u32string s = pocket_chars(v);
  int k = 0;
  for (const char* t : table) {
    size_t n = std::char_traits<char>::length(t);
    // Lengths must agree first, so an abbreviation never matches. Only the letters a to z are
    // folded, by taking 32 off: 'p' (112) becomes 'P' (80).
    bool same = n == s.size();
    for (size_t i = 0; same && i < n; ++i) {
      char32_t a = s[i] >= U'a' && s[i] <= U'z' ? s[i] - 32 : s[i];
      char32_t b = t[i] >= 'a' && t[i] <= 'z' ? t[i] - 32 : t[i];
      same = a == b;
    }
    if (same) return k;
    ++k;
  }
  return -1;
}

// The items of a list of keywords: one text alone is one keyword.
std::vector<Ref> keywords_of(Ref v) {
  std::vector<Ref> out;
  // Tested before is_text so that an empty text means no keywords; as a single keyword it would
  // match nothing and be refused. The items themselves are checked later, in keyword().
  if (is_empty(v)) return out;
  if (is_text(v)) {
    out.push_back(v);
    return out;
  }
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED) fail(EN_DOMAIN, 202);
  if (pocket_rank(v) > 1) fail(EN_RANK, 203);
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) out.push_back(item(v, i));
  return out;
}

// A type name given as a simple character scalar or vector.
std::u32string type_text(Ref v, int line) {
  // An empty name passes here, and each caller decides whether it may stand.
  if (!is_text(v)) fail(EN_DOMAIN, line);
  if (pocket_rank(v) > 1) fail(EN_RANK, line);
  return pocket_chars(v);
}

// A type name found through ⎕USING of the current space: its full name;
// false when not found (the report then on standard error).
bool type_found(std::u32string* n) {
  // An empty name stands for no type, as with a function without a return type, so it passes
  // without a search.
  if (n->empty()) return true;
  std::u16string full;
  uint32_t number = using_find_type(utf16_of(*n), &full);
  if (!number) {
    std::fprintf(stderr, "tarvok: .NET type not found: %s\n", utf8_string(*n).c_str());
    return false;
  }
  // Only the full name is wanted here, so the handle that came with the type is let go at once.
  handle_detach(number);
  *n = utf32_of(full);
  return true;
}

// Turns the attribute keywords into bits, taking them in the order given. A word is checked only
// against those before it, so Public then Private is a DOMAIN ERROR, while Private then Public
// passes and leaves the public bit set.
uint32_t method_attributes(Ref v) {
  uint32_t bits = B_METHOD;
  std::vector<int> seen;
  auto after = [&](std::initializer_list<int> any) {
    for (int s : seen)
      for (int a : any)
        if (s == a) return true;
    return false;
  };
  // These positions must follow the order of the keyword table below, since keyword() answers an
  // index into it. Abstract, Final and Override come after them as 8, 9 and 10 and need no name
  // here.
  enum { PRIVATE, PUBLIC, CONSTRUCTOR, CLASSCONSTRUCTOR, WEBMETHOD, PROTECTED, VIRTUAL, STATIC };
  for (Ref k : keywords_of(v)) {
    int w = keyword(k, {"Private", "Public", "Constructor", "ClassConstructor", "WebMethod", "Protected", "Virtual",
                        "Static", "Abstract", "Final", "Override"});
    bool clash = false;
    switch (w) {
      case PRIVATE: clash = after({PUBLIC}); bits &= ~B_PUBLIC; break;
      case PUBLIC: clash = after({PUBLIC}); bits |= B_PUBLIC; break;
      case CONSTRUCTOR: clash = after({CONSTRUCTOR, CLASSCONSTRUCTOR}); bits |= B_CONSTRUCTOR; break;
      case CLASSCONSTRUCTOR: clash = after({CONSTRUCTOR, CLASSCONSTRUCTOR}); bits |= B_CLASSCONSTRUCTOR; break;
      // WebMethod sets the public bit along with its own, and so does Protected on the next line.
      // The clash tests go by the words seen and not by the bits, so Public may still follow
      // either of them.
      case WEBMETHOD: clash = after({CONSTRUCTOR, WEBMETHOD}); bits |= B_WEBMETHOD | B_PUBLIC; break;
      case PROTECTED: clash = after({PROTECTED}); bits |= B_PROTECTED | B_PUBLIC; break;
      case VIRTUAL: clash = after({VIRTUAL}); bits |= B_VIRTUAL; break;
      case STATIC: clash = after({STATIC, VIRTUAL}); bits |= B_STATIC; break;
      case -1: fail(EN_DOMAIN, 204);
      default: break;  // Abstract, Final, Override: accepted
    }
    if (clash) fail(EN_DOMAIN, 205);
    seen.push_back(w);
  }
  return bits;
}

// Reads the parameter list: a nested vector whose items are themselves nested vectors of a type,
// then optionally a name and modifier keywords. Even a parameter with only a type must be nested;
// a bare text is a DOMAIN ERROR. Type names are kept as written here and are looked up later by
// types_found.
std::vector<Param> parameters(Ref v) {
  std::vector<Param> out;
  if (is_empty(v)) return out;
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED) fail(EN_DOMAIN, 210);
  if (pocket_rank(v) != 1) fail(EN_RANK, 211);
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    Ref p = item(v, i);
    if (!is_pocket_ref(p) || pocket_kind(p) != KIND_NESTED) fail(EN_DOMAIN, 212);
    if (pocket_rank(p) != 1) fail(EN_RANK, 213);
    uint32_t m = pocket_count(p);
    if (m < 1 || m > 3) fail(EN_LENGTH, 214);
    Param one;
    one.type = type_text(item(p, 0), 215);
    if (one.type.empty()) fail(EN_DOMAIN, 215);
    if (m > 1) {
      Ref nm = item(p, 1);
      if (!is_text(nm) || pocket_rank(nm) > 1) fail(EN_DOMAIN, 216);
      one.name = pocket_chars(nm);
    }
    if (m > 2)
      for (Ref k : keywords_of(item(p, 2))) {
        int w = keyword(k, {"In", "Out", "Modify", "Optional"});
        if (w < 0) fail(EN_DOMAIN, 217);
        // The position in the table is the bit number, so the table's order fixes the values
        // listed at Param. Out and Optional on one parameter give 1 + 2 + 8 = 11, and a repeated
        // word changes nothing.
        one.modifiers |= 1u << w;
      }
    out.push_back(std::move(one));
  }
  return out;
}

// The function named by item 2 of the message, a function of the object's
// space (DOMAIN ERROR otherwise).
std::u32string function_named(uint32_t h, Ref msg) {
  Ref nm = pocket_count(msg) > 2 ? item(msg, 2) : 0;
  if (!nm || !is_text(nm) || pocket_rank(nm) > 1) fail(EN_DOMAIN, 220);
  std::u32string name = pocket_chars(nm);
  Ref ns = gui::ns_of_object(h);
  Ref sym = ns ? ns_symbol(ns, utf16_of(name), false) : 0;
  // The name must have the function class and its value must also be of kind KIND_DEFFN; a
  // function of another kind is refused.
  if (!sym || name_class(sym) != NC_FUNCTION || !is_pocket_ref(W(sym, 5)) ||
      tw_kind(type_word(W(sym, 5))) != KIND_DEFFN)
    fail(EN_DOMAIN, 221);
  return name;
}

// The type names found through ⎕USING of the object's space (DOMAIN ERROR
// when one is not found, signalled once that space is left again).
void types_found(uint32_t h, std::vector<std::u32string*> names, int line) {
  // Each name found is overwritten with its full name through its pointer, so the caller's
  // signature ends up holding full names. After the first failure the rest are not searched.
  bool all = true;
  si_push_space_frame();
  if (Ref ns = gui::ns_of_object(h)) ns_switch(ns);
  for (std::u32string* n : names)
    if (all) all = type_found(n);
  si_pop_space_frame();
  if (!all) fail(EN_DOMAIN, line);
}

// A nested vector of n items, each the shared zero until set.
Ref zeros_vector(uint32_t n) {
  Ref v = pocket_alloc(ET_NESTED, 1, n);
  Ref zero = sysw(SW_ZERO);
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(v), i) = zero;
  // Each of the n slots holds its own reference to the shared zero, so its count rises by n at
  // once. put_item gives one back for each slot it fills.
  W(zero, 1) += n;
  return v;
}
// Item i of such a vector becomes x (taken over).
void put_item(Ref v, uint32_t i, Ref x) {
  // The new item is in place before the old one is released, so the slot never points at something
  // already let go.
  Ref old = W(pocket_data(v), i);
  W(pocket_data(v), i) = x;
  pocket_release(old);
}

// SetMethodInfo name [attributes [return type [parameters [kind]]]].
void set_method_info(uint32_t h, Ref rec_slot) {
  Ref msg = item(slot_pocket(rec_slot), gui::RI_MESSAGE);
  std::u32string fn = function_named(h, msg);
  uint32_t n = pocket_count(msg);
  if (n > 7) fail(EN_DOMAIN, 230);
  // Everything is gathered in this local and stored only at the very end, so a message refused at
  // any step leaves the earlier signature as it was.
  Signature s;
  if (n > 3) s.bits = method_attributes(item(msg, 3));
  // An empty item skips the return type, so a caller can leave it out and still give the
  // parameters after it.
  if (n > 4 && !is_empty(item(msg, 4))) s.ret = type_text(item(msg, 4), 231);
  if (n > 5) s.params = parameters(item(msg, 5));
  if (n > 6 && !is_empty(item(msg, 6))) {
    Ref k = item(msg, 6);
    std::vector<Ref> parts;
    if (is_text(k)) {
      parts.push_back(k);
    } else {
      if (!is_pocket_ref(k) || pocket_kind(k) != KIND_NESTED) fail(EN_DOMAIN, 232);
      if (pocket_rank(k) != 1) fail(EN_RANK, 233);
      if (pocket_count(k) > 2) fail(EN_LENGTH, 234);
      for (uint32_t i = 0; i < pocket_count(k); ++i) parts.push_back(item(k, i));
    }
    // parts has at least one entry here, because an empty kind item was passed over above.
    int w = keyword(parts[0], {"Method", "PropGet", "PropSet"});
    if (w < 0) fail(EN_DOMAIN, 235);
    // A property accessor is not also a plain method, so the method bit gives way: Public with
    // PropGet goes from 5 to 1 + 16 = 17.
    if (w == 1) s.bits = (s.bits & ~B_METHOD) | B_PROPGET;
    if (w == 2) s.bits = (s.bits & ~B_METHOD) | B_PROPSET;
    if (parts.size() > 1) {
      if (!is_text(parts[1]) || pocket_rank(parts[1]) > 1) fail(EN_DOMAIN, 236);
      s.property = pocket_chars(parts[1]);
    }
  }
  // Every type named must be found (nothing read from the message after).
  std::vector<std::u32string*> names{&s.ret};
  // These pointers reach into s.params, which must not grow or be moved until types_found is done
  // with them.
  for (Param& p : s.params) names.push_back(&p.type);
  types_found(h, names, 237);
  g_methods[{h, fn}] = std::move(s);
}

// GetMethodInfo name: (keywords) (return type) (parameters) (kind, property).
Ref get_method_info(uint32_t h, Ref msg) {
  std::u32string fn = function_named(h, msg);
  Signature s;
  s.bits = B_METHOD;
  bool stored = false;
  if (auto it = g_methods.find({h, fn}); it != g_methods.end()) {
    s = it->second;
    stored = true;
  }
  // The first word is Static or else Virtual: without the static bit it says Virtual, whether or
  // not that keyword was given. A function with no stored signature thus answers Virtual alone.
  std::vector<std::u32string> words{s.bits & B_STATIC ? U"Static" : U"Virtual"};
  if (stored) {
    if (s.bits & B_PUBLIC) words.push_back(U"Public");
    if (s.bits & B_CONSTRUCTOR) words.push_back(U"Constructor");
    if (s.bits & B_CLASSCONSTRUCTOR) words.push_back(U"ClassConstructor");
    if (s.bits & B_WEBMETHOD) words.push_back(U"WebMethod");
    if (s.bits & B_PROTECTED) words.push_back(U"Protected");
  }
  // The result and the parameter list are held in roots while further pockets are allocated for
  // their items.
  LocalRoots r(2);
  r.set(0, zeros_vector(4));
  put_item(r.get(0), 0, gui::texts_vector(words));
  put_item(r.get(0), 1, chars_pocket(s.ret));
  if (s.params.empty()) {
    r.hold(1, sysw(SW_EMPTY_NUM));
  } else {
    // Each parameter is answered as its name and then its type, the other way round from what
    // SetMethodInfo takes; the modifiers are not part of the answer.
    r.set(1, zeros_vector(static_cast<uint32_t>(s.params.size())));
    for (uint32_t i = 0; i < s.params.size(); ++i)
      put_item(r.get(1), i, gui::texts_vector({s.params[i].name, s.params[i].type}));
  }
  put_item(r.get(0), 2, r.take(1));
  const char32_t* kind = s.bits & B_PROPGET ? U"PropGet" : s.bits & B_PROPSET ? U"PropSet" : U"Method";
  put_item(r.get(0), 3, gui::texts_vector({kind, s.property}));
  return r.take(0);
}

// SetFieldInfo name [attributes…] type: a field declared with that type.
void set_field_info(uint32_t h, Ref rec_slot) {
  Ref msg = item(slot_pocket(rec_slot), gui::RI_MESSAGE);
  uint32_t n = pocket_count(msg);
  Ref nm = n > 2 ? item(msg, 2) : 0;
  if (!nm || !is_text(nm) || pocket_rank(nm) != 1 || pocket_count(nm) == 0) fail(EN_DOMAIN, 240);
  std::u32string name = pocket_chars(nm);
  Field f;
  bool typed = false;
  std::vector<int> seen;
  auto was = [&](int k) {
    for (int s : seen)
      if (s == k) return true;
    return false;
  };
  // As with the method attributes, the order must match the keyword table in the loop.
  enum { PRIVATE, PUBLIC, PROTECTED, VIRTUAL, STATIC, FINAL };
  for (uint32_t i = 3; i < n; ++i) {
    Ref a = item(msg, i);
    // Anything that is not a character vector gets -2, so keyword() does not signal for it. Like
    // an unknown word (-1), it goes to the default branch, where type_text still takes a scalar as
    // a one-letter type name and refuses what is not text.
    int w = is_text(a) && pocket_rank(a) == 1
                ? keyword(a, {"Private", "Public", "Protected", "Virtual", "Static", "Final"})
                : -2;
    switch (w) {
      case PRIVATE: if (was(PUBLIC)) fail(EN_DOMAIN, 241); f.bits &= ~B_PUBLIC; break;
      case PUBLIC: if (was(PUBLIC)) fail(EN_DOMAIN, 241); f.bits |= B_PUBLIC; break;
      case PROTECTED: f.bits |= B_PROTECTED; break;
      case VIRTUAL: if (was(STATIC)) fail(EN_DOMAIN, 242); f.bits |= B_VIRTUAL; break;
      case STATIC: f.bits |= B_STATIC; break;
      case FINAL: f.bits |= B_FINAL; break;
      default:
        // Not a keyword: the type name, once.
        if (typed) fail(EN_DOMAIN, 243);
        f.type = type_text(a, 244);
        typed = true;
    }
    // The type name may stand anywhere among the keywords and is not recorded as one. Public,
    // Static and a type name give bits 1 + 64 = 65.
    if (w >= 0) seen.push_back(w);
  }
  if (!typed || f.type.empty()) fail(EN_DOMAIN, 245);
  types_found(h, {&f.type}, 246);
  g_fields[{h, name}] = std::move(f);
}

// Answers 1 for an event dealt with here and -1 for any other event or object type, which lets the
// installed hook pass it on. An error leaves through fail() and does not return.
int process(uint32_t h, int ev, bool, Ref rec_slot, Ref work_slot) {
  if (gui::type_of(h) != gui::T_NETTYPE) return -1;
  switch (ev) {
    case gui::events::kSetMethodInfo: set_method_info(h, rec_slot); return 1;
    case gui::events::kGetMethodInfo:
      slot_set(work_slot, get_method_info(h, item(slot_pocket(rec_slot), gui::RI_MESSAGE)));
      return 1;
    case gui::events::kSetFieldInfo: set_field_info(h, rec_slot); return 1;
    case gui::events::kGetFieldInfo: fail(EN_DOMAIN, 250);
    default:
      return -1;
  }
}

}  // namespace

namespace {

// The type names found through ⎕USING of the object's space, without
// signalling; the first not found in *missing.
bool found_quietly(uint32_t h, std::vector<std::u32string*> names, std::u32string* missing) {
  bool all = true;
  si_push_space_frame();
  if (Ref ns = gui::ns_of_object(h)) ns_switch(ns);
  for (std::u32string* n : names) {
    // Kept so that *missing holds the name as the caller wrote it. Names found before the failure
    // have already been replaced by their full names, which is why the callers below work on their
    // own copies of the record.
    std::u32string was = *n;
    if (all && !type_found(n)) {
      all = false;
      *missing = was;
    }
  }
  si_pop_space_frame();
  return all;
}

}  // namespace

// The names come out sorted by code point, since the tables are ordered by handle and then name.
std::vector<std::u32string> net_record_names(uint32_t h, bool methods) {
  std::vector<std::u32string> out;
  if (methods) {
    for (const auto& [k, v] : g_methods)
      if (k.first == h) out.push_back(k.second);
  } else {
    for (const auto& [k, v] : g_fields)
      if (k.first == h) out.push_back(k.second);
  }
  return out;
}

// When nothing is stored it answers false and leaves *out untouched. Otherwise the parameters are
// cleared first, so a record used again does not gather those of an earlier call.
bool net_method_record(uint32_t h, const std::u32string& name, NetMethodRecord* out) {
  auto it = g_methods.find({h, name});
  if (it == g_methods.end()) return false;
  out->bits = it->second.bits;
  out->ret = it->second.ret;
  out->property = it->second.property;
  out->params.clear();
  for (const Param& p : it->second.params) out->params.push_back({p.type, p.name, p.modifiers});
  return true;
}

bool net_field_record(uint32_t h, const std::u32string& name, NetFieldRecord* out) {
  auto it = g_fields.find({h, name});
  if (it == g_fields.end()) return false;
  out->bits = it->second.bits;
  out->type = it->second.type;
  return true;
}

// Stores a signature given as a record, with its bits taken as they are. r is a copy, so the
// caller's type names stay as written while the table gets the full ones. If a type is not found,
// nothing is stored and the earlier signature stays.
bool net_method_record_set(uint32_t h, const std::u32string& name, NetMethodRecord r, std::u32string* missing) {
  std::vector<std::u32string*> names{&r.ret};
  for (NetParamRecord& p : r.params) names.push_back(&p.type);
  if (!found_quietly(h, names, missing)) return false;
  Signature s;
  s.bits = r.bits;
  s.ret = r.ret;
  s.property = r.property;
  for (const NetParamRecord& p : r.params) s.params.push_back({p.type, p.name, p.modifiers});
  g_methods[{h, name}] = std::move(s);
  return true;
}

// Works as net_method_record_set does, for the one type of a field.
bool net_field_record_set(uint32_t h, const std::u32string& name, NetFieldRecord r, std::u32string* missing) {
  if (!found_quietly(h, {&r.type}, missing)) return false;
  g_fields[{h, name}] = Field{r.bits, r.type};
  return true;
}

// A name with no entry is passed over silently.
void net_record_drop(uint32_t h, const std::u32string& name, bool method) {
  if (method) g_methods.erase({h, name});
  else g_fields.erase({h, name});
}

// The keys hold bare handles, so this has to run when an object goes: entries left behind would be
// found by any object that had the same number afterwards.
void methodinfo_forget(uint32_t h) {
  std::erase_if(g_methods, [h](const auto& e) { return e.first.first == h; });
  std::erase_if(g_fields, [h](const auto& e) { return e.first.first == h; });
}

void methodinfo_forget_all() {
  g_methods.clear();
  g_fields.clear();
}

// Puts process() in front of the owner hook already there and keeps that one in next, a static so
// that the lambda needs no capture and still converts to a plain function pointer. It must run
// only once: a second call would make next the lambda itself, and an event not handled here would
// call it without end.
[[gnu::cold]] void methodinfo_install() {
  static int (*next)(uint32_t, int, bool, Ref, Ref) = nullptr;
  next = gui::g_owner_process;
  gui::g_owner_process = [](uint32_t h, int ev, bool enabled, Ref rec, Ref work) {
    int rv = process(h, ev, enabled, rec, work);
    return rv >= 0 || !next ? rv : next(h, ev, enabled, rec, work);
  };
}

}  // namespace tv::dotnet
