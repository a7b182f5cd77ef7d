// ⎕SAVE and ⎕LOAD: the workspace written and replaced from APL code.
#include "persist/quadsave.h"

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "persist/commands.h"
#include "persist/wsfile.h"
#include "platform/process.h"
#include "sysfn/dispatch.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv {

namespace {

constexpr uint32_t NAME_LIMIT = 260;
constexpr uint32_t LOAD_NAME_LIMIT = 249;

// The file name of the right argument: a simple character scalar or vector
// (an empty numeric vector is an empty name).
std::u32string name_arg(const char* where) {
  Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_simple_char(r) && !(is_array_value(r) && pocket_count(r) == 0)) TV_SIGNAL(EN_DOMAIN, 0, where, 1);
  if (pocket_rank(r) > 1) TV_SIGNAL(EN_RANK, 0, where, 2);
  std::u32string s;
  uint32_t n = pocket_count(r);
  for (uint32_t i = 0; i < n && is_simple_char(r); ++i) s.push_back(static_cast<char32_t>(char_at(r, i)));
  size_t b = s.find_first_not_of(U' '), e = s.find_last_not_of(U' ');
  return b == std::u32string::npos ? U"" : s.substr(b, e - b + 1);
}

// Left argument of ⎕SAVE: one Boolean.
int save_mode() {
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  if (!is_array_value(l)) TV_SIGNAL(EN_DOMAIN, 0, "quadsave", 3);
  if (pocket_rank(l) > 1) TV_SIGNAL(EN_RANK, 0, "quadsave", 4);
  if (pocket_count(l) != 1) TV_SIGNAL(EN_LENGTH, 0, "quadsave", 5);
  double v;
  if (pocket_kind(l) != KIND_SIMPLE || !number_at(l, 0, v) || (v != 0 && v != 1))
    TV_SIGNAL(EN_DOMAIN, 0, "quadsave", 6);
  return static_cast<int>(v);
}

struct ChildSave {
  std::u16string path;
  int mode;
};

// In a copy of the process: the lines that are running (mode 1: down to
// the newest suspension; mode 0: all of the SI, the localised names going
// back to their global values) are cut, and what is left is written. The
// running process and its workspace never see the cut.
int save_in_child(void* arg) {
  const ChildSave& c = *static_cast<const ChildSave*>(arg);
  for (Ref t = si_top(); is_pocket_ref(t) && !si_is_floor(t); t = si_top()) {
    if (c.mode == 1 && si_find_fn_frame(t) == t && si_top_suspended()) break;
    si_pop_any();
  }
  locals_release_to(0);
  slots_release_all();
  if (g_local_head) return 1;
  int rc = ws_save(c.path);
  return rc ? -rc - 400 : 0;
}

int quadsave_run(int mode) {
  std::u32string name = name_arg("quadsave");
  if (name.empty()) TV_SIGNAL(EN_DOMAIN, -WSR_CANT_CREATE, "quadsave", 7);
  name = ws_with_extension(name);
  if (name.size() >= NAME_LIMIT) TV_SIGNAL(EN_LIMIT, 53, "quadsave", 8);
  if (g_cur_arena != ARENA_MAIN) TV_SIGNAL(EN_DOMAIN, -WSR_CANT_CREATE, "quadsave", 9);
  ChildSave c{to_u16(name), mode};
  int code = platform::run_in_child(save_in_child, &c);
  int rc = code == 0 ? 0 : code >= 34 && code <= 71 ? -(code + 400) : WSR_WRITE_FAILED;
  if (rc == WSR_NOT_WS_OVERWRITE) rc = WSR_NOT_WS_KIND;
  if (rc) TV_SIGNAL(EN_DOMAIN, -rc, "quadsave", 10);
  slot_set(sys_slot(SLOT_RESULT), scalar_int(1));
  return 0;
}

int quadsave() { return quadsave_run(1); }
int quadsave_dyadic() { return quadsave_run(save_mode()); }

int quadload() {
  std::u32string name = name_arg("quadload");
  if (name.size() > LOAD_NAME_LIMIT) TV_SIGNAL(EN_DOMAIN, 0, "quadload", 3);
  // The loaded workspace replaces everything the running line refers to:
  // only a line of the top level, with nothing held natively, may do it.
  if (g_local_head || g_cur_arena != ARENA_MAIN || g_eng.depth > 1)
    TV_SIGNAL(EN_DOMAIN, -WSR_CANNOT_LOAD, "quadload", 4);
  std::u32string found;
  int rc = load_workspace(name, true, &found);
  if (rc == WSR_NOT_FOUND) rc = WSR_CANNOT_LOAD;
  if (rc) TV_SIGNAL(EN_DOMAIN, -rc, "quadload", 5);
  // The line that loaded belongs to the workspace that went.
  engine_resume(ACT_TOP);
}

}  // namespace

void quadsave_install() {
  sysfn_install(u"SAVE", quadsave, quadsave_dyadic);
  sysfn_install(u"LOAD", quadload, nullptr);
}

}  // namespace tv
