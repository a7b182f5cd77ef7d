// ⎕SAVE and ⎕LOAD: the workspace written and replaced from APL code.
#include "persist/quadsave.h"

#include "engine/engine.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "persist/commands.h"
#include "persist/wsfile.h"
#include "platform/fileview.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "sysfn/dispatch.h"
#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "sysfn/niladic.h"
#include "sysfn/wsguard.h"
#include "base/output.h"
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

// A save in mode 1 made from the top engine level keeps the running lines:
// a record on top of the SI holds what the engine keeps outside the
// workspace at the call (the positions in the system slots, the parser
// flags and the error positions), so that a ⎕LOAD of the image goes on
// right after the ⎕SAVE. Words after the record's header:
constexpr uint32_t REC_SAVED_STATE = 243;
enum : uint32_t {
  SS_INTERIORS = 0,                     // an offset per system slot (NO_OFFSET: none)
  SS_FLAGS = SS_INTERIORS + SLOT_COUNT,  // the parser flags, five words
  SS_FNRESULT = SS_FLAGS + 5,
  SS_PENDFN_POS, SS_CURFN_POS, SS_ERROR_POS, SS_TOKEN_START, SS_TAIL, SS_SIGNAL_FRAMES,
  SS_WORDS,
};
constexpr uint32_t NO_OFFSET = 0xFFFFFFFF;
constexpr uint32_t SS_FIRST = 5;

bool resumable_here() {
  if (g_eng.depth != 1 || g_eng.run) return false;
  for (Ref t = si_top(); is_pocket_ref(t); t = frame_link(t))
    if (si_is_run_barrier(t)) return false;
  return true;
}

void saved_state_push() {
  Ref r = frame_push_record(REC_SAVED_STATE, SS_WORDS, 0);
  uint32_t* w = wp(r) + SS_FIRST;
  for (uint32_t k = 0; k < SLOT_COUNT; ++k) {
    Ref s = sys_slot(k);
    uint32_t p = slot_pocket(s), in = slot_interior(s);
    w[SS_INTERIORS + k] = is_pocket_ref(p) && in >= p ? in - p : NO_OFFSET;
  }
  flags_to_words(w + SS_FLAGS);
  w[SS_FNRESULT] = g_eng.fnresult;
  w[SS_PENDFN_POS] = g_eng.pendfn_pos;
  w[SS_CURFN_POS] = g_eng.curfn_pos;
  w[SS_ERROR_POS] = g_eng.error_pos;
  w[SS_TOKEN_START] = g_eng.token_start;
  w[SS_TAIL] = g_eng.tail_position;
  w[SS_SIGNAL_FRAMES] = static_cast<uint32_t>(g_eng.signal_frames);
}

bool is_saved_state(Ref t) {
  return is_pocket_ref(t) && tw_kind(type_word(t)) == KIND_RECORD && frame_class(t) == SI_RECORD &&
         frame_code(t) == REC_SAVED_STATE;
}

// Whether the record fits the workspace it came with: its length, every
// offset inside its slot's pocket, every position inside the token line.
bool saved_state_sound(Ref r) {
  if (block_words(r) != SS_FIRST + SS_WORDS || W(r, 4) != 0) return false;
  const uint32_t* w = wp(r) + SS_FIRST;
  for (uint32_t k = 0; k < SLOT_COUNT; ++k) {
    uint32_t off = w[SS_INTERIORS + k], p = slot_pocket(sys_slot(k));
    if (off != NO_OFFSET && (!is_pocket_ref(p) || off >= 4ull * block_words(p))) return false;
  }
  Ref line = token_line();
  if (!is_pocket_ref(line) || w[SS_INTERIORS] == NO_OFFSET) return false;
  if (uint32_t k = tw_kind(type_word(line)); k != KIND_TOKENS && k != KIND_SIMPLE) return false;
  uint64_t bytes = 4ull * block_words(line);
  for (uint32_t i : {SS_PENDFN_POS, SS_CURFN_POS, SS_ERROR_POS, SS_TOKEN_START})
    if (w[i] > bytes) return false;
  for (uint32_t i = 0; i < 5; ++i)
    if (w[SS_FLAGS + i] & 0xFEFEFEFEu) return false;
  return w[SS_FNRESULT] <= 2 && w[SS_TAIL] <= 1 && w[SS_SIGNAL_FRAMES] < 1024;
}

// The running lines cut (mode 1: down to the newest suspension; mode 0:
// all of the SI, the localised names going back to their global values)
// and the system slots emptied.
void cut_running(int mode) {
  for (Ref t = si_top(); is_pocket_ref(t) && !si_is_floor(t); t = si_top()) {
    if (mode == 1 && si_find_fn_frame(t) == t && si_top_suspended()) break;
    si_pop_any();
  }
  locals_release_to(0);
  slots_release_all();
}

// In a copy of the process: what is saved is prepared there, so the
// running process and its workspace never see it.
int save_in_child(void* arg) {
  const ChildSave& c = *static_cast<const ChildSave*>(arg);
  if (c.mode == 1 && resumable_here()) {
    locals_release_to(0);
    saved_state_push();
  } else {
    cut_running(c.mode);
  }
  if (g_local_head) return 1;
  int rc = ws_save(c.path);
  return rc ? -rc - 400 : 0;
}

int image_in_child(void* arg) {
  int fd = *static_cast<int*>(arg);
  cut_running(0);
  if (g_local_head) return 1;
  wsid_set_as_given(U"");
  std::vector<uint8_t> image = ws_image_bytes(WS_KIND_WORKSPACE);
  return platform::write_all(fd, image.data(), image.size()) ? 0 : 2;
}

