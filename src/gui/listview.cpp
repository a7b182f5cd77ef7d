// ListView and TreeView objects: View, Depth, item groups and their
// metrics, and item states.
//
// ItemGroups is checked whole before anything changes (a bad group leaves
// the list without groups), held as given, and read back from the items: each index
// in the group that names it last, in item order, indices past the items
// left out. ItemGroupMetrics reads back in the order setting takes (text
// colours; border sizes left, top, right, bottom; border colours). An item
// state is the window's word of the item (kept beside the object) with the
// selection bit (2) from SelItems and 0x1000 for a ticked check box;
// GetItemState and SetItemState take the item in ⎕IO and answer ¯1 for an
// item that does not exist. A TreeView's item with children shows them
// (state bit 0x20) until it is retracted (Retracting, or SetItemState
// without the bit) and again once expanded. With EditLabels the label of
// an item is edited in the window (BeginEditLabel starts it) and the text
// the user gave (EndEditLabel) becomes the item's text in Items.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "gui/events.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv::gui {

namespace {

constexpr int32_t kExpanded = 0x20;
constexpr const char32_t* kViews[] = {U"Icon", U"SmallIcon", U"List", U"Report", U"Tile"};

bool lower_equal(const std::u32string& a, const char32_t* b) {
  std::u32string t(b);
  if (a.size() != t.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char32_t x = a[i] >= U'A' && a[i] <= U'Z' ? a[i] + 32 : a[i];
    char32_t y = t[i] >= U'A' && t[i] <= U'Z' ? t[i] + 32 : t[i];
    if (x != y) return false;
  }
  return true;
}

bool integers(Ref v, std::vector<int64_t>* out) {
  if (is_pocket_ref(v) && pocket_count(v) == 0 && !is_nested(v)) return true;
  if (!is_num(v)) return false;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    double d = 0;
    if (!num_at(v, i, &d) || d != std::floor(d) || std::fabs(d) > 2e9) return false;
    out->push_back(static_cast<int64_t>(d));
  }
  return true;
}

bool is_text(Ref v) { return is_chars(v) || (is_pocket_ref(v) && pocket_count(v) == 0 && !is_nested(v)); }

// A colour: three numbers from 0 to 255, or one (a system colour).
bool colour(Ref v) {
  std::vector<int64_t> c;
  if (!integers(v, &c) || pocket_rank(v) > 1) return false;
  if (c.size() == 1) return true;
  return c.size() == 3 && std::all_of(c.begin(), c.end(), [](int64_t x) { return x >= 0 && x <= 255; });
}
// One colour or a vector of from 1 to max colours.
bool colours(Ref v, uint32_t max) {
  if (colour(v)) return true;
  if (!is_nested(v) || pocket_rank(v) > 1 || pocket_count(v) == 0 || pocket_count(v) > max) return false;
  for (uint32_t i = 0; i < pocket_count(v); ++i)
    if (!colour(item(v, i))) return false;
  return true;
}

void push_look(uint32_t h);

// A refused ItemGroups value takes away the groups the list had.
[[noreturn]] void groups_fail(int en, int line) {
  if (uint32_t h = g_parse_object; h && entry_of(h) && held_value(h, props::kItemGroups)) {
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_NESTED, 1, 0));
    W(pocket_data(r.get(0)), 0) = 0;
    hold_value(h, props::kItemGroups, r.slot(0));
    push_look(h);
  }
  gui_fail(en, line);
}

