// The system clipboard (clipboard.h) and the Clipboard object over it.
//
// The object holds nothing of the clipboard: Text, RTFText and Formats are
// read from the clipboard each time, and setting one replaces what the
// clipboard holds (Text and RTFText given together are placed together).
// ClipChange is raised on every Clipboard object when another program
// changes the clipboard.
//
// Pictures go through the clipboard as PNG: CBits places the colours
// (256⊥red green blue) and reads them back; Bits places colour indices
// through the CMap given with them (n × 3, red green blue 0-255) or, alone,
// through a ramp of greys from black to white over the largest index, and
// reads a picture's palette indices (its colours in the order they first
// come when it has no palette); CMap reads that palette. Bytes that are no
// picture read as an empty matrix.
#include "gui/clipboard.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "gui/draw/draw_api.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/gui.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "gui/wmfdrawing.h"
#include "platform/eventloop.h"
#include "platform/utf8.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::gui {

namespace clip {

namespace {

void (*g_listeners[8])() = {};
bool g_watching = false;
// The offer of the value held in SW_CLIP_VALUE: its types, and whether it
// is still the clipboard's content (false once anything replaced it).
std::vector<std::string> g_offered;
bool g_offer_live = false;
// Set while the held value is rendered: a request made by the rendering
// itself is not served again.
bool g_rendering = false;

void changed() {
  g_offer_live = false;
  for (auto* fn : g_listeners)
    if (fn) fn();
}

// Let go of the held value (the interpreter's own code, never a loop round).
void drop_value() {
  g_offered.clear();
  g_offer_live = false;
  if (!reservation_ready() || !arena_is_main()) return;
  Ref v = sysw(SW_CLIP_VALUE);
  sysw(SW_CLIP_VALUE) = 0;
  if (is_pocket_ref(v)) pocket_release(v);
}

// The backend's renderer: the held value in one type. No error leaves it.
bool render(const std::string& type, std::string* bytes) noexcept {
  if (g_rendering || !g_offer_live || !g_array_render || !reservation_ready() || !arena_is_main()) return false;
  if (!is_pocket_ref(sysw(SW_CLIP_VALUE))) return false;
  g_rendering = true;
  bool ok = false;
  try {
    LocalRoots v(1);
    Ref p = sysw(SW_CLIP_VALUE);
    v.hold(0, p);
    ok = g_array_render(type, v.slot(0), bytes);
  } catch (...) {
    ok = false;
  }
  g_rendering = false;
  return ok;
}

void watch() {
  if (g_watching) return;
  g_watching = true;
  backend().clip_watch(changed);
}

// A wait for one answer: the reply fills it in a round of the loop. The
// record outlives an abandoned wait (the answer may still come), so the
// waiter only marks it abandoned and the reply frees it.
struct Waiter {
  bool done = false, ok = false, abandoned = false;
  std::string bytes;
};
void waiter_reply(void* ctx, bool ok, const std::string& bytes) {
  auto* w = static_cast<Waiter*>(ctx);
  if (w->abandoned) {
    delete w;
    return;
  }
  w->done = true;
  w->ok = ok;
  w->bytes = bytes;
}
template <typename Ask>
bool wait_for(Ask ask, std::string* out, int timeout_ms) {
  auto* w = new Waiter;
  ask(w);
  int64_t deadline = loop::deadline_after_ms(timeout_ms);
  while (!w->done) {
    if (loop::now_ns() >= deadline || loop::wait(deadline) == loop::Wait::interrupt) {
      if (w->done) break;
      w->abandoned = true;
      return false;
    }
  }
  bool ok = w->ok;
  if (ok) *out = std::move(w->bytes);
  delete w;
  return ok;
}

}  // namespace

void set_text(const std::string& utf8) {
  watch();
  drop_value();
  backend().clip_put({{kClipText, utf8}});
}
void set_data(const std::string& type, const std::string& bytes, const std::string& text_utf8) {
  watch();
  drop_value();
  std::vector<std::pair<std::string, std::string>> f;
  if (!text_utf8.empty()) f.emplace_back(kClipText, text_utf8);
  f.emplace_back(type, bytes);
  backend().clip_put(f);
}
void set_formats(const std::vector<std::pair<std::string, std::string>>& formats) {
  watch();
  drop_value();
  backend().clip_put(formats);
}

void offer_value(Ref value_slot, const std::vector<std::string>& types) {
  watch();
  drop_value();
  Ref v = slot_pocket(value_slot);
  pocket_ref(v);
  sysw(SW_CLIP_VALUE) = v;
  g_offered = types;
  g_offer_live = true;
  backend().clip_offer(types, render);
}

void settle() {
  if (!g_offer_live || !is_pocket_ref(sysw(SW_CLIP_VALUE))) {
    drop_value();
    return;
  }
  std::vector<std::pair<std::string, std::string>> f;
  for (const std::string& t : g_offered)
    if (std::string b; render(t, &b)) f.emplace_back(t, std::move(b));
  drop_value();
  backend().clip_put(f);
}

bool value_held() { return is_pocket_ref(sysw(SW_CLIP_VALUE)); }
void request_text(Reply fn, void* ctx) { backend().clip_request(kClipText, fn, ctx); }
void request_data(const std::string& type, Reply fn, void* ctx) { backend().clip_request(type, fn, ctx); }
void request_formats(Reply fn, void* ctx) { backend().clip_formats(fn, ctx); }

bool read_text(std::string* out, int timeout_ms) {
  return wait_for([](Waiter* w) { request_text(waiter_reply, w); }, out, timeout_ms);
}
bool read_data(const std::string& type, std::string* out, int timeout_ms) {
  return wait_for([&](Waiter* w) { request_data(type, waiter_reply, w); }, out, timeout_ms);
}
bool read_formats(std::string* out, int timeout_ms) {
  return wait_for([](Waiter* w) { request_formats(waiter_reply, w); }, out, timeout_ms);
}

std::vector<std::pair<std::string, std::string>> (*g_array_formats)(Ref value_slot) = nullptr;
Ref (*g_array_read)() = nullptr;
bool (*g_array_render)(const std::string& type, Ref value_slot, std::string* bytes) = nullptr;

void on_change(void (*fn)()) {
  watch();
  for (auto*& slot : g_listeners)
    if (slot == fn) return;
  for (auto*& slot : g_listeners)
    if (!slot) {
      slot = fn;
      return;
    }
}

}  // namespace clip

