// Bitmap objects: the picture is the held CBits (an integer matrix of
// 256⊥R G B values), with Bits and CMap beside it when it was made from
// them; files are read and written through the drawing module.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "base/error.h"
#include "engine/ns.h"
#include "ws/symtab.h"
#include "sysfn/ibeam.h"
#include "gui/backend/backend.h"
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

// The most elements a Bits or CBits matrix, or the product of a Size, may have: 67108864. An 8192
// by 8192 picture is exactly at the limit and passes, because the tests refuse only what is
// greater.
constexpr uint64_t MAX_PIXELS = 1u << 26;

bool read_file(const std::u32string& name, std::vector<uint8_t>* out) { return read_whole_file(name, out, size_t{1} << 30); }

bool write_file(const std::u32string& name, const std::vector<uint8_t>& data) {
  return write_whole_file(name, data.data(), data.size());
}

// Gives the part after the last dot in upper case, so that callers compare it with BMP, ICO or CUR
// whatever case the user typed. A dot before the last slash belongs to a directory: "a.b/pic"
// gives an empty result, "a.b/pic.bmp" gives BMP.
std::u32string extension(const std::u32string& name) {
  size_t dot = name.rfind(U'.'), slash = name.rfind(U'/');
  if (dot == std::u32string::npos || (slash != std::u32string::npos && dot < slash)) return U"";
  std::u32string e = name.substr(dot + 1);
  for (char32_t& c : e)
    if (c >= U'a' && c <= U'z') c -= 32;
  return e;
}

// An integer matrix of the values (rows × cols), squeezed.
Ref int_matrix(const uint32_t* v, uint32_t rows, uint32_t cols) {
  uint32_t shape[2] = {rows, cols};
  LocalRoots r(1);
  r.set(0, array_alloc(ET_INT32, 2, shape));
  auto* d = pocket_data_as<int32_t>(r.get(0));
  // The values are ORed together instead of tracking the maximum. The result has the same highest
  // bit as the largest value, so it is below 32768 exactly when each value is.
  uint32_t top = 0;
  for (uint64_t i = 0; i < static_cast<uint64_t>(rows) * cols; ++i) {
    d[i] = static_cast<int32_t>(v[i]);
    top |= v[i];
  }
  // A picture with a value of 32768 or more needs 32 bits anyway, so the search for a narrower
  // type is skipped for it.
  if (top < 32768) pocket_squeeze(r.get(0));
  return r.take(0);
}

// A simple numeric matrix's values as integers; false when some is no
// whole number in [lo, hi].
bool int_values(Ref v, double lo, double hi, std::vector<uint32_t>* out) {
  uint32_t n = pocket_count(v);
  out->resize(n);
  // Integers of a fixed width: only their range to check.
  auto ints = [&](const auto* d) {
    // The bounds come as doubles; rounding them inwards gives the same test on whole numbers.
    const int64_t a = static_cast<int64_t>(std::ceil(lo)), b = static_cast<int64_t>(std::floor(hi));
    // The loop gathers the verdict without leaving early, so on failure the output is filled with
    // values out of range. Callers must not use it after a false result.
    bool ok = true;
    uint32_t* o = out->data();
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t x = d[i];
      ok &= x >= a && x <= b;
      o[i] = static_cast<uint32_t>(x);
    }
    return ok;
  };
  // The integer types return from here. Other element types, and an empty value, go on to the
  // general loop below, where an empty value is accepted.
  if (n && is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE) switch (pocket_etype(v)) {
      case ET_INT8: return ints(pocket_data_as<int8_t>(v));
      case ET_INT16: return ints(pocket_data_as<int16_t>(v));
      case ET_INT32: return ints(pocket_data_as<int32_t>(v));
      default: break;
    }
  for (uint32_t i = 0; i < n; ++i) {
    double d;
    // A NaN is refused too, since it differs from its own floor; an infinity fails against the
    // bounds.
    if (!num_at(v, i, &d) || d != std::floor(d) || d < lo || d > hi) return false;
    (*out)[i] = static_cast<uint32_t>(static_cast<int64_t>(d));
  }
  return true;
}

