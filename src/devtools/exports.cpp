// Object Properties' export pages: adding and removing exported names, and
// an OLEServer's or ActiveXControl's records through its Exported…
// properties.
#include "devtools/exports.h"

#include <algorithm>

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

class OleRecords final : public ExportRecords {
 public:
  explicit OleRecords(std::u32string full) : full_(std::move(full)) {}
  std::vector<std::u32string> exported(int category) override {
    // 1: every name of the kind (no list); 0: none.
    std::vector<std::u32string> v =
        run_lines(U"{⍬≡⍴⍵:(1≡⍵)/'*' ⋄ ∊{⍵,⎕UCS 10}¨⍵}" + apl_quoted(full_) + U" ⎕WG '" + property_of(category) + U"'");
    if (v.size() == 1 && v[0] == U"*") return names_of(category);
    return v;
  }
  std::vector<std::u32string> candidates(int category) override {
    std::vector<std::u32string> all = names_of(category), ex = exported(category), out;
    for (const std::u32string& n : all)
      if (std::find(ex.begin(), ex.end(), n) == ex.end()) out.push_back(n);
    return out;
  }
  void set_exported(int category, const std::vector<std::u32string>& names) override {
    std::u32string list = U"(0⍴⊂'')";
    for (const std::u32string& n : names) list += U",⊂" + apl_quoted(n);
    run_lines(apl_quoted(full_) + U" ⎕WS '" + property_of(category) + U"' (" + list + U")");
  }

 private:
  // The functions (methods) or variables (properties) of the namespace.
  std::vector<std::u32string> names_of(int category) {
    if (category == EXPORT_EVENTS) return {};
    return run_lines(U"{∊{(⍵~' '),⎕UCS 10}¨↓⍵}" + full_ + U".⎕NL " + (category == EXPORT_METHODS ? U"3" : U"2"));
  }
  std::u32string full_;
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
  Ref sym = symbol_of_path(full_name);
  if (!sym || name_class(sym) != NC_NSREF) return nullptr;
  Ref ns = ns_of_ref(W(sym, 5));
  uint32_t h = ns ? gui::object_of_ns(ns) : 0;
  int type = h ? gui::type_of(h) : 0;
  if (type != gui::T_OLESERVER && type != gui::T_ACTIVEXCONTROL) return nullptr;
  return std::make_unique<exports::OleRecords>(full_name);
}

}  // namespace tv::devtools