void check_groups(Ref v) {
  if (is_pocket_ref(v) && pocket_count(v) == 0) return;
  if (!is_nested(v)) groups_fail(EN_DOMAIN, 1720);
  if (pocket_rank(v) > 1) groups_fail(EN_RANK, 1721);
  for (uint32_t g = 0; g < pocket_count(v); ++g) {
    Ref s = item(v, g);
    if (!is_nested(s)) groups_fail(EN_DOMAIN, 1722);
    if (pocket_rank(s) > 1) groups_fail(EN_RANK, 1723);
    if (pocket_count(s) > 5) groups_fail(EN_DOMAIN, 1724);
    for (uint32_t k = 0; k < pocket_count(s); ++k) {
      Ref x = item(s, k);
      if (is_pocket_ref(x) && pocket_count(x) == 0) continue;
      std::vector<int64_t> n;
      switch (k) {
        case 0: case 4:
          if (!is_text(x)) groups_fail(EN_DOMAIN, 1725);
          if (pocket_rank(x) > 1) groups_fail(EN_RANK, 1726);
          break;
        case 1:
          if (pocket_rank(x) > 1) groups_fail(EN_RANK, 1727);
          if (!integers(x, &n)) groups_fail(EN_DOMAIN, 1728);
          break;
        default:
          if (pocket_rank(x) > 1) groups_fail(EN_RANK, 1729);
          if (!integers(x, &n)) groups_fail(EN_DOMAIN, 1730);
          if (n.size() != 1) groups_fail(EN_LENGTH, 1731);
      }
    }
  }
}

void check_metrics(Ref v) {
  if (is_pocket_ref(v) && pocket_count(v) == 0) return;
  if (!is_nested(v)) gui_fail(EN_DOMAIN, 1740);
  if (pocket_rank(v) > 1) gui_fail(EN_RANK, 1741);
  if (pocket_count(v) > 3) gui_fail(EN_LENGTH, 1742);
  for (uint32_t k = 0; k < pocket_count(v); ++k) {
    Ref x = item(v, k);
    if (is_pocket_ref(x) && pocket_count(x) == 0) continue;
    std::vector<int64_t> n;
    bool ok = k == 0 ? colours(x, 2) : k == 2 ? colours(x, 4) : integers(x, &n) && n.size() == 4 && pocket_rank(x) <= 1;
    if (!ok) gui_fail(EN_DOMAIN, 1743);
  }
}

bool lv_parse(int code, Ref value_slot, Ref out_slot) {
  Ref v = slot_pocket(value_slot);
  switch (code) {
    case props::kView: {
      if (!is_chars(v) || pocket_rank(v) > 1) gui_fail(EN_DOMAIN, 1750);
      std::u32string t = pocket_chars(v);
      for (const char32_t* k : kViews)
        if (lower_equal(t, k)) {
          slot_set(out_slot, chars_pocket(k));
          return true;
        }
      gui_fail(EN_DOMAIN, 1751);
    }
    case props::kDepth: {
      // Each item at most one deeper than the one before it, the first at 0.
      std::vector<int64_t> d;
      if (!integers(v, &d)) gui_fail(EN_DOMAIN, 1752);
      if (pocket_rank(v) > 1) gui_fail(EN_RANK, 1753);
      for (size_t i = 0; i < d.size(); ++i)
        if (d[i] < 0 || d[i] > (i ? d[i - 1] + 1 : 0)) gui_fail(EN_DOMAIN, 1754);
      pocket_ref(v);
      slot_set(out_slot, v);
      return true;
    }
    case props::kItemGroups: check_groups(v); break;
    case props::kItemGroupMetrics: check_metrics(v); break;
    default: return false;
  }
  pocket_ref(v);
  slot_set(out_slot, v);
  return true;
}

bool lv_holds(int code) { return code == props::kItemGroups; }

uint32_t item_count(uint32_t h) {
  LocalRoots r(1);
  r.set(0, read_prop(h, P_ITEMS));
  Ref v = r.get(0);
  if (is_nested(v)) return pocket_count(v);
  return is_chars(v) && pocket_count(v) ? (pocket_rank(v) == 2 ? pocket_shape(v)[0] : 1) : 0;
}

// The groups a ⎕WC or ⎕WS checked and is about to give the object.
struct Group {
  std::u32string head, foot;
  std::vector<int64_t> ix;
  int64_t align = 9, state = 0;
};
bool g_has_groups = false;
std::vector<Group> g_groups;