int quadsave_run(int mode) {
  std::u32string name = name_arg("quadsave");
  if (name.empty()) TV_SIGNAL(EN_DOMAIN, -WSR_CANT_CREATE, "quadsave", 7);
  name = ws_with_extension(name);
  if (name.size() >= NAME_LIMIT) TV_SIGNAL(EN_LIMIT, 53, "quadsave", 8);
  if (g_cur_arena != ARENA_MAIN) TV_SIGNAL(EN_DOMAIN, -WSR_CANT_CREATE, "quadsave", 9);
  ChildSave c{utf16_of(name), mode};
  int code = platform::run_in_child(save_in_child, &c);
  int rc = code == 0 ? 0 : code >= 34 && code <= 71 ? -(code + 400) : WSR_WRITE_FAILED;
  if (rc == WSR_NOT_WS_OVERWRITE) rc = WSR_NOT_WS_KIND;
  if (rc) TV_SIGNAL(EN_DOMAIN, -rc, "quadsave", 10);
  // 1 (saved), and 0 where the loaded image goes on: for a line that uses it.
  slot_set(sys_slot(SLOT_RESULT), scalar_int(1));
  pflag_set(FLAG_SHY, true);
  return 0;
}

int quadsave() { return quadsave_run(1); }
}  // namespace

bool snapshot_image_to(int fd) {
  if (g_cur_arena != ARENA_MAIN) return false;
  return platform::run_in_child(image_in_child, &fd) == 0;
}

namespace {
int quadsave_dyadic() { return quadsave_run(save_mode()); }

int quadload() {
  std::u32string name = name_arg("quadload");
  if (name.size() > LOAD_NAME_LIMIT) TV_SIGNAL(EN_DOMAIN, 0, "quadload", 3);
  // The loaded workspace replaces everything the running line refers to:
  // only a line of the top level, with nothing held natively, may do it.
  if (g_local_head || g_cur_arena != ARENA_MAIN || g_eng.depth > 1)
    TV_SIGNAL(EN_DOMAIN, -WSR_CANNOT_LOAD, "quadload", 4);
  std::u32string found;
  bool resume = false;
  int rc = load_workspace(name, true, &found, &resume);
  if (rc == WSR_NOT_FOUND) rc = WSR_CANNOT_LOAD;
  if (rc == WSR_NO_UPGRADE) {
    MsgArg arg(-WSR_NO_UPGRADE);
    dmx_pending_args(&arg, 1);
    TV_SIGNAL(EN_DOMAIN, 158, "quadload", 6);  // "Internal error 44"
  }
  if (rc) TV_SIGNAL(EN_DOMAIN, -rc, "quadload", 5);
  if (!resume) engine_resume(ACT_TOP);  // the line that loaded belongs to the workspace that went
  // The image was saved by 1 ⎕SAVE: its line goes on after the ⎕SAVE, whose
  // result there is 0.
  Ref r = si_top();
  const uint32_t* w = wp(r) + SS_FIRST;
  flags_from_words(w + SS_FLAGS);
  g_eng.fnresult = w[SS_FNRESULT];
  g_eng.pendfn_pos = w[SS_PENDFN_POS];
  g_eng.curfn_pos = w[SS_CURFN_POS];
  g_eng.error_pos = w[SS_ERROR_POS];
  g_eng.token_start = w[SS_TOKEN_START];
  g_eng.tail_position = w[SS_TAIL] != 0;
  g_eng.signal_frames = static_cast<int>(w[SS_SIGNAL_FRAMES]);
  frame_pop();
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  slot_set(sys_slot(SLOT_RESULT), scalar_int(0));
  pflag_set(FLAG_SHY, true);
  g_eng.result_shy = true;  // the value a return goes on with is shown unless shy
  engine_resume(ACT_RETURN);
}

// ⎕CLEAR: a clear workspace, unless something in the workspace forbids it;
// the running line goes with the workspace.
[[noreturn]] Ref quadclear() {
  std::u16string names;
  if (int refused = ws_guard_check(WSG_MASK_QUAD_CLEAR, &names)) {
    print_text(ws_guard_text(refused));
    print_text("\n");
    TV_SIGNAL(EN_DOMAIN, 0, "quadclear", 1);
  }
  if (g_local_head || g_cur_arena != ARENA_MAIN || g_eng.depth > 1) TV_SIGNAL(EN_DOMAIN, 0, "quadclear", 2);
  clear_ws(false);
  engine_resume(ACT_TOP);
}

}  // namespace

bool saved_state_take(bool resume) {
  Ref t = si_top();
  if (!is_saved_state(t)) return false;
  if (resume && saved_state_sound(t)) {
    // The positions in the slots are back before anything can move them.
    for (uint32_t k = 0; k < SLOT_COUNT; ++k)
      if (uint32_t off = W(t, SS_FIRST + SS_INTERIORS + k); off != NO_OFFSET)
        slot_interior(sys_slot(k)) = slot_pocket(sys_slot(k)) + off;
    return true;
  }
  frame_pop();
  cut_running(1);
  return false;
}

[[gnu::cold]] void quadsave_install() {
  sysfn_install(u"SAVE", quadsave, quadsave_dyadic);
  sysfn_install(u"LOAD", quadload, nullptr);
  g_niladic_owners[19] = quadclear;
}

}  // namespace tv
