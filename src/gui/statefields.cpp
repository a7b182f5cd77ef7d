// StatusFields that show the interpreter's state (see statefields.h).
#include "gui/statefields.h"

#include <map>
#include <string>
#include <vector>

#include "engine/siquery.h"
#include "gui/events.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "sysfn/sysvars.h"
#include "threads/aplthreads.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv::gui {

namespace {

// What a field of each state word shows: its text, and whether it is
// worth a look (shown red).
struct Shown {
  std::u32string text;
  bool red = false;
  bool operator==(const Shown&) const = default;
};

std::u32string decimal(long long v) {
  std::string s = std::to_string(v);
  return std::u32string(s.begin(), s.end());
}

// The number of the levels on the SI.
long long si_depth() {
  Ref lc = quadlc();
  long long n = lc ? pocket_count(lc) : 0;
  if (lc) pocket_release(lc);
  return n;
}

// ⎕TRAP set: a value that is not empty.
bool trap_set() {
  Ref t = sysvar_get(SYSVAR_TRAP);
  bool set = t && pocket_count(t) != 0;
  if (t) pocket_release(t);
  return set;
}

// The state a word names, or false for a word that names none.
bool state_of(const std::u32string& word, Shown* out) {
  if (word == U"IO") {
    *out = {decimal(quad_io()), quad_io() != sysvar_default(SYSVAR_IO)};
  } else if (word == U"ML") {
    *out = {decimal(quad_ml()), quad_ml() != sysvar_default(SYSVAR_ML)};
  } else if (word == U"SI") {
    long long d = si_depth();
    *out = {decimal(d), d != 0};
  } else if (word == U"TRAP") {
    *out = {U"", trap_set()};
  } else if (word == U"DQLen") {
    *out = {decimal(queue_count()), false};
  } else if (word == U"ThreadCount") {
    long long n = static_cast<long long>(thread_tids().size());
    *out = {decimal(n), n >= 2};
  } else {
    return false;
  }
  return true;
}

// The last state shown, by word: a field is touched only when it changed.
std::map<std::u32string, Shown> g_shown;

void show(uint32_t h, const Shown& s) {
  LocalRoots r(1);
  r.set(0, chars_pocket(s.text));
  hold_value(h, P_TEXT, r.slot(0));
  if (s.red) {
    Ref c = pocket_alloc(ET_INT32, 1, 3);
    int32_t* d = pocket_data_as<int32_t>(c);
    d[0] = 255, d[1] = 0, d[2] = 0;
    pocket_squeeze(c);
    r.set(0, c);
  } else {
    r.set(0, chars_pocket(U""));
  }
  hold_value(h, props::kFCol163, r.slot(0));
  prop_applied(h, P_TEXT);
  prop_applied(h, props::kFCol163);
}

void fields_under(uint32_t h, std::vector<uint32_t>& out, int depth) {
  if (depth > 256) return;
  for (uint32_t c : children_of(h)) {
    if (type_of(c) == types::kStatusField) out.push_back(c);
    fields_under(c, out, depth + 1);
  }
}

}  // namespace

void state_fields_refresh(bool reset) {
  if (reset) g_shown.clear();
  if (!entry_of(ROOT_HANDLE)) return;
  std::vector<uint32_t> fields;
  fields_under(ROOT_HANDLE, fields, 0);
  std::map<std::u32string, Shown> now;
  for (uint32_t h : fields) {
    if (!entry_of(h)) continue;
    Ref st = held_value(h, P_STYLE);
    if (!st || !is_chars(st)) continue;
    const std::u32string word = pocket_chars(st);
    auto it = now.find(word);
    if (it == now.end()) {
      Shown s;
      if (!state_of(word, &s)) continue;
      it = now.emplace(word, s).first;
    }
    auto was = g_shown.find(word);
    if (was != g_shown.end() && was->second == it->second) continue;
    show(h, it->second);
  }
  for (auto& [word, s] : now) g_shown[word] = s;
}

void state_field_made(uint32_t h) {
  Ref st = held_value(h, P_STYLE);
  if (!st || !is_chars(st)) return;
  Shown s;
  if (state_of(pocket_chars(st), &s)) show(h, s);
}

}  // namespace tv::gui