// The default colour tables: black and white; the 16 colours of the
// classic palette; a 256-colour table (those 16, then a 6 × 6 × 6 cube,
// then greys).
std::vector<uint32_t> default_palette(uint32_t colours) {
  // Entries are 0xRRGGBB, the form CBits values have as well.
  static const uint32_t k16[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                   0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  if (colours <= 2) return {0x000000, 0xFFFFFF};
  std::vector<uint32_t> p(k16, k16 + 16);
  if (colours <= 16) return p;
  // The cube fills entries 16 to 231, at 16 + 36r + 6g + b. Steps of 51 take each channel from 0
  // to 255 in six levels.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) p.push_back(static_cast<uint32_t>(r * 51) << 16 | g * 51 << 8 | b * 51);
  while (p.size() < 256) {
    // The greys fill entries 232 to 255: the first is (232 - 232) × 10 + 8 = 8, the last (255 -
    // 232) × 10 + 8 = 238.
    uint32_t k = static_cast<uint32_t>((p.size() - 232) * 10 + 8);
    p.push_back(k << 16 | k << 8 | k);
  }
  return p;
}

// Turns the largest index in use into a table size of 2, 16 or 256, which the writers below store
// as 1, 4 or 8 bits a pixel. An index of 15 still gives 16; an index of 16 gives 256.
uint32_t colours_for_max(uint32_t m) { return m < 2 ? 2 : m < 16 ? 16 : 256; }

// The held Bits and CMap unpacked for the writers: idx runs row by row, palette entries are
// 0xRRGGBB. The palette can be shorter or longer than colours, so code that needs exactly that
// many entries resizes it first, and code that looks up an index checks the palette's size.
struct Indexed {
  uint32_t rows = 0, cols = 0, colours = 2;
  std::vector<uint32_t> idx, palette;
};

// The indexed picture of held Bits and CMap (false without Bits).
bool indexed_of(uint32_t h, Indexed* ix) {
  // The palette is appended to further down, so the caller must pass a fresh Indexed.
  Ref b = held_value(h, props::kBits47);
  if (!b || pocket_rank(b) != 2) return false;
  ix->rows = pocket_shape(b)[0];
  ix->cols = pocket_shape(b)[1];
  if (!int_values(b, 0, 255, &ix->idx)) return false;
  uint32_t m = 0;
  for (uint32_t v : ix->idx) m = std::max(m, v);
  Ref c = held_value(h, props::kCMap48);
  std::vector<uint32_t> cm;
  // A CMap is used when it has three columns of whole numbers from 0 to 255. Otherwise the default
  // palette for the largest index takes its place, and that covers each index in the matrix.
  if (c && pocket_rank(c) == 2 && pocket_shape(c)[1] == 3 && int_values(c, 0, 255, &cm)) {
    for (size_t i = 0; i + 2 < cm.size(); i += 3) ix->palette.push_back(cm[i] << 16 | cm[i + 1] << 8 | cm[i + 2]);
    // A map of more than two entries counts as a picture of at least 16 colours, even when its
    // bits are just 0 and 1: the larger of 1 and 2 is 2, which gives 16. With a two-entry map the
    // same bits stay at 2 colours.
    ix->colours = colours_for_max(std::max<uint32_t>(m, static_cast<uint32_t>(ix->palette.size()) > 2 ? 2 : 0));
    ix->colours = std::max(ix->colours, colours_for_max(m));
  } else {
    ix->colours = colours_for_max(m);
    ix->palette = default_palette(ix->colours);
  }
  return true;
}

// Roots v in a slot of its own, since hold_value takes its value from a slot. Callers pass 0 to
// drop a property, as they do with Bits and CMap once these no longer describe the picture.
void hold(uint32_t h, int code, Ref v) {
  LocalRoots r(1);
  r.set(0, v);
  hold_value(h, code, r.slot(0));
}

// Stores Size as rows then columns straight into the held values, so that it follows the picture
// without going through bm_parse.
void hold_size(uint32_t h, uint32_t rows, uint32_t cols) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_INT32, 1, 2));
  pocket_data_as<int32_t>(r.get(0))[0] = static_cast<int32_t>(rows);
  pocket_data_as<int32_t>(r.get(0))[1] = static_cast<int32_t>(cols);
  hold_value(h, props::kSize56, r.slot(0));
}

// Replaces CBits and Size together, because the two must agree. Bits and CMap are left as they
// were: a caller whose object may have them must replace or drop them itself.
void hold_pixels(uint32_t h, const draw::Pixels& px) {
  hold(h, props::kCBits345, int_matrix(px.px.data(), static_cast<uint32_t>(px.h), static_cast<uint32_t>(px.w)));
  hold_size(h, static_cast<uint32_t>(px.h), static_cast<uint32_t>(px.w));
}

// The picture of a file; the error of a file that is missing or no picture.
void load_file(const std::u32string& name, draw::Pixels* px, draw::Indexed* ix) {
  std::vector<uint8_t> bytes;
  if (!read_file(name, &bytes)) signal_enoent();
  std::string why;
  // The decoder's wording picks the error: a reason containing "too large" is reported as a limit,
  // other reasons as a domain error. A change to that text in the decoder changes what the user's
  // error trapping sees.
  if (!drawing().decode(bytes.data(), bytes.size(), px, ix, &why)) {
    std::u32string w(why.begin(), why.end());
    // A picture too large to be held: nothing changes.
    if (why.find("too large") != std::string::npos) signal_msg(EN_LIMIT, U"Picture too large: ", w);
    signal_msg(EN_DOMAIN, U"Invalid picture file: ", w);
  }
}

// The picture read from a file, on its way from bm_check or FileRead to bm_apply, which takes it
// and empties this again. An empty value means that no file is waiting to be applied.
std::optional<draw::Pixels> g_loaded;
// The same file's colour indices and palette. They count when bits is from 1 to 8; otherwise
// bm_apply treats the file as having no colour table.
draw::Indexed g_loaded_ix;
// The mask, and below it the hot spot (y, then x), of the last icon or cursor file. They stay here
// until icon_apply, which runs after the picture itself has been stored.
std::vector<uint8_t> g_loaded_mask;
int g_loaded_hot[2] = {0, 0};
int g_type = T_BITMAP;  // the type whose values were last checked

// An icon's or cursor's file.
void load_icon_file(const std::u32string& name, draw::Pixels* px, draw::Indexed* ix) {
  std::vector<uint8_t> bytes;
  if (!read_file(name, &bytes)) signal_enoent();
  std::string why;
  draw::Icon ic;
  if (!drawing().decode_icon(bytes.data(), bytes.size(), &ic, &why)) {
    std::u32string w(why.begin(), why.end());
    signal_msg(EN_DOMAIN, U"Invalid picture file: ", w);
  }
  *px = std::move(ic.px);
  *ix = std::move(ic.ix);
  // The colours go back through the parameters, but mask and hot spot go to the shared variables,
  // where icon_apply looks for them.
  g_loaded_mask = std::move(ic.mask);
  g_loaded_hot[0] = ic.hot_y;
  g_loaded_hot[1] = ic.hot_x;
}
// The property codes of the last check. bm_apply decides from them which property is the source of
// the picture, so they hold good just from a check to the created or changed call that follows it.
std::vector<int> g_given;

