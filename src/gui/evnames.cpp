// Event names and numbers (see evnames.h).
#include "gui/evnames.h"

#include <algorithm>
#include <array>

#include "gui/tables.h"

namespace tv::gui {

namespace {

#include "gui/events.inc"

// Looks events up in a table kept in number order and converts between numbers and names. Number
// lookups search kEventRows directly, while name lookups search by_name, an index of the same rows
// sorted by folded name. The lists of each type are runs of numbers ended by 0, which callers walk
// until that 0. parse_event_spec joins the two sides, trying the text as a name before reading it
// as digits.
char32_t fold(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

bool equal_name(const char16_t* a, std::u32string_view b, bool ignore_case) {
  size_t i = 0;
  // The table name ends at a zero unit and the text is counted, so both ends are checked: inside
  // the loop and after it.
  for (; a[i]; ++i) {
    if (i >= b.size()) return false;
    char32_t x = a[i], y = b[i];
    if (ignore_case ? fold(x) != fold(y) : x != y) return false;
  }
  return i == b.size();
}

// Gives a three-way order in which a prefix sorts first: "Close" against "closed" gives -1.
// by_name sorts with it and row_ignoring_case searches with it, so a change to the order must
// reach both.
int compare_folded(const char16_t* a, std::u32string_view b) {
  size_t i = 0;
  for (;; ++i) {
    if (!a[i]) return i == b.size() ? 0 : -1;
    if (i >= b.size()) return 1;
    char32_t x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
}

// The rows in case-insensitive name order, made on first use.
const std::array<int16_t, EVENT_ROWS>& by_name() {
  static const std::array<int16_t, EVENT_ROWS> order = [] {
    std::array<int16_t, EVENT_ROWS> o{};
    for (int i = 0; i < EVENT_ROWS; ++i) o[i] = static_cast<int16_t>(i);
    std::sort(o.begin(), o.end(), [](int16_t a, int16_t b) {
      std::u32string t;
      for (const char16_t* p = kEventRows[b].name; *p; ++p) t.push_back(*p);
      return compare_folded(kEventRows[a].name, t) < 0;
    });
    return o;
  }();
  return order;
}

// The row whose name equals the text ignoring case, or -1.
int row_ignoring_case(std::u32string_view text) {
  const auto& o = by_name();
  size_t lo = 0, hi = o.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = compare_folded(kEventRows[o[mid]].name, text);
    if (c == 0) return o[mid];
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return -1;
}

}  // namespace

const EventRow* event_row(int number) {
  const EventRow* end = kEventRows + EVENT_ROWS;
  // The search needs rows ascending by number. It stops at the first row not below the number,
  // which may be the end or a larger number, hence the test after it.
  const EventRow* r = std::lower_bound(kEventRows, end, number, [](const EventRow& a, int n) { return a.number < n; });
  return r != end && r->number == number ? r : nullptr;
}

std::u32string event_name(int number) {
  if (const EventRow* r = event_row(number)) return to_u32(r->name);
  std::string d = std::to_string(number);
  return std::u32string(d.begin(), d.end());
}

const int16_t* type_events(int type) {
  static const int16_t none[1] = {0};
  // A type out of range gets an empty list, so callers can walk the result without a null test.
  return type >= 0 && type < TYPE_COUNT ? kTypeListData + kTypeEventStart[type] : none;
}

const int16_t* type_methods(int type) {
  static const int16_t none[1] = {0};
  return type >= 0 && type < TYPE_COUNT ? kTypeListData + kTypeMethodStart[type] : none;
}

bool type_has_event(int type, int number) {
  for (const int16_t* p = type_events(type); *p; ++p)
    if (*p == number) return true;
  for (const int16_t* p = type_methods(type); *p; ++p)
    if (*p == number) return true;
  return false;
}

std::vector<std::u32string> list_names(const int16_t* list) {
  std::vector<std::u32string> out;
  for (; *list; ++list)
    if (const EventRow* r = event_row(*list); r && !(r->flags & EVF_HIDDEN)) out.push_back(to_u32(r->name));
  return out;
}

int parse_event_spec(int type, std::u32string_view text, bool any_name, bool* by_name_out) {
  if (by_name_out) *by_name_out = true;
  // A longer text names nothing (no name of the table comes near).
  if (text.empty() || text.size() > 255) return -1;
  if (any_name) {
    int r = row_ignoring_case(text);
    if (r >= 0) return kEventRows[r].number;
  } else {
    // Events are searched before methods, and here case must match.
    for (const int16_t* lists[2] = {type_events(type), type_methods(type)}; const int16_t* p : lists)
      for (; *p; ++p)
        if (const EventRow* row = event_row(*p); row && equal_name(row->name, text, false)) return *p;
  }
  int64_t n = 0;
  for (char32_t c : text) {
    if (c < U'0' || c > U'9') return -1;
    n = n * 10 + (c - U'0');
    // Testing after each digit keeps n far from overflow: 2147483647 passes and 2147483648 is
    // refused.
    if (n > 0x7FFFFFFF) return -1;
  }
  if (by_name_out) *by_name_out = false;
  return static_cast<int>(n);
}

int find_event_number(std::u32string_view name) {
  int r = row_ignoring_case(name);
  // The search ignores case, so the exact spelling is checked afterwards.
  if (r < 0 || !equal_name(kEventRows[r].name, name, false) || (kEventRows[r].flags & EVF_HIDDEN)) return -1;
  return kEventRows[r].number;
}

}  // namespace tv::gui