namespace {

constexpr char kRtf[] = "text/rtf", kPng[] = "image/png", kWmf[] = "image/x-wmf";

// The values of a simple numeric array of the rank, as integers within
// [lo, hi]; false when one is not.
bool whole_numbers(Ref v, uint32_t rank, double lo, double hi, std::vector<int64_t>* out) {
  if (!is_num(v) || pocket_rank(v) != rank) return false;
  uint32_t n = pocket_count(v);
  out->resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    double d = 0;
    if (!num_at(v, i, &d) || d != std::floor(d) || d < lo || d > hi) return false;
    (*out)[i] = static_cast<int64_t>(d);
  }
  return true;
}

Ref int_matrix(const std::vector<uint32_t>& v, uint32_t rows, uint32_t cols) {
  uint32_t shape[2] = {rows, cols};
  LocalRoots r(1);
  r.set(0, array_alloc(ET_INT32, 2, shape));
  auto* d = pocket_data_as<int32_t>(r.get(0));
  for (size_t i = 0; i < v.size(); ++i) d[i] = static_cast<int32_t>(v[i]);
  return r.take(0);
}

// The clipboard's picture, decoded (false: none, or no picture).
bool clip_picture(draw::Pixels* px, draw::Indexed* ix) {
  std::string bytes;
  if (!clip::read_data(kPng, &bytes)) return false;
  std::string why;
  return drawing().decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), px, ix, &why);
}