void lv_check(uint32_t, const std::vector<int>& codes, Ref values_slot) {
  g_has_groups = false;
  for (size_t c = 0; c < codes.size(); ++c) {
    if (codes[c] != props::kItemGroups) continue;
    g_has_groups = true;
    g_groups.clear();
    Ref v = item(slot_pocket(values_slot), static_cast<uint32_t>(c));
    uint32_t n = is_nested(v) ? pocket_count(v) : 0;
    for (uint32_t g = 0; g < n; ++g) {
      Ref spec = item(v, g);
      Group gr;
      for (uint32_t k = 0; k < pocket_count(spec); ++k) {
        Ref x = item(spec, k);
        if (is_pocket_ref(x) && pocket_count(x) == 0) continue;
        std::vector<int64_t> num;
        if (k == 0) gr.head = pocket_chars(x);
        else if (k == 4) gr.foot = pocket_chars(x);
        else if (k == 1) integers(x, &gr.ix);
        else if (integers(x, &num) && num.size() == 1) (k == 2 ? gr.align : gr.state) = num[0];
      }
      g_groups.push_back(std::move(gr));
    }
  }
}

void take_groups(uint32_t h) {
  if (!g_has_groups) return;
  g_has_groups = false;
  LocalRoots r(3);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(g_groups.size())));
  for (uint32_t g = 0; g < g_groups.size(); ++g) W(pocket_data(r.get(0)), g) = 0;
  for (uint32_t g = 0; g < g_groups.size(); ++g) {
    const Group& gr = g_groups[g];
    r.set(1, pocket_alloc(ET_NESTED, 1, 5));
    for (uint32_t k = 0; k < 5; ++k) W(pocket_data(r.get(1)), k) = 0;
    W(pocket_data(r.get(1)), 0) = chars_pocket(gr.head);
    r.set(2, pocket_alloc(ET_FLOAT64, 1, static_cast<uint32_t>(gr.ix.size())));
    for (size_t i = 0; i < gr.ix.size(); ++i) pocket_data_as<double>(r.get(2))[i] = static_cast<double>(gr.ix[i]);
    W(pocket_data(r.get(1)), 1) = r.take(2);
    W(pocket_data(r.get(1)), 2) = scalar_int(static_cast<int32_t>(std::clamp<int64_t>(gr.align, INT32_MIN, INT32_MAX)));
    W(pocket_data(r.get(1)), 3) = scalar_int(static_cast<int32_t>(std::clamp<int64_t>(gr.state, INT32_MIN, INT32_MAX)));
    W(pocket_data(r.get(1)), 4) = chars_pocket(gr.foot);
    W(pocket_data(r.get(0)), g) = r.take(1);
  }
  hold_value(h, props::kItemGroups, r.slot(0));
  g_groups.clear();
}

void lv_created(uint32_t h) {
  take_groups(h);
  push_look(h);
}
void lv_changed(uint32_t h) {
  take_groups(h);
  push_look(h);
}

Ref empty_group() {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 5));
  for (uint32_t i = 0; i < 5; ++i) W(pocket_data(r.get(0)), i) = 0;
  W(pocket_data(r.get(0)), 0) = chars_pocket(U"");
  W(pocket_data(r.get(0)), 1) = pocket_alloc(ET_INT32, 1, 0);
  W(pocket_data(r.get(0)), 2) = scalar_int(0);
  W(pocket_data(r.get(0)), 3) = scalar_int(0);
  W(pocket_data(r.get(0)), 4) = chars_pocket(U"");
  return r.take(0);
}

