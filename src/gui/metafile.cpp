// Metafile objects: the graphical objects made under one are recorded as
// WMF records, held with the object (so they are saved with the workspace);
// FileWrite writes them behind a placeable header of the metafile's size in
// HIMETRIC (RealSize, else its extent at 96 dots an inch), FileRead and File
// at creation read a WMF file. An Image whose Picture is a Metafile plays
// it back scaled into its rectangle.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/error.h"
#include "gui/canvas.h"
#include "gui/fileio.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/files.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "platform/utf16.h"

namespace tv::gui {

namespace {

// A Metafile object (which has no Metafile property of its own) keeps its
// records in that property's slot, and in MetafileObj's the extent its
// children are placed against: the Size given (by ⎕WC, ⎕WS or a file read),
// kept apart from Size, which grows as children are drawn.
constexpr int kRecords = props::kMetafile, kPlacing = props::kMetafileObj;

bool read_all(const std::u32string& name, std::vector<uint8_t>* out) { return read_whole_file(name, out, size_t{1} << 28); }

bool write_all(const std::u32string& name, const std::vector<uint8_t>& data) {
  return write_whole_file(name, data.data(), data.size());
}

void hold_pair(uint32_t h, int code, double a, double b) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_INT32, 1, 2));
  pocket_data_as<int32_t>(r.get(0))[0] = static_cast<int32_t>(std::clamp(a, -2e9, 2e9));
  pocket_data_as<int32_t>(r.get(0))[1] = static_cast<int32_t>(std::clamp(b, -2e9, 2e9));
  hold_value(h, code, r.slot(0));
}

bool pair_of(uint32_t h, int code, double* a, double* b) {
  Ref v = held_value(h, code);
  return v && is_num(v) && pocket_count(v) == 2 && num_at(v, 0, a) && num_at(v, 1, b);
}

void hold_records(uint32_t h, const std::vector<uint8_t>& body) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_INT8, 1, static_cast<uint32_t>(body.size())));
  auto* d = pocket_data_as<int8_t>(r.get(0));
  for (size_t i = 0; i < body.size(); ++i) d[i] = static_cast<int8_t>(body[i]);
  hold_value(h, kRecords, r.slot(0));
}

std::vector<uint8_t> records_of(uint32_t h) {
  std::vector<uint8_t> out;
  Ref v = held_value(h, kRecords);
  if (!v || pocket_etype(v) != ET_INT8) return out;
  const auto* d = pocket_data_as<int8_t>(v);
  out.assign(d, d + pocket_count(v));
  for (auto& b : out) b = static_cast<uint8_t>(b);
  return out;
}

// Read a WMF file (the error of a missing or bad file).
draw::Metafile read_wmf(const std::u32string& name) {
  std::vector<uint8_t> bytes;
  if (name.empty() || !read_all(name, &bytes)) signal_enoent();
  draw::Metafile m;
  std::string why;
  if (!drawing().decode_wmf(bytes.data(), bytes.size(), &m, &why)) {
    std::u32string w(why.begin(), why.end());
    signal_msg(EN_DOMAIN, U"Invalid metafile: ", w);
  }
  return m;
}

void take(uint32_t h, const draw::Metafile& m) {
  hold_records(h, m.body);
  hold_pair(h, props::kRealSize, m.himetric_h, m.himetric_w);
  hold_pair(h, props::kSize56, std::round(m.himetric_h * 96 / 2540.0), std::round(m.himetric_w * 96 / 2540.0));
  hold_pair(h, kPlacing, std::round(m.himetric_h * 96 / 2540.0), std::round(m.himetric_w * 96 / 2540.0));
}

bool mf_parse(int code, Ref value_slot, Ref out_slot) {
  Ref v = slot_pocket(value_slot);
  if (code == props::kFile) {
    if (!is_chars(v) && !(is_pocket_ref(v) && pocket_count(v) == 0)) gui_fail(EN_DOMAIN, 990);
    if (pocket_rank(v) > 1) gui_fail(EN_RANK, 991);
    slot_set(out_slot, chars_pocket(pocket_count(v) ? pocket_chars(v) : U""));
    return true;
  }
  if (code == props::kSize56 || code == props::kRealSize) {
    double a = 0, b = 0;
    if (!is_num(v) || pocket_count(v) != 2) gui_fail(EN_LENGTH, 992);
    if (!num_at(v, 0, &a) || !num_at(v, 1, &b) || a < 0 || b < 0 || a > 1e8 || b > 1e8) gui_fail(EN_DOMAIN, 993);
    pocket_ref(v);
    slot_set(out_slot, v);
    return true;
  }
  return false;
}
bool mf_holds(int) { return false; }
// A new Metafile whose File exists starts with its records (read before
// anything is made); one whose File does not names the file to write.
bool g_loaded = false;
draw::Metafile g_file;
bool g_size_given = false;
double g_given[2] = {0, 0};
void mf_check(uint32_t h, const std::vector<int>& codes, Ref values_slot) {
  g_loaded = false;
  g_size_given = false;
  for (size_t i = codes.size(); i-- > 0;)
    if (codes[i] == props::kSize56) {
      Ref v = item(slot_pocket(values_slot), static_cast<uint32_t>(i));
      g_size_given = num_at(v, 0, &g_given[0]) && num_at(v, 1, &g_given[1]);
      break;
    }
  if (h) return;
  for (size_t i = codes.size(); i-- > 0;)
    if (codes[i] == props::kFile) {
      Ref f = item(slot_pocket(values_slot), static_cast<uint32_t>(i));
      std::u32string name = pocket_count(f) ? pocket_chars(f) : U"";
      platform::FileStat st;
      if (name.empty() || platform::os_stat(utf16_of(name).c_str(), &st) != 0) return;
      g_file = read_wmf(name);
      g_loaded = true;
      return;
    }
}
void mf_created(uint32_t h) {
  if (g_loaded) take(h, g_file);
  g_loaded = false;
  if (g_size_given) hold_pair(h, kPlacing, g_given[0], g_given[1]);
  g_size_given = false;
}
void mf_changed(uint32_t h) {
  if (g_size_given) hold_pair(h, kPlacing, g_given[0], g_given[1]);
  g_size_given = false;
}
Ref mf_read(uint32_t, int) { return 0; }
void mf_closed(uint32_t) {}

}  // namespace