// Indices and palette of a picture: its own when indexed, else its colours
// in the order they first come.
void indexed_of(const draw::Pixels& px, const draw::Indexed& ix, std::vector<uint32_t>* idx, std::vector<uint32_t>* pal) {
  if (ix.bits > 0 && !ix.palette.empty() && ix.idx.size() == px.px.size()) {
    idx->assign(ix.idx.begin(), ix.idx.end());
    *pal = ix.palette;
    return;
  }
  std::unordered_map<uint32_t, uint32_t> at;
  idx->resize(px.px.size());
  for (size_t i = 0; i < px.px.size(); ++i) {
    uint32_t c = px.px[i] & 0xFFFFFF;
    auto [it, fresh] = at.try_emplace(c, static_cast<uint32_t>(pal->size()));
    if (fresh) pal->push_back(c);
    (*idx)[i] = it->second;
  }
}

// What a format type is called among the Formats (nullptr: nothing).
const char* format_name(const std::string& t) {
  if (t == "UTF8_STRING" || t == "STRING" || t == "TEXT" || t == "COMPOUND_TEXT" || t.rfind("text/plain", 0) == 0)
    return "Text";
  if (t == "text/rtf" || t == "application/rtf" || t == "text/richtext") return "RTFText";
  if (t == "image/png" || t == "image/bmp" || t == "image/x-bmp") return "Bits";
  if (t == "image/x-wmf") return "Metafile";
  if (t == "application/x-tarvok-array" || t == "Tarvok2011" || t == "Tarvok" || t == "Wk3" || t == "XlTable" ||
      t == "Xml Spreadsheet")
    return "Array";
  return nullptr;
}

Ref texts(const std::vector<std::u32string>& rows) { return texts_vector(rows); }

// A text to place: a character vector or scalar (its line breaks kept), a
// matrix (its rows, trailing blanks dropped) or a vector of those (one a line).
bool text_lines(Ref v, std::u32string* out) {
  if (is_chars(v)) {
    std::u32string all = pocket_chars(v);
    if (pocket_rank(v) <= 1) {
      *out = all;
      return true;
    }
    if (pocket_rank(v) > 2) return false;
    uint32_t n = pocket_shape(v)[0], m = pocket_shape(v)[1];
    for (uint32_t i = 0; i < n; ++i) {
      std::u32string row = all.substr(size_t{i} * m, m);
      while (!row.empty() && row.back() == U' ') row.pop_back();
      *out += (i ? U"\n" : U"") + row;
    }
    return true;
  }
  if (is_pocket_ref(v) && pocket_count(v) == 0) return true;
  if (!is_nested(v) || pocket_rank(v) > 1) return false;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    std::u32string line;
    Ref it = item(v, i);
    if (!is_chars(it) && !(is_pocket_ref(it) && pocket_count(it) == 0)) return false;
    if (is_chars(it) && pocket_rank(it) > 1) return false;
    if (is_chars(it)) line = pocket_chars(it);
    *out += (i ? U"\n" : U"") + line;
  }
  return true;
}

bool cb_parse(int code, Ref value_slot, Ref out_slot) {
  Ref v = slot_pocket(value_slot);
  if (code == props::kText181) {
    std::u32string t;
    if (!text_lines(v, &t)) gui_fail(EN_DOMAIN, 1700);
    slot_set(out_slot, chars_pocket(t));
    return true;
  }
  if (code == props::kRTFText) {
    // Rich text is bytes: one character each.
    std::u32string t;
    if (!text_lines(v, &t)) gui_fail(EN_DOMAIN, 1701);
    for (char32_t c : t)
      if (c > 255) gui_fail(EN_DOMAIN, 1702);
    slot_set(out_slot, chars_pocket(t));
    return true;
  }
  if (code == props::kCBits185 || code == props::kBits182 || code == props::kCMap183) {
    // Checked here, placed with the others in cb_check.
    std::vector<int64_t> vals;
    bool ok = code == props::kCBits185  ? whole_numbers(v, 2, 0, 16777215, &vals)
              : code == props::kBits182 ? whole_numbers(v, 2, 0, 2147483647, &vals)
                                        : whole_numbers(v, 2, 0, 255, &vals) && pocket_shape(v)[1] == 3;
    if (!ok) gui_fail(is_num(v) && pocket_rank(v) != 2 ? EN_RANK : EN_DOMAIN, 1704);
    if (code != props::kCMap183 && pocket_count(v) == 0) gui_fail(EN_LENGTH, 1705);
    pocket_ref(v);
    slot_set(out_slot, v);
    return true;
  }
  if (code == props::kFormats) gui_fail(EN_DOMAIN, 1703);
  if (code == props::kArray && clip::g_array_formats) {
    pocket_ref(v);
    slot_set(out_slot, v);
    return true;
  }
  return false;
}

