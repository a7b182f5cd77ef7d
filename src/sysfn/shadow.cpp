// ⎕SHADOW: localises names in the innermost defined function on the SI; the
// names get their values back when it returns. With no defined function
// running, nothing lasts.
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/localise.h"
#include "engine/si.h"
#include "fndef/scan.h"
#include "struct/assign.h"
#include "sysfn/names.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "ws/pocket.h"
#include "ws/symtab.h"

namespace tv {

namespace {

// The names of the argument: a scalar or vector, the rows of a matrix, or
// the items of a nested vector, split at blanks.
std::vector<std::u16string> shadow_names(Ref v) {
  std::vector<std::u16string> rows;
  auto text = [](Ref a, uint32_t from, uint32_t n) {
    std::u16string s;
    for (uint32_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(char_at(a, from + i)));
    return s;
  };
  if (!is_array_value(v)) TV_SIGNAL(EN_DOMAIN, 0, "shadow", 1);
  if (pocket_kind(v) == KIND_NESTED) {
    for (uint32_t i = 0; i < pocket_count(v); ++i) {
      Ref it = W(pocket_data(v), i);
      if (!is_simple_char(it) || pocket_rank(it) > 1) TV_SIGNAL(EN_DOMAIN, 0, "shadow", 2);
      rows.push_back(text(it, 0, pocket_count(it)));
    }
  } else {
    if (!is_simple_char(v) && pocket_count(v)) TV_SIGNAL(EN_DOMAIN, 0, "shadow", 3);
    uint32_t rank = pocket_rank(v);
    if (rank > 2) TV_SIGNAL(EN_DOMAIN, 0, "shadow", 4);
    if (rank < 2) {
      rows.push_back(pocket_count(v) ? text(v, 0, pocket_count(v)) : u"");
    } else {
      for (uint32_t r = 0; r < W(v, 3); ++r) rows.push_back(text(v, r * W(v, 4), W(v, 4)));
    }
  }
  std::vector<std::u16string> names;
  for (const auto& row : rows) {
    size_t i = 0;
    while (i < row.size()) {
      while (i < row.size() && row[i] == u' ') ++i;
      size_t j = i;
      while (j < row.size() && row[j] != u' ') ++j;
      if (j > i) names.push_back(row.substr(i, j - i));
      i = j;
    }
  }
  return names;
}

// The system variable a ⎕-name names (-1 for an ordinary name); DOMAIN
// ERROR for anything that is neither, and for ⎕SE and ⎕DMX.
int name_check(const std::u16string& s) {
  if (s[0] == u'⎕') {
    int n = sysvar_number_of_text(s.data() + 1, TEXT_W16, s.size() - 1);
    if (n < 0 || n == SYSVAR_SE || n == SYSVAR_DMX || n == SYSVAR_QUAD || n == SYSVAR_QUOTE_QUAD)
      TV_SIGNAL(EN_DOMAIN, 0, "shadow", 5);
    return n;
  }
  if (name_prefix_length(s.data(), TEXT_W16, s.size()) != s.size()) TV_SIGNAL(EN_DOMAIN, 0, "shadow", 6);
  return -1;
}

}  // namespace

int quadshadow() {
  std::vector<std::u16string> names = shadow_names(slot_pocket(sys_slot(SLOT_RIGHT)));
  std::vector<int> kinds;
  for (const auto& s : names) kinds.push_back(name_check(s));
  Ref fn = 0;
  for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = frame_link(f))
    if (frame_class(f) == SI_FUNCTION && (frame_code(f) == FN_RUNNING || frame_code(f) == FN_SUSPENDED)) {
      fn = f;
      break;
    }
  shadow_frame_push(static_cast<uint32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    if (kinds[i] >= 0) {
      shadow_sysvar(static_cast<uint32_t>(kinds[i]));
      continue;
    }
    Ref sym = symtab_lookup(names[i].data(), static_cast<uint32_t>(names[i].size()), 2, symbol_create, 0);
    shadow_one(sym, 0, NC_NONE);
  }
  if (!fn) {
    si_unshadow();  // nothing to belong to: the names get their values back
  } else {
    // The frame goes below the function's own frame, so that the function's
    // return restores the names. The function frame is found again: the
    // frames may have moved while the names were made.
    Ref frame = si_top();
    Ref f = frame_link(frame);
    while (!(frame_class(f) == SI_FUNCTION && (frame_code(f) == FN_RUNNING || frame_code(f) == FN_SUSPENDED)))
      f = frame_link(f);
    si_top() = frame_link(frame);
    W(frame, 3) = W(f, 3);
    W(f, 3) = frame;
  }
  slot_release(sys_slot(SLOT_RESULT));  // no result
  return 0;
}

}  // namespace tv