bool given(int code) { return std::find(g_given.begin(), g_given.end(), code) != g_given.end(); }

// ---- the owner

bool bm_parse(int code, Ref value_slot, Ref out_slot) {
  Ref v = slot_pocket(value_slot);
  // Takes the converted numbers, which are then dropped: the conversion serves as the range test,
  // and what gets staged is the user's own value.
  std::vector<uint32_t> x;
  switch (code) {
    case props::kBits47:
    case props::kCBits345: {
      if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || (pocket_count(v) && !is_num(v))) gui_fail(EN_DOMAIN, 950);
      if (pocket_rank(v) != 2) gui_fail(EN_RANK, 951);
      // The product is taken in 64 bits, because two 32-bit dimensions could wrap round to a small
      // number and pass.
      if (static_cast<uint64_t>(pocket_shape(v)[0]) * pocket_shape(v)[1] > MAX_PIXELS) gui_fail(EN_LIMIT, 952);
      // Bits are palette indices up to 255, CBits are colours up to 16777215, which is 0xFFFFFF.
      if (!int_values(v, 0, code == props::kBits47 ? 255 : 16777215, &x)) gui_fail(EN_DOMAIN, 953);
      // The value now belongs to the staging slot as well as to the slot it came from, hence the
      // added reference. The other cases that stage the value itself do the same.
      pocket_ref(v);
      slot_set(out_slot, v);
      pocket_squeeze(slot_pocket(out_slot));
      return true;
    }
    case props::kCMap48: {
      if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || (pocket_count(v) && !is_num(v))) gui_fail(EN_DOMAIN, 954);
      if (pocket_rank(v) != 2) gui_fail(EN_RANK, 955);
      // No more than 256 rows, since an index in Bits cannot go beyond 255. Fewer rows are
      // accepted, and an index past the end is drawn black by bm_apply.
      if (pocket_shape(v)[1] != 3 || pocket_shape(v)[0] > 256) gui_fail(EN_LENGTH, 956);
      if (!int_values(v, 0, 255, &x)) gui_fail(EN_DOMAIN, 957);
      pocket_ref(v);
      slot_set(out_slot, v);
      return true;
    }
    case props::kMask49: {
      if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || (pocket_count(v) && !is_num(v))) gui_fail(EN_DOMAIN, 965);
      if (pocket_rank(v) != 2) gui_fail(EN_RANK, 966);
      // The mask's shape is not compared with the picture here, as the picture may come from the
      // same list. icon_apply does that once the values are held.
      if (!int_values(v, 0, 1, &x)) gui_fail(EN_DOMAIN, 967);
      pocket_ref(v);
      slot_set(out_slot, v);
      pocket_squeeze(slot_pocket(out_slot));
      return true;
    }
    case props::kHotSpot: {
      if (!is_num(v) || pocket_count(v) != 2) gui_fail(EN_LENGTH, 968);
      // The range does not depend on the picture's size; window_picture_of brings the point inside
      // the picture when a cursor is shown.
      if (!int_values(v, 0, 4095, &x)) gui_fail(EN_DOMAIN, 969);
      pocket_ref(v);
      slot_set(out_slot, v);
      return true;
    }
    case props::kFile: {
      // An empty value of another type is taken as an empty name, so a File can be cleared with an
      // empty numeric vector too.
      if (!is_chars(v) && !(is_pocket_ref(v) && pocket_count(v) == 0)) gui_fail(EN_DOMAIN, 958);
      if (pocket_rank(v) > 1) gui_fail(EN_RANK, 959);
      slot_set(out_slot, chars_pocket(pocket_count(v) ? pocket_chars(v) : U""));
      return true;
    }
    case props::kSize56: {
      if (!is_num(v) || pocket_count(v) != 2) gui_fail(EN_LENGTH, 960);
      double a = 0, b = 0;
      num_at(v, 0, &a);
      num_at(v, 1, &b);
      if (a < 0 || b < 0 || a != std::floor(a) || b != std::floor(b)) gui_fail(EN_DOMAIN, 961);
      // The product is formed in doubles, so large sizes cannot wrap round. A zero height or width
      // is allowed.
      if (a * b > MAX_PIXELS) gui_fail(EN_LIMIT, 962);
      pocket_ref(v);
      slot_set(out_slot, v);
      return true;
    }
    default: return false;
  }
}

// The core holds the values of these properties, which is why the code here can fetch them with
// held_value and bm_read has nothing to give.
bool bm_holds(int) { return false; }

// The type is a template parameter because at creation h is 0 and there is no object yet to ask
// for its type.
template <int TYPE>
void bm_check(uint32_t h, const std::vector<int>& codes, Ref values_slot) {
  g_type = TYPE;
  g_given = codes;
  // Drops a picture that an earlier check read but that was not applied, so it cannot end up in
  // this object.
  g_loaded.reset();
  bool arrays = given(props::kBits47) || given(props::kCBits345) || given(props::kCMap48);
  // At creation a File without arrays gives the picture (⎕WS of File only
  // names the file that FileRead and FileWrite use).
  if (!h && given(props::kFile) && !arrays) {
    // Searched from the end, so that when File is given twice the last one counts.
    for (size_t i = codes.size(); i-- > 0;)
      if (codes[i] == props::kFile) {
        Ref f = item(slot_pocket(values_slot), static_cast<uint32_t>(i));
        std::u32string name = pocket_count(f) ? pocket_chars(f) : U"";
        if (name.empty()) break;
        draw::Pixels px;
        g_loaded_mask.clear();
        // The file is read in the check, before the object exists: a missing or bad file then
        // refuses the creation and leaves nothing half made.
        if (g_type == T_BITMAP) load_file(name, &px, &g_loaded_ix);
        else load_icon_file(name, &px, &g_loaded_ix);
        g_loaded = std::move(px);
        break;
      }
  }
}