bool cb_holds(int code) {
  return code == props::kText181 || code == props::kRTFText || code == props::kFormats || code == props::kBits182 ||
         code == props::kCBits185 || code == props::kCMap183 || code == props::kMetafile ||
         code == props::kMetafileObj || (code == props::kArray && clip::g_array_read);
}

// The formats a ⎕WC or ⎕WS is about to place (checked, not yet placed).
std::vector<std::pair<std::string, std::string>> g_pending;

// The picture a ⎕WC or ⎕WS gives (CBits, or Bits through the CMap given
// with them) as PNG bytes; a Bits index past the CMap is a DOMAIN ERROR.
bool picture_given(const std::vector<int>& codes, Ref values_slot, std::string* png) {
  Ref bits = 0, cbits = 0, cmap = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    Ref v = item(slot_pocket(values_slot), static_cast<uint32_t>(i));
    if (codes[i] == props::kBits182) bits = v;
    if (codes[i] == props::kCBits185) cbits = v;
    if (codes[i] == props::kCMap183) cmap = v;
  }
  Ref m = cbits ? cbits : bits;
  if (!m) return false;
  draw::Pixels px;
  px.h = static_cast<int>(pocket_shape(m)[0]);
  px.w = static_cast<int>(pocket_shape(m)[1]);
  std::vector<int64_t> vals, map;
  whole_numbers(m, 2, 0, 2147483647, &vals);
  px.px.resize(vals.size());
  if (cbits) {
    for (size_t i = 0; i < vals.size(); ++i) px.px[i] = static_cast<uint32_t>(vals[i]);
  } else {
    int64_t top = 0;
    for (int64_t x : vals) top = std::max(top, x);
    std::vector<uint32_t> pal;
    if (cmap) {
      whole_numbers(cmap, 2, 0, 255, &map);
      for (size_t k = 0; k + 2 < map.size(); k += 3)
        pal.push_back(static_cast<uint32_t>(map[k] << 16 | map[k + 1] << 8 | map[k + 2]));
      if (top >= static_cast<int64_t>(pal.size())) gui_fail(EN_DOMAIN, 1706);
    } else {
      if (top > 65535) gui_fail(EN_DOMAIN, 1706);
      for (int64_t k = 0; k <= top; ++k) {
        uint32_t g = top ? static_cast<uint32_t>(k * 255 / top) : 0;
        pal.push_back(g << 16 | g << 8 | g);
      }
    }
    for (size_t i = 0; i < vals.size(); ++i) px.px[i] = pal[static_cast<size_t>(vals[i])];
  }
  std::vector<uint8_t> out;
  if (!drawing().encode_png(px, &out)) gui_fail(EN_LIMIT, 1707);
  png->assign(out.begin(), out.end());
  return true;
}

