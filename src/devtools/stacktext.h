// The state indicator as text for the debugging tools: one text per frame,
// the location a thread stands at, and the three texts an error gives (the
// message naming the function and line, the stack, the function's source).
//
// Reading the SI changes nothing: the walks only read frames, and a frame
// is found again by its distance from the top after anything that may
// allocate.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tv::devtools {

// The frames of the SI that are levels (defined functions and dfns), newest
// first: "name[3]* text of line 3" ("*" for a suspended level, a blank for
// a running one), with_path: the namespace's path and "." before the name;
// "[Locked]" in place of a locked function's line; a one-line dfn with no
// line reads "name{ Single-Line Dfn }". At most `limit` texts.
std::vector<std::u32string> si_frame_texts(bool with_path, size_t limit = 100000);
// Where the current thread stands: its newest level's text ("*" before the
// name of a suspended defined function), or "(no stack)".
std::u32string thread_location_text();
// The same for any APL thread by its number: the running one's, or the SI a
// switched-out thread left (no texts for a thread that has not started or
// does not exist; its location "--Not Yet Started--" or "(no stack)").
std::vector<std::u32string> si_frame_texts(int32_t tid, bool with_path, size_t limit = 100000);
std::u32string thread_location_text(int32_t tid);

struct ErrorInfo {
  std::u32string error;   // Function "f" caused a "DOMAIN ERROR" on line 2
  std::u32string stack;   // one "name[line]" a level, each ending CR LF
  std::u32string source;  // the function's listing, CR LF a line
};
ErrorInfo error_info(int error_number);

// Whether trace windows open for a stack `depth` levels deep after an
// error: at once up to `warn` levels; up to 256 when the user answers Yes
// to "The current trace stack is N levels deep. Do you want to open all the
// trace windows?"; never beyond (the user is told why). `box` shows a text
// (question: with Yes and No) and answers whether Yes was chosen.
using TraceBox = std::function<bool(const std::u32string& text, bool question)>;
bool trace_stack_confirm(int depth, int warn, const TraceBox& box);

}  // namespace tv::devtools