// Make the picture from what was given.
void bm_apply(uint32_t h) {
  // The sources are tried in a fixed order, and the first one present decides: a file just read,
  // then CBits, then Bits or CMap, then Size alone. Size is set again from the picture in the
  // first three, so a Size given beside them has no effect.
  if (g_loaded) {
    draw::Pixels px = std::move(*g_loaded);
    g_loaded.reset();
    hold_pixels(h, px);
    // A file with a colour table keeps its indices and map, so it can be written again at that
    // depth. Palette entries are split into rows of three: 0xFF8000 becomes 255 128 0.
    if (g_loaded_ix.bits > 0 && g_loaded_ix.bits <= 8) {
      const draw::Indexed& ix = g_loaded_ix;
      std::vector<uint32_t> idx(ix.idx.begin(), ix.idx.end());
      hold(h, props::kBits47, int_matrix(idx.data(), static_cast<uint32_t>(ix.h), static_cast<uint32_t>(ix.w)));
      std::vector<uint32_t> cm;
      for (uint32_t c : ix.palette) {
        cm.push_back(c >> 16 & 255);
        cm.push_back(c >> 8 & 255);
        cm.push_back(c & 255);
      }
      hold(h, props::kCMap48, int_matrix(cm.data(), static_cast<uint32_t>(ix.palette.size()), 3));
    } else {
      // Bits and CMap left from an earlier picture must go, since indexed_of would otherwise find
      // them and the writers would save the old picture.
      hold(h, props::kBits47, 0);
      hold(h, props::kCMap48, 0);
    }
    return;
  }
  if (given(props::kCBits345)) {
    // Bits or CMap that were not given along with the new CBits belong to the previous picture and
    // are dropped.
    if (!given(props::kBits47)) hold(h, props::kBits47, 0);
    if (!given(props::kCMap48)) hold(h, props::kCMap48, 0);
    Ref c = held_value(h, props::kCBits345);
    hold_size(h, pocket_shape(c)[0], pocket_shape(c)[1]);
    return;
  }
  // A CMap alone recolours the Bits already held. Without Bits it is just kept, for Bits given
  // later.
  if (given(props::kBits47) || (given(props::kCMap48) && held_value(h, props::kBits47))) {
    Indexed ix;
    if (!indexed_of(h, &ix)) return;
    std::vector<uint32_t> px(ix.idx.size());
    // An index beyond the map becomes black: with a CMap of four rows, an element of 5 gives 0.
    for (size_t i = 0; i < px.size(); ++i) px[i] = ix.idx[i] < ix.palette.size() ? ix.palette[ix.idx[i]] : 0;
    hold(h, props::kCBits345, int_matrix(px.data(), ix.rows, ix.cols));
    hold_size(h, ix.rows, ix.cols);
    return;
  }
  if (given(props::kSize56)) {
    Ref s = held_value(h, props::kSize56);
    double a = 0, b = 0;
    num_at(s, 0, &a);
    num_at(s, 1, &b);
    draw::Pixels old, px;
    px.h = static_cast<int>(a);
    px.w = static_cast<int>(b);
    // Starts white, which is what remains when there is no earlier picture to stretch.
    px.px.assign(static_cast<size_t>(px.w) * px.h, 0xFFFFFF);
    // The old colours are copied out before hold_pixels replaces them. Each new pixel takes the
    // old one at its scaled position, rounded down: going from 2 rows to 4, rows 0 1 2 3 come from
    // 0 0 1 1.
    if (bitmap_pixels(h, &old) && old.w > 0 && old.h > 0) {
      // A new size: the picture stretched to it.
      for (int y = 0; y < px.h; ++y)
        for (int x = 0; x < px.w; ++x)
          px.px[static_cast<size_t>(y) * px.w + x] =
              old.px[static_cast<size_t>(y * old.h / px.h) * old.w + x * old.w / px.w];
    }
    hold_pixels(h, px);
    hold(h, props::kBits47, 0);
    hold(h, props::kCMap48, 0);
  }
}

// An icon or cursor: its Mask (read from a file, else zeros of the
// picture's shape) and a cursor's HotSpot from its file.
void icon_apply(uint32_t h, bool from_file) {
  Ref c = held_value(h, props::kCBits345);
  // Without a picture the mask is made for 32 by 32.
  uint32_t rows = c && pocket_rank(c) == 2 ? pocket_shape(c)[0] : 32, cols = c && pocket_rank(c) == 2 ? pocket_shape(c)[1] : 32;
  Ref m = held_value(h, props::kMask49);
  bool fits = m && pocket_rank(m) == 2 && pocket_shape(m)[0] == rows && pocket_shape(m)[1] == cols;
  if (from_file || !fits) {
    std::vector<uint32_t> mask(static_cast<size_t>(rows) * cols, 0);
    // A file mask of another size than the picture is passed over and the zeros stay, which
    // window_picture_of shows as opaque throughout.
    if (from_file && g_loaded_mask.size() == mask.size())
      for (size_t i = 0; i < mask.size(); ++i) mask[i] = g_loaded_mask[i];
    if (fits && !from_file) return;
    hold(h, props::kMask49, int_matrix(mask.data(), rows, cols));
  }
  // An icon file's hot spot is ignored; for a cursor the pair is stored as y then x.
  if (from_file && type_of(h) == T_CURSOR) {
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_INT32, 1, 2));
    pocket_data_as<int32_t>(r.get(0))[0] = g_loaded_hot[0];
    pocket_data_as<int32_t>(r.get(0))[1] = g_loaded_hot[1];
    hold_value(h, props::kHotSpot, r.slot(0));
  }
}

