// Object Properties' pages and texts.
#include "devtools/objprops.h"

#include "devtools/wsaccess.h"
#include "editor/describe.h"
#include "engine/ns.h"
#include "gui/events.h"
#include "gui/store.h"
#include "struct/assign.h"
#include "sysfn/lineattrs.h"
#include "sysfn/names.h"
#include "ws/pocket.h"

namespace tv::devtools {

namespace {

bool is_locked(Ref sym) {
  uint32_t c = name_class(sym);
  if (c != NC_FUNCTION && c != NC_OPERATOR) return false;
  uint32_t v = W(sym, 5);
  return is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN && (type_word(v) & FN_LOCKED);
}

}  // namespace

std::vector<std::string> object_property_pages(const std::u32string& full_name) {
  Ref sym = symbol_of_path(full_name);
  uint32_t c = sym ? name_class(sym) : 0;
  if (!c) return {};
  std::vector<std::string> pages{"PROPERTIES"};
  if ((c >= 1 && c <= 4) || c == NC_SYSVAR) pages.push_back("DISPVALUE");
  if (c == NC_NSREF) {
    Ref ns = ns_of_ref(W(sym, 5));
    uint32_t h = ns ? gui::object_of_ns(ns) : 0;
    if (h && gui::has_bindings(h)) pages.push_back("EVENTS");
  }
  if (c == NC_FUNCTION || c == NC_OPERATOR) pages.push_back("MONITOR");
  return pages;
}

bool object_properties(const std::u32string& full_name, ObjectProperties* out) {
  Ref sym = symbol_of_path(full_name);
  if (!sym || !name_class(sym)) return false;
  out->name = short_name(full_name);
  out->full_name = full_name;
  out->kind = editor::name_kind_text(sym);
  sym = symbol_of_path(full_name);
  out->description = editor::value_description(sym, 1024);
  sym = symbol_of_path(full_name);
  out->size = size_text(static_cast<int64_t>(value_size(W(sym, 5))), true);
  out->modified = fix_date_text(symbol_fix_time(sym), 0x1 | 0x4 | 0x8);
  out->author = symbol_author(sym);
  out->locked = is_locked(sym);
  return true;
}

std::u32string object_value_mark(const std::u32string& full_name) {
  Ref sym = symbol_of_path(full_name);
  return sym && is_locked(sym) ? U"--Locked--" : U"";
}

}  // namespace tv::devtools