// Held groups as read: each item in the last group naming it.
Ref lv_read(uint32_t h, int) {
  Ref held = held_value(h, props::kItemGroups);
  uint32_t n = held && is_nested(held) ? pocket_count(held) : 0;
  LocalRoots r(3);
  if (!n) {
    r.set(0, pocket_alloc(ET_NESTED, 1, 0));
    W(pocket_data(r.get(0)), 0) = 0;
    Ref p = empty_group();
    W(pocket_data(r.get(0)), 0) = p;
    return r.take(0);
  }
  int io = quad_io();
  uint32_t items = item_count(h);
  std::vector<int> group_of(items, -1);
  for (uint32_t g = 0; g < n; ++g) {
    Ref s = item(held_value(h, props::kItemGroups), g);
    if (pocket_count(s) < 2) continue;
    std::vector<int64_t> ix;
    integers(item(s, 1), &ix);
    for (int64_t i : ix)
      if (i - io >= 0 && static_cast<uint64_t>(i - io) < items) group_of[static_cast<size_t>(i - io)] = static_cast<int>(g);
  }
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t g = 0; g < n; ++g) W(pocket_data(r.get(0)), g) = 0;
  for (uint32_t g = 0; g < n; ++g) {
    r.set(1, empty_group());
    Ref s = item(held_value(h, props::kItemGroups), g);
    for (uint32_t k = 0; k < pocket_count(s) && k < 5; ++k) {
      if (k == 1) continue;
      Ref x = item(s, k);
      if (is_pocket_ref(x) && pocket_count(x) == 0) continue;
      pocket_ref(x);
      Ref was = W(pocket_data(r.get(1)), k);
      W(pocket_data(r.get(1)), k) = x;
      pocket_release(was);
    }
    std::vector<int32_t> mine;
    for (uint32_t i = 0; i < items; ++i)
      if (group_of[i] == static_cast<int>(g)) mine.push_back(static_cast<int32_t>(i) + io);
    r.set(2, pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(mine.size())));
    std::copy(mine.begin(), mine.end(), pocket_data_as<int32_t>(r.get(2)));
    Ref was = W(pocket_data(r.get(1)), 1);
    W(pocket_data(r.get(1)), 1) = r.take(2);
    pocket_release(was);
    W(pocket_data(r.get(0)), g) = r.take(1);
  }
  return r.take(0);
}

// The window's state words of the items, by object; the TreeView items
// shown retracted; the item whose label editing starts as the look is
// next shown.
std::map<uint32_t, std::vector<int32_t>> g_states;
std::map<uint32_t, std::vector<char>> g_retracted;
std::map<uint32_t, int> g_edit;
void lv_closed(uint32_t h) {
  g_states.erase(h);
  g_retracted.erase(h);
  g_edit.erase(h);
}

// A TreeView's item i has children: the next item is deeper.
bool has_children(uint32_t h, uint32_t i) {
  if (type_of(h) != types::kTreeView) return false;
  std::vector<int64_t> d;
  Ref v = held_value(h, props::kDepth);
  if (!v || !integers(v, &d)) return false;
  return i + 1 < d.size() && i + 1 < item_count(h) && d[i + 1] > d[i];
}

bool retracted(uint32_t h, uint32_t i) {
  auto it = g_retracted.find(h);
  return it != g_retracted.end() && i < it->second.size() && it->second[i];
}

void set_retracted(uint32_t h, uint32_t i, bool on) {
  std::vector<char>& r = g_retracted[h];
  r.resize(std::max<size_t>(r.size(), item_count(h)), 0);
  if (i < r.size()) r[i] = on ? 1 : 0;
}

