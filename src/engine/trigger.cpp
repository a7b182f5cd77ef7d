// Triggers: the queue of trigger calls and its run. See trigger.h.
#include "engine/trigger.h"

#include "engine/engine.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "fndef/keywords.h"
#include "fndef/token.h"
#include "struct/assign.h"
#include "ws/symtab.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Trigger-call record words (all counted) and the trigger frame's word.
enum : uint32_t { TR_FN = 5, TR_OLD, TR_NEW, TR_SPACE, TR_NAME, TR_WORDS = TRIGGER_RECORD_WORDS };
constexpr uint32_t TF_RESUME = 5, TF_STMT_START = 6;

bool takes_argument(uint32_t fn) {
  return !(is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN && !(deffn_flags(fn) & (HDR_RIGHT | HDR_LEFT)));
}

inline bool is_trigger_frame(Ref f) {
  return is_pocket_ref(f) && frame_class(f) == SI_RECORD && frame_code(f) == REC_TRIGGER;
}

// Upper-cased word of s starting at i (letters only).
std::u32string word_at(const std::u32string& s, size_t& i) {
  std::u32string w;
  while (i < s.size() && ((s[i] >= U'a' && s[i] <= U'z') || (s[i] >= U'A' && s[i] <= U'Z') || s[i] == U':')) {
    char32_t c = s[i++];
    w += (c >= U'a' && c <= U'z') ? static_cast<char32_t>(c - 32) : c;
  }
  return w;
}

void skip_blanks(const std::u32string& s, size_t& i) {
  while (i < s.size() && s[i] == U' ') ++i;
}

// Whether fn runs as a trigger: a frame of it stands on a trigger frame.
// Its own assignments of what it watches do not call it again.
bool running_as_trigger(Ref fn) {
  for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = W(f, 3)) {
    if (frame_class(f) != SI_FUNCTION || W(f, FF_FUNCTION) != fn) continue;
    for (Ref g = W(f, 3); is_pocket_ref(g) && frame_class(g) != SI_FUNCTION; g = W(g, 3))
      if (is_trigger_frame(g)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::u16string> trigger_targets(Ref fn) {
  std::vector<std::u16string> names;
  if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN || (deffn_flags(fn) & HDR_OPERATOR)) return names;
  // More than one right-argument name: not a trigger.
  Ref locals = W(fn, DF_LOCALS);
  if (is_pocket_ref(locals)) {
    const int32_t* d = pocket_data_as<int32_t>(locals);
    if (pocket_count(locals) > static_cast<uint32_t>(d[0]) + 2 && d[d[0] + 2] == RIGHT_STRAND) return names;
  }
  // Only a body holding an :Implements keyword token can name triggers: a
  // byte scan spares laying every line out as text.
  {
    Ref block = deffn_block(fn);
    uint32_t n = deffn_line_count(fn);
    if (n < 2) return names;
    uint32_t a = block_line_start(block, 1), b = block_line_end(block, n - 1);
    const uint8_t* d = at<uint8_t>(block);
    bool found = false;
    for (uint32_t p = a + 1; p <= b && !found; ++p) found = d[p] == TK_KEYWORD && d[p - 1] == KW_IMPLEMENTS;
    if (!found) return names;
  }
  // All lines at once: one pass over the body, however long it is.
  std::vector<std::u32string> lines = deffn_lines(fn);
  for (size_t k = 1; k < lines.size(); ++k) {
    const std::u32string& s = lines[k];
    size_t i = 0;
    skip_blanks(s, i);
    if (word_at(s, i) != U":IMPLEMENTS") continue;
    skip_blanks(s, i);
    if (word_at(s, i) != U"TRIGGER") continue;
    // Names separated by commas, up to a comment.
    std::u16string name;
    for (; i <= s.size(); ++i) {
      char32_t c = i < s.size() ? s[i] : U',';
      if (c == U'⍝') c = U',';
      if (c == U',') {
        if (!name.empty()) names.push_back(name);
        name.clear();
        if (i < s.size() && s[i] == U'⍝') break;
      } else if (c != U' ') {
        name += static_cast<char16_t>(c);
      }
    }
  }
  return names;
}

void trigger_watch(Ref fn) {
  LocalRoots keep(1);
  keep.hold(0, fn);
  std::vector<std::u16string> names = trigger_targets(fn);
  if (names.empty()) return;
  W(deffn_name_symbol(keep.get(0)), 2) |= SYM_WATCHED;
  for (const std::u16string& n : names)
    if (Ref sym = symtab_lookup_utf16(n.c_str(), symbol_create)) W(sym, 2) |= SYM_WATCHED;
}

void (*g_watched_assigned)(Ref sym_slot) = nullptr;

void trigger_assigned(Ref sym_slot, Ref old_slot) {
  if (g_watched_assigned) g_watched_assigned(sym_slot);
  // Symbols are not held in slots here: releasing a slot that holds a name
  // without a value may take the name out of its table.
  LocalRoots keep(4);  // 0 the new value, 1 the old value, 2 a function, 3 the name
  Ref sym = slot_pocket(sym_slot);
  std::u16string name = symbol_text(sym);
  pocket_ref(W(sym, 5));
  keep.set(0, W(sym, 5));
  keep.hold(1, slot_pocket(old_slot));
  // The space the name belongs to (n.v←… assigns in n from another space).
  sym = slot_pocket(sym_slot);
  Ref ns = (type_word(sym) & SYM_SECOND) ? ns_of_ref(W(sym, 6)) : 0;
  bool other = ns && ns != ns_current();
  if (other) {
    si_push_space_frame();
    ns_switch(ns_of_ref(W(slot_pocket(sym_slot), 6)));
  }
  std::vector<std::u16string> marked;
  for (Ref n = symtab_next(0); n; n = symtab_next(n))
    if ((type_word(n) & SYM_WATCHED) && symbol_class(n) == NC_FUNCTION) marked.push_back(symbol_text(n));
  for (const std::u16string& m : marked) {
    Ref n = symtab_lookup_utf16(m.c_str(), symbol_find_only);
    if (!n || symbol_class(n) != NC_FUNCTION) continue;
    Ref fn = W(n, 5);
    if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN) continue;
    keep.hold(2, fn);
    std::vector<std::u16string> names = trigger_targets(fn);
    bool watches = false;
    for (const std::u16string& t : names) watches = watches || t == name;
    if (!watches || running_as_trigger(keep.get(2))) continue;
    if (!keep.get(3)) keep.set(3, chars_pocket(std::u32string(name.begin(), name.end())));
    trigger_queue(keep.get(2), keep.get(3), keep.get(1), keep.get(0), ns_current());
  }
  if (other) si_pop_space_frame();
}

