// Object Properties' export pages: adding and removing exported names, and
// the records of an OLEServer or ActiveXControl (its member information)
// and of a NetType (its method and field records).
#include "devtools/exports.h"

#include <algorithm>

#include "com/server.h"
#include "com/vtnames.h"
#include "dotnet/net.h"

#include "devtools/wsaccess.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "engine/quiet.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "struct/assign.h"
#include "sysfn/names.h"
#include "sysfn/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "platform/utf8.h"
#include "ws/roots.h"

namespace tv::devtools {

namespace exports {

bool letters_and_digits(const std::u32string& name) {
  if (name.empty()) return false;
  for (char32_t c : name) {
    bool letter = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
    if (!letter && !(c >= U'0' && c <= U'9')) return false;
  }
  return true;
}

// Runs a line in a nested run, its errors shown to nobody; the lines of
// the character vector it gave (none for any other answer or an error).
std::vector<std::u32string> run_lines(const std::u32string& line) {
  LocalRoots h(1);
  int en;
  {
    QuietErrors q;
    en = apl_run_text(line, h.slot(0), true);
  }
  std::vector<std::u32string> out;
  Ref v = h.get(0);
  if (en != 0 || !v || !is_simple_char(v)) return out;
  std::u32string t = pocket_chars(v);
  size_t at = 0;
  while (at < t.size()) {
    size_t nl = t.find(U'\n', at);
    if (nl == std::u32string::npos) nl = t.size();
    out.push_back(t.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

const char32_t* property_of(int category) {
  return category == EXPORT_METHODS ? U"ExportedFns" : category == EXPORT_EVENTS ? U"ExportedEvents" : U"ExportedVars";
}

// The GUI object of the namespace at a full name, of one of the types
// given; 0 otherwise.
uint32_t owner_object(const std::u32string& full_name, std::initializer_list<int> types) {
  Ref sym = symbol_of_path(full_name);
  if (!sym || name_class(sym) != NC_NSREF) return 0;
  Ref ns = ns_of_ref(W(sym, 5));
  uint32_t h = ns ? gui::object_of_ns(ns) : 0;
  int type = h ? gui::type_of(h) : 0;
  for (int t : types)
    if (t == type) return h;
  return 0;
}

std::u32string type_name_of(uint32_t code) {
  std::string t = com::vt_describe(code);
  return std::u32string(t.begin(), t.end());
}

// A parameter's type code as the grid shows it: the base type, and the
// modifiers (VT_PTR, VT_ARRAY, VT_VECTOR) in their own cell.
void split_type(uint32_t code, ParamRow* r) {
  std::string t = com::vt_name(code & 0xFFF);
  r->type.assign(t.begin(), t.end());
  r->modifier.clear();
  for (auto [bit, word] : {std::pair<uint32_t, const char32_t*>{0x4000, U"VT_PTR"}, {0x2000, U"VT_ARRAY"}, {0x1000, U"VT_VECTOR"}})
    if (code & bit) r->modifier += (r->modifier.empty() ? U"" : U" ") + std::u32string(word);
}
// And back: the modifiers and the type as one description.
std::u32string joined_type(const ParamRow& r) {
  if (r.modifier.empty()) return r.type;
  return r.type.empty() ? r.modifier : r.modifier + U" " + r.type;
}

// The functions (methods) or variables (properties) of a namespace.
std::vector<std::u32string> names_in(const std::u32string& full, int category) {
  if (category == EXPORT_EVENTS) return {};
  return run_lines(U"{∊{(⍵~' '),⎕UCS 10}¨↓⍵}" + full + U".⎕NL " + (category == EXPORT_METHODS ? U"3" : U"2"));
}

std::vector<std::u32string> without(const std::vector<std::u32string>& all, const std::vector<std::u32string>& ex) {
  std::vector<std::u32string> out;
  for (const std::u32string& n : all)
    if (std::find(ex.begin(), ex.end(), n) == ex.end()) out.push_back(n);
  return out;
}

class OleRecords final : public ExportRecords {
 public:
  OleRecords(std::u32string full, uint32_t h) : full_(std::move(full)), h_(h) {}
  std::vector<std::u32string> exported(int category) override {
    // 1: every name of the kind (no list); 0: none.
    std::vector<std::u32string> v =
        run_lines(U"{⍬≡⍴⍵:(1≡⍵)/'*' ⋄ ∊{⍵,⎕UCS 10}¨⍵}" + apl_quoted(full_) + U" ⎕WG '" + property_of(category) + U"'");
    if (v.size() == 1 && v[0] == U"*") return names_in(full_, category);
    return v;
  }
  std::vector<std::u32string> candidates(int category) override {
    return without(names_in(full_, category), exported(category));
  }
  void set_exported(int category, const std::vector<std::u32string>& names) override {
    // The information of the names kept stays with them.
    com::member_list_names(h_, category, names);
  }
  bool member(int category, const std::u32string& name, ExportMember* out) override {
    com::MemberInfo m;
    if (!com::member_info_of(h_, category, name, &m)) return false;
    out->text = m.help;
    out->number = m.help_number;
    uint32_t k = m.invoke & 0xF;
    out->kind = category == EXPORT_METHODS && (k == 2 || k == 4) ? k : 1;
    out->flags = m.hidden ? 0 : 1;
    out->type = m.described && !m.entries.empty() ? type_name_of(m.entries[0].code) : U"";
    out->rows.assign(1, ParamRow{name, out->type, U"", false});
    if (m.described && !m.entries.empty()) split_type(m.entries[0].code, &out->rows[0]);
    for (size_t i = 1; i < m.entries.size(); ++i) {
      out->rows.push_back(ParamRow{m.entries[i].name, U"", U"", m.entries[i].optional});
      split_type(m.entries[i].code, &out->rows.back());
    }
    return true;
  }
  bool set_member(int category, const std::u32string& name, const ExportMember& e, std::u32string* why) override {
    // A kind exported without a list of its own (an OLEServer's every
    // name) gets the list it stands for first: information stored makes the
    // list, which would otherwise hold this member alone.
    if (!com::member_list(h_, category).exists) com::member_list_names(h_, category, exported(category));
    com::MemberInfo m;
    if (!com::member_info_of(h_, category, name, &m)) {
      m.name = name;
      m.invoke = category == EXPORT_PROPERTIES ? 0 : 1;
    }
    // Types by their VT names; an empty one is VT_VARIANT.
    auto code = [&](const std::u32string& t, uint32_t* c) {
      if (t.empty()) {
        *c = 12;
        return true;
      }
      int32_t vt = com::vt_parse(t);
      if (vt < 0) {
        *why = U"Unknown type " + t;
        return false;
      }
      *c = static_cast<uint32_t>(vt);
      return true;
    };
    std::u32string result = category != EXPORT_METHODS && !e.type.empty() ? e.type
                            : e.rows.empty()                               ? e.type
                                                                           : joined_type(e.rows[0]);
    std::vector<com::ParamEntry> entries(1);
    entries[0].name = U"Result";
    if (!code(result, &entries[0].code)) return false;
    for (size_t i = 1; i < e.rows.size(); ++i) {
      com::ParamEntry p;
      p.name = e.rows[i].name;
      p.optional = e.rows[i].optional;
      if (!code(joined_type(e.rows[i]), &p.code)) return false;
      entries.push_back(p);
    }
    m.help = e.text;
    m.help_number = e.number;
    m.hidden = !(e.flags & 1);
    if (e.rows.size() > 1 || !result.empty() || m.described) {
      m.described = true;
      m.entries = std::move(entries);
    }
    if (category == EXPORT_METHODS) {
      m.invoke = e.kind == 2 || e.kind == 4 ? e.kind : 1;
      // A property's functions name the property; the function's own name
      // until one is given.
      if (m.invoke == 1) m.property.clear();
      else if (m.property.empty()) m.property = name;
    } else if (category == EXPORT_PROPERTIES && m.described) {
      m.invoke = 0x8000000Eu;
    }
    com::member_info_store(h_, category, m);
    // Applied now: the library clients read follows (the records stay
    // stored when it cannot be written; applying again tries again).
    std::string file;
    if (e.apply_now && !com::typelib_refresh(&file)) {
      *why = U"The type library " + utf8_decode(file.c_str()) + U" could not be written again.";
      return false;
    }
    return true;
  }

 private:
  std::u32string full_;
  uint32_t h_;
};

// A parameter's modifier word and its bit (In 1, Out 2, Modify 4); an empty
// word is In.
bool modifier_bits(const std::u32string& word, uint32_t* bits) {
  std::u32string w;
  for (char32_t c : word) w.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
  if (w.empty() || w == U"in") *bits = 1;
  else if (w == U"out") *bits = 2;
  else if (w == U"modify") *bits = 4;
  else return false;
  return true;
}

class NetRecords final : public ExportRecords {
 public:
  NetRecords(std::u32string full, uint32_t h) : full_(std::move(full)), h_(h) {}
  bool dotnet() const override { return true; }
  // What a NetType exports is what it has records of: methods and fields
  // (it raises no events of its own).
  std::vector<std::u32string> exported(int category) override {
    if (category == EXPORT_EVENTS) return {};
    return dotnet::net_record_names(h_, category == EXPORT_METHODS);
  }
  std::vector<std::u32string> candidates(int category) override {
    return without(names_in(full_, category), exported(category));
  }
  void set_exported(int category, const std::vector<std::u32string>& names) override {
    if (category == EXPORT_EVENTS) return;
    bool methods = category == EXPORT_METHODS;
    std::u32string missing;
    for (const std::u32string& n : exported(category))
      if (std::find(names.begin(), names.end(), n) == names.end()) dotnet::net_record_drop(h_, n, methods);
    // A name new to the list gets a public record with no types.
    for (const std::u32string& n : names) {
      if (methods) {
        dotnet::NetMethodRecord r;
        if (!dotnet::net_method_record(h_, n, &r)) {
          r.bits = 4 | 1;
          dotnet::net_method_record_set(h_, n, r, &missing);
        }
      } else {
        dotnet::NetFieldRecord r;
        if (!dotnet::net_field_record(h_, n, &r)) {
          r.bits = 1;
          dotnet::net_field_record_set(h_, n, r, &missing);
        }
      }
    }
  }
  bool member(int category, const std::u32string& name, ExportMember* out) override {
    if (category == EXPORT_METHODS) {
      dotnet::NetMethodRecord r;
      if (!dotnet::net_method_record(h_, name, &r)) return false;
      out->flags = r.bits;
      out->type = r.ret;
      out->rows.assign(1, ParamRow{name, r.ret, U"", false});
      for (const dotnet::NetParamRecord& p : r.params) {
        const char32_t* m = p.modifiers & 2 ? U"Out" : p.modifiers & 4 ? U"Modify" : U"In";
        out->rows.push_back(ParamRow{p.name, p.type, m, (p.modifiers & 8) != 0});
      }
      return true;
    }
    dotnet::NetFieldRecord r;
    if (category != EXPORT_PROPERTIES || !dotnet::net_field_record(h_, name, &r)) return false;
    out->flags = r.bits;
    out->type = r.type;
    out->rows.assign(1, ParamRow{name, r.type, U"", false});
    return true;
  }
  bool set_member(int category, const std::u32string& name, const ExportMember& e, std::u32string* why) override {
    std::u32string missing;
    bool ok = true;
    if (category == EXPORT_METHODS) {
      dotnet::NetMethodRecord r;
      dotnet::net_method_record(h_, name, &r);
      r.bits = e.flags;
      r.ret = !e.type.empty() || e.rows.empty() ? e.type : e.rows[0].type;
      r.params.clear();
      for (size_t i = 1; i < e.rows.size(); ++i) {
        uint32_t m = 0;
        if (!modifier_bits(e.rows[i].modifier, &m)) {
          *why = U"Unknown modifier " + e.rows[i].modifier;
          return false;
        }
        r.params.push_back({e.rows[i].type, e.rows[i].name, m | (e.rows[i].optional ? 8u : 0u)});
      }
      ok = dotnet::net_method_record_set(h_, name, r, &missing);
    } else if (category == EXPORT_PROPERTIES) {
      dotnet::NetFieldRecord r;
      dotnet::net_field_record(h_, name, &r);
      r.bits = (r.bits & ~1u) | (e.flags & 1);
      r.type = e.type;
      ok = dotnet::net_field_record_set(h_, name, r, &missing);
    } else {
      *why = U"A NetType exports no events.";
      return false;
    }
    if (!ok) *why = U".NET type not found: " + missing;
    return ok;
  }

 private:
  std::u32string full_;
  uint32_t h_;
};

}  // namespace exports

std::u32string export_add(ExportRecords& records, int category, const std::u32string& name) {
  if (!exports::letters_and_digits(name)) return U"Cannot export an object of this name";
  std::vector<std::u32string> names = records.exported(category);
  if (std::find(names.begin(), names.end(), name) != names.end()) return U"";
  names.push_back(name);
  records.set_exported(category, names);
  return U"";
}

void export_remove(ExportRecords& records, int category, const std::u32string& name) {
  std::vector<std::u32string> names = records.exported(category);
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return;
  names.erase(it);
  records.set_exported(category, names);
}

std::unique_ptr<ExportRecords> ole_export_records(const std::u32string& full_name) {
  uint32_t h = exports::owner_object(full_name, {gui::T_OLESERVER, gui::T_ACTIVEXCONTROL});
  if (!h) return nullptr;
  return std::make_unique<exports::OleRecords>(full_name, h);
}

std::unique_ptr<ExportRecords> net_export_records(const std::u32string& full_name) {
  uint32_t h = exports::owner_object(full_name, {gui::T_NETTYPE});
  if (!h) return nullptr;
  return std::make_unique<exports::NetRecords>(full_name, h);
}

std::unique_ptr<ExportRecords> export_records(const std::u32string& full_name) {
  std::unique_ptr<ExportRecords> r = ole_export_records(full_name);
  return r ? std::move(r) : net_export_records(full_name);
}

std::unique_ptr<ExportRecords> export_member_records(const std::u32string& full_name, int* category) {
  size_t dot = full_name.rfind(U'.');
  if (dot == std::u32string::npos || dot == 0) return nullptr;
  Ref sym = symbol_of_path(full_name);
  uint32_t c = sym ? name_class(sym) : 0;
  if (c != NC_VARIABLE && c != NC_FUNCTION) return nullptr;
  std::unique_ptr<ExportRecords> r = export_records(full_name.substr(0, dot));
  if (r) *category = c == NC_FUNCTION ? EXPORT_METHODS : EXPORT_PROPERTIES;
  return r;
}

}  // namespace tv::devtools
