// GUI vocabulary: the generated tables and the name look-ups over them.
//
// The name indexes are sorted once, on first use, by the name folded to
// lower case; a look-up is a binary search and a walk over the run of names
// equal when folded (Size names four codes, one per family of types).
#include "gui/tables.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace tv::gui {

#include "gui/tables.inc"

// A word's position is its meaning: kStyleRanges and style_default refer to these words by number,
// so a word put in the middle would shift each range after it. Standard stands twice, at 43 in the
// range of type 46 and at 45 in the range of type 55.
const char16_t* const kStyleWords[59] = {
    u"Push", u"Toggle", u"Check", u"Radio", u"DefPush", u"Multi", u"Single", u"DropEdit", u"Drop",
    u"Simple", u"BlackFrame", u"GrayFrame", u"GreyFrame", u"WhiteFrame", u"BlackBox", u"GrayBox",
    u"GreyBox", u"WhiteBox", u"Vert", u"Horz", u"Msg", u"Info", u"Warn", u"Error", u"Query",
    u"Point", u"Line", u"Rect", u"Ellipse", u"Circle", u"None", u"CapsLock", u"NumLock",
    u"ScrollLock", u"InsRep", u"KeyMode", u"Pause", u"CurObj", u"DQLen", u"TRAP", u"SI", u"IO",
    u"ML", u"Standard", u"Selection", u"Standard", u"Wizard", u"ThreadCount", u"DropDown",
    u"VSeparator", u"HSeparator", u"Large", u"Small", u"Wizard97", u"Standalone", u"Embedded",
    u"MMStats", u"CommandLink", u"Split",
};
const char16_t* const kCoordWords[7] = {u"Prop", u"Pixel", u"Inherit", u"User", u"Cell", u"ScaledPixel", u"RealPixel"};
// Center (5) and Centre (6) are separate entries, so keyword_index gives a different position for
// each spelling and code that uses the position has to take both. kJustifyWords has the same pair
// at 3 and 4.
const char16_t* const kAlignWords[12] = {u"None",    u"Top",      u"Left",       u"Right",
                                         u"Bottom",  u"Center",   u"Centre",     u"TopLeft",
                                         u"TopRight", u"BottomLeft", u"BottomRight", u"Both"};
const char16_t* const kJustifyWords[5] = {u"None", u"Left", u"Right", u"Center", u"Centre"};
const char16_t* const kEdgeWords[8] = {u"None", u"Plinth", u"Recess", u"Groove", u"Ridge", u"Shadow", u"Default", u"Dialog"};
const char16_t* const kTranslateWords[4] = {u"None", u"Translate", u"Inherit", u"ANSI"};
const char16_t* const kFileModeWords[2] = {u"Write", u"Read"};

