// ⎕ED: opens edit windows on names; called from running code it waits
// until they are closed and returns the names fixed by exiting.
#include <string>
#include <vector>

#include "editor/edit.h"
#include "editor/host.h"
#include "editor/tracer.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "sysfn/dispatch.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/texts.h"

namespace tv::editor {

namespace {

// An empty simple array passes whatever its element type, so an empty numeric argument is taken as
// empty text; callers that need a character must check the count as well.
bool quaded_char_simple(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE &&
         (pocket_count(v) == 0 || (kElementTypes[pocket_etype(v)].flags & ETF_CHAR));
}

std::u32string no_blanks(const std::u32string& s) {
  std::u32string out;
  for (char32_t c : s)
    if (c != U' ') out += c;
  return out;
}

// Whether the caller is running code that ⎕ED must wait for: the nearest
// defined-function frame is running (not suspended, not the prompt).
bool wait_needed() {
  // Frames are looked at from the top of the stack down to the floor, and the first one that
  // decides ends the walk; a function frame with any other code is passed over.
  for (Ref f = si_top(); f && !si_is_floor(f); f = frame_link(f)) {
    if (frame_class(f) == SI_FUNCTION) {
      uint32_t code = frame_code(f);
      if (code == FN_SUSPENDED || code == FN_INPUT) return false;
      if (code == FN_RUNNING) return true;
    }
    if (frame_class(f) == SI_RECORD && frame_code(f) == 73) return false;
    if (is_dfn_frame(f)) return true;
  }
  return false;
}

// The result takes its shape from the argument's form. With form 1, the names AB and C give a 2 by
// 2 matrix whose second row is C and a blank. Form 0 gives a vector for one name, but falls
// through to the matrix when several were fixed.
Ref names_value(const std::vector<std::u32string>& names, int form) {
  if (names.empty()) return texts_pocket(names);
  if (form == 0 && names.size() == 1) {
    Ref v = chars_pocket(names[0]);
    pocket_squeeze(v);
    return v;
  }
  if (form != 2) {  // a simple argument: the names mixed into a matrix
    size_t cols = 0;
    for (auto& n : names) cols = std::max(cols, n.size());
    Ref m = matrix_alloc(ET_WCHAR32, static_cast<uint32_t>(names.size()), static_cast<uint32_t>(cols));
    char32_t* d = pocket_data_as<char32_t>(m);
    for (size_t i = 0; i < names.size(); ++i)
      for (size_t j = 0; j < cols; ++j) d[i * cols + j] = j < names[i].size() ? names[i][j] : U' ';
    pocket_squeeze(m);
    return m;
  }
  return texts_pocket(names);
}

int quaded(bool dyadic) {
  uint32_t type = 0;
  if (dyadic) {
    Ref l = slot_pocket(sys_slot(SLOT_LEFT));
    if (!quaded_char_simple(l) || pocket_count(l) == 0) TV_SIGNAL(EN_DOMAIN, 0, "editor", 1);
    if (pocket_rank(l) != 0) TV_SIGNAL(EN_RANK, 0, "editor", 2);
    // -2 is kept apart from the other negative answers because it signals a different error; the
    // cast to unsigned below needs both ruled out.
    int32_t t = edit_type_of_char(pocket_chars(l)[0]);
    if (t == -2) TV_SIGNAL(EN_NONCE, 0, "editor", 3);
    if (t < 0) TV_SIGNAL(EN_DOMAIN, 0, "editor", 4);
    type = static_cast<uint32_t>(t);
  }
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  std::vector<std::u32string> names;
  int form = 0;  // 0 one name, 1 a matrix of names, 2 a nested vector
  if (is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED) {
    if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "editor", 5);
    form = 2;
    uint32_t n = pocket_count(v);
    // Names are gathered from last to first here and in the matrix case, so the first name of the
    // argument is the last to be opened.
    for (uint32_t i = n; i-- > 0;) {
      Ref it = W(pocket_data(v), i);
      // Items that are not character scalars or vectors are left out without an error.
      if (quaded_char_simple(it) && pocket_rank(it) <= 1) names.push_back(no_blanks(pocket_chars(it)));
    }
  } else if (quaded_char_simple(v)) {
    if (pocket_rank(v) > 2) TV_SIGNAL(EN_RANK, 0, "editor", 6);
    std::u32string s = pocket_chars(v);
    if (pocket_rank(v) == 2) {
      form = 1;
      uint32_t rows = pocket_shape(v)[0], cols = pocket_shape(v)[1];
      for (uint32_t i = rows; i-- > 0;) names.push_back(no_blanks(s.substr(size_t(i) * cols, cols)));
    } else {
      names.push_back(no_blanks(s));
    }
  } else if (is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE) {
    TV_SIGNAL(pocket_rank(v) > 2 ? EN_RANK : EN_DOMAIN, 0, "editor", 7);
  } else {
    TV_SIGNAL(EN_DOMAIN, 0, "editor", 8);
  }
  bool wait = wait_needed();
  uint32_t& modal = edit_modal_state();
  // The count starts at 1 when waiting, and that 1 is taken off after the windows are opened. What
  // remains was added during the opening, so the modal loop is not entered when nothing was added.
  modal = wait ? 1 : 0;
  // Cleared before any window opens, so that names fixed in an earlier call do not get into this
  // result.
  modal_fixed_names().clear();
  for (const auto& n : names)
    if (!trace_convert_named(n)) edit_open(n, type);
  std::vector<std::u32string> fixed;
  if (wait) {
    --modal;
    if (modal && editor_host().modal_loop) editor_host().modal_loop();
    modal = 0;
    // Copied before the shared list is cleared, since the result is built from the copy.
    fixed = modal_fixed_names();
    modal_fixed_names().clear();
  }
  slot_set(sys_slot(SLOT_RESULT), names_value(fixed, form));
  pflag_set(FLAG_SHY, true);
  return 0;
}

}  // namespace

[[gnu::cold]] void quaded_install() {
  sysfn_install(u"ED", [] { return quaded(false); }, [] { return quaded(true); });
}

}  // namespace tv::editor