void cb_check(uint32_t, const std::vector<int>& codes, Ref values_slot) {
  g_pending.clear();
  if (std::string png; picture_given(codes, values_slot, &png)) g_pending.emplace_back(kPng, std::move(png));
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == props::kMetafile || codes[i] == props::kMetafileObj) {
      // A Metafile object's drawing, as a WMF file.
      static constexpr int t_metafile = types::kMetafile;
      uint32_t m = gui_object_arg(item(slot_pocket(values_slot), static_cast<uint32_t>(i)));
      if (!m || type_of(m) != t_metafile) gui_fail(EN_DOMAIN, 1708);
      std::vector<uint8_t> wmf = metafile_file_bytes(m);
      g_pending.emplace_back(kWmf, std::string(wmf.begin(), wmf.end()));
      continue;
    }
    if (codes[i] == props::kArray && clip::g_array_formats) {
      // The array in every form that holds it, in place of what was staged.
      LocalRoots a(1);
      Ref v = item(slot_pocket(values_slot), static_cast<uint32_t>(i));
      a.hold(0, v);
      g_pending = clip::g_array_formats(a.slot(0));
      continue;
    }
    if (codes[i] != props::kText181 && codes[i] != props::kRTFText) continue;
    std::u32string t = pocket_chars(item(slot_pocket(values_slot), static_cast<uint32_t>(i)));
    std::string bytes;
    if (codes[i] == props::kText181) {
      bytes = utf8_string(t);
    } else {
      for (char32_t c : t) bytes.push_back(static_cast<char>(c));
    }
    const char* type = codes[i] == props::kText181 ? kClipText : kRtf;
    auto same = [&](const auto& f) { return f.first == type; };
    g_pending.erase(std::remove_if(g_pending.begin(), g_pending.end(), same), g_pending.end());
    g_pending.emplace_back(type, std::move(bytes));
  }
}

void raise_clip_change() {
  for (uint32_t h = 1; h <= capacity(); ++h)
    if (entry_of(h) && type_of(h) == T_CLIPBOARD) fire_native(h, events::kClipChange, nullptr, 0, 0);
}

void place() {
  clip::on_change(raise_clip_change);
  if (g_pending.empty()) return;
  clip::set_formats(g_pending);
  g_pending.clear();
}
void cb_created(uint32_t) { place(); }
void cb_changed(uint32_t) { place(); }

Ref clip_drawing();