void pic_apply(uint32_t h) {
  // Must be noted before bm_apply, which empties g_loaded. Asked afterwards, the answer would be
  // no and the file's mask and hot spot would be lost.
  bool from_file = g_loaded.has_value();
  bm_apply(h);
  if (type_of(h) != T_BITMAP) icon_apply(h, from_file);
}
void bm_created(uint32_t h) { pic_apply(h); }
void bm_changed(uint32_t h) { pic_apply(h); }
Ref bm_read(uint32_t, int) { return 0; }
void bm_closed(uint32_t) {}

// The picture's bytes in a file kind, or the error.
Ref bytes_vector(const std::vector<uint8_t>& b) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_INT8, 1, static_cast<uint32_t>(b.size())));
  auto* d = pocket_data_as<int8_t>(r.get(0));
  // Bytes above 127 come out negative: 200 is stored as -56. The I-beam below undoes this when it
  // reads such a vector.
  for (size_t i = 0; i < b.size(); ++i) d[i] = static_cast<int8_t>(b[i]);
  return r.take(0);
}

// An icon's or cursor's file from its arrays.
void write_icon(uint32_t h, const std::u32string& name) {
  draw::Icon ic;
  // Zero bits tells that there is no indexed form; it is set below when the object has Bits, and
  // otherwise the colours in px are used.
  ic.ix.bits = 0;
  ic.cursor = type_of(h) == T_CURSOR;
  Indexed ix;
  if (indexed_of(h, &ix)) {
    ic.ix.w = static_cast<int>(ix.cols);
    ic.ix.h = static_cast<int>(ix.rows);
    ic.ix.bits = ix.colours <= 2 ? 1 : ix.colours <= 16 ? 4 : 8;
    ic.ix.idx.assign(ix.idx.begin(), ix.idx.end());
    ic.ix.palette = ix.palette;
    // The table is made exactly 2, 16 or 256 entries long to match the depth. A map of five rows
    // for indices up to 4 gets eleven black entries added.
    ic.ix.palette.resize(ix.colours, 0);
  } else if (!bitmap_pixels(h, &ic.px)) {
    signal_msg(EN_DOMAIN, U"Unable to write the file ", name);
  }
  if (Ref m = held_value(h, props::kMask49)) {
    std::vector<uint32_t> mv;
    if (int_values(m, 0, 1, &mv)) ic.mask.assign(mv.begin(), mv.end());
  }
  if (Ref hs = held_value(h, props::kHotSpot)) {
    double y = 0, x = 0;
    num_at(hs, 0, &y);
    num_at(hs, 1, &x);
    ic.hot_y = static_cast<int>(y);
    ic.hot_x = static_cast<int>(x);
  }
  std::vector<uint8_t> out;
  // Encoding comes first, so a picture that cannot be encoded does not touch the file on disk.
  if (!drawing().encode_icon(ic, &out) || !write_file(name, out)) signal_msg(EN_DOMAIN, U"Unable to write the file ", name);
}

}  // namespace

// Prefers the indexed form, which keeps a small colour depth in the file, and falls back to the
// full colours. Exactly one of the two pictures is handed to the encoder. The result is false when
// the object has no picture.
bool bitmap_bmp_bytes(uint32_t h, std::vector<uint8_t>* out) {
  Indexed ix;
  if (indexed_of(h, &ix)) {
    draw::Indexed d;
    d.w = static_cast<int>(ix.cols);
    d.h = static_cast<int>(ix.rows);
    d.bits = ix.colours <= 2 ? 1 : ix.colours <= 16 ? 4 : 8;
    d.idx.assign(ix.idx.begin(), ix.idx.end());
    d.palette = ix.palette;
    d.palette.resize(ix.colours, 0);
    return drawing().encode_bmp(nullptr, &d, out);
  }
  draw::Pixels px;
  return bitmap_pixels(h, &px) && drawing().encode_bmp(&px, nullptr, out);
}

