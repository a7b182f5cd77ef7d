// Pictures of an ImageList (ImageListObj) on the parts of controls: a
// ToolControl's ToolButtons, a TabControl's TabButtons and a CoolBar's
// CoolBands show the picture their ImageIndex names in their parent's
// list; a ComboEx's items the pictures of its ImageIndex (one an item); a
// ButtonEdit's button the picture of its ImageIndex. Indices count from 0
// whatever ⎕IO; one outside the list, or a list that is no ImageList
// object, shows none. The window hears of it when the part is made and
// when the list or an index changes.
#include <cmath>
#include <vector>

#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "gui/codes.h"
#include "gui/controls/controls.h"
#include "gui/store.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv::gui {

namespace {

// The parent kind whose ImageList a part's picture comes from (0: none).
int il_container_of(int part) {
  switch (part) {
    case types::kToolButton: return types::kToolControl;
    case types::kTabButton: return types::kTabControl;
    case types::kCoolBand: return types::kCoolBar;
    default: return 0;
  }
}

// The whole numbers of a value (a scalar or a vector); false for others.
bool il_indices(Ref v, std::vector<int64_t>* out) {
  if (!v || !is_num(v) || pocket_rank(v) > 1) return false;
  double d = 0;
  for (uint32_t i = 0; i < pocket_count(v); ++i)
    out->push_back(num_at(v, i, &d) && d == std::floor(d) && std::fabs(d) < 2e9 ? static_cast<int64_t>(d) : -1);
  return true;
}

Picture il_pick(const std::vector<Picture>& pics, const std::vector<int64_t>& ix, size_t i) {
  int64_t k = i < ix.size() ? ix[i] : -1;
  return k >= 0 && k < static_cast<int64_t>(pics.size()) ? pics[static_cast<size_t>(k)] : Picture{};
}

void il_push_one(uint32_t h) {
  uint32_t n = native_of(h);
  if (!n) return;
  int t = type_of(h);
  uint32_t owner = il_container_of(t) ? parent_of(h) : h;
  if (il_container_of(t) && type_of(owner) != il_container_of(t)) return;
  std::vector<Picture> pics, out;
  Ref il = held_value(owner, props::kImageListObj92);
  bool listed = il && image_list_pictures(il, &pics);
  std::vector<int64_t> ix;
  il_indices(held_value(h, t == types::kButtonEdit ? props::kImageIndex384 : props::kImageIndex95), &ix);
  if (t == types::kComboEx) {
    Ref items = held_value(h, props::kItems13);
    uint32_t count = !items ? 0 : is_nested(items) ? pocket_count(items) : pocket_rank(items) == 2 ? pocket_shape(items)[0] : 1;
    if (listed)
      for (uint32_t i = 0; i < count; ++i) out.push_back(il_pick(pics, ix, i));
  } else if (listed) {
    if (Picture p = il_pick(pics, ix, 0); p.w > 0) out.push_back(std::move(p));
  }
  backend().set_part_pictures(n, out);
}

bool il_served(int t) { return il_container_of(t) || t == types::kComboEx || t == types::kButtonEdit; }

}  // namespace

void image_parts_made(uint32_t h) {
  if (il_served(type_of(h))) il_push_one(h);
}

void image_parts_applied(uint32_t h, int code) {
  int t = type_of(h);
  if (code == props::kImageListObj92 && (t == types::kToolControl || t == types::kTabControl || t == types::kCoolBar)) {
    for (uint32_t c : children_of(h))
      if (il_container_of(type_of(c)) == t) il_push_one(c);
    return;
  }
  if (!il_served(t)) return;
  bool ours = code == props::kImageListObj92 ||
              (t == types::kButtonEdit ? code == props::kImageIndex384 : code == props::kImageIndex95) ||
              (t == types::kComboEx && code == props::kItems13);
  if (ours) il_push_one(h);
}

}  // namespace tv::gui