Ref message_item(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

bool selected(uint32_t h, uint32_t i) {
  Ref s = held_value(h, P_SELITEMS);
  double d = 0;
  return s && is_num(s) && i < pocket_count(s) && num_at(s, i, &d) && d == 1;
}

// The text of one cell of ReportInfo: characters as they are, a number
// as the session shows a simple one.
std::u32string list_number_text(double d) {
  char b[32];
  if (d == std::floor(d) && std::fabs(d) < 1e15) std::snprintf(b, sizeof b, "%.0f", d);
  else std::snprintf(b, sizeof b, "%.10g", d);
  std::u32string t;
  for (const char* c = b; *c; ++c) t += *c == '-' ? U'\u00AF' : static_cast<char32_t>(*c);
  return t;
}

std::u32string cell_text(Ref v) {
  if (!v) return U"";
  if (is_chars(v)) return pocket_chars(v);
  double d = 0;
  if (!is_num(v) || pocket_count(v) != 1 || !num_at(v, 0, &d)) return U"";
  return list_number_text(d);
}

int held_int(uint32_t h, int code, int def) {
  Ref v = held_value(h, code);
  double d = 0;
  if (!v || !is_num(v) || pocket_count(v) < 1 || !num_at(v, 0, &d)) return def;
  return static_cast<int>(std::clamp(d, -2e9, 2e9));
}

// What the window shows beyond the items' texts, given to it whole.
void push_look(uint32_t h) {
  uint32_t n = native_of(h);
  if (!n || !entry_of(h)) return;
  ViewLook look;
  uint32_t items = item_count(h);
  bool tree = type_of(h) == types::kTreeView;
  if (tree) {
    look.view = 3;
    std::vector<int64_t> d;
    if (Ref v = held_value(h, props::kDepth); v && integers(v, &d))
      for (uint32_t i = 0; i < items; ++i) look.depth.push_back(i < d.size() ? static_cast<int>(d[i]) : 0);
  } else {
    look.view = 0;  // Icon unless told otherwise
    if (Ref v = held_value(h, props::kView); v && is_chars(v)) {
      std::u32string t = pocket_chars(v);
      for (int k = 0; k < 5; ++k)
        if (lower_equal(t, kViews[k])) look.view = k;
    }
    if (Ref v = held_value(h, props::kColTitles94)) {
      if (is_chars(v)) look.titles.push_back(pocket_chars(v));
      else if (is_nested(v))
        for (uint32_t i = 0; i < pocket_count(v); ++i) look.titles.push_back(cell_text(item(v, i)));
    }
    // HeaderImageIndex: e + ⎕IO of ¯1 sorts up, ¯2 down.
    std::vector<int64_t> hi;
    if (Ref v = held_value(h, props::kHeaderImageIndex); v && integers(v, &hi))
      for (int64_t e : hi) look.sort.push_back(e + quad_io() == -1 ? 1 : e + quad_io() == -2 ? 2 : 0);
    // ReportInfo: a row an item (a vector is one column).
    if (Ref v = held_value(h, props::kReportInfo); v && pocket_count(v)) {
      uint32_t rows = pocket_rank(v) == 2 ? pocket_shape(v)[0] : pocket_count(v);
      uint32_t cols = pocket_rank(v) == 2 ? pocket_shape(v)[1] : 1;
      for (uint32_t r = 0; r < rows && r < items; ++r) {
        std::vector<std::u32string> row;
        for (uint32_t c = 0; c < cols; ++c) {
          if (!is_nested(v)) {
            if (is_chars(v)) row.push_back(std::u32string(1, pocket_chars(v)[r * cols + c]));
            else {
              double d = 0;
              num_at(v, r * cols + c, &d);
              row.push_back(list_number_text(d));
            }
          } else {
            row.push_back(cell_text(item(v, r * cols + c)));
          }
        }
        look.cells.push_back(std::move(row));
      }
    }
    // Item groups as read: each item in the last group naming it.
    LocalRoots g(1);
    g.set(0, lv_read(h, props::kItemGroups));
    if (Ref held = held_value(h, props::kItemGroups); held && is_nested(held) && pocket_count(held)) {
      look.group_of.assign(items, -1);
      int io = quad_io();
      for (uint32_t k = 0; k < pocket_count(g.get(0)); ++k) {
        Ref spec = item(g.get(0), k);
        look.group_titles.push_back(pocket_chars(item(spec, 0)));
        std::vector<int64_t> ix;
        integers(item(spec, 1), &ix);
        for (int64_t i : ix) look.group_of[static_cast<size_t>(i - io)] = static_cast<int>(k);
      }
    }
  }
  if (tree)
    for (uint32_t i = 0; i < items; ++i) look.retracted.push_back(retracted(h, i) ? 1 : 0);
  look.edit_labels = held_int(h, props::kEditLabels, 0) != 0;
  look.drag_items = !tree && held_int(h, props::kDragItems, 0) != 0;
  if (auto e = g_edit.find(h); e != g_edit.end()) look.edit = e->second;
  look.checks = held_int(h, props::kCheckBoxes, 0) != 0;
  if (look.checks) {
    auto it = g_states.find(h);
    for (uint32_t i = 0; i < items; ++i)
      look.checked.push_back(it != g_states.end() && i < it->second.size() && (it->second[i] & 0x1000) ? 1 : 0);
  }
  // The pictures of its ImageList: ImageIndex an item (0 the first picture,
  // whatever ⎕IO), the selected picture SelImageIndex's, else the same.
  if (Ref il = held_value(h, props::kImageListObj92); il && image_list_pictures(il, &look.images)) {
    std::vector<int64_t> ix, sel;
    if (Ref v = held_value(h, props::kImageIndex95)) integers(v, &ix);
    bool has_sel = false;
    if (Ref v = held_value(h, props::kSelImageIndex)) has_sel = integers(v, &sel);
    int64_t count = static_cast<int64_t>(look.images.size());
    auto pick = [&](const std::vector<int64_t>& v, uint32_t i) {
      int64_t k = i < v.size() ? v[i] : -1;
      return k >= 0 && k < count ? static_cast<int>(k) : -1;
    };
    for (uint32_t i = 0; i < items; ++i) {
      look.image_of.push_back(pick(ix, i));
      look.selected_image_of.push_back(has_sel ? pick(sel, i) : look.image_of.back());
    }
  }
  backend().set_view(n, look);
}

// The item (from 0) a record names: its message's third item less ⎕IO, or
// (no message: the window's record) its first argument; def when absent.
int64_t record_item(Ref rec_slot, int64_t def) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  if (!m) return record_words(slot_pocket(rec_slot))[R_A0 + 1];
  Ref a = message_item(rec_slot, 2);
  double d = 0;
  if (!a) return def;
  if (!is_num(a) || pocket_count(a) != 1 || !num_at(a, 0, &d) || d != std::floor(d) || std::fabs(d) > 2e9)
    gui_fail(EN_DOMAIN, 1762);
  return static_cast<int64_t>(d) - quad_io();
}

}  // namespace

