// The workspace search of Find Objects: names below a start namespace
// chosen by a name pattern and by further criteria (the kind of name, text
// in the value or in the function's lines, the author, the fix date, the
// size), with the patterns of the editor's Find (text/edmatch.h).
//
// The walk reads the workspace on the interpreter's thread. It keeps the
// namespaces it is to visit as paths, so that what a criterion allocates
// (a function's lines) moves nothing it relies on. A namespace is walked
// into from the namespace it was made in, through the first of its names
// there: a reference to a namespace elsewhere is found as a name like any
// other but not walked into, so a reference back to an enclosing namespace
// neither repeats nor loops the walk, and no namespace is walked twice.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tv::devtools {

enum : uint32_t {
  SEARCH_IGNORE_CASE = 0x1,   // name and content patterns
  SEARCH_REGEX = 0x2,         // the content pattern is a pattern, not plain text
  SEARCH_WHOLE_WORDS = 0x4,   // the content pattern matches whole words
  SEARCH_SESSION_FIRST = 0x10,  // from "#" (or no start), ⎕SE is searched first
};
// Class masks (bit 1 << class).
constexpr uint32_t SEARCH_VARIABLES = 1u << 2, SEARCH_FUNCTIONS = 1u << 3, SEARCH_OPERATORS = 1u << 4,
                   SEARCH_SPACES = 1u << 9;
constexpr uint32_t SEARCH_ALL = SEARCH_VARIABLES | SEARCH_FUNCTIONS | SEARCH_OPERATORS | SEARCH_SPACES;
// Namespaces deeper than this below the start end the search.
constexpr uint32_t SEARCH_DEPTH_LIMIT = 256;

struct SearchHit {
  std::u32string location;  // the namespace's path: "#", "⎕SE", "#.a"
  std::u32string name;      // the name in it
  uint32_t name_class = 0;  // 2, 3, 4 or 9
  std::u32string full_name() const { return location + U"." + name; }
};

struct SearchSpec {
  std::u32string start;            // a dotted path, "#", or empty (the root)
  std::u32string name_pattern;     // empty: every name
  std::u32string content_pattern;  // empty: no content criterion
  std::u32string author_pattern;   // empty: none
  int64_t earliest = -1, latest = -1;  // fix times; either negative: no date criterion
  int64_t smallest = 0, largest = 0;   // bytes; largest 0 or less: no size criterion
  uint32_t class_mask = SEARCH_ALL;
  uint32_t options = 0;
  // Asked before each examined name; true ends the whole search.
  std::function<bool()> stop;
  // Asked before a namespace is entered (true lets the walk in).
  std::function<bool(const std::u32string& path)> enter;
  // Each name found, in walk order.
  std::function<void(const SearchHit&)> found;
};

// Runs the search. 0: it ran to its end or was stopped; 99: the start is
// no namespace; 100: the namespaces nest deeper than the limit (the search
// stopped there); else the pattern compiler's error number
// (search_error_text).
int search_run(const SearchSpec& spec);
// The message of an answer of search_run ("Initial path does not exist",
// "Namespace depth limits reached.  Aborting search.", or the pattern
// compiler's message).
std::u32string search_error_text(int code);

// The same search gathered as Find Objects lists it: each full name once
// (a scripted class may be found by its script and again by its parent).
std::vector<SearchHit> search_collect(const SearchSpec& spec, int* code);

// Find Objects' further fields into the search: the owner pattern, the
// days of fixing from and to (YYYY-MM-DD, local time; the day `to` whole,
// either empty: open on that side) and the least and greatest size in
// kilobytes (either empty: open on that side). False, with the reason,
// for a date or a size that does not read (*spec is then unchanged).
bool search_spec_limits(const std::u32string& owner, const std::u32string& from, const std::u32string& to,
                        const std::u32string& least_kb, const std::u32string& most_kb, SearchSpec* spec,
                        std::u32string* why);

// The lines of the defined function or dfn a full name holds; false for a
// name that holds none (another kind of function, or no function).
bool function_lines(const std::u32string& full, std::vector<std::u32string>* lines);

}  // namespace tv::devtools