namespace {

int bm_process(uint32_t h, int ev, bool enabled, Ref, Ref work_slot) {
  if (ev != events::kFileRead && ev != events::kFileWrite && ev != events::kMakePNG && ev != events::kMakeGIF)
    return -1;
  // The event is claimed without being carried out, so a disabled default does nothing here.
  if (!enabled) return 1;
  int type = type_of(h);
  // File reading and writing, 90 and 91 below, work for the three picture types; the image-making
  // methods are left to Bitmaps.
  if (type != T_BITMAP && ev >= 260) return -1;
  Ref f = held_value(h, props::kFile);
  std::u32string name = f && pocket_count(f) ? pocket_chars(f) : U"";
  switch (ev) {
    case 90: {  // FileRead
      draw::Pixels px;
      // Cleared first, so that indices of a file read earlier are not taken for this one's.
      g_loaded_ix = draw::Indexed{};
      g_loaded_mask.clear();
      if (type == T_BITMAP) load_file(name, &px, &g_loaded_ix);
      else load_icon_file(name, &px, &g_loaded_ix);
      // From here the read goes the same way as a creation from a file: the shared variables are
      // set as bm_check would set them and pic_apply does the rest. A file that fails to load has
      // signalled before this point, with the held picture unchanged.
      g_given = {props::kFile};
      g_loaded = std::move(px);
      pic_apply(h);
      return 1;
    }
    case 91: {  // FileWrite
      std::u32string ext = extension(name);
      std::u32string want = type == T_BITMAP ? U"BMP" : type == T_ICON ? U"ICO" : U"CUR";
      // The extension is added to the local name; the File property keeps what the user gave. With
      // one present it must match the object's type, so an Icon cannot be written to a name ending
      // in .bmp.
      if (ext.empty()) name += U"." + want;
      else if (ext != want) signal_msg(EN_DOMAIN, U"This object cannot be saved to this type of file", U"");
      if (type != T_BITMAP) {
        write_icon(h, name);
        return 1;
      }
      std::vector<uint8_t> out;
      const bool ok = bitmap_bmp_bytes(h, &out);
      if (!ok || !write_file(name, out)) signal_msg(EN_DOMAIN, U"Unable to write the file ", name);
      return 1;
    }
    default: {  // MakePNG, MakeGIF
      draw::Pixels px;
      std::vector<uint8_t> out;
      if (!bitmap_pixels(h, &px)) gui_fail(EN_DOMAIN, 963);
      bool ok = ev == events::kMakePNG ? drawing().encode_png(px, &out) : drawing().encode_gif(px, &out);
      if (!ok) gui_fail(EN_DOMAIN, 964);
      slot_set(work_slot, bytes_vector(out));
      return 1;
    }
  }
}

// CMap of a picture made from Bits reads as the colour table it has: one
// entry for each colour its bits can name (two for bits of 0 and 1, 16 up
// to 15), the map given first.
Ref bm_read_first(uint32_t h, int code) {
  Indexed ix;
  if (code != props::kCMap48 || !indexed_of(h, &ix)) return 0;
  std::vector<uint32_t> pal = ix.palette;
  // The map read back can differ from the one given: three rows with bits 0 to 2 make a 16-colour
  // picture, so the result has 16 rows, the last 13 of them zeros. A 0 returned above makes the
  // core read the held value.
  pal.resize(ix.colours, 0);
  std::vector<uint32_t> cm;
  for (uint32_t c : pal) {
    cm.push_back(c >> 16 & 255);
    cm.push_back(c >> 8 & 255);
    cm.push_back(c & 255);
  }
  return int_matrix(cm.data(), static_cast<uint32_t>(pal.size()), 3);
}

// One owner record for each picture type. They differ in bm_check alone, which must know the type
// before the object exists.
template <int TYPE>
TypeOwner g_picture = {bm_parse, bm_check<TYPE>, bm_holds, bm_created, bm_changed, bm_read, bm_closed, bm_process,
                       bm_read_first};

}  // namespace

bool bitmap_pixels(uint32_t h, draw::Pixels* out) {
  Ref c = held_value(h, props::kCBits345);
  // Without a CBits matrix the result is false and the output is left as it was.
  if (!c || pocket_rank(c) != 2) return false;
  out->h = static_cast<int>(pocket_shape(c)[0]);
  out->w = static_cast<int>(pocket_shape(c)[1]);
  uint32_t n = pocket_count(c);
  out->px.resize(n);
  uint32_t* o = out->px.data();
  // The integer widths are read directly, as CBits is stored in the narrowest type that fits.
  // Other element types go through num_at one by one. The mask keeps the three colour bytes.
  switch (pocket_etype(c)) {
    case ET_INT32: {
      const auto* d = pocket_data_as<int32_t>(c);
      for (uint32_t i = 0; i < n; ++i) o[i] = static_cast<uint32_t>(d[i]) & 0xFFFFFF;
      break;
    }
    case ET_INT16: {
      const auto* d = pocket_data_as<int16_t>(c);
      for (uint32_t i = 0; i < n; ++i) o[i] = static_cast<uint32_t>(d[i]) & 0xFFFFFF;
      break;
    }
    case ET_INT8: {
      const auto* d = pocket_data_as<int8_t>(c);
      for (uint32_t i = 0; i < n; ++i) o[i] = static_cast<uint32_t>(d[i]) & 0xFFFFFF;
      break;
    }
    default:
      for (uint32_t i = 0; i < n; ++i) {
        double d = 0;
        num_at(c, i, &d);
        o[i] = static_cast<uint32_t>(d) & 0xFFFFFF;
      }
  }
  return true;
}

bool bitmap_render_in_place(uint32_t h, const std::vector<draw::Shape>& shapes) {
  draw::Module& m = drawing();
  Ref c = held_value(h, props::kCBits345);
  // False means nothing was drawn, and the caller has to draw another way. The matrix must hold
  // 32-bit integers to be painted as words, so a picture whose colours were squeezed to 8 or 16
  // bits is turned down here.
  if (!c || pocket_rank(c) != 2 || pocket_etype(c) != ET_INT32 || W(c, 1) != 1) return false;
  const uint32_t rows = pocket_shape(c)[0], cols = pocket_shape(c)[1];
  // Nothing here allocates in the workspace: the colours stay where they are.
  auto* px = reinterpret_cast<uint32_t*>(pocket_data_as<int32_t>(c));
  m.render_raw(px, static_cast<int>(cols), static_cast<int>(rows), shapes);
  W(c, 2) &= ~POCKET_SQUEEZED;  // the values changed: maybe narrower now
  // Bits and CMap describe the picture before the drawing. They are dropped after it, when the
  // pointer into the colours is no longer used.
  hold(h, props::kBits47, 0);
  hold(h, props::kCMap48, 0);
  return true;
}

// Replaces the picture with finished pixels. The old indices and map go as well, or the next
// FileWrite would save those instead.
void bitmap_set_pixels(uint32_t h, const draw::Pixels& px) {
  hold_pixels(h, px);
  hold(h, props::kBits47, 0);
  hold(h, props::kCMap48, 0);
}

