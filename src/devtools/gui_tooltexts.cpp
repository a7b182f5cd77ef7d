// The texts of the GTK session's thread tool windows (gui_tooltexts.h).
#include "devtools/gui_tooltexts.h"

#include <cstdint>
#include <vector>

#include "devtools/stacktext.h"
#include "engine/siquery.h"
#include "session/session.h"
#include "threads/aplthreads.h"
#include "threads/tstate.h"

namespace tv {

namespace {

// An integer as APL shows it (a high minus).
std::u32string tooltext_int(int32_t n) {
  // Widened to 64 bits before the sign is dropped, since negating the lowest int32_t would
  // overflow 32 bits. So -5 becomes "5" here and "¯5" on return.
  int64_t m = n;
  std::string t = std::to_string(m < 0 ? -m : m);
  return (m < 0 ? U"¯" : U"") + std::u32string(t.begin(), t.end());
}

// The closing space is added even to a text that fills or exceeds the width. "Tid" at width 8
// takes 9 places, and a longer text is kept whole and pushes the rest of its row to the right.
std::u32string tooltext_padded(std::u32string t, size_t width) {
  if (t.size() < width) t.append(width - t.size(), U' ');
  return t + U' ';
}

}  // namespace

std::u32string session_stack_text() {
  bool too_many = false;
  std::vector<std::u32string> lines = si_level_texts(256, &too_many);
  if (too_many) return U"Stack too large to list";
  std::u32string t;
  for (const std::u32string& l : lines) t += l + U"\n";
  return t;
}

std::u32string session_threads_text() {
  constexpr size_t kTid = 8, kLoc = 24, kState = 16, kFlags = 14;
  std::u32string t = tooltext_padded(U"Tid", kTid) + tooltext_padded(U"Location", kLoc) +
                     tooltext_padded(U"State", kState) + tooltext_padded(U"Flags", kFlags) + U"Treq\n";
  int32_t current = thread_current_tid();
  for (const ThreadRow& r : thread_rows()) {
    // Where each thread stands, a switched-out one's read from the SI it left.
    std::u32string location = devtools::thread_location_text(r.tid);
    // Each flag brings its own trailing space. With both set the text has 19 characters, more than
    // the column's 14, so that row's Treq starts further right.
    std::u32string flags;
    if (r.flags & TF_NO_INTERRUPTS) flags += U"NoInterrupts ";
    if (r.flags & TF_SERVE) flags += U"Serve ";
    if (flags.empty()) flags = U"Normal";
    std::u32string treq;
    for (int32_t k : r.treq) treq += (treq.empty() ? U"" : U" ") + tooltext_int(k);
    // Only the calling thread can read "Session", and only while it is running under a session;
    // other rows get the plain name of their state.
    std::u32string state =
        r.tid == current && r.state == TS_RUNNING && g_session.session ? U"Session" : thread_state_text(r.state);
    t += tooltext_padded(tooltext_int(r.tid), kTid) + tooltext_padded(location, kLoc) + tooltext_padded(state, kState) +
         tooltext_padded(flags, kFlags) + treq + U"\n";
  }
  return t;
}

std::u32string session_pool_text() {
  std::u32string t;
  for (int32_t k : token_pool_tokens()) t += (t.empty() ? U"" : U",") + tooltext_int(k);
  return t.empty() ? U"Not Available" : t;
}

}  // namespace tv
