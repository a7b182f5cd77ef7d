// The clipboard link: an APL value placed on the system clipboard in every
// exchange format that holds it, and the clipboard read back as a value in
// the first format of the table it holds. The rows "Tarvok2011", "Tarvok",
// "Wk3", "XlTable" and "Xml Spreadsheet" travel under their names; the
// text rows as the clipboard's own text (UTF-8, which the toolkit offers as
// every text target) and as STRING (8-bit).
//
// Copying a value by name renders nothing: every row with a writer is
// offered, the value is held for the clipboard (gui/clipboard.h) and a row
// is rendered when a program asks for it. The Clipboard object's Array
// renders every format when it is set.
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/clipboard.h"
#include "gui/props.h"
#include "net/sv.h"
#include "net/xfmt.h"
#include "platform/utf8.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv::net::sv {

namespace {

constexpr char kString[] = "STRING";
constexpr char32_t kNamespaceText[] = U"Object has name class 9 and\r\ncannot be rendered in any format";

// The clipboard type of a row ("" for none).
std::string row_type(int row) {
  switch (row) {
    case xfmt::ROW_UNICODETEXT: return gui::kClipText;
    case xfmt::ROW_TEXT: return kString;
    default: return xfmt::row_name(row);
  }
}

// Text rows travel without their closing NUL; the 16-bit row as UTF-8.
std::string to_clipboard(int row, const std::string& bytes) {
  std::string b = bytes;
  if (row == xfmt::ROW_TEXT && !b.empty()) b.pop_back();
  if (row != xfmt::ROW_UNICODETEXT) return b;
  std::u32string t;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t c = static_cast<uint8_t>(b[i]) | static_cast<uint8_t>(b[i + 1]) << 8;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
      char32_t d = static_cast<uint8_t>(b[i + 2]) | static_cast<uint8_t>(b[i + 3]) << 8;
      c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
      i += 2;
    }
    if (c == 0) break;
    t.push_back(c);
  }
  return utf8_string(t);
}

std::string from_clipboard(int row, const std::string& bytes) {
  if (row != xfmt::ROW_UNICODETEXT) return bytes;
  std::u32string t = utf8_decode(bytes.c_str());
  std::string b;
  for (char32_t c : t) {
    if (c > 0xFFFF) {
      c -= 0x10000;
      char32_t hi = 0xD800 + (c >> 10), lo = 0xDC00 + (c & 0x3FF);
      b += {static_cast<char>(hi & 0xFF), static_cast<char>(hi >> 8), static_cast<char>(lo & 0xFF),
            static_cast<char>(lo >> 8)};
    } else {
      b += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    }
  }
  return b;
}

std::vector<std::pair<std::string, std::string>> array_formats(Ref value_slot) {
  if (ns_of_ref(slot_pocket(value_slot))) gui::signal_msg(EN_DOMAIN, kNamespaceText);
  std::vector<std::pair<std::string, std::string>> out;
  int first_error = 0;
  for (int row = 0; row < xfmt::ROW_COUNT; ++row) {
    if (!xfmt::row_writable(row)) continue;
    try {
      QuietErrors q;
      out.emplace_back(row_type(row), to_clipboard(row, xfmt::write(row, value_slot)));
    } catch (const AplError& e) {
      if (!first_error) first_error = e.en;
    }
  }
  if (out.empty()) gui::signal_msg(first_error ? first_error : EN_DOMAIN, U"could not render the clipboard data in any format");
  return out;
}

// The held value in the clipboard type asked for; false when no row is
// offered under that type or the value has no form there.
bool array_render(const std::string& type, Ref value_slot, std::string* bytes) {
  for (int row = 0; row < xfmt::ROW_COUNT; ++row) {
    if (!xfmt::row_writable(row) || row_type(row) != type) continue;
    try {
      QuietErrors q;
      *bytes = to_clipboard(row, xfmt::write(row, value_slot));
      return true;
    } catch (const AplError&) {
      return false;
    }
  }
  return false;
}

// The clipboard's formats, one a line.
std::vector<std::string> present() {
  std::string list;
  std::vector<std::string> out;
  if (!gui::clip::read_formats(&list)) return out;
  size_t at = 0;
  while (at < list.size()) {
    size_t nl = list.find('\n', at);
    if (nl == std::string::npos) nl = list.size();
    out.push_back(list.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

bool has(const std::vector<std::string>& types, int row) {
  std::string t = row_type(row);
  for (const std::string& p : types)
    if (p == t || (row == xfmt::ROW_UNICODETEXT && p == "UTF8_STRING")) return true;
  return false;
}

Ref array_read() { return clipboard_read(); }

Ref symbol_named(const std::u32string& name) {
  std::u16string s;
  for (char32_t c : name) s.push_back(static_cast<char16_t>(c));
  return symtab_lookup_utf16(s.c_str(), symbol_create);
}


}  // namespace

Ref clipboard_read() {
  std::vector<std::string> types = present();
  for (int row = 0; row < xfmt::ROW_COUNT; ++row) {
    if (!has(types, row)) continue;
    // The first format present is the one used, whether or not it reads.
    std::string bytes;
    bool ok = row == xfmt::ROW_UNICODETEXT ? gui::clip::read_text(&bytes) : gui::clip::read_data(row_type(row), &bytes);
    if (!ok) return 0;
    return xfmt::read(row, from_clipboard(row, bytes));
  }
  return 0;
}

bool clipboard_has_format() {
  std::vector<std::string> types = present();
  for (int row = 0; row < xfmt::ROW_COUNT; ++row)
    if (has(types, row)) return true;
  return false;
}

bool clipboard_has_native() { return has(present(), xfmt::ROW_TARVOK); }

std::u32string clipboard_copy_object(const std::u32string& name) {
  if (name.empty()) return U"Cursor does not select an object";
  Ref sym = symbol_named(name);
  uint32_t cls = symbol_class(sym);
  if (cls == 9) return kNamespaceText;
  if (cls != 2 || !W(sym, 5)) return U"Object has no value";
  LocalRoots v(1);
  pocket_ref(W(sym, 5));
  v.set(0, W(sym, 5));
  std::vector<std::string> types;
  for (int row = 0; row < xfmt::ROW_COUNT; ++row)
    if (xfmt::row_writable(row)) types.push_back(row_type(row));
  gui::clip::offer_value(v.slot(0), types);
  return U"";
}

std::u32string clipboard_paste_object(const std::u32string& name) {
  if (name.empty()) return U"Cursor does not select an object";
  LocalRoots h(2);  // 0 the symbol, 1 the value
  h.set(0, symbol_named(name));
  pocket_ref(h.get(0));
  uint32_t cls = symbol_class(h.get(0));
  if (cls != 0 && cls != 2) return U"Current object value cannot be overwritten";
  int en = 0;
  try {
    QuietErrors q;
    h.set(1, clipboard_read());
  } catch (const AplError& e) {
    en = e.en;
  }
  if (!h.get(1))
    return en == EN_WS_FULL ? U"Not enough space to create new value for object" : U"Unable to create new value for object";
  Ref sym = h.get(0);
  Ref old = W(sym, 5);
  W(sym, 5) = h.take(1);
  W(sym, 2) = (W(sym, 2) & ~SYM_CLASS_MASK) | 2u << 12;
  pocket_release(old);
  return U"";
}

[[gnu::cold]] void clip_install() {
  gui::clip::g_array_formats = array_formats;
  gui::clip::g_array_read = array_read;
  gui::clip::g_array_render = array_render;
}

}  // namespace tv::net::sv