namespace {

// I-beam 2032: an unnamed Bitmap (in the current space, as ⎕NEW makes one)
// whose picture is the image file in the bytes of the argument.
void ib_bitmap_from_bytes(bool) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || pocket_rank(v) != 1 || (pocket_count(v) && !is_num(v)))
    TV_SIGNAL(EN_DOMAIN, 0, "gui", 980);
  uint32_t et = pocket_etype(v);
  // Wider elements are accepted when their values would fit in 8 bits, since the type in which a
  // vector happens to be stored should not matter.
  if (et != ET_INT8 && et != ET_BOOLEAN && squeeze_type(v) != ET_INT8 && squeeze_type(v) != ET_BOOLEAN)
    TV_SIGNAL(EN_DOMAIN, 0, "gui", 981);
  std::vector<uint8_t> bytes(pocket_count(v));
  for (uint32_t i = 0; i < bytes.size(); ++i) {
    double d = 0;
    num_at(v, i, &d);
    // Goes through int because bytes above 127 arrive negative: -56 becomes 200. Converting a
    // negative double straight to an unsigned byte is undefined.
    bytes[i] = static_cast<uint8_t>(static_cast<int>(d));
  }
  draw::Pixels px;
  std::string why;
  // Decoded before anything is created, so bad bytes leave no object behind. The indexed form is
  // not asked for: the new Bitmap gets CBits and Size, without Bits or CMap.
  if (!drawing().decode(bytes.data(), bytes.size(), &px, nullptr, &why)) {
    std::u32string w(why.begin(), why.end());
    signal_msg(EN_DOMAIN, U"Invalid picture: ", w);
  }
  store_ensure();
  uint32_t parent = parent_object_from(ns_current());
  if (!can_own(type_of(parent), T_BITMAP))
    refuse_owner(type_of(parent), T_BITMAP);
  LocalRoots r(1);
  // The new space stays rooted while the object is made and its picture stored, as those steps
  // allocate; it is handed over as the result at the end.
  r.set(0, ns_create(0));
  uint32_t h = store_new(T_BITMAP, parent, r.get(0));
  native_make(h);
  hold_pixels(h, px);
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
}

// ---- pictures in the looks of windows: cursors, icons, button faces

}  // namespace

// The object a value names (a reference, or a name from #, dotted names
// walked), without signalling; 0 for none.
uint32_t named_object(Ref v) {
  Ref ns = ns_of_ref(v);
  if (!ns && v && is_chars(v) && pocket_count(v) && pocket_rank(v) <= 1) {
    std::u32string t = pocket_chars(v);
    ns = ns_root();
    size_t from = 0;
    // Takes one part of the name at a time: for "F.B" it finds F in the root, then B in F. An
    // empty part, an unknown name or a symbol of another class than 9 sets ns to 0, which ends the
    // walk with no object.
    while (ns) {
      size_t dot = t.find(U'.', from);
      std::u32string part = t.substr(from, dot == std::u32string::npos ? std::u32string::npos : dot - from);
      std::u16string n(part.begin(), part.end());
      Ref sym = n.empty() ? 0 : ns_symbol(ns, n, false);
      ns = sym && symbol_class(sym) == 9 ? ns_of_ref(W(sym, 5)) : 0;
      if (dot == std::u32string::npos) break;
      from = dot + 1;
    }
  }
  return ns ? object_of_ns(ns) : 0;
}