Ref cb_read(uint32_t, int code) {
  std::string bytes;
  if (code == props::kFormats) {
    std::vector<std::u32string> names;
    if (clip::read_formats(&bytes)) {
      size_t at = 0;
      while (at < bytes.size()) {
        size_t nl = bytes.find('\n', at);
        if (nl == std::string::npos) nl = bytes.size();
        if (const char* n = format_name(bytes.substr(at, nl - at))) {
          std::u32string name = utf8_decode(n);
          if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
          if (name == U"Bits" && std::find(names.begin(), names.end(), U"CBits") == names.end())
            names.push_back(U"CBits");
        }
        at = nl + 1;
      }
    }
    return texts(names);
  }
  if (code == props::kBits182 || code == props::kCBits185 || code == props::kCMap183) {
    draw::Pixels px;
    draw::Indexed ix;
    ix.bits = 0;
    if (!clip_picture(&px, &ix) || px.w <= 0 || px.h <= 0) {
      uint32_t shape[2] = {0, code == props::kCMap183 ? 3u : 0u};
      return array_alloc(ET_INT32, 2, shape);
    }
    if (code == props::kCBits185) {
      for (uint32_t& c : px.px) c &= 0xFFFFFF;
      return int_matrix(px.px, static_cast<uint32_t>(px.h), static_cast<uint32_t>(px.w));
    }
    std::vector<uint32_t> idx, pal;
    indexed_of(px, ix, &idx, &pal);
    if (code == props::kBits182) return int_matrix(idx, static_cast<uint32_t>(px.h), static_cast<uint32_t>(px.w));
    std::vector<uint32_t> rgb;
    for (uint32_t c : pal) rgb.insert(rgb.end(), {c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF});
    return int_matrix(rgb, static_cast<uint32_t>(pal.size()), 3);
  }
  if (code == props::kArray) {
    Ref v = clip::g_array_read();
    if (v) return v;
    v = pocket_alloc(ET_INT8, 1, 0);
    return v;
  }
  if (code == props::kMetafile || code == props::kMetafileObj) return clip_drawing();
  if (code == props::kRTFText) {
    std::u32string t;
    if (clip::read_data(kRtf, &bytes))
      for (char c : bytes) {
        if (c == 0) break;
        t.push_back(static_cast<unsigned char>(c));
      }
    return chars_pocket(t);
  }
  // Text: one line is itself, more are a vector of lines.
  if (!clip::read_text(&bytes)) return chars_pocket(U"");
  std::u32string all;
  {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* end = p + bytes.size();
    while (p < end) all += static_cast<char32_t>(utf8_next_lenient(p, end));
  }
  std::vector<std::u32string> lines;
  size_t at = 0;
  while (true) {
    size_t nl = all.find(U'\n', at);
    std::u32string line = all.substr(at, nl == std::u32string::npos ? std::u32string::npos : nl - at);
    if (!line.empty() && line.back() == U'\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::u32string::npos) break;
    at = nl + 1;
  }
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  if (lines.size() == 1) return chars_pocket(lines[0]);
  return texts(lines);
}

void cb_closed(uint32_t) {}

// A drawing description's value in the workspace.
Ref drawing_ref(const DrawValue& v) {
  if (v.kind == DrawValue::TEXT) return chars_pocket(v.text);
  if (v.kind == DrawValue::LIST) {
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(v.items.size())));
    for (size_t i = 0; i < v.items.size(); ++i) W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = 0;
    for (size_t i = 0; i < v.items.size(); ++i) {
      Ref x = drawing_ref(v.items[i]);
      W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = x;
    }
    return r.take(0);
  }
  bool whole = true;
  for (double d : v.nums) whole = whole && d == std::floor(d) && std::fabs(d) < 2147483648.0;
  if (v.scalar && !v.nums.empty()) return whole ? scalar_int(static_cast<int32_t>(v.nums[0])) : scalar_float(v.nums[0]);
  auto n = static_cast<uint32_t>(v.nums.size());
  uint32_t shape[2] = {v.cols ? n / v.cols : n, v.cols};
  Ref a = array_alloc(whole ? ET_INT32 : ET_FLOAT64, v.cols ? 2 : 1, shape);
  for (uint32_t i = 0; i < n; ++i) {
    if (whole) pocket_data_as<int32_t>(a)[i] = static_cast<int32_t>(v.nums[i]);
    else pocket_data_as<double>(a)[i] = v.nums[i];
  }
  return a;
}

// The clipboard's metafile as drawing-object descriptions (none: empty).
Ref clip_drawing() {
  std::string bytes;
  draw::Metafile m;
  std::string why;
  std::vector<DrawValue> items;
  if (clip::read_data(kWmf, &bytes) &&
      drawing().decode_wmf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &m, &why))
    items = metafile_drawing(m.shapes);
  DrawValue all;
  all.kind = DrawValue::LIST;
  all.items = std::move(items);
  return drawing_ref(all);
}

TypeOwner g_clipboard = {cb_parse, cb_check, cb_holds, cb_created, cb_changed, cb_read, cb_closed};

}  // namespace

namespace {
void (*g_before_clear)() = nullptr;
void (*g_before_image)() = nullptr;
void settle_before_clear() {
  clip::settle();
  if (g_before_clear) g_before_clear();
}
void settle_before_image() {
  clip::settle();
  if (g_before_image) g_before_image();
}
}  // namespace

[[gnu::cold]] void clipboard_install() {
  set_type_owner(T_CLIPBOARD, &g_clipboard);
  static bool hooked = false;
  if (hooked) return;
  hooked = true;
  g_before_clear = g_ws_before_clear;
  g_ws_before_clear = settle_before_clear;
  g_before_image = g_ws_before_image;
  g_ws_before_image = settle_before_image;
}

}  // namespace tv::gui