namespace {

// Only A to Z are folded; any other character, accented letters included, has to match exactly.
char32_t fold(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

// Orders like a string compare: negative, 0 or positive. When one name begins the other, the
// shorter comes first: "Top" against "TopLeft" leaves the loop at i = 3 with b[3] = 'L' and gives
// -1. The binary search needs the same order that the sort used, so both go through here.
int compare_folded(std::u32string_view a, const char16_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char32_t x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  return b[i] ? -1 : 0;
}

struct Index {
  // Property codes ordered by folded name; codes that share a name lie side by side, in rising
  // order.
  std::vector<int> props;
};

// Built by the first caller; the initialisation of a function's static runs once even when threads
// arrive together, and the index is read-only afterwards.
const Index& index() {
  static const Index idx = [] {
    Index x;
    auto less = [](const char16_t* a, const char16_t* b) {
      return compare_folded(to_u32(a), b) < 0;
    };
    for (int p = 0; p < PROP_COUNT; ++p)
      if (kPropNames[p][0]) x.props.push_back(p);
    // The sort has to be stable: codes were pushed in rising order, and keeping that order among
    // equal names makes find_prop give the lowest code that passes its mask.
    std::stable_sort(x.props.begin(), x.props.end(), [&](int a, int b) { return less(kPropNames[a], kPropNames[b]); });
    return x;
  }();
  return idx;
}

// The first position of the run of names equal to `name` when folded.
template <class NameOf>
size_t run_start(const std::vector<int>& v, std::u32string_view name, NameOf name_of) {
  size_t lo = 0, hi = v.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    // Names before lo are less than `name` and those from hi on are not. An equal name moves hi
    // down, so the search ends on the first of a run: with five names and the run at 2 and 3, mid
    // = 2 sets hi = 2, mid = 1 sets lo = 2, and 2 is returned. If every name is less, the result
    // is v.size().
    if (compare_folded(name, name_of(v[mid])) > 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Style positions accepted by type.
struct StyleRange {
  // Both ends are included, as positions in kStyleWords. A type may have several ranges: 38 takes
  // 30 to 42, and 47 and 56 alone.
  int type, first, last;
};
constexpr StyleRange kStyleRanges[] = {
    {T_BUTTON, 0, 4}, {T_BUTTON, 57, 58}, {68, 0, 4}, {68, 48, 49}, {T_STATIC, 10, 17},
    {T_EDIT, 5, 6}, {T_LIST, 5, 6}, {T_FILEBOX, 5, 6}, {47, 5, 6}, {48, 5, 6}, {51, 5, 6},
    {77, 5, 6}, {T_MENUITEM, 2, 3}, {T_SEPARATOR, 18, 19}, {49, 18, 19}, {65, 18, 19},
    {T_COMBO, 7, 9}, {79, 7, 9}, {T_MSGBOX, 20, 24}, {T_ICON, 51, 52}, {T_LOCATOR, 25, 29},
    {38, 30, 42}, {38, 47, 47}, {38, 56, 56}, {46, 43, 44}, {55, 45, 46}, {55, 53, 53},
    {T_MMCONTROL, 54, 55},
};

}  // namespace

// Widens unit by unit up to the terminating zero, so s must not be null and a surrogate pair would
// stay two characters.
std::u32string to_u32(const char16_t* s) {
  std::u32string r;
  for (; *s; ++s) r.push_back(*s);
  return r;
}

int find_type(std::u32string_view name) {
  // A plain scan of the few type names: installing the kinds at start-up
  // asks for several, and building the sorted index there cost more than
  // the rest of the start together.
  for (int t = 0; t < TYPE_COUNT; ++t)
    if (kTypeNames[t] && compare_folded(name, kTypeNames[t]) == 0) return t;
  return -1;
}

// One name can stand for several codes, so the walk goes through the whole run and takes the first
// code whose access bits for this type meet the mask. A name that exists but fails the mask gives
// -1, just like an unknown one.
int find_prop(std::u32string_view name, int type, uint8_t mask) {
  const auto& v = index().props;
  auto name_of = [](int p) { return kPropNames[p]; };
  for (size_t i = run_start(v, name, name_of); i < v.size() && compare_folded(name, kPropNames[v[i]]) == 0; ++i)
    if (prop_access(v[i], type) & mask) return v[i];
  return -1;
}

// Unlike find_prop this is case-sensitive and takes any access the type has. type indexes the
// tables directly, so it must lie in 0 to TYPE_COUNT - 1.
int find_prop_exact(const char16_t* name, uint32_t length, int type) {
  // The names a type has, by a small open hash of the exact text.
  struct Slot {
    uint32_t hash;
    // -1 marks a free slot; the hash cannot, since 0 is a possible hash. Codes have to fit in 16
    // bits.
    int16_t code;
  };
  static const std::vector<std::array<Slot, 256>> tables = [] {
    std::vector<std::array<Slot, 256>> t(TYPE_COUNT);
    for (int ty = 0; ty < TYPE_COUNT; ++ty) {
      for (auto& s : t[ty]) s = {0, -1};
      for (int p = 0; p < PROP_COUNT; ++p) {
        if (!prop_access(p, ty)) continue;
        uint32_t h = 2166136261u;
        for (const char16_t* c = kPropNames[p]; *c; ++c) h = (h ^ *c) * 16777619u;
        // Linear probing that wraps from slot 255 to 0. A type must have fewer than 256
        // properties: with no free slot left, a look-up of an unknown name would never end.
        for (uint32_t k = h & 255;; k = (k + 1) & 255)
          if (t[ty][k].code < 0) {
            t[ty][k] = {h, static_cast<int16_t>(p)};
            break;
          }
      }
    }
    return t;
  }();
  // The same steps as in the build above; if the two differed, names would be sought from the
  // wrong slot.
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < length; ++i) h = (h ^ name[i]) * 16777619u;
  const auto& t = tables[type];
  for (uint32_t k = h & 255;; k = (k + 1) & 255) {
    const Slot& s = t[k];
    // Nothing is ever removed, so a stored name would have been met before the first free slot.
    if (s.code < 0) return -1;
    if (s.hash != h) continue;
    const char16_t* n = kPropNames[s.code];
    uint32_t i = 0;
    while (i < length && n[i] == name[i]) ++i;
    // Both must end together, or "Top" would match a stored "TopLeft".
    if (i == length && !n[i]) return s.code;
  }
}

int listed_prop_count(int type) {
  int n = 0;
  for (int p = 0; p < PROP_COUNT; ++p)
    if (prop_access(p, type) && !(prop_access(p, type) & PA_UNLISTED)) ++n;
  return n;
}

// count must not exceed the array's length. A word listed twice gives its first position.
int keyword_index(const char16_t* const* words, int count, std::u32string_view text) {
  for (int i = 0; i < count; ++i)
    if (compare_folded(text, words[i]) == 0) return i;
  return -1;
}

// The -1 that keyword_index gives for an unknown word is refused here too, as no range starts
// below 0.
bool style_accepted(int type, int position) {
  for (const StyleRange& r : kStyleRanges)
    if (r.type == type && position >= r.first && position <= r.last) return true;
  return false;
}

// The result is a position in kStyleWords, such as 10 (BlackFrame) for T_STATIC. A type without a
// case gets 0, whether or not style_accepted takes 0 for it.
int style_default(int type) {
  switch (type) {
    case T_STATIC: return 10;
    case T_EDIT: case T_LIST: case T_FILEBOX: case 48: case 57: case 77: case 89: return 6;
    case T_MENUITEM: return 2;
    case T_SEPARATOR: case 49: return 19;
    case T_COMBO: case 79: return 8;
    case T_ICON: return 51;
    case 38: return 30;
    case 46: return 43;
    case 47: case 51: return 5;
    case T_MMCONTROL: return 55;
    case 55: return 45;
    case 65: return 18;
    default: return 0;
  }
}

// The words of the properties kept as style bits: each word with its bits;
// the word read back for a set of bits is the first with those bits.
namespace {
struct StyleWord {
  const char16_t* word;
  uint32_t bits;
};
struct StyleWords {
  const char16_t* type;
  int code;
  std::vector<StyleWord> words;
};
// Order within a row matters where two words share bits: Centre comes back for code 349 of
// TabControl, but Center for code 393 of Animation.
const std::vector<StyleWords>& style_word_table() {
  static const std::vector<StyleWord> kBarStyle = {
      {u"List", 0x1000}, {u"FlatList", 0x1800}, {u"FlatButtons", 0x800}, {u"Buttons", 0}};
  static const std::vector<StyleWords> t = {
      {u"ToolControl", 20, kBarStyle},
      {u"ButtonEdit", 20, kBarStyle},
      {u"TabControl", 20, {{u"FlatTabs", 0x8}, {u"FlatButtons", 0x108}, {u"Buttons", 0x100}, {u"Tabs", 0}}},
      {u"TabControl", 348, {{u"None", 0x800}, {u"Right", 0}}},
      {u"TabControl", 350, {{u"Bottom", 0x2}, {u"Top", 0}, {u"Right", 0x82}, {u"Left", 0x80}}},
      {u"TabControl", 349, {{u"IconEdge", 0x10}, {u"Edge", 0x20}, {u"Centre", 0}, {u"Center", 0}}},
      {u"TabControl", 352, {{u"Normal", 0}, {u"Never", 0x8000}, {u"ButtonDown", 0x1000}}},
      {u"CoolBar", 60, {{u"Bottom", 0x3}, {u"Top", 0x1}, {u"Right", 0x83}, {u"Left", 0x81}}},
      {u"CoolBand", 367, {{u"Auto", 0}, {u"Never", 0x100}, {u"Always", 0x80}}},
      {u"ToolButton", 20, {{u"DropDown", 0x8}, {u"Separator", 0x1}, {u"Check", 0x2}, {u"Radio", 0x6}, {u"Push", 0}}},
      {u"ProgressBar", 374, {{u"Normal", 0}, {u"Marquee", 0x8}, {u"Smooth", 0x1}}},
      {u"DateTimePicker", 20, {{u"UpDown", 0x1}, {u"Combo", 0}}},
      {u"BrowseBox", 41, {{u"File", 0x4000}, {u"Printer", 0x2000}, {u"Computer", 0x1000}, {u"Directory", 0}}},
      {u"Animation", 393, {{u"None", 0}, {u"Center", 0x1}, {u"Centre", 0x1}}},
  };
  return t;
}
}  // namespace

// Returns 1 with *word set to the spelling read back, 0 when the type keeps this property as style
// bits but text is none of its words, and -1 when the table has no such row; *word is untouched
// unless 1 is returned. For TabControl and code 349, "center" matches Center with bits 0, and the
// first word with bits 0 is Centre, so *word becomes "Centre".
int style_word(int type, int code, std::u32string_view text, std::u32string* word) {
  for (const StyleWords& e : style_word_table()) {
    // The code is compared first, so the scan of type names in find_type runs only for rows with
    // that code.
    if (e.code != code || find_type(to_u32(e.type)) != type) continue;
    for (const StyleWord& w : e.words) {
      if (compare_folded(text, w.word) != 0) continue;
      for (const StyleWord& first : e.words)
        if (first.bits == w.bits) {
          *word = to_u32(first.word);
          return 1;
        }
    }
    return 0;
  }
  return -1;
}

}  // namespace tv::gui