namespace {

// The picture of a Bitmap, Icon or Cursor object: opaque colours, an
// icon's or cursor's Mask clear, a cursor's HotSpot (y x).
bool window_picture_of(uint32_t o, Picture* out) {
  int t = o ? type_of(o) : -1;
  if (t != T_BITMAP && t != T_ICON && t != T_CURSOR) return false;
  draw::Pixels px;
  // An empty picture is refused, which also keeps the upper bounds of the hot spot below from
  // being negative.
  if (!bitmap_pixels(o, &px) || px.w <= 0 || px.h <= 0) return false;
  out->w = px.w;
  out->h = px.h;
  out->argb.resize(px.px.size());
  for (size_t i = 0; i < px.px.size(); ++i) out->argb[i] = 0xFF000000u | (px.px[i] & 0xFFFFFF);
  if (t != T_BITMAP)
    if (Ref m = held_value(o, props::kMask49); m && is_num(m) && pocket_rank(m) == 2 &&
                                               pocket_shape(m)[0] == static_cast<uint32_t>(px.h) &&
                                               pocket_shape(m)[1] == static_cast<uint32_t>(px.w)) {
      // A nonzero mask element makes its pixel fully transparent, colour included. A mask whose
      // shape differs from the picture's is ignored and the picture stays opaque.
      double d = 0;
      for (size_t i = 0; i < out->argb.size(); ++i)
        if (num_at(m, static_cast<uint32_t>(i), &d) && d != 0) out->argb[i] = 0;
    }
  if (t == T_CURSOR)
    if (Ref hs = held_value(o, props::kHotSpot); hs && is_num(hs) && pocket_count(hs) == 2) {
      double y = 0, x = 0;
      num_at(hs, 0, &y);
      num_at(hs, 1, &x);
      // HotSpot accepts values up to 4095 whatever the picture's size, so a y of 40 in a picture
      // 32 high becomes 31.
      out->hot_y = static_cast<int>(std::clamp(y, 0.0, static_cast<double>(px.h - 1)));
      out->hot_x = static_cast<int>(std::clamp(x, 0.0, static_cast<double>(px.w - 1)));
    }
  return true;
}

void push_cursor(uint32_t h, uint32_t n) {
  // CursorObj goes before Cursor. A whole number from 0 to 15 is passed on as it is, a picture
  // object is sent with -1, and whatever else is held, or nothing at all, is sent as -2.
  Ref v = held_value(h, props::kCursorObj);
  if (!v) v = held_value(h, props::kCursor);
  double d = 0;
  if (v && is_num(v) && pocket_count(v) == 1 && num_at(v, 0, &d)) {
    backend().set_cursor(n, d >= 0 && d <= 15 && d == std::floor(d) ? static_cast<int>(d) : -2, nullptr);
    return;
  }
  Picture p;
  if (v && window_picture_of(named_object(v), &p)) backend().set_cursor(n, -1, &p);
  else backend().set_cursor(n, -2, nullptr);
}

void push_icon(uint32_t h, uint32_t n) {
  Ref v = held_value(h, props::kIconObj);
  if (!v) v = held_value(h, props::kIcon);
  Picture p;
  uint32_t o = v ? named_object(v) : 0;
  // Just an Icon object is taken here. A Bitmap, a name that leads nowhere or an empty property
  // sends null.
  backend().set_icon(n, o && type_of(o) == T_ICON && window_picture_of(o, &p) ? &p : nullptr);
}

// A Button's BtnPix (a picture for each state) or its Picture (one, and its
// mode: 3 when none is given).
void push_button_pictures(uint32_t h, uint32_t n) {
  std::vector<Picture> pics;
  int mode = 3;
  Ref pv = held_value(h, props::kPicture166);
  if (!pv) pv = held_value(h, props::kBitmap165);
  // A pair is the picture and its mode. A reference to an object is excluded, so it is not taken
  // apart. A mode outside 0 to 3 is ignored and 3 stays.
  if (pv && is_nested(pv) && !ns_of_ref(pv) && pocket_count(pv) == 2) {
    double d = 3;
    if (Ref m = item(pv, 1); m && is_num(m) && pocket_count(m) == 1 && num_at(m, 0, &d) && d >= 0 && d <= 3)
      mode = static_cast<int>(d);
    pv = item(pv, 0);
  }
  Ref bp = held_value(h, props::kBtnPix);
  // A BtnPix that is not empty takes precedence over Picture, even when its names lead to no
  // Bitmap.
  if (bp && is_pocket_ref(bp) && pocket_count(bp)) {
    // A name alone, or a list of up to three (normal, pressed, disabled).
    uint32_t k = is_nested(bp) && !ns_of_ref(bp) ? std::min<uint32_t>(pocket_count(bp), 3) : 1;
    for (uint32_t i = 0; i < k; ++i) {
      Ref it = k == 1 && !(is_nested(bp) && !ns_of_ref(bp)) ? bp : item(bp, i);
      Picture p;
      uint32_t o = named_object(it);
      // The place in the list tells the state, so an entry that names no usable Bitmap is sent as
      // an empty picture. Leaving it out would move the disabled picture to the pressed state.
      if (!(o && type_of(o) == T_BITMAP && window_picture_of(o, &p))) p = Picture{};
      pics.push_back(std::move(p));
    }
  } else if (pv) {
    Picture p;
    if (window_picture_of(named_object(pv), &p)) pics.push_back(std::move(p));
  }
  // Sent even with an empty list, so a property that no longer names a picture is passed on as
  // none.
  backend().set_button_pictures(n, pics, mode);
}

}  // namespace

// An Icon's picture for the window system (a SysTrayItem's balloon).
bool icon_picture_of(uint32_t o, Picture* out) { return type_of(o) == T_ICON && window_picture_of(o, out); }

// Appends the pictures of an ImageList's Bitmap and Icon children in child order. A child without
// a usable picture is skipped, so later ones move up. False means that the value names no
// ImageList; an empty one gives true and adds nothing.
bool image_list_pictures(Ref value, std::vector<Picture>* out) {
  uint32_t o = value ? named_object(value) : 0;
  if (!o || type_of(o) != types::kImageList) return false;  // an ImageList
  for (uint32_t c : children_of(o)) {
    Picture p;
    if ((type_of(c) == T_BITMAP || type_of(c) == T_ICON) && window_picture_of(c, &p)) out->push_back(std::move(p));
  }
  return true;
}

void looks_push(uint32_t h, int code) {
  uint32_t n = native_of(h);
  // Before the native window exists there is nothing to tell; looks_native_made sends the held
  // values once it does.
  if (!n || !entry_of(h)) return;
  switch (code) {
    case props::kCursor:
    case props::kCursorObj: push_cursor(h, n); break;
    case props::kIcon:
    case props::kIconObj: push_icon(h, n); break;
    case props::kBitmap165:
    case props::kPicture166:
    case props::kBtnPix:
      if (type_of(h) == T_BUTTON) push_button_pictures(h, n);
      break;
    default: break;
  }
}

// Pushes just the looks that are held, so a window without them keeps its own. One code stands for
// each group, since the push functions look up the related properties themselves.
void looks_native_made(uint32_t h) {
  if (held_value(h, props::kCursorObj) || held_value(h, props::kCursor)) looks_push(h, props::kCursorObj);
  if (held_value(h, props::kIconObj) || held_value(h, props::kIcon)) looks_push(h, props::kIconObj);
  if (type_of(h) == T_BUTTON &&
      (held_value(h, props::kPicture166) || held_value(h, props::kBitmap165) || held_value(h, props::kBtnPix)))
    looks_push(h, props::kPicture166);
}

[[gnu::cold]] void picture_install() {
  set_type_owner(T_BITMAP, &g_picture<T_BITMAP>);
  set_type_owner(T_ICON, &g_picture<T_ICON>);
  set_type_owner(T_CURSOR, &g_picture<T_CURSOR>);
  // Registered as monadic: the function reads its right argument and no left one.
  ibeam_register(2032, ib_bitmap_from_bytes, IBEAM_MONADIC);
}

}  // namespace tv::gui
