// The ChooseFont method: the window system's font dialog, started from the
// object's font, whose choice is the method's value (a font description and
// the colour) and, when asked, the object's new font. FontOK or FontCancel
// follows with the value as its argument.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "gui/dialogs.h"
#include "gui/events.h"
#include "gui/gui.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/utf8.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv::gui {

namespace {

// The arguments after the object and the event, read before anything is
// allocated.
struct Args {
  bool apply = false, fixed_only = false;
  int colour[3] = {0, 0, 0};
};

bool flag_arg(Ref v) {
  double d = 0;
  return v && is_num(v) && pocket_count(v) == 1 && num_at(v, 0, &d) && d != 0;
}

Args read_args(Ref msg) {
  Args a;
  if (!msg || !is_nested(msg)) return a;
  uint32_t n = pocket_count(msg);
  auto at = [&](uint32_t i) -> Ref { return i < n ? item(msg, i) : 0; };
  if (Ref p = at(2); p && !(is_pocket_ref(p) && pocket_count(p) == 0)) {
    // A Printer or nothing: the fonts offered are the same.
    uint32_t o = (is_chars(p) || ns_of_ref(p)) ? gui_object_arg(p) : 0;
    if (!o || type_of(o) != T_PRINTER) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 5240);
  }
  a.apply = flag_arg(at(3));
  a.fixed_only = flag_arg(at(6));
  // The colour: red, green and blue (0 to 255); black otherwise.
  if (Ref c = at(7); c && is_num(c) && pocket_count(c) == 3) {
    double d[3];
    bool ok = true;
    for (uint32_t i = 0; i < 3 && ok; ++i) ok = num_at(c, i, &d[i]) && d[i] >= 0 && d[i] <= 255;
    if (ok)
      for (int i = 0; i < 3; ++i) a.colour[i] = static_cast<int>(d[i]);
  }
  return a;
}

// The font the dialog starts from: a Font object's own, else the nearest
// Font or FontObj up the object's parents; false for none (the dialog's
// own then).
bool initial_font(uint32_t h, draw::Font* f) {
  for (uint32_t o = h; o && entry_of(o); o = o == ROOT_HANDLE ? 0 : parent_of(o)) {
    if (type_of(o) == T_FONT) {
      *f = font_of_object(o);
      return true;
    }
    Ref v = held_value(o, props::kFontObj);
    if (!v) v = held_value(o, props::kFont);
    if (v) {
      *f = font_of_value(v);
      return true;
    }
  }
  return false;
}

// Give object h the value in the slot as property code, as ⎕WS does.
void set_prop(uint32_t h, int code, Ref value_slot) {
  LocalRoots r(1);
  parse_prop(type_of(h), h, code, value_slot, r.slot(0));
  hold_value(h, code, r.slot(0));
  prop_applied(h, code);
}

}  // namespace

void choose_font_method(uint32_t h, Ref rec_slot, Ref work_slot) {
  Ref rec = slot_pocket(rec_slot);
  Args a = read_args(item(rec, RI_MESSAGE));
  draw::Font old;
  FontChoice fc;
  if (initial_font(h, &old)) {
    fc.family = utf8_decode(old.family.c_str());
    fc.px = old.px;
    fc.weight = old.weight;
    fc.italic = old.italic;
  }
  fc.fixed_only = a.fixed_only;
  fc.owner = owner_window(h);
  bool ok = backend().choose_font(&fc) && !fc.family.empty() && fc.px > 0;
  LocalRoots r(4);  // the value, the description, an item, the event's arguments
  if (ok) {
    int px = static_cast<int>(std::lround(fc.px));
    r.set(1, pocket_alloc(ET_NESTED, 1, 8));
    for (uint32_t i = 0; i < 8; ++i) W(pocket_data(r.get(1)), i) = 0;
    Ref name = chars_pocket(fc.family);
    W(pocket_data(r.get(1)), 0) = name;
    const int32_t nums[7] = {px, fc.fixed_only ? 1 : 0, fc.italic ? 1 : 0, old.underline ? 1 : 0, fc.weight,
                             static_cast<int32_t>(std::lround(old.rotate / (2 * M_PI) * 3600)), 0};
    for (uint32_t i = 0; i < 7; ++i) {
      Ref x = scalar_int(nums[i]);
      W(pocket_data(r.get(1)), i + 1) = x;
    }
    r.set(0, pocket_alloc(ET_NESTED, 1, 2));
    W(pocket_data(r.get(0)), 0) = 0;
    W(pocket_data(r.get(0)), 1) = 0;
    Ref col = pocket_alloc_fixed(ET_INT32, 1, 3);
    for (int i = 0; i < 3; ++i) pocket_data_as<int32_t>(col)[i] = a.colour[i];
    W(pocket_data(r.get(0)), 1) = col;
    Ref d = r.get(1);
    pocket_ref(d);
    W(pocket_data(r.get(0)), 0) = d;
    if (a.apply) {
      if (type_of(h) == T_FONT) {
        r.set(2, chars_pocket(fc.family));
        set_prop(h, props::kPName, r.slot(2));
        if (entry_of(h)) r.set(2, scalar_int(px)), set_prop(h, props::kSize19, r.slot(2));
        if (entry_of(h)) r.set(2, scalar_int(fc.weight)), set_prop(h, props::kWeight, r.slot(2));
        if (entry_of(h)) r.set(2, scalar_int(fc.italic ? 1 : 0)), set_prop(h, props::kItalic, r.slot(2));
      } else if (prop_access(props::kFontObj, type_of(h)) & PA_SET) {
        Ref dd = r.get(1);
        r.hold(2, dd);
        set_prop(h, props::kFontObj, r.slot(2));
      }
    }
  } else {
    r.set(0, scalar_int(0));
  }
  if (entry_of(h)) {
    r.set(3, pocket_alloc(ET_NESTED, 1, 1));
    Ref v = r.get(0);
    pocket_ref(v);
    W(pocket_data(r.get(3)), 0) = v;
    fire_message(h, ok ? events::kFontOK : events::kFontCancel, r.slot(3));
  }
  slot_set(work_slot, r.take(0));
}

// The window a dialog belongs to: that of the outermost ancestor (the
// object included) that has one.
uint32_t owner_window(uint32_t h) {
  uint32_t owner = 0;
  for (uint32_t o = h; o && o != ROOT_HANDLE && entry_of(o); o = parent_of(o))
    if (uint32_t n = native_of(o)) owner = n;
  return owner;
}

}  // namespace tv::gui