// The text of item i (from 0) becomes `text` (false: no such item).
bool view_item_text(uint32_t h, int64_t i, const std::u32string& text) {
  uint32_t n = item_count(h);
  if (i < 0 || i >= n) return false;
  LocalRoots r(2);
  r.set(0, read_prop(h, P_ITEMS));
  r.set(1, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t k = 0; k < n; ++k) W(pocket_data(r.get(1)), k) = 0;
  for (uint32_t k = 0; k < n; ++k) {
    Ref v = r.get(0);
    Ref x;
    if (k == i) {
      x = chars_pocket(text);
    } else if (is_nested(v)) {
      x = item(v, k);
      pocket_ref(x);
    } else if (pocket_rank(v) == 2) {
      std::u32string row = pocket_chars(v).substr(static_cast<size_t>(k) * pocket_shape(v)[1], pocket_shape(v)[1]);
      while (!row.empty() && row.back() == U' ') row.pop_back();
      x = chars_pocket(row);
    } else {
      x = chars_pocket(pocket_chars(v));
    }
    W(pocket_data(r.get(1)), k) = x;
  }
  hold_value(h, P_ITEMS, r.slot(1));
  prop_applied(h, P_ITEMS);
  push_look(h);
  return true;
}

namespace {

int lv_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if (ev == events::kExpanding || ev == events::kRetracting) {
    int64_t i = record_item(rec_slot, -1);
    if (enabled && i >= 0 && has_children(h, static_cast<uint32_t>(i)) &&
        retracted(h, static_cast<uint32_t>(i)) != (ev == events::kRetracting)) {
      set_retracted(h, static_cast<uint32_t>(i), ev == events::kRetracting);
      push_look(h);
    }
    return 1;
  }
  if (ev == events::kGetParentItem) {
    // The item before it that is less deep (⎕IO-1 for an item at the top).
    int64_t i = record_item(rec_slot, -1), parent = -1;
    std::vector<int64_t> d;
    if (Ref v = held_value(h, props::kDepth);
        type_of(h) == types::kTreeView && v && integers(v, &d) && i >= 0 && i < static_cast<int64_t>(d.size()))
      for (int64_t j = i - 1; j >= 0 && parent < 0; --j)
        if (d[static_cast<size_t>(j)] < d[static_cast<size_t>(i)]) parent = j;
    slot_set(work_slot, scalar_int(static_cast<int32_t>(parent + quad_io())));
    return 1;
  }
  if (ev == events::kBeginEditLabel) {
    int64_t i = record_item(rec_slot, 0);
    if (enabled && held_int(h, props::kEditLabels, 0) && i >= 0 && i < item_count(h)) {
      g_edit[h] = static_cast<int>(i);
      push_look(h);
      g_edit.erase(h);
    }
    return 1;
  }
  if (ev == events::kEndEditLabel) {
    int64_t i = record_item(rec_slot, 0);
    Ref t = message_item(rec_slot, 3);
    if (enabled && t && (is_chars(t) || pocket_count(t) == 0) && pocket_rank(t) <= 1)
      view_item_text(h, i, pocket_count(t) ? pocket_chars(t) : U"");
    return 1;
  }
  if (ev != events::kGetItemState && ev != events::kSetItemState) return -1;
  if (!enabled) return 1;
  double at = 0, st = 0;
  Ref a = message_item(rec_slot, 2);
  if (!a || !is_num(a) || pocket_count(a) != 1 || !num_at(a, 0, &at) || at != std::floor(at)) gui_fail(EN_DOMAIN, 1760);
  if (ev == events::kSetItemState) {
    Ref b = message_item(rec_slot, 3);
    if (!b || !is_num(b) || pocket_count(b) != 1 || !num_at(b, 0, &st) || st != std::floor(st) || std::fabs(st) > 2e9)
      gui_fail(EN_DOMAIN, 1761);
  }
  uint32_t items = item_count(h);
  double i = at - quad_io();
  if (i < 0 || i >= items) {
    slot_set(work_slot, scalar_int(-1));
    return 1;
  }
  auto k = static_cast<uint32_t>(i);
  std::vector<int32_t>& w = g_states[h];
  w.resize(items, 0);
  bool parent = has_children(h, k);
  int32_t was = (w[k] & ~2 & ~kExpanded) | (selected(h, k) ? 2 : 0) | (parent && !retracted(h, k) ? kExpanded : 0);
  if (ev == events::kSetItemState) {
    int32_t now = static_cast<int32_t>(static_cast<int64_t>(st) & 0xF0FF);
    // Bits 12 to 15 of the window's word are one flag: ticked.
    if (now & 0xF000) now = (now & 0x0FFF) | 0x1000;
    w[k] = now & ~2 & ~kExpanded;
    if (parent && ((now ^ was) & kExpanded)) {
      set_retracted(h, k, !(now & kExpanded));
      push_look(h);
    }
    if (((now ^ was) & 0x1000) != 0) push_look(h);
    if (((now ^ was) & 2) != 0) {
      LocalRoots r(1);
      r.set(0, pocket_alloc(ET_INT32, 1, items));
      auto* p = pocket_data_as<int32_t>(r.get(0));
      for (uint32_t j = 0; j < items; ++j) p[j] = j == k ? (now & 2 ? 1 : 0) : selected(h, j);
      hold_value(h, P_SELITEMS, r.slot(0));
      prop_applied(h, P_SELITEMS);
    }
  }
  slot_set(work_slot, scalar_int(was));
  return 1;
}

}  // namespace

