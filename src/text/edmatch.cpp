// The editor's pattern matcher. See edmatch.h.
//
// A set is opcode 12 (15 when repeated), 32 words of bitmap for the code
// points below 256 (bit k of the low byte of word j is code point 8j + k),
// then the negation flag, the number of ranges of code points at or above
// 256 and the ranges as (low, high) pairs; a repeated set ends with m and n.
#include "text/edmatch.h"

#include <cstring>

namespace tv {

namespace {

// A repeated form is its single form plus 3 (4 and 7, 8 and 11, 12 and 15, 48 and 51). The
// compiler relies on this when it adds 3 to an item already written, so the values cannot be
// chosen freely.
enum : uint32_t {
  OP_GROUP = 2, OP_CHAR = 4, OP_CHAR_REP = 7, OP_ANY = 8, OP_STAR = 9, OP_ANY_REP = 11, OP_SET = 12,
  OP_SET_REP = 15, OP_EOL = 20, OP_END = 22, OP_GROUP_END = 24, OP_BACKREF = 36, OP_WORD_START = 40,
  OP_WORD_END = 44, OP_CHAR_CI = 48, OP_CHAR_CI_REP = 51,
};
// Stands for no upper bound; written bounds stay below 256, so the two cannot be confused.
constexpr uint32_t kNoLimit = 20000;
constexpr char32_t kAnd = U'∧';
constexpr uint32_t kSetWords = 32;

// The matcher's state: of the last compiled pattern, and of the current line.
struct EdState {
  bool anchored = false;
  bool compiled = false;
  const char32_t* group_start[9] = {};
  const char32_t* group_end[9] = {};
  const char32_t* line_start = nullptr;
  const char32_t* line_end = nullptr;
  uint64_t steps = 0;  // a search gives up (no match) after kStepLimit steps
};
// One state for the whole program: a search uses the anchor flag left by the last compile or
// re_set_anchored, whatever program it is given, and two searches cannot run at the same time.
EdState g_ed;
constexpr uint64_t kStepLimit = 50000000;

char32_t ascii_upper(char32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// One way only: ∧ in the pattern also finds ^ in the text, but ^ in the pattern finds just itself.
bool char_matches(char32_t want, char32_t c) { return c == want || (want == kAnd && c == U'^'); }

// Words of a set's body after the opcode (bitmap, flag, ranges).
size_t set_words(const uint32_t* body) { return kSetWords + 2 + 2 * body[kSetWords + 1]; }

// Below 256 the bitmap already holds the negated answer, since the compiler inverted it; from 256
// up the ranges are stored as written and the flag turns the answer round here. Inverting in both
// places would cancel out.
bool set_has(const uint32_t* body, char32_t c) {
  bool negated = body[kSetWords] != 0;
  if (c < 256) return (body[c >> 3] >> (c & 7)) & 1;
  uint32_t r = body[kSetWords + 1];
  for (uint32_t i = 0; i < r; ++i)
    if (c >= body[kSetWords + 2 + 2 * i] && c <= body[kSetWords + 3 + 2 * i]) return !negated;
  return negated;
}

// Words an instruction takes, opcode included.
size_t instruction_words(const uint32_t* pc) {
  // A set with one range takes 37 words, 1 + 32 + 2 + 2, and its repeated form 39. A wrong size
  // would send advance into the middle of an instruction.
  switch (pc[0]) {
    case OP_GROUP: case OP_GROUP_END: case OP_BACKREF: case OP_CHAR: case OP_CHAR_CI: return 2;
    case OP_CHAR_REP: case OP_CHAR_CI_REP: return 4;
    case OP_ANY_REP: return 3;
    case OP_SET: return 1 + set_words(pc + 1);
    case OP_SET_REP: return 3 + set_words(pc + 1);
    default: return 1;
  }
}

// Whether c matches the single-character item at pc (4, 8, 12, 48 or their
// repeated forms).
bool item_matches(const uint32_t* pc, char32_t c) {
  switch (pc[0]) {
    case OP_CHAR: case OP_CHAR_REP: return char_matches(pc[1], c);
    case OP_CHAR_CI: case OP_CHAR_CI_REP: return char_matches(pc[1], ascii_upper(c));
    case OP_SET: case OP_SET_REP: return set_has(pc + 1, c);
    default: return true;
  }
}

// Runs the program from pc at text position p and sets *end on a match. It loops through plain
// instructions and calls itself only where there is a choice, for a star or a repeat. Group marks
// from a failed try stay, but a later try sets them again before a back reference reads them, as
// the compiler lets one refer only to a group already closed.
bool advance(const uint32_t* pc, const char32_t* p, const char32_t** end) {
  const char32_t* lend = g_ed.line_end;
  for (;;) {
    // The count is shared by all nested calls, so patterns with many stars cannot run on without
    // end; the loops below test it too, to give up instead of trying further places.
    if (++g_ed.steps > kStepLimit) return false;
    switch (pc[0]) {
      case OP_END:
        *end = p;
        return true;
      case OP_GROUP:
        if (pc[1] < 9) g_ed.group_start[pc[1]] = p;
        break;
      case OP_GROUP_END:
        if (pc[1] < 9) g_ed.group_end[pc[1]] = p;
        break;
      case OP_CHAR: case OP_CHAR_CI: case OP_ANY: case OP_SET:
        if (p >= lend || !item_matches(pc, *p)) return false;
        ++p;
        break;
      case OP_EOL:
        if (p != lend) return false;
        break;
      case OP_WORD_START:
        if (p != g_ed.line_start && ed_name_char(p[-1])) return false;
        break;
      case OP_WORD_END:
        if (p < lend && ed_name_char(*p)) return false;
        break;
      case OP_BACKREF: {
        if (pc[1] >= 9 || !g_ed.group_start[pc[1]] || !g_ed.group_end[pc[1]]) return false;
        const char32_t* a = g_ed.group_start[pc[1]];
        const char32_t* b = g_ed.group_end[pc[1]];
        if (b < a || static_cast<size_t>(lend - p) < static_cast<size_t>(b - a)) return false;
        for (; a < b; ++a, ++p)
          if (*a != *p) return false;
        break;
      }
      case OP_STAR: {
        // Any sequence: the rest is tried at the nearest place first.
        const uint32_t* rest = pc + 1;
        for (const char32_t* q = p; q <= lend; ++q) {
          if (advance(rest, q, end)) return true;
          if (g_ed.steps > kStepLimit) return false;
        }
        return false;
      }
      case OP_CHAR_REP: case OP_CHAR_CI_REP: case OP_ANY_REP: case OP_SET_REP: {
        size_t words = instruction_words(pc);
        uint32_t m = pc[words - 2], n = pc[words - 1];
        const char32_t* q = p;
        size_t count = 0;
        // Takes as many as it may and then gives back one at a time, never going below m. With
        // \{2,4\} on five equal letters the rest is tried after 4, then 3, then 2.
        while (q < lend && (n >= kNoLimit || count < n) && item_matches(pc, *q)) {
          ++q;
          ++count;
        }
        if (count < m) return false;
        const uint32_t* rest = pc + words;
        for (;;) {
          if (advance(rest, q, end)) return true;
          if (count == m || g_ed.steps > kStepLimit) return false;
          --q;
          --count;
        }
      }
      default:
        break;  // not an instruction: skipped
    }
    pc += instruction_words(pc);
  }
}

// The compiler's output, checked against the buffer's end.
struct Emitter {
  uint32_t* at;
  uint32_t* end;
  bool put(uint32_t w) {
    if (at >= end) return false;
    *at++ = w;
    return true;
  }
};

// Writes the program through e and returns 0 or a number for re_error_text. last is null where
// there is no item for * or \{ to change. In the switch, continue means the character is dealt
// with, and break leaves it to be written as a literal at the foot of the loop.
int compile_regex(const char32_t* s, size_t n, Emitter& e, bool caseless) {
  int opened = 0, closed = 0;
  uint32_t* last = nullptr;  // the item "*" and "\{" apply to
  auto literal = [&](char32_t c) {
    last = e.at;
    return e.put(caseless ? OP_CHAR_CI : OP_CHAR) && e.put(caseless ? ascii_upper(c) : c);
  };
  size_t i = 0;
  if (n && s[0] == kAnd) {
    g_ed.anchored = true;
    i = 1;
  }
  for (; i < n; ++i) {
    char32_t c = s[i];
    if (c == U'\r') break;
    switch (c) {
      case U'.':
        last = e.at;
        if (!e.put(OP_ANY)) return 50;
        continue;
      case U'$':
        if (i + 1 == n || s[i + 1] == U'\r') {
          last = nullptr;
          if (!e.put(OP_EOL)) return 50;
          continue;
        }
        break;
      case U'*':
        if (!last) break;
        // For . the star replaces the item; after another item it is added behind it. So ab*c is
        // a, b, any sequence, c, and matches abxxc.
        if (*last == OP_ANY) {
          *last = OP_STAR;
        } else if (!e.put(OP_STAR)) {
          return 50;
        }
        last = nullptr;
        continue;
      case U'[': {
        if (e.end - e.at < static_cast<std::ptrdiff_t>(1 + kSetWords + 2)) return 50;
        last = e.at;
        e.put(OP_SET);
        uint32_t* bits = e.at;
        for (uint32_t k = 0; k < kSetWords + 2; ++k) e.put(0);
        uint32_t ranges = 0;
        auto add_one = [&](char32_t x) {
          if (x < 256) {
            bits[x >> 3] |= 1u << (x & 7);
            return true;
          }
          if (!e.put(x) || !e.put(x)) return false;
          ++ranges;
          return true;
        };
        auto add = [&](char32_t lo, char32_t hi) {
          if (hi < lo) return add_one(lo) && add_one(hi);  // a reversed range: its two ends
          // A range across 256 is split: U+00F0 to U+0120 fills the bitmap up to U+00FF and adds
          // the pair (256, U+0120).
          for (char32_t x = lo; x <= hi && x < 256; ++x) bits[x >> 3] |= 1u << (x & 7);
          if (hi >= 256) {
            if (!e.put(lo < 256 ? 256 : lo) || !e.put(hi)) return false;
            ++ranges;
          }
          return true;
        };
        ++i;
        bool negated = false;
        if (i < n && s[i] == kAnd) {
          negated = true;
          ++i;
        }
        size_t first = i;
        for (;; ++i) {
          if (i >= n || s[i] == U'\r') return 49;
          char32_t m = s[i];
          if (m == U']' && i != first) break;
          // So []a] holds ] and a, while [] alone is an empty set that matches nothing.
          if (m == U']') {  // first: a member when another "]" follows
            bool more = false;
            for (size_t k = i + 1; k < n && s[k] != U'\r'; ++k) more = more || s[k] == U']';
            if (!more) break;
          }
          // The low end was already added as a member a step before; a - that stands first or last
          // in the set is a plain member.
          if (m == U'-' && i != first && i + 1 < n && s[i + 1] != U']' && s[i + 1] != U'\r') {
            if (!add(s[i - 1], s[i + 1])) return 50;
            ++i;
            continue;
          }
          if (!add(m, m)) return 50;
        }
        if (negated) {
          for (uint32_t k = 0; k < kSetWords; ++k) bits[k] = ~bits[k] & 0xFF;
          bits[0] &= ~1u;  // never U+0000
        }
        bits[kSetWords] = negated;
        bits[kSetWords + 1] = ranges;
        continue;
      }
      case U']':
        return 49;
      case U'\\': {
        if (i + 1 >= n) break;  // a trailing backslash stands for itself
        char32_t d = s[++i];
        if (d == U'\r') return 36;
        if (d == U'(') {
          if (opened == 9) return 43;
          last = nullptr;
          if (!e.put(OP_GROUP) || !e.put(static_cast<uint32_t>(opened++))) return 50;
          continue;
        }
        if (d == U')') {
          // At most one group may be open, so groups cannot nest, and closed is then the number of
          // the open group.
          if (opened - closed != 1) return 42;
          last = nullptr;
          if (!e.put(OP_GROUP_END) || !e.put(static_cast<uint32_t>(closed++))) return 50;
          continue;
        }
        if (d >= U'1' && d <= U'9') {
          // \1 is allowed only once the first group is closed, and is stored as 0 to index the
          // group arrays.
          if (static_cast<int>(d - U'0') > closed) return 25;
          last = e.at;
          if (!e.put(OP_BACKREF) || !e.put(d - U'1')) return 50;
          continue;
        }
        if (d == U'<' || d == U'>') {
          last = nullptr;
          if (!e.put(d == U'<' ? OP_WORD_START : OP_WORD_END)) return 50;
          continue;
        }
        if (d == U'N') {
          if (!literal(U'\r')) return 50;
          continue;
        }
        // Only items that match one character can be repeated; after anything else \{ is a literal
        // {.
        if (d == U'{' && last && (*last == OP_CHAR || *last == OP_ANY || *last == OP_SET || *last == OP_CHAR_CI)) {
          uint32_t nums[2] = {0, 0};
          int count = 0;
          bool digits = false;
          for (++i;; ++i) {
            if (i >= n) return 45;
            char32_t x = s[i];
            if (x >= U'0' && x <= U'9') {
              nums[count] = nums[count] * 10 + (x - U'0');
              // Tested at each digit, so the number cannot overflow however many follow.
              if (nums[count] >= 256) return 11;
              digits = true;
            } else if (x == U',') {
              if (count == 1) return 44;
              if (!digits) return 16;
              count = 1;
              digits = false;
            } else if (x == U'\\') {
              if (i + 1 >= n || s[i + 1] != U'}') return 45;
              ++i;
              break;
            } else {
              return 16;
            }
          }
          if (count == 0) {
            if (!digits) return 16;
            nums[1] = nums[0];
          } else if (!digits) {
            nums[1] = kNoLimit;  // "\{m,\}": no upper bound
          }
          if (nums[1] != kNoLimit && nums[0] > nums[1]) return 46;
          *last += 3;
          if (!e.put(nums[0]) || !e.put(nums[1])) return 50;
          last = nullptr;
          continue;
        }
        if (!literal(d)) return 50;
        continue;
      }
      default:
        break;
    }
    if (!literal(c)) return 50;
  }
  if (opened != closed) return 42;
  return 0;
}

}  // namespace

// Decides what a word is for the word start and end tests: digits, ASCII letters, circled capitals
// and the listed others.
bool ed_name_char(char32_t c) {
  if ((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return true;
  if (c >= 0x24B6 && c <= 0x24CF) return true;
  static const char32_t kOthers[] = U"_∆⍙¯ÀÄÅÆÉÑÖØÜßàáâäåæçèéêëíîïñóôöøùúûü";
  for (const char32_t* p = kOthers; *p; ++p)
    if (*p == c) return true;
  return false;
}

int re_compile(const char32_t* pattern, uint32_t* buf, uint32_t* buf_end, size_t n, bool caseless, bool regex,
               bool whole_word) {
  // An empty pattern means the last one again: the caller's buffer must still hold that program,
  // as nothing is written. The answer is 41 if the last compile failed or there was none.
  if (n == 0) return g_ed.compiled ? 0 : 41;
  // Both are cleared before any writing, so a pattern that fails cannot be reused.
  g_ed.anchored = false;
  g_ed.compiled = false;
  Emitter e{buf, buf_end};
  if (whole_word && !e.put(OP_WORD_START)) return 50;
  if (regex) {
    if (int rc = compile_regex(pattern, n, e, caseless)) return rc;
  } else {
    for (size_t i = 0; i < n; ++i) {
      char32_t c = pattern[i];
      if (!e.put(caseless ? OP_CHAR_CI : OP_CHAR) || !e.put(caseless ? ascii_upper(c) : c)) return 50;
    }
  }
  if (whole_word && !e.put(OP_WORD_END)) return 50;
  if (!e.put(OP_END)) return 50;
  g_ed.compiled = true;
  return 0;
}

bool re_anchored() { return g_ed.anchored; }
void re_set_anchored(bool anchored) { g_ed.anchored = anchored; }

// Tries each of count start positions in text and gives the first match, or with first false the
// last one. line, when given, is the whole line around text, so word and end tests see what lies
// beyond it. Without a match the result is null and *length stays as it was.
const char32_t* re_search(const uint32_t* program, const char32_t* text, size_t count, size_t* length, bool first,
                          const char32_t* line, size_t line_len) {
  g_ed.line_start = line ? line : text;
  g_ed.line_end = line ? line + line_len : text + count;
  g_ed.steps = 0;
  for (auto& g : g_ed.group_start) g = nullptr;
  for (auto& g : g_ed.group_end) g = nullptr;
  if (g_ed.anchored && count > 1) count = 1;
  const char32_t* found = nullptr;
  size_t found_len = 0;
  for (size_t i = 0; i < count; ++i) {
    const char32_t* p = text + i;
    // A cheap refusal when the program opens with a plain character; a whole-word program opens
    // with the word test and goes the full way.
    if (program[0] == OP_CHAR && (p >= g_ed.line_end || !char_matches(program[1], *p))) continue;
    if (program[0] == OP_CHAR_CI && (p >= g_ed.line_end || !char_matches(program[1], ascii_upper(*p)))) continue;
    const char32_t* end = nullptr;
    if (advance(program, p, &end)) {
      found = p;
      if (end > g_ed.line_end) end = g_ed.line_end;
      found_len = static_cast<size_t>(end - p);
      if (first) break;
    }
    // The step count runs on across start positions, so once it is spent no later start could
    // succeed; a match found before is still returned.
    if (g_ed.steps > kStepLimit) break;
  }
  if (found && length) *length = found_len;
  return found;
}

const char* re_error_text(int number) {
  switch (number) {
    case 1: return "Not enough memory to search";
    case 11: return "Range endpoint too large";
    case 16: return "Bad number";
    case 25: return "Digit out of range";
    case 36: return "Illegal or missing delimiter";
    case 41: return "No remembered search string";
    case 42: return "\\( \\) imbalance";
    case 43: return "Too many \\(";
    case 44: return "More than 2 numbers in \\{ \\}";
    case 45: return "} expected after \\";
    case 46: return "1st number > 2nd in \\{ \\}";
    case 49: return "[ ] imbalance";
    case 50: return "Regular expression too large";
    case 99: return "Initial path does not exist";
    default: return "Unknown error";
  }
}

}  // namespace tv