void trigger_queue(uint32_t fn, Ref name, uint32_t old, uint32_t value, Ref ns) {
  uint32_t words[TR_WORDS] = {fn, old, value, ns, name};
  LocalRoots keep(TR_WORDS);
  for (uint32_t k = 0; k < TR_WORDS; ++k) {
    keep.hold(k, words[k]);
  }
  Ref rec = record_new(REC_TRIGGER, TR_WORDS, TR_WORDS);
  for (uint32_t k = 0; k < TR_WORDS; ++k) W(rec, TR_FN + k) = keep.take(k);
  W(rec, 3) = sysw(SW_TRIGGERS);
  sysw(SW_TRIGGERS) = rec;
}

Ref trigger_argument(Ref record) {
  LocalRoots keep(2);
  keep.hold(0, record);
  si_push_space_frame();
  ns_switch(ns_root());
  keep.set(1, ns_create(0));
  si_pop_space_frame();
  Ref df = chars_pocket(U"[TriggerArguments]");
  W(keep.get(1), NSW_DF) = df;
  if (W(keep.get(0), TR_OLD)) ns_assign_in(keep.get(1), u"OldValue", 8, W(keep.get(0), TR_OLD));
  ns_assign_in(keep.get(1), u"NewValue", 8, W(keep.get(0), TR_NEW));
  ns_assign_in(keep.get(1), u"Name", 4, W(keep.get(0), TR_NAME));
  return keep.take(1);
}

int triggers_run(int resume, bool continuing) {
  if (continuing) {
    // A trigger function returned: what it gave is dropped.
    if (!is_trigger_frame(si_top())) TV_SIGNAL(EN_SYNTAX, 0, "op", 2556);
    slot_release(sys_slot(SLOT_RESULT));
    slots_release(SLOT_LEFT, 2);
    resume = static_cast<int>(W(si_top(), TF_RESUME));
  } else {
    if (!triggers_pending()) return resume;
    // Calls queued while a run is in progress are that run's to take, in
    // their order.
    for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = W(f, 3))
      if (is_trigger_frame(f)) return resume;
    si_push_call_frame(1);
    si_push_space_frame();
    Ref f = frame_push_record(REC_TRIGGER, 2, 0);
    W(f, TF_RESUME) = static_cast<uint32_t>(resume);
    W(f, TF_STMT_START) = pflag(FLAG_STMT_START);
  }
  if (Ref rec = sysw(SW_TRIGGERS)) {
    // The newest call runs next; it leaves the queue first.
    LocalRoots keep(1);
    keep.set(0, rec);  // the queue's reference moves here
    sysw(SW_TRIGGERS) = W(rec, 3);
    W(rec, 3) = 0;
    ns_switch(ns_of_ref(W(keep.get(0), TR_SPACE)));
    uint32_t fn = W(keep.get(0), TR_FN);
    slots_release(SLOT_LEFT, 3);
    if (takes_argument(fn)) slot_set(sys_slot(SLOT_RIGHT), trigger_argument(keep.get(0)));
    fn = W(keep.get(0), TR_FN);
    // A plain wrapper (a dfn given a name) is looked through.
    while (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_FUNCTION && W(fn, 4) == 0 && W(fn, 3) &&
           !(type_word(fn) & FN_TRAIN))
      fn = W(fn, 3);
    pocket_ref(fn);
    release_word(SYSBLOCK + 4 * SW_CURFN);
    curfn() = fn;
    return ACT_CALL;
  }
  // The queue is empty: the interrupted statement goes on.
  bool stmt_start = W(si_top(), TF_STMT_START) != 0;
  frame_pop();
  si_pop_space_frame();
  si_pop_call_frame();
  pflag_set(FLAG_STMT_START, stmt_start);
  return resume;
}

}  // namespace tv