std::vector<uint8_t> metafile_file_bytes(uint32_t h) {
  std::vector<uint8_t> body = records_of(h);
  if (body.empty()) drawing().encode_wmf({}, &body);
  double hh = 0, hw = 0;
  if (!pair_of(h, props::kRealSize, &hh, &hw)) {
    double ph = 0, pw = 0;
    pair_of(h, props::kSize56, &ph, &pw);
    hh = ph * 2540 / 96;
    hw = pw * 2540 / 96;
  }
  std::vector<uint8_t> out = drawing().wmf_header(static_cast<int>(hw), static_cast<int>(hh));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

namespace {

int mf_process(uint32_t h, int ev, bool enabled, Ref, Ref) {
  if (ev != events::kFileRead && ev != events::kFileWrite) return -1;
  if (!enabled) return 1;
  Ref f = held_value(h, props::kFile);
  std::u32string name = f && pocket_count(f) ? pocket_chars(f) : U"";
  if (ev == events::kFileRead) {
    take(h, read_wmf(name));
    return 1;
  }
  size_t dot = name.rfind(U'.'), slash = name.rfind(U'/');
  std::u32string ext = dot == std::u32string::npos || (slash != std::u32string::npos && dot < slash) ? U"" : name.substr(dot + 1);
  for (char32_t& c : ext) c = c >= U'a' && c <= U'z' ? c - 32 : c;
  if (ext.empty()) name += U".WMF";
  else if (ext != U"WMF") signal_msg(EN_DOMAIN, U"This object cannot be saved to this type of file", U"");
  std::vector<uint8_t> out = metafile_file_bytes(h);
  if (!write_all(name, out)) signal_msg(EN_DOMAIN, U"Unable to write the file ", name);
  return 1;
}

TypeOwner g_metafile = {mf_parse, mf_check, mf_holds, mf_created, mf_changed, mf_read, mf_closed, mf_process};

}  // namespace

void metafile_extent(uint32_t h, double* ph, double* pw) {
  double a = 0, b = 0;
  if (pair_of(h, props::kSize56, &a, &b)) {
    *ph = a;
    *pw = b;
  } else {
    *ph = *pw = 1000;
  }
}

void metafile_placing_extent(uint32_t h, double* ph, double* pw) {
  // Without a given Size a child's Prop values are the metafile's own
  // units: what is recorded does not hang on what was drawn before.
  if (!pair_of(h, kPlacing, ph, pw) || *ph <= 0 || *pw <= 0) *ph = *pw = 100;
}

void metafile_child_drawn(uint32_t mf, uint32_t child) {
  std::vector<draw::Shape> shapes;
  std::deque<draw::Pixels> pics;
  object_shapes(child, &shapes, &pics);
  std::vector<uint8_t> body = records_of(mf);
  draw::Metafile m;
  std::string why;
  if (!body.empty() && drawing().decode_wmf(body.data(), body.size(), &m, &why)) {
    m.shapes.insert(m.shapes.end(), shapes.begin(), shapes.end());
    shapes = std::move(m.shapes);
  }
  drawing().encode_wmf(shapes, &body);
  hold_records(mf, body);
  // The extent grows to cover what was drawn.
  double eh = 0, ew = 0;
  pair_of(mf, props::kSize56, &eh, &ew);
  for (const draw::Shape& s : shapes) {
    ew = std::max(ew, s.x + s.w);
    eh = std::max(eh, s.y + s.h);
    for (size_t i = 0; i + 1 < s.pts.size(); i += 2) {
      ew = std::max(ew, s.pts[i] + 1);
      eh = std::max(eh, s.pts[i + 1] + 1);
    }
  }
  hold_pair(mf, props::kSize56, std::ceil(eh), std::ceil(ew));
}

bool metafile_shapes(uint32_t h, double x, double y, double w, double hgt, std::vector<draw::Shape>* out) {
  std::vector<uint8_t> body = records_of(h);
  draw::Metafile m;
  std::string why;
  if (body.empty() || !drawing().decode_wmf(body.data(), body.size(), &m, &why)) return false;
  double eh = 0, ew = 0;
  metafile_extent(h, &eh, &ew);
  double sx = ew > 0 ? w / ew : 1, sy = eh > 0 ? hgt / eh : 1;
  for (draw::Shape s : m.shapes) {
    for (size_t i = 0; i + 1 < s.pts.size(); i += 2) {
      s.pts[i] = x + s.pts[i] * sx;
      s.pts[i + 1] = y + s.pts[i + 1] * sy;
    }
    s.x = x + s.x * sx;
    s.y = y + s.y * sy;
    s.w *= sx;
    s.h *= sy;
    s.rx *= sx;
    s.ry *= sy;
    s.font.px *= sy;
    s.marker_size *= sy;
    out->push_back(std::move(s));
  }
  return true;
}

[[gnu::cold]] void metafile_install() { set_type_owner(T_METAFILE, &g_metafile); }

}  // namespace tv::gui