// The user ticked (on) or cleared an item's check box (item from 0).
void view_item_checked(uint32_t h, int32_t item, bool on) {
  if (item < 0 || static_cast<uint32_t>(item) >= item_count(h)) return;
  std::vector<int32_t>& w = g_states[h];
  w.resize(item_count(h), 0);
  w[static_cast<size_t>(item)] = on ? w[static_cast<size_t>(item)] | 0x1000 : w[static_cast<size_t>(item)] & ~0x1000;
}

namespace {

// The user ended an edit of a label in the window: EndEditLabel with the
// item and the text; nobody asked for it, the text is the item's.
void label_edited(uint32_t h, const std::vector<int32_t>& a, const std::u32string& text) {
  if (a.size() < 2 || !entry_of(h) || (type_of(h) != types::kListView && type_of(h) != types::kTreeView)) return;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 2));
  W(pocket_data(r.get(0)), 0) = 0;
  W(pocket_data(r.get(0)), 1) = 0;
  Ref i = scalar_int(a[1] + quad_io());
  W(pocket_data(r.get(0)), 0) = i;
  Ref t = chars_pocket(text);
  W(pocket_data(r.get(0)), 1) = t;
  if (fire_message(h, events::kEndEditLabel, r.slot(0)) == 0) view_item_text(h, a[1], text);
}

TypeOwner g_listview = {lv_parse, lv_check, lv_holds, lv_created, lv_changed, lv_read, lv_closed, lv_process};

}  // namespace

[[gnu::cold]] void listview_install() {
  set_type_owner(types::kListView, &g_listview);
  set_type_owner(types::kTreeView, &g_listview);
  g_label_edited = label_edited;
}

}  // namespace tv::gui
