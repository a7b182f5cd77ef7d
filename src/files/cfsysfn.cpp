// The ⎕F system functions over the component-file core: arguments,
// results and the order of checks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/state.h"
#include "files/cfile.h"
#include "files/files.h"
#include "ops/variant.h"
#include "text/serial.h"
#include "platform/utf16.h"
#include "platform/files.h"
#include "sysfn/avu.h"
#include "sysfn/dispatch.h"
#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "sysfn/ibeam.h"
#include "sysfn/niladic.h"
#include "sysfn/values.h"
#include "text/compress.h"
#include "ws/special.h"
#include "ws/arena.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

using namespace cfile;

namespace {

// tie_args and the other argument readers use these numbers for faults in the argument as a whole:
// wrong type, rank or count. Faults in one item have their own numbers, such as 189 for a tie
// number out of range or 239 for a passnumber that does not fit 32 bits.
constexpr int MSG_TIE_PASS = 270;      // Tie number and optional passnumber ...
constexpr int MSG_TIE_SPAN = 271;      // Tie number and optional address size ...
constexpr int MSG_TIE_COMP = 272;      // Tie number, component number and optional passnumber ...
constexpr int MSG_TIE_COUNT = 273;     // Tie number, component count and optional passnumber ...

[[noreturn]] void err(int en, int msgno, int line) { signal_error_at(en, msgno, 0, "cfile", line); }

// An error whose message is completed by text.
[[noreturn]] void signal_text(int en, int msgno, const std::u32string& text) {
  // The text is handed over as a pending message argument before err raises, because err itself
  // takes no text. The argument points into t, so t has to outlive both calls.
  std::u16string t = utf16_of(text);
  MsgArg arg(t.c_str());
  dmx_pending_args(&arg, 1);
  err(en, msgno, __LINE__);
}

// A left argument need not be present. The handlers installed for both valences, quadfchk and
// quadfresize, test it with is_pocket_ref before they look at it as an array.
Ref right_arg() { return slot_pocket(sys_slot(SLOT_RIGHT)); }
Ref left_arg() { return slot_pocket(sys_slot(SLOT_LEFT)); }

// Results the caller may not want (tie numbers, component numbers) are shy:
// used when asked for, not shown at the session.
void set_result(Ref p, bool shy) {
  // The result slot takes over the caller's reference to p, which is why quadfhold adds a
  // reference before it returns its own right argument. The left argument is released here, so a
  // handler must be done with it before this call.
  pocket_squeeze(p);
  slot_set(sys_slot(SLOT_RESULT), p);
  slot_release(sys_slot(SLOT_LEFT));
  if (shy) pflag_set(FLAG_SHY, true);
}

// One item outside the int32 range turns the whole vector into float64: 1 2 stays int32, while 1
// 4294967295 becomes two doubles. Items beyond 2^53 may then be rounded. An empty v gives an empty
// int32 vector.
Ref int_vector(const std::vector<int64_t>& v) {
  bool small = true;
  for (int64_t x : v) small &= x >= INT32_MIN && x <= INT32_MAX;
  Ref p = pocket_alloc(small ? ET_INT32 : ET_FLOAT64, 1, static_cast<uint32_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) {
    if (small) pocket_data_as<int32_t>(p)[i] = static_cast<int32_t>(v[i]);
    else pocket_data_as<double>(p)[i] = static_cast<double>(v[i]);
  }
  return p;
}

// The items of a simple numeric scalar or vector, each an integer: every
// item checked, the first cap kept in out; the count.
uint32_t int_items_into(Ref v, int64_t* out, uint32_t cap, int msgno, int line) {
  // The order of these tests decides which error a doubly wrong argument gets: not an array, then
  // rank above 1, then nested or character. Length is left to the caller, which compares the
  // returned count with what it needs.
  if (!is_array_value(v)) err(EN_DOMAIN, msgno, line);
  if (pocket_rank(v) > 1) err(EN_RANK, msgno, line);
  if (pocket_kind(v) != KIND_SIMPLE || is_char_etype(pocket_etype(v))) err(EN_DOMAIN, msgno, line);
  // The count returned is that of the argument, even when it exceeds cap. tie_args relies on this
  // to notice a fourth item although its buffer holds three.
  const uint32_t n = pocket_count(v);
  // Whole numbers by their type: read in place.
  switch (pocket_etype(v)) {
    case ET_BOOLEAN: {
      const uint8_t* d = pocket_data_as<uint8_t>(v);
      // Booleans are packed with the first item in the top bit of a byte. Item 9 is in byte 1 and
      // is shifted right by 7 - 1 = 6.
      for (uint32_t i = 0; i < n && i < cap; ++i) out[i] = (d[i >> 3] >> (7 - (i & 7))) & 1;
      return n;
    }
    case ET_INT8: {
      const int8_t* d = pocket_data_as<int8_t>(v);
      for (uint32_t i = 0; i < n && i < cap; ++i) out[i] = d[i];
      return n;
    }
    case ET_INT32: {
      const int32_t* d = pocket_data_as<int32_t>(v);
      for (uint32_t i = 0; i < n && i < cap; ++i) out[i] = d[i];
      return n;
    }
    default: break;
  }
  // This loop runs over all n items, not just the first cap, so a fractional item beyond the
  // buffer gives DOMAIN ERROR before the caller can report a length error.
  for (uint32_t i = 0; i < n; ++i) {
    double x;
    // NaN fails the comparison with its floor, and infinities fail the magnitude test. The bound
    // 9.2e18 lies just under 2^63, so the cast to int64_t below is defined for whatever passes.
    if (!number_at(v, i, x) || x != std::floor(x) || std::fabs(x) > 9.2e18) err(EN_DOMAIN, msgno, line);
    if (i < cap) out[i] = static_cast<int64_t>(x);
  }
  return n;
}

std::vector<int64_t> int_items(Ref v, int msgno, int line) {
  // The buffer is as long as the argument, so no item is cut off. A value that is not an array
  // gets an empty buffer here, and int_items_into then raises the error for it.
  std::vector<int64_t> out(is_array_value(v) ? pocket_count(v) : 0);
  int_items_into(v, out.data(), static_cast<uint32_t>(out.size()), msgno, line);
  return out;
}

// The second number is stored without a range check, since a component number and a signed drop
// count have different limits; the handlers check it. An omitted passnumber stays 0.
struct TieArgs {
  int32_t tie = 0;
  int64_t second = 0;  // component number or count
  int32_t pass = 0;
};

// tie [pass] (with_second: tie n [pass]).
TieArgs tie_args(Ref v, bool with_second, int msgno, bool zero_ok) {
  // Three places cover the longest form, tie n pass. With with_second set, 5 7 99 gives need 2 and
  // count 3, hence tie 5, second 7 and pass 99; without it, 5 99 gives tie 5 and pass 99.
  int64_t it[3];
  const uint32_t count = int_items_into(v, it, 3, msgno, __LINE__);
  const uint32_t need = with_second ? 2 : 1;
  // The count has to be tested before any item is looked at, because items the argument did not
  // supply are uninitialised in the buffer.
  if (count < need || count > need + 1) err(EN_LENGTH, msgno, __LINE__);
  TieArgs a;
  if (it[0] < (zero_ok ? 0 : 1) || it[0] > 2147483647) err(EN_DOMAIN, 189, __LINE__);
  a.tie = static_cast<int32_t>(it[0]);
  if (with_second) a.second = it[1];
  if (count > need) {
    int64_t p = it[need];
    if (p < INT32_MIN || p > INT32_MAX) err(EN_DOMAIN, 239, __LINE__);
    a.pass = static_cast<int32_t>(p);
  }
  return a;
}

// The reference points at the open tie itself, so a handler must not use it after tie_close.
Tie& select(int32_t number) {
  Tie* t = tie_find(number);
  if (!t) err(FE_TIE, 187, __LINE__);
  return *t;
}

// Zero asks for the lowest free number, and tie_lowest_free answers 0 when there is none left. A
// number the caller names must not be in use; it is not replaced by another.
int32_t new_tie_number(int32_t asked) {
  if (asked == 0) {
    int32_t n = tie_lowest_free();
    if (!n) err(FE_TIE_QUOTA, 191, __LINE__);
    return n;
  }
  if (tie_find(asked)) err(FE_TIE, 188, __LINE__);
  return asked;
}

// The file name of the left argument: trailing blanks dropped, ".TCF"
// added when the last part of the name has no ".". Names are never
// rewritten otherwise; "/" is the only separator.
std::u32string file_name(Ref v) {
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE || !is_char_etype(pocket_etype(v)))
    err(FE_NAME, 234, __LINE__);
  if (pocket_rank(v) > 1) err(EN_RANK, 234, __LINE__);
  std::u32string s = pocket_chars(v);
  while (!s.empty() && s.back() == U' ') s.pop_back();
  // The length is tested here and again after the suffix is added: a name of 257 characters passes
  // this test, but with its four extra characters it would reach 261 and is refused below.
  if (s.empty() || s.size() >= 260) err(FE_NAME, 234, __LINE__);
  for (char32_t c : s)
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) err(FE_NAME, 234, __LINE__);
  // A dot counts as an extension only when it comes after the last slash. So "dir.x/data" becomes
  // "dir.x/data.TCF", while "dir/data.old" is kept. A name that ends in "/" gets no suffix.
  size_t slash = s.rfind(U'/');
  size_t dot = s.rfind(U'.');
  bool has_ext = dot != std::u32string::npos && (slash == std::u32string::npos || dot > slash);
  if (s.back() != U'/' && !has_ext) s += U".TCF";
  if (s.size() >= 260) err(FE_NAME, 234, __LINE__);
  return s;
}

// A character matrix of the names, 0 by 0 when there are none.
Ref name_matrix(const std::vector<std::u32string>& names) {
  // The longest name sets the width, and shorter rows are filled with blanks on the right.
  uint32_t cols = 0;
  for (const auto& s : names) cols = std::max(cols, static_cast<uint32_t>(s.size()));
  uint32_t shape[2] = {static_cast<uint32_t>(names.size()), names.empty() ? 0 : cols};
  Ref p = array_alloc(ET_WCHAR32, 2, shape);
  uint32_t* d = pocket_data_as<uint32_t>(p);
  for (size_t r = 0; r < names.size(); ++r)
    for (uint32_t c = 0; c < cols; ++c) d[r * cols + c] = c < names[r].size() ? names[r][c] : U' ';
  return p;
}

// The match is exact, unlike in quadflib, which accepts the suffix in any case. A name made of
// nothing but ".TCF" is kept, as it would otherwise become empty.
std::u32string shown_name(const std::u32string& s) {
  if (s.size() > 4 && s.compare(s.size() - 4, 4, U".TCF") == 0) return s.substr(0, s.size() - 4);
  return s;
}

// The serialised form of the array in the slot.
// A simple array's stream is one record, copied in one piece.
void body_into(Ref slot, std::vector<uint32_t>& words) {
  // The vector may still hold an earlier body, because callers reuse it. partner_simple_words
  // gives 0 for an array the one-piece path does not handle, and the general writer then takes the
  // slot.
  words.clear();
  if (const uint64_t n = partner_simple_words(slot_pocket(slot))) {
    words.resize(n);
    partner_write_simple(slot_pocket(slot), words.data());
    return;
  }
  partner_write(slot, words);
}

std::vector<uint32_t> body_of(Ref slot) {
  std::vector<uint32_t> words;
  body_into(slot, words);
  return words;
}

// ---- the classic form --------------------------------------------------------
//
// Files without Unicode bodies (32-bit files, and 64-bit files with U 0)
// hold characters as positions in the classic atomic vector: character
// arrays travel as char8 arrays of those positions, mapped through ⎕AVU.
// The conversion rewrites the records of a serialised body; a body it does
// not understand is left for the reader to refuse.

bool is_classic(const Tie& t) { return !(t.header[H_ARCH] & 4); }

// Declared ahead because body_for translates a fresh body before the definition appears.
void body_convert(std::vector<uint32_t>& w, bool to_classic);

// A compressed component's body: the wrap marker and the compression header
// (cfile.h), then the serialised form of the compressed int8 vector.

// The body of the array in the slot for the tie: compressed (LZ4 blocks)
// when the file stores new components compressed and the compressor takes
// the array, else plain.
void body_for(const Tie& t, Ref slot, std::vector<uint32_t>& words) {
  // Bit 0 of the file flags is the Z property that quadfprops reports. It is read only for an
  // extended header. When the compressor returns anything but 0, the code falls through and stores
  // the array plain, so a Z file can hold both kinds of body.
  if (t.extended && (t.h32(H_FILE_FLAGS) & 1)) {
    LocalRoots roots(1);
    special_force_value(slot);
    if (zip_run_protected(slot, roots.slot(0), 1, 1, -1) == 0) {
      // These six words are what array_read tests: the two mark words, then 16, 0, 1, 0, where bit
      // 0 of the fifth word says that the body is compressed. partner_write adds the compressed
      // vector behind them. This path skips body_convert, which leaves wrapped bodies alone
      // anyway.
      words = {WRAP_MARK[0], WRAP_MARK[1], 16, 0, 1, 0};
      partner_write(roots.slot(0), words);
      return;
    }
  }
  body_into(slot, words);
  if (is_classic(t)) body_convert(words, true);
}

std::vector<uint32_t> body_for(const Tie& t, Ref slot) {
  std::vector<uint32_t> words;
  body_for(t, slot, words);
  return words;
}

bool is_wrapped(const std::vector<uint32_t>& w) {
  return w.size() >= 2 && w[0] == WRAP_MARK[0] && w[1] == WRAP_MARK[1];
}

// The stream is walked record by record and rebuilt in out, with w replaced only at the very end.
// Every early return therefore leaves w exactly as it came in, which is how a body that does not
// parse reaches the reader unchanged.
void body_convert(std::vector<uint32_t>& w, bool to_classic) {
  if (is_wrapped(w)) return;  // a compressed body keeps its own form
  const size_t n = w.size();
  std::vector<uint32_t> out;
  out.reserve(n);
  size_t i = 0;
  // A header block (kind 0) goes over as it is.
  if (n >= 3 && w[0] != 0 && static_cast<int32_t>(w[0]) > 0 && w[1] == 0) {
    // The third word counts the words that follow it in the header block. A count of 4 makes a
    // block of 7 words, and the first array record then starts at index 7.
    size_t c = w[2];
    if (c > 24 || 3 + c > n) return;
    out.insert(out.end(), w.begin(), w.begin() + static_cast<ptrdiff_t>(3 + c));
    i = 3 + c;
  }
  std::unique_ptr<AvuPush> avu;
  // This counts the arrays still to come, so nesting needs no recursion. It starts at 1 for the
  // outermost array. A nested vector of three items adds 3 and takes off 1 for itself, leaving 3
  // records to read; the walk ends at 0.
  uint64_t owed = 1;
  while (owed && i < n) {
    // The record's length word counts words of the array in the workspace, of which three are
    // fixed and the rest are shape and data. The tests run before w[i + 1] and the shape are read,
    // so a stream that is cut short is not read past its end.
    int32_t len = static_cast<int32_t>(w[i]);
    if (len <= 0 || len < 3 || i + 2 > n) return;
    uint32_t type = w[i + 1];
    uint32_t rank = tw_rank(type);
    if (i + 2 + rank > n) return;
    // The size is worked out again from type and shape and has to equal the stored length. The
    // index arithmetic below depends on the two agreeing; a result of 0 means that type and shape
    // give no valid size.
    uint64_t words = array_pocket_words(type, w.data() + i + 2);
    if (!words || words != static_cast<uint32_t>(len)) return;
    if (tw_kind(type) != KIND_SIMPLE) {
      // Only the header and shape of a nested array are copied here, as its items follow as
      // records of their own. The size less 3 and the rank is the number of items, and i stops
      // right before the first of them.
      out.insert(out.end(), w.begin() + static_cast<ptrdiff_t>(i), w.begin() + static_cast<ptrdiff_t>(i + 2 + rank));
      owed += words - 3 - rank;
      i += 2 + rank;
      --owed;
      continue;
    }
    // In the stream, two words (length and type) stand for the three fixed words, so a record
    // takes len - 1 words. A vector with len 8 starting at i ends at i + 7.
    const size_t rec_end = i + 2 + (len - 3);
    if (rec_end > n) return;
    uint32_t et = tw_etype(type);
    bool wide_char = et == ET_WCHAR8 || et == ET_WCHAR16 || et == ET_WCHAR32;
    // Going to the classic form, the three wide character types are rewritten; coming back, just
    // char8 is. All other records are copied word for word.
    if (to_classic ? !wide_char : et != ET_CHAR8) {
      out.insert(out.end(), w.begin() + static_cast<ptrdiff_t>(i), w.begin() + static_cast<ptrdiff_t>(rec_end));
      i = rec_end;
      --owed;
      continue;
    }
    // The atomic vector mapping is set up at the first character array that needs it and kept for
    // the rest of the walk, so a purely numeric body does without it.
    if (!avu) avu = std::make_unique<AvuPush>();
    uint64_t count = 1;
    for (uint32_t k = 0; k < rank; ++k) count *= w[i + 2 + k];
    const uint8_t* src = reinterpret_cast<const uint8_t*>(w.data() + i + 2 + rank);
    uint32_t new_et = to_classic ? ET_CHAR8 : ET_WCHAR16;
    // The element type is a four-bit field starting at bit 8 of the type word. The rank and the
    // other bits stay as they were, which is why the shape can be copied unchanged below.
    uint32_t new_type = (type & ~(0xFu << 8)) | new_et << 8;
    // The item width changes, and with it the record's length: ten char32 items take 40 bytes and
    // only 10 as char8. The length word has to be computed anew or the reader would lose its
    // place.
    uint64_t new_words = array_pocket_words(new_type, w.data() + i + 2);
    if (!new_words) return;
    size_t at = out.size();
    out.push_back(static_cast<uint32_t>(new_words));
    out.push_back(new_type);
    out.insert(out.end(), w.begin() + static_cast<ptrdiff_t>(i + 2), w.begin() + static_cast<ptrdiff_t>(i + 2 + rank));
    // The new words are zeroed, so the bytes after the last character of a partly filled word are
    // zero. dst must be taken after this call, because growing the vector can move its storage.
    out.resize(at + 2 + (new_words - 3), 0);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at + 2 + rank);
    const AvuBlock* b = avu->block();
    for (uint64_t k = 0; k < count; ++k) {
      if (to_classic) {
        // Code points are put together from single bytes, low byte first, so the reading needs no
        // alignment and does not depend on the type of the words in w.
        uint32_t cp = et == ET_WCHAR8 ? src[k] : et == ET_WCHAR16 ? uint32_t{src[2 * k]} | uint32_t{src[2 * k + 1]} << 8
                                                                : uint32_t{src[4 * k]} | uint32_t{src[4 * k + 1]} << 8 |
                                                                      uint32_t{src[4 * k + 2]} << 16 |
                                                                      uint32_t{src[4 * k + 3]} << 24;
        dst[k] = static_cast<uint8_t>(avu_index_of(b, cp));
      } else {
        // Each byte is a position in the vector and is replaced by the code found there. The code
        // is cut to 16 bits because the new array holds char16 items.
        uint32_t cp = b->codes[src[k]] & 0xFFFF;
        dst[2 * k] = static_cast<uint8_t>(cp);
        dst[2 * k + 1] = static_cast<uint8_t>(cp >> 8);
      }
    }
    i = rec_end;
    --owed;
  }
  // Whatever follows the last array is carried over as it is. The swap is the one place where the
  // caller's body changes.
  out.insert(out.end(), w.begin() + static_cast<ptrdiff_t>(i), w.end());
  w.swap(out);
}

// The array of a record's body into the slot (a wrapped body is expanded).
// A body the reader finds invalid is FILE COMPONENT DAMAGED; one from a
// later version stays DOMAIN ERROR, and the expansion's errors stand.
void array_read(const std::vector<uint32_t>& words, Ref slot) {
  size_t pos = 0;
  if (is_wrapped(words)) {
    // The length has to be known to cover the whole wrap header before its words are tested. A
    // body too short for it counts as damaged, whereas unexpected values in the header give DOMAIN
    // ERROR.
    if (words.size() < WRAP_WORDS) err(FE_COMPONENT_DAMAGED, 354, __LINE__);
    if (words[2] != 16 || words[3] != 0 || words[4] > 1 || words[5] != 0) err(EN_DOMAIN, 348, __LINE__);
    pos = WRAP_WORDS;
    if (!(words[4] & 1)) {
      PartnerInvalidAs damaged(FE_COMPONENT_DAMAGED);
      partner_read(slot, words.data(), words.size(), &pos, true);
      return;
    }
    LocalRoots roots(1);
    {
      // The inner braces end this guard before zip_run, so that errors of the expansion keep their
      // own number and are not turned into FILE COMPONENT DAMAGED.
      PartnerInvalidAs damaged(FE_COMPONENT_DAMAGED);
      partner_read(roots.slot(0), words.data(), words.size(), &pos, true);
    }
    zip_run(roots.slot(0), slot, 0, 1, -1);
    return;
  }
  PartnerInvalidAs damaged(FE_COMPONENT_DAMAGED);
  partner_read(slot, words.data(), words.size(), &pos, true);
}

// The array of a record's body, in the form the record says.
void array_from(bool classic, std::vector<uint32_t>& words, Ref slot) {
  // The flag normally comes from the record rather than the file, because changing U leaves older
  // records in their old form. The words are converted in place, so the caller's body is no longer
  // the stored one afterwards.
  if (classic) body_convert(words, false);
  array_read(words, slot);
}

}  // namespace

std::vector<uint32_t> cfile::value_body(const Tie& t, Ref slot) { return body_for(t, slot); }
// Here the tie's present form is used, which fits a body made by value_body for the same tie.
void cfile::value_from(const Tie& t, std::vector<uint32_t>& words, Ref slot) {
  array_from(is_classic(t), words, slot);
}

namespace {

// ---- handlers -----------------------------------------------------------------

// ---- file properties ------------------------------------------------------

// The properties of ⎕FCREATE and ⎕FCOPY options, and of ⎕FPROPS settings;
// -1 where not given.
struct PropOpts {
  // A principal value is one given without a property name. It is kept apart from J because
  // props_apply also lets it set C.
  int principal = -1, J = -1, C = -1, Z = -1, U = -1, B = -1;
  int64_t timeout = 0;
  int raw = -1;
  bool Z_set = false;
};

// The numbers are the case labels in prop_option, so the two must be changed together. The copy
// table below uses the same numbers and adds 7 and 8.
const VariantOption kCreateOptions[] = {{1, U"J"}, {2, U"C"}, {3, U"Z"}, {4, U"S"},
                                        {5, U"U"}, {6, U"B"}, {0, nullptr}};
const VariantOption kCopyOptions[] = {{1, U"J"}, {2, U"C"},       {3, U"Z"},       {4, U"S"}, {5, U"U"},
                                      {6, U"B"}, {7, U"Timeout"}, {8, U"RawMode"}, {0, nullptr}};

// A single integer option value.
int64_t option_int(Ref v, int msgno, int64_t lo, int64_t hi) {
  if (!is_array_value(v) || pocket_count(v) != 1) variant_fail(U": bad option value", __LINE__);
  double x;
  if (pocket_kind(v) != KIND_SIMPLE || is_char_etype(pocket_etype(v)) || !number_at(v, 0, x) ||
      x != std::floor(x) || x < static_cast<double>(lo) || x > static_cast<double>(hi))
    err(EN_DOMAIN, msgno, __LINE__);
  return static_cast<int64_t>(x);
}

void prop_option(int index, Ref v, void* data) {
  auto* o = static_cast<PropOpts*>(data);
  switch (index) {
    case 0:
      if (!is_array_value(v) || pocket_count(v) != 1) variant_fail(U": bad option value", __LINE__);
      o->principal = static_cast<int>(option_int(v, 249, 0, 3));
      break;
    case 1: o->J = static_cast<int>(option_int(v, 249, 0, 3)); break;
    case 2: o->C = static_cast<int>(option_int(v, 251, 0, 1)); break;
    case 3:
      o->Z = static_cast<int>(option_int(v, 286, 0, 1));
      o->Z_set = true;
      break;
    // S is accepted only as 64 and is checked without being stored, as the files made here have no
    // other address size.
    case 4: option_int(v, 274, 64, 64); break;
    case 5: o->U = static_cast<int>(option_int(v, 265, 0, 1)); break;
    case 6: o->B = static_cast<int>(option_int(v, 285, 0, 1)); break;
    case 7: o->timeout = option_int(v, 186, 0, 2147483647); break;
    default: o->raw = static_cast<int>(option_int(v, 186, 0, 1)); break;
  }
}

// Applies the options to p (and Z) and checks the combination as every
// function that makes or changes a file does; the format code.
// A lone J sets C as well: to 1 when J is not 0 (creating), or to J ≠ 0
// (copying).
int props_apply(const PropOpts& o, Props& p, int& Z, bool z_differs, bool lone_sets_both = false, int S = 1) {
  // The principal value goes in first so that named options can override it. When creating, a lone
  // 2 gives J 2 and C 1; adding C 0 sets C back to 0, and the next checks refuse that with 250.
  if (o.principal >= 0) {
    p.J = o.principal;
    if (p.J || lone_sets_both) p.C = p.J != 0;
  }
  if (o.J >= 0) p.J = o.J;
  if (o.C >= 0) p.C = o.C;
  if (o.B >= 0) p.B = o.B;
  if (o.Z >= 0) Z = o.Z;
  p.S = S;
  // The combinations allowed: J of 2 or more needs checksums; Z needs J or C, and 64-bit
  // addresses; B needs both J and C, and 64-bit addresses; U 1 needs 64-bit addresses. S is a flag
  // here, 1 for 64-bit, not the number of bits.
  if (p.J >= 2 && !p.C) err(EN_DOMAIN, 250, __LINE__);
  if (Z && ((p.J == 0 && p.C == 0) || !S)) err(EN_DOMAIN, z_differs ? 287 : 288, __LINE__);
  if (p.B && !(p.J >= 1 && p.C == 1 && S)) err(EN_DOMAIN, 279, __LINE__);
  if (o.U == 1 && !S) err(EN_DOMAIN, 265, __LINE__);
  return format_encode(p);
}

// The name and optional size limit of a left argument.
std::u32string name_and_limit(Ref l, uint64_t* limit) {
  *limit = ~uint64_t{0};
  // A nested left argument is read as a name and a limit, anything else as a name alone. The limit
  // stays all ones when not given. An explicit 0 is let through, while 1 to 303 is refused as too
  // small for a file.
  if (is_array_value(l) && pocket_kind(l) == KIND_NESTED) {
    if (pocket_rank(l) > 1) err(EN_RANK, 267, __LINE__);
    if (pocket_count(l) != 2) err(EN_LENGTH, 267, __LINE__);
    Ref item = pocket_data_as<uint32_t>(l)[0];
    if (!is_pocket_ref(item)) err(EN_DOMAIN, 267, __LINE__);
    std::u32string name = file_name(item);
    Ref lim = pocket_data_as<uint32_t>(l)[1];
    if (!is_pocket_ref(lim)) err(EN_DOMAIN, 267, __LINE__);
    std::vector<int64_t> v = int_items(lim, 267, __LINE__);
    if (v.size() != 1 || v[0] < 0) err(EN_DOMAIN, 267, __LINE__);
    *limit = static_cast<uint64_t>(v[0]);
    if (*limit && *limit < 304) err(FE_FULL, 242, __LINE__);
    return name;
  }
  return file_name(l);
}

// Options, name, limit and tie number are all checked before file_create, so an error in any of
// them leaves no new file behind.
int quadfcreate() {
  PropOpts o;
  variant_apply(variant_derived(), kCreateOptions, true, prop_option, &o);
  Props p;
  format_decode(g_default_format, &p);
  int Z = 0;
  int code = props_apply(o, p, Z, o.Z_set);
  uint64_t limit;
  std::u32string name = name_and_limit(left_arg(), &limit);
  std::vector<int64_t> it = int_items(right_arg(), MSG_TIE_SPAN, __LINE__);
  if (it.empty() || it.size() > 2) err(EN_LENGTH, MSG_TIE_SPAN, __LINE__);
  if (it[0] < 0 || it[0] > 2147483647) err(EN_DOMAIN, 189, __LINE__);
  if (it.size() == 2 && it[1] != 0 && it[1] != 64) err(EN_DOMAIN, 274, __LINE__);
  int32_t n = new_tie_number(static_cast<int32_t>(it[0]));
  Tie& t = file_create(name, n, code, limit, false, Z != 0, o.U != 0);
  if (p.B) {
    // The transaction type is a header field that file_create is not told about, so it is set in a
    // short operation of its own. Mode 2 marks an operation that may change the file; the handlers
    // that just read use 1.
    begin_op(t, 2);
    t.set64(H_TRANSACTION_TYPE, 1);
    t.header_dirty = true;
    end_op(t);
  }
  // The number is shown when the system chose it and is shy when the caller named it, since the
  // caller then knows it already.
  set_result(scalar_int(n), it[0] != 0);
  return 0;
}

struct TieOpts {
  int frozen = 0, concurrent = 0, read_only = 0;
};
const VariantOption kTieOptions[] = {{1, U"Frozen"}, {2, U"Concurrent"}, {3, U"ReadOnly"}, {0, nullptr}};
void tie_option(int index, Ref v, void* data) {
  auto* o = static_cast<TieOpts*>(data);
  int x = static_cast<int>(option_int(v, 186, 0, 1));
  (index == 1 ? o->frozen : index == 2 ? o->concurrent : o->read_only) = x;
}

int tie_common(TieMode mode) {
  TieOpts o;
  variant_apply(variant_derived(), kTieOptions, false, tie_option, &o);
  // Concurrent is an addition to an exclusive, frozen tie. It is tested before the name and number
  // are read, and file_tie then gets TM_CONCURRENT in place of the mode asked for.
  if (o.concurrent && (!o.frozen || mode != TM_EXCLUSIVE))
    signal_text(EN_DOMAIN, 2, U": 'Concurrent' option is only valid with 'Frozen', exclusively tied, files");
  std::u32string name = file_name(left_arg());
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, true);
  int32_t n = new_tie_number(a.tie);
  Tie& t = file_tie(name, n, o.concurrent ? TM_CONCURRENT : mode, a.pass, o.frozen != 0);
  if (o.read_only) t.read_only = true;
  set_result(scalar_int(n), a.tie != 0);
  return 0;
}
int quadftie() { return tie_common(TM_EXCLUSIVE); }
int quadfstie() { return tie_common(TM_SHARED); }

int quadfuntie() {
  Ref v = right_arg();
  if (is_array_value(v) && pocket_rank(v) > 1) err(EN_RANK, 189, __LINE__);
  std::vector<int64_t> it = int_items(v, 189, __LINE__);
  std::vector<int64_t> done;
  // All numbers are checked before the first tie is closed, so one bad number leaves every file
  // tied.
  for (int64_t x : it) {
    if (x < 0 || x > 2147483647) err(EN_DOMAIN, 189, __LINE__);
  }
  for (int64_t x : it) {
    // Zero and numbers not in use are passed over without an error. The result lists the ties
    // really closed, so a number given twice appears once.
    Tie* t = x ? tie_find(static_cast<int32_t>(x)) : nullptr;
    if (!t) continue;
    tie_close(*t);
    done.push_back(x);
  }
  set_result(int_vector(done), true);
  return 0;
}

int quadfappend() {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  // This early check spares a refused caller the work of serialising. It is repeated after
  // begin_op, because the access matrix of a shared file can change until the lock is held.
  access_check(t, a.pass, 8);
  // Serialise before the operation: a failure there leaves no lock behind.
  static std::vector<uint32_t> kept;
  KeptBuffer<uint32_t> buffer(kept);
  std::vector<uint32_t>& body = buffer.v;
  body_for(t, sys_slot(SLOT_LEFT), body);
  begin_op(t, 2, true);
  access_check(t, a.pass, 8);
  uint32_t next = t.h32(H_NEXT);
  // The next number is a 32-bit header field. The largest component that can be added is
  // 4294967293, which leaves H_NEXT at 4294967294.
  if (next >= 4294967294u) fail(FE_FULL, 224, __LINE__);
  uint64_t off = record_write(t, body, static_cast<int32_t>(next));
  // index_append is given no component number, so it has to run while H_NEXT still names the new
  // component. H_NEXT goes up only once the record is written and in the index.
  index_append(t, off);
  t.set32(H_NEXT, next + 1);
  t.header_dirty = true;
  end_op(t);
  // Component numbers above 2147483647 do not fit an int32 scalar and are returned as floats.
  set_result(next > 2147483647u ? scalar_float(next) : scalar_int(static_cast<int32_t>(next)), true);
  return 0;
}

int quadfreplace() {
  TieArgs a = tie_args(right_arg(), true, MSG_TIE_COMP, false);
  Tie& t = select(a.tie);
  if (a.second < 0 || a.second > 4294967295LL) err(EN_DOMAIN, 235, __LINE__);
  std::vector<uint32_t> body = body_for(t, sys_slot(SLOT_LEFT));
  begin_op(t, 2, true);
  access_check(t, a.pass, 16);
  uint64_t p = component_position(t, a.second);
  // Besides saying whether a transaction's snapshot still needs the old record, this call copies
  // the index blocks on the component's path that the snapshot shares. It has to come before
  // index_set, which would otherwise change the snapshot's own blocks.
  bool keep = transaction_keep(t, a.second);
  uint64_t old = index_get(t, p);
  // A record of the same length takes the old one's place: the file keeps
  // its length.
  const uint64_t over[2] = {old, old && !keep ? record_info(t, old).total : 0};
  // The old place is offered for reuse only when there is an old record and no snapshot holds it.
  // If record_write returns the old offset, the record was overwritten in place, and there is no
  // index entry to change or space to give back.
  uint64_t off = record_write(t, body, static_cast<int32_t>(a.second), false, nullptr, over[1] ? over : nullptr);
  t.header_dirty = true;
  if (off != old) {
    index_set(t, p, off);
    // The old record's space is freed only after the index points at the new one, and not at all
    // when the snapshot holds it; transaction_end frees it later.
    if (old && !keep) space_free(t, old, over[1]);
  }
  end_op(t);
  set_result(a.second > 2147483647 ? scalar_float(static_cast<double>(a.second))
                                   : scalar_int(static_cast<int32_t>(a.second)), true);
  return 0;
}

int quadfdrop() {
  TieArgs a = tie_args(right_arg(), true, MSG_TIE_COUNT, false);
  Tie& t = select(a.tie);
  if (a.second < -4294967295LL || a.second > 4294967295LL) err(EN_DOMAIN, 275, __LINE__);
  begin_op(t, 2);
  access_check(t, a.pass, 32);
  int64_t first = t.h32(H_FIRST), next = t.h32(H_NEXT);
  int64_t k = a.second < 0 ? -a.second : a.second;
  // The whole count is checked before anything is dropped, so a count that is too large removes no
  // component. A count of 0 drops nothing and returns an empty vector.
  if (k > next - first) fail(FE_INDEX, 237, __LINE__);
  std::vector<int64_t> dropped;
  for (int64_t i = 0; i < k; ++i) {
    // With components 1 to 5 (next is 6) and a count of 2, dropping from the front reports 1 2. A
    // count of -2 reports 6 - 2 + 0 = 4, then 5: ascending, although drop_one takes them off the
    // end from the last one down.
    dropped.push_back(a.second > 0 ? first + i : next - k + i);
    drop_one(t, a.second > 0);
  }
  end_op(t);
  set_result(int_vector(dropped), true);
  return 0;
}

int quadfread() {
  Ref v = right_arg();
  if (is_array_value(v) && pocket_kind(v) == KIND_NESTED) {
    // tie (components) [pass]
    if (pocket_rank(v) > 1) err(EN_RANK, MSG_TIE_COMP, __LINE__);
    uint32_t n = pocket_count(v);
    if (n < 2 || n > 3) err(EN_LENGTH, MSG_TIE_COMP, __LINE__);
    std::vector<int64_t> items[3];
    for (uint32_t i = 0; i < n; ++i) {
      Ref item = pocket_data_as<uint32_t>(v)[i];
      if (!is_pocket_ref(item)) err(EN_DOMAIN, MSG_TIE_COMP, __LINE__);
      if (i == 1 && pocket_rank(item) > 1) err(EN_RANK, 235, __LINE__);
      items[i] = int_items(item, i == 1 ? 235 : MSG_TIE_COMP, __LINE__);
      if (i != 1 && items[i].size() != 1) err(EN_LENGTH, MSG_TIE_COMP, __LINE__);
    }
    if (items[0][0] < 1 || items[0][0] > 2147483647) err(EN_DOMAIN, 189, __LINE__);
    int32_t pass = n == 3 ? static_cast<int32_t>(items[2][0]) : 0;
    Tie& t = select(static_cast<int32_t>(items[0][0]));
    for (int64_t c : items[1])
      if (c < 0 || c > 4294967295LL) err(EN_DOMAIN, 235, __LINE__);
    const std::vector<int64_t> comps = items[1];
    uint32_t count = static_cast<uint32_t>(comps.size());
    LocalRoots roots(2);
    // With no components asked for, the access check still runs, so a caller without read access
    // gets the error rather than an empty result.
    if (count == 0) {
      begin_op(t, 1);
      access_check(t, pass, 1);
      end_op(t);
      set_result(pocket_alloc(ET_BOOLEAN, 1, 0), false);
      return 0;
    }
    Ref list = pocket_alloc(ET_NESTED, 1, count);
    // The items are cleared before the list is rooted, because the loop below allocates while the
    // list is only partly filled, and unfilled items must not look like references.
    std::memset(pocket_data_as<uint32_t>(list), 0, 4ull * count);
    roots.set(0, list);
    begin_op(t, 1, true);
    access_check(t, pass, 1);
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t off = index_get(t, component_position(t, comps[i]));
      if (!off) fail(FE_INDEX, 236, __LINE__);
      if (!record_read_simple(t, off, static_cast<int32_t>(comps[i]), roots.slot(1))) {
        bool classic;
        record_read(t, off, static_cast<int32_t>(comps[i]), words, &classic);
        array_from(classic, words, roots.slot(1));
      }
      // take hands the component's reference over to the list and leaves slot 1 empty for the next
      // one. The list is fetched through its root rather than through `list`, since reading a
      // component allocates in between.
      pocket_data_as<uint32_t>(roots.get(0))[i] = roots.take(1);
    }
    end_op(t);
    Ref r = roots.take(0);
    slot_set(sys_slot(SLOT_RESULT), r);
    nested_to_simple(sys_slot(SLOT_RESULT));
    slot_release(sys_slot(SLOT_LEFT));
    return 0;
  }
  TieArgs a = tie_args(v, true, MSG_TIE_COMP, false);
  if (a.second < 0 || a.second > 4294967295LL) err(EN_DOMAIN, 235, __LINE__);
  Tie& t = select(a.tie);
  begin_op(t, 1, true);
  access_check(t, a.pass, 1);
  uint64_t off = index_get(t, component_position(t, a.second));
  if (!off) fail(FE_INDEX, 236, __LINE__);
  LocalRoots roots(1);
  // A simple array goes straight from the file into its place.
  if (record_read_simple(t, off, static_cast<int32_t>(a.second), roots.slot(0))) {
    // On this path the array is complete once the read returns. The other path reads just the
    // words under the lock and rebuilds the array from them after end_op.
    end_op(t);
  } else {
    std::vector<uint32_t> words;
    bool classic;
    record_read(t, off, static_cast<int32_t>(a.second), words, &classic);
    end_op(t);  // the lock goes before the array is rebuilt
    array_from(classic, words, roots.slot(0));
  }
  slot_set(sys_slot(SLOT_RESULT), roots.take(0));
  return 0;
}

int quadfsize() {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  begin_op(t, 1, true);
  access_check(t, a.pass, -1);
  double v[4] = {static_cast<double>(t.h32(H_FIRST)), static_cast<double>(t.h32(H_NEXT)),
                 static_cast<double>(platform::fd_size64(t.fd)), 0};
  uint64_t lim = t.h64(H_SIZE_LIMIT);
  // A 32-bit file shows the largest 32-bit number as its limit. In a wide file a stored 0 means no
  // limit and is shown as the largest 64-bit number, rounded to the nearest double.
  v[3] = !t.wide ? 4294967295.0 : lim == 0 ? 18446744073709551615.0 : static_cast<double>(lim);
  end_op(t);
  Ref p = pocket_alloc(ET_FLOAT64, 1, 4);
  for (int i = 0; i < 4; ++i) pocket_data_as<double>(p)[i] = v[i];
  set_result(p, false);
  return 0;
}

int quadfrdci() {
  TieArgs a = tie_args(right_arg(), true, MSG_TIE_COMP, false);
  if (a.second < 0 || a.second > 4294967295LL) err(EN_DOMAIN, 235, __LINE__);
  Tie& t = select(a.tie);
  begin_op(t, 1, true);
  access_check(t, a.pass, 512);
  uint64_t off = index_get(t, component_position(t, a.second));
  if (!off) fail(FE_INDEX, 236, __LINE__);
  RecordInfo ri = record_info(t, off);
  end_op(t);
  // A tick is a sixtieth of a second, and 60 / 1000000 = 0.00006. A record written at 2 seconds
  // and 510000 microseconds gives 2510000 * 0.00006 = 150.6, hence 150. The seconds are widened
  // first so that the product does not overflow 32 bits.
  double ticks = std::floor(static_cast<double>(uint64_t{ri.seconds} * 1000000 + ri.micros) * 0.00006);
  Ref p = pocket_alloc(ET_FLOAT64, 1, 3);
  pocket_data_as<double>(p)[0] = static_cast<double>(ri.total);
  pocket_data_as<double>(p)[1] = ri.user;
  pocket_data_as<double>(p)[2] = ticks;
  set_result(p, false);
  return 0;
}

int quadfhold() {
  Ref v = right_arg();
  if (!is_array_value(v)) err(EN_DOMAIN, 269, __LINE__);
  if (pocket_rank(v) > 2) err(EN_RANK, 269, __LINE__);
  if (pocket_kind(v) != KIND_SIMPLE || is_char_etype(pocket_etype(v))) err(EN_DOMAIN, 269, __LINE__);
  // A scalar or vector is one row of tie numbers; a matrix may have a second row with the
  // passnumbers.
  uint32_t rows = 1, cols = pocket_count(v);
  if (pocket_rank(v) == 2) {
    rows = pocket_shape(v)[0];
    cols = pocket_shape(v)[1];
    if (rows < 1 || rows > 2) err(EN_LENGTH, 269, __LINE__);
  }
  std::vector<Tie*> ties;
  std::vector<int32_t> passes;
  for (uint32_t c = 0; c < cols; ++c) {
    double x;
    if (!number_at(v, c, x) || x != std::floor(x) || x < 1 || x > 2147483647) err(EN_DOMAIN, 189, __LINE__);
    ties.push_back(&select(static_cast<int32_t>(x)));
    double p = 0;
    // Items are stored row by row, so the passnumber of column c is item cols + c: in a 2 by 3
    // matrix, column 1 has its passnumber at item 4.
    if (rows == 2 && (!number_at(v, cols + c, p) || p != std::floor(p) || std::fabs(p) > 2147483647))
      err(EN_DOMAIN, 239, __LINE__);
    passes.push_back(static_cast<int32_t>(p));
  }
  // Earlier holds are given up only after all tie numbers and passnumbers have been checked, so a
  // bad argument leaves them in force. New holds replace the old ones, and an empty argument just
  // releases.
  hold_release_all();
  if (!ties.empty()) hold_acquire(ties, passes);
  pocket_ref(v);
  set_result(v, true);
  return 0;
}

int quadfstac() {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  Ref m = left_arg();
  if (!is_array_value(m) || pocket_kind(m) != KIND_SIMPLE || is_char_etype(pocket_etype(m)))
    err(EN_DOMAIN, 257, __LINE__);
  uint32_t r = pocket_rank(m);
  if (r < 1 || r > 2) err(EN_RANK, 257, __LINE__);
  // A vector of three items counts as a matrix with one row. A matrix with no rows passes as well,
  // as long as it has three columns.
  uint32_t cols = r == 1 ? pocket_count(m) : pocket_shape(m)[1];
  uint32_t rows = r == 1 ? 1 : pocket_shape(m)[0];
  if (cols != 3) err(EN_LENGTH, 257, __LINE__);
  // Four leading words come before the row data, which is why the copy below starts at body.data()
  // + 4. The vector is only a staging place and is then replaced by the serialised matrix.
  std::vector<uint32_t> body = {0, 0, rows, 3};
  for (uint32_t i = 0; i < rows * 3; ++i) {
    double x;
    if (!number_at(m, i, x) || x != std::floor(x) || std::fabs(x) > 2147483647) err(EN_DOMAIN, 257, __LINE__);
    body.push_back(static_cast<uint32_t>(static_cast<int32_t>(x)));
  }
  // The matrix travels as an int32 matrix in the serialised form.
  {
    uint32_t shape[2] = {rows, 3};
    LocalRoots roots(1);
    roots.set(0, array_alloc(ET_INT32, 2, shape));
    std::memcpy(pocket_data_as<int32_t>(roots.get(0)), body.data() + 4, 12ull * rows);
    body = body_of(roots.slot(0));
  }
  begin_op(t, 2);
  access_check(t, a.pass, 8192);
  uint64_t old = t.h64(H_ACCESS_MATRIX);
  // The new matrix is written and named in the header before the old one's space is freed. The
  // component number -1 marks the record as the access matrix; quadfrdac reads it back with the
  // same number.
  uint64_t off = record_write(t, body, -1);
  t.set64(H_ACCESS_MATRIX, off);
  t.set32(H_ACCESS_SERIAL, t.h32(H_ACCESS_SERIAL) + 1);
  t.header_dirty = true;
  if (old) space_free(t, old, record_info(t, old).total);
  end_op(t);
  set_result(scalar_int(a.tie), true);
  return 0;
}

int quadfrdac() {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  begin_op(t, 1);
  access_check(t, a.pass, 4096);
  uint64_t am = t.h64(H_ACCESS_MATRIX);
  std::vector<uint32_t> words;
  bool classic = false;
  if (am) record_read(t, am, -1, words, &classic);
  end_op(t);
  // A file without an access matrix gives an integer matrix of 0 rows and 3 columns, the shape
  // quadfstac accepts.
  if (!am) {
    uint32_t shape[2] = {0, 3};
    set_result(array_alloc(ET_INT32, 2, shape), false);
    return 0;
  }
  LocalRoots roots(1);
  array_from(classic, words, roots.slot(0));
  set_result(roots.take(0), false);
  return 0;
}

// The option words of ⎕FCHK, any case.
int fchk_options(Ref l) {
  static const char32_t* const words[5] = {U"FORCE", U"REPAIR", U"REBUILD", U"_MAP", U"CONCURRENT"};
  // These stand in the order of the words above. REBUILD and _MAP carry the FORCE bit too, so
  // quadfchk does not skip the file for either of them.
  static const int flags[5] = {1, 2, 4 | 1, 8 | 1, 16};
  std::vector<std::u32string> items;
  if (!is_pocket_ref(l)) return 0;
  if (!is_array_value(l)) err(EN_DOMAIN, 247, __LINE__);
  if (pocket_kind(l) == KIND_NESTED) {
    if (pocket_rank(l) > 1) err(EN_RANK, 247, __LINE__);
    for (uint32_t i = 0; i < pocket_count(l); ++i) {
      Ref item = pocket_data_as<uint32_t>(l)[i];
      if (!is_simple_char(item)) err(EN_DOMAIN, 247, __LINE__);
      if (pocket_rank(item) > 1) err(EN_RANK, 247, __LINE__);
      if (!pocket_count(item)) err(EN_LENGTH, 247, __LINE__);
      items.push_back(pocket_chars(item));
    }
  } else {
    if (pocket_count(l) && !is_simple_char(l)) err(EN_DOMAIN, 247, __LINE__);
    if (pocket_rank(l) > 1) err(EN_RANK, 247, __LINE__);
    if (pocket_count(l)) items.push_back(pocket_chars(l));
  }
  int f = 0;
  for (std::u32string w : items) {
    for (char32_t& c : w)
      if (c >= U'a' && c <= U'z') c -= 32;
    int k = 0;
    while (k < 5 && w != words[k]) ++k;
    if (k == 5) err(EN_DOMAIN, 247, __LINE__);
    f |= flags[k];
  }
  // CONCURRENT goes with FORCE or alone, but not with an option that repairs, rebuilds or maps.
  if ((f & 16) && (f & (2 | 4 | 8))) err(EN_DOMAIN, 240, __LINE__);
  return f;
}

int quadfchk() {
  int opts = fchk_options(left_arg());
  std::u32string name = file_name(right_arg());
  // The file is tied under a spare number just for this call. The tie is closed on the normal path
  // and in the catch block, so an error does not leave it behind.
  int32_t n = tie_lowest_free();
  if (!n) err(FE_TIE_QUOTA, 191, __LINE__);
  // The body of a placeholder record: an empty vector.
  std::vector<uint32_t> placeholder;
  {
    LocalRoots roots(1);
    roots.set(0, pocket_alloc(ET_BOOLEAN, 1, 0));
    placeholder = body_of(roots.slot(0));
  }
  Tie& t = file_tie(name, n, (opts & 16) ? TM_CONCURRENT : TM_EXCLUSIVE, 0, false);
  std::vector<int64_t> out;
  bool map = opts & 8;
  try {
    if ((opts & (2 | 4)) && !t.C) fail(EN_DOMAIN, 241, __LINE__);
    // Without FORCE, the check is skipped for J 3, and for J 1 or 2 when the journal word is 0;
    // the result is then an empty vector. A file with J 0 is checked in any case.
    bool skip = !(opts & 1) && (t.J == 3 || ((t.J == 1 || t.J == 2) && t.h32(H_JOURNAL_WORD) == 0));
    if (map) {
      out = file_map(t);
    } else if (opts & 4) {
      rebuild(t, placeholder);
      // After a rebuild the file is checked again without repair, so the result tells what is
      // still wrong rather than what was mended.
      out = file_check(t, false, placeholder);
    } else if (!skip) {
      out = file_check(t, opts & 2, placeholder);
    }
  } catch (...) {
    tie_close(t);
    throw;
  }
  tie_close(t);
  if (map) {
    // file_map gives a flat list with four numbers to a row, so its length divided by 4 is the row
    // count.
    uint32_t shape[2] = {static_cast<uint32_t>(out.size() / 4), 4};
    Ref p = array_alloc(ET_FLOAT64, 2, shape);
    for (size_t i = 0; i < out.size(); ++i) pocket_data_as<double>(p)[i] = static_cast<double>(out[i]);
    set_result(p, false);
    return 0;
  }
  set_result(int_vector(out), false);
  return 0;
}

int quadflib() {
  Ref v = right_arg();
  if (!is_array_value(v) || (pocket_count(v) && !is_simple_char(v))) err(EN_DOMAIN, 234, __LINE__);
  if (pocket_rank(v) > 1) err(EN_RANK, 234, __LINE__);
  std::u32string dir = pocket_count(v) ? pocket_chars(v) : U"";
  if (dir.size() > 258) err(EN_LIMIT, 234, __LINE__);
  for (char32_t c : dir)
    if (c == 0) err(FE_NAME, 234, __LINE__);
  std::u32string prefix = dir;
  // The slash is added only when missing. An empty argument searches "." but leaves the names
  // without a prefix. For the argument "data", a file "a.tcf" is listed as "data/a", since the
  // suffix is recognised in any case.
  if (!prefix.empty() && prefix.back() != U'/') prefix += U'/';
  std::vector<std::u32string> found = component_files_in(dir.empty() ? U"." : dir);
  std::vector<std::u32string> names;
  for (const auto& f : found) {
    std::u32string p = prefix + f;
    if (p.size() > 4) {
      std::u32string tail = p.substr(p.size() - 4);
      for (char32_t& c : tail)
        if (c >= U'a' && c <= U'z') c -= 32;
      if (tail == U".TCF") p.resize(p.size() - 4);
    }
    names.push_back(p);
  }
  set_result(name_matrix(names), false);
  return 0;
}

Ref quadfnums() {
  std::vector<int64_t> v;
  for (Tie* t : ties_in_use())
    if (t->number > 0) v.push_back(t->number);
  Ref p = int_vector(v);
  // Niladic results do not pass through set_result, so the squeeze is done here.
  pocket_squeeze(p);
  return p;
}

// This goes through the ties in the same order and with the same test as quadfnums, so row i here
// belongs to item i there.
Ref quadfnames() {
  std::vector<std::u32string> names;
  for (Tie* t : ties_in_use())
    if (t->number > 0) names.push_back(shown_name(t->name));
  return name_matrix(names);
}

Ref quadfavail() { return scalar_int(1); }

// The default-property I-beams.
int64_t ibeam_one_int(int msgno, int line) {
  Ref v = right_arg();
  std::vector<int64_t> it = int_items(v, msgno, line);
  if (it.size() != 1) err(EN_LENGTH, msgno, line);
  return it[0];
}

void ibeam_result(int64_t v) { set_result(int_vector({v}), false); }

void ibeam_3002(bool) {
  int64_t x = ibeam_one_int(186, __LINE__);
  if (x < 0 || x > 1) err(EN_DOMAIN, 186, __LINE__);
  bool prev = g_verify_checksums;
  g_verify_checksums = x != 0;
  ibeam_result(prev);
}

// The default format is decoded, one property is changed and the result is encoded again. A
// combination with no format code raises 250 before g_default_format is assigned, so the old
// default stays. The previous value is the result, which lets a caller put it back.
void set_default(int which, int64_t x, int msgno) {
  Props p;
  format_decode(g_default_format, &p);
  int prev = which == 0 ? 64 : which == 1 ? p.C : p.J;
  if (which == 0) {
    if (x != 64) err(EN_DOMAIN, 248, __LINE__);
  } else if (x < 0 || x > (which == 1 ? 1 : 3)) {
    err(EN_DOMAIN, msgno, __LINE__);
  } else {
    (which == 1 ? p.C : p.J) = static_cast<int>(x);
    int code = format_encode(p);
    if (code < 0) err(EN_DOMAIN, 250, __LINE__);
    g_default_format = code;
  }
  ibeam_result(prev);
}
void ibeam_3003(bool) { set_default(0, ibeam_one_int(248, __LINE__), 248); }
void ibeam_3004(bool) { set_default(1, ibeam_one_int(251, __LINE__), 251); }
void ibeam_3005(bool) { set_default(2, ibeam_one_int(249, __LINE__), 249); }
void ibeam_3006(bool) {
  Props p;
  format_decode(g_default_format, &p);
  set_result(int_vector({64, p.C, p.J}), false);
}

// One element of the argument: LENGTH ERROR for another count, DOMAIN ERROR
// for a value that is not an integer in lo..hi, both with the I-beam's message.
int64_t ibeam_single(Ref v, int msgno, double lo, double hi) {
  if (!is_array_value(v) || pocket_count(v) != 1) {
    if (is_array_value(v)) err(EN_LENGTH, msgno, __LINE__);
    err(EN_DOMAIN, msgno, __LINE__);
  }
  double x;
  if (pocket_kind(v) != KIND_SIMPLE || is_char_etype(pocket_etype(v)) || !number_at(v, 0, x) ||
      x != std::floor(x) || x < lo || x > hi)
    err(EN_DOMAIN, msgno, __LINE__);
  return static_cast<int64_t>(x);
}

// The sizes along one path of a free tree (right children first); the tail
// shows as its offset less the file's size.
void ibeam_3000(bool) {
  // The number picks one of the two free trees, 0 by address and 1 by size, and also serves as the
  // index into each node's left and right links. Mixing the two would leave the chosen tree.
  int tree = static_cast<int>(ibeam_single(left_arg(), 268, 0, 1));
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  begin_op(t, 1);
  uint64_t tail = tail_of(t);
  std::vector<int64_t> out;
  uint64_t at = t.h64(tree ? H_FREE_SIZE : H_FREE_ADDR);
  // The bound of 64 nodes ends the walk even if damaged links lead back to a node already visited.
  for (int depth = 0; at && depth < 64; ++depth) {
    const FreeNode& n = node(t, at);
    // The tail has no real size of its own to show. With the tail at 5000 in a file of 5100 bytes,
    // the item is -100.
    out.push_back(at == tail ? static_cast<int64_t>(at) - t.file_size : static_cast<int64_t>(n.size));
    at = n.right[tree] ? n.right[tree] : n.left[tree];
  }
  end_op(t);
  set_result(int_vector(out), false);
}

void ibeam_3008(bool) {
  ibeam_single(right_arg(), 248, 0, 1);
  set_result(scalar_int(-1), false);
}

void ibeam_3009(bool) {
  ibeam_single(right_arg(), 248, 0, 1);
  set_result(pocket_alloc(ET_BOOLEAN, 1, 0), false);
}

void ibeam_3320(bool) {
  uint64_t id = static_cast<uint64_t>(ibeam_single(right_arg(), 233, 0, 18446744073709551615.0));
  uint64_t prev = g_transaction_id;
  // The marks set by ibeam_3323 belong to one transaction, so a different id clears them on all
  // ties. Setting the same id again leaves them alone.
  if (id != prev)
    for (Tie* t : ties_in_use()) t->transaction_tie = false;
  g_transaction_id = id;
  set_result(prev > 2147483647 ? scalar_float(static_cast<double>(prev)) : scalar_int(static_cast<int32_t>(prev)),
             true);
}

void ibeam_3321(bool) {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  Props p;
  format_decode(t.header[H_FORMAT], &p);
  if (p.B) {
    // The operation has no steps of its own; what matters is the work begin_op and end_op do for a
    // file with B on. Other files are not touched.
    begin_op(t, 2);
    end_op(t);
  }
  set_result(scalar_int(p.B), true);
}

void ibeam_3323(bool) {
  int mark = static_cast<int>(ibeam_single(left_arg(), 248, 0, 1));
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  if (!g_transaction_id) err(FE_ACCESS, 280, __LINE__);
  Props p;
  format_decode(t.header[H_FORMAT], &p);
  if (!p.B) err(FE_ACCESS, 277, __LINE__);
  bool prev = t.transaction_tie;
  // A marked tie stands outside the current transaction: transaction_blocks then returns false for
  // it, and transaction_keep saves no old records. The mark needs a transaction in progress and a
  // file with B on.
  t.transaction_tie = mark != 0;
  set_result(scalar_int(prev), true);
}

void ibeam_3317(bool) {
  Ref v = right_arg();
  if (is_array_value(v) && pocket_rank(v) != 0) err(EN_RANK, 248, __LINE__);
  uint32_t u = static_cast<uint32_t>(ibeam_single(v, 248, 0, 4294967295.0));
  uint32_t prev = g_thread_user;
  g_thread_user = u;
  // The access code remembered in each tie was worked out for the previous user, so it is reset
  // and has to be found again.
  for (Tie* t : ties_in_use()) t->access_code = -1;
  set_result(prev > 2147483647u ? scalar_float(prev) : scalar_int(static_cast<int32_t>(prev)), true);
}

int fprops_set(Tie& t, int32_t pass, Ref l);

int quadfprops() {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  Ref l = left_arg();
  if (!is_array_value(l)) err(EN_DOMAIN, 263, __LINE__);
  // A character left argument asks for properties and anything else sets them. A query gives one
  // number for each letter, in the order asked, and letters may repeat.
  if (!is_simple_char(l)) return fprops_set(t, a.pass, l);
  if (pocket_rank(l) > 1) err(EN_RANK, 263, __LINE__);
  std::u32string q = pocket_chars(l);
  begin_op(t, 1);
  access_check(t, a.pass, 1);
  Props p;
  format_decode(t.header[H_FORMAT], &p);
  std::vector<int64_t> out;
  for (char32_t c : q) {
    switch (c) {
      case U'B': out.push_back(p.B); break;
      case U'C': out.push_back(p.C); break;
      case U'E': out.push_back(t.swapped ? 1 : 0); break;
      case U'J': out.push_back(p.J); break;
      case U'S': out.push_back(t.wide ? 64 : 32); break;
      case U'U': out.push_back((t.header[H_ARCH] & 4) ? 1 : 0); break;
      case U'Z': out.push_back(t.h32(H_FILE_FLAGS) & 1); break;
      default: fail(EN_DOMAIN, 264, __LINE__);
    }
  }
  end_op(t);
  set_result(int_vector(out), false);
  return 0;
}

// ---- whole-file operations ----------------------------------------------------

bool transaction_blocks(const Tie& t) { return g_transaction_id != 0 && !t.transaction_tie; }

// The message of a RawMode copy whose records would not suit the copy.
constexpr const char32_t* kRawMismatch = U"RawMode needs the copy's C and U properties to equal the source's";
constexpr const char32_t* kRawOrder = U"RawMode cannot copy checksummed records of the other byte order";

// A copy's progress: the next component to copy, or the end.
// A window of up to 1 MB of a file, read again where a wanted range leaves it.
class RawWindow {
 public:
  explicit RawWindow(Tie& t) : t_(t) {}
  // The pointer is good until the next call, which may refill or move the buffer. The window is
  // not refreshed when the file changes, so it suits a source that stays as it is during one
  // operation.
  const uint8_t* bytes(uint64_t off, uint64_t n) {
    if (off < at_ || off + n > at_ + buf_.size()) {
      const uint64_t size = static_cast<uint64_t>(t_.file_size);
      uint64_t want = std::max<uint64_t>(n, kSize);
      // Near the end of the file the window is cut to what is left, but not below n. With 3000000
      // bytes, off 2500000 and n 200, it reads 500000 bytes instead of a full 1048576.
      if (off < size && want > size - off) want = std::max<uint64_t>(n, size - off);
      buf_.resize(want);
      pread_all(t_, buf_.data(), want, off);
      at_ = off;
    }
    return buf_.data() + (off - at_);
  }

 private:
  static constexpr uint64_t kSize = 1 << 20;
  Tie& t_;
  std::vector<uint8_t> buf_;
  uint64_t at_ = 0;
};

// Records for a file, gathered while each lies right after the one before,
// and written a run at a time.
class RawRun {
 public:
  explicit RawRun(Tie& t) : t_(t) {}
  void add(const uint8_t* p, uint64_t n, uint64_t at) {
    // A record that does not follow directly on the last one, or a buffer that has reached 1 MB,
    // sends the gathered run out first. The buffer can exceed 1 MB by the last record added. There
    // is no destructor to write the rest, so the owner must call flush at the end.
    if (!buf_.empty() && (at != at_ + buf_.size() || buf_.size() >= kSize)) flush();
    if (buf_.empty()) at_ = at;
    buf_.insert(buf_.end(), p, p + n);
  }
  void flush() {
    if (!buf_.empty()) pwrite_all(t_, buf_.data(), buf_.size(), at_, 218);
    buf_.clear();
  }

 private:
  static constexpr uint64_t kSize = 1 << 20;
  Tie& t_;
  std::vector<uint8_t> buf_;
  uint64_t at_ = 0;
};

int quadfcopy() {
  PropOpts o;
  variant_apply(variant_derived(), kCopyOptions, true, prop_option, &o);
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& src = select(a.tie);
  Props p;
  format_decode(src.header[H_FORMAT], &p);
  const int src_C = p.C;
  int Z = src.extended ? static_cast<int>(src.h32(H_FILE_FLAGS) & 1) : 0;
  const int src_Z = Z;
  PropOpts zo = o;
  // The source's properties are the starting point, and the options change them. The message about
  // Z differs depending on whether the caller asked for another Z than the source has.
  int code = props_apply(o, p, Z, zo.Z >= 0 && zo.Z != src_Z, true);
  if (code < 0) err(EN_DOMAIN, 250, __LINE__);
  const bool raw = o.raw == 1;
  const bool src_unicode = !is_classic(src);
  const bool copy_unicode = o.U >= 0 ? o.U != 0 : src_unicode;
  if (raw && !src.wide) err(FE_ACCESS, 243, __LINE__);
  // Raw records are copied byte for byte, so checksum trailers can be neither added nor removed,
  // and characters cannot change form. The copy must therefore match the source in both.
  if (raw && (p.C != src_C || copy_unicode != src_unicode)) signal_text(EN_DOMAIN, 37, kRawMismatch);
  // A trailer holds its numbers in its file's byte order; the copy is in
  // this machine's.
  if (raw && p.C && src.swapped) signal_text(EN_DOMAIN, 37, kRawOrder);
  Ref l = left_arg();
  const bool cont = o.timeout > 0 && is_array_value(l) && !is_simple_char(l) &&
                    !(pocket_kind(l) == KIND_NESTED);
  // A copy with a timeout may be spread over several calls, and the source's operation ends
  // between them. It must therefore be tied as frozen.
  if (o.timeout > 0 && !src.frozen) err(EN_DOMAIN, 282, __LINE__);
  uint64_t start;
  Tie* copy;
  std::u32string name;
  if (cont) {
    if (pocket_rank(l) != 1) err(EN_RANK, 232, __LINE__);
    std::vector<int64_t> v = int_items(l, 232, __LINE__);
    if (v.size() != 2) err(EN_LENGTH, 232, __LINE__);
    copy = tie_find(static_cast<int32_t>(v[0]));
    if (!copy || v[0] < 1) err(FE_TIE, 187, __LINE__);
    // The pair must be the one an earlier call returned: a copy still unfinished, its own next
    // component, and some components left to copy.
    if (!copy->nascent || copy->h32(H_NEXT) != v[1] || v[1] == src.h32(H_NEXT)) err(EN_DOMAIN, 235, __LINE__);
    start = static_cast<uint64_t>(v[1]);
    name = copy->name;
  } else {
    uint64_t limit;
    name = name_and_limit(l, &limit);
    begin_op(src, 1);
    // The code 4609 is 4096 + 512 + 1, the codes that quadfrdac, quadfrdci and quadfread ask for:
    // a copy reveals the access matrix, the component information and the data. It is checked
    // before file_create, so a refusal leaves no new file.
    access_check(src, a.pass, 4609);
    end_op(src);
    int32_t n = tie_lowest_free();
    if (!n) err(FE_TIE_QUOTA, 191, __LINE__);
    copy = &file_create(name, n, code, limit, true, Z != 0, copy_unicode);
    start = src.h32(H_FIRST);
  }
  Tie& c = *copy;
  const uint64_t t0 = now_micros();
  uint64_t next = start;
  bool done = false;
  try {
    begin_op(src, 1);
    access_check(src, a.pass, 4609);
    span_check(src);
    begin_op(c, 2);
    // The copy is not journaled while it is filled.
    c.J = 0;
    if (!cont) {
      // Both numbers start at the source's first component, so the copy begins empty and its
      // components keep their numbers. A source holding 5 to 9 gives a copy that starts with first
      // and next at 5.
      c.set32(H_FIRST, static_cast<uint32_t>(start));
      c.set32(H_NEXT, static_cast<uint32_t>(start));
      c.header_dirty = true;
      if (uint64_t am = src.h64(H_ACCESS_MATRIX)) {
        std::vector<uint32_t> body;
        record_read(src, am, -1, body);
        RecordInfo ri = record_info(src, am);
        // Passing the source's record information keeps the user and time of the original matrix
        // instead of those of the copying.
        c.set64(H_ACCESS_MATRIX, record_write(c, body, -1, false, &ri));
        c.set32(H_ACCESS_SERIAL, 1);
      }
    }
    const uint64_t end = src.h32(H_NEXT);
    std::vector<uint32_t> body;
    // RawMode reads the source a window at a time and writes the copy a run
    // of adjacent records at a time.
    RawWindow win(src);
    RawRun run(c);
    for (; next < end; ++next) {
      if (g_interrupt_pending && g_interrupts_enabled) {
        g_interrupt_pending = 0;
        err(EN_INTERRUPT, 0, __LINE__);
      }
      if (next >= 4294967294u) fail(FE_FULL, 224, __LINE__);
      uint64_t off = index_get(src, component_position(src, static_cast<int64_t>(next)));
      if (off) {
        uint64_t at;
        if (raw) {
          if (!offset_ok(src, off, src.node_size)) fail(FE_DAMAGED, 204, __LINE__);
          RecordInfo ri = record_info_of(src, win.bytes(off, src.rec_header), off);
          at = space_alloc(c, ri.total);
          // Raw records do not go through record_write, so the size limit is tested here. Both 0
          // and all ones mean that there is none.
          uint64_t lim = c.h64(H_SIZE_LIMIT);
          if (lim && lim != ~uint64_t{0} && at + ri.total > lim) fail(FE_FULL, 219, __LINE__);
          run.add(win.bytes(off, ri.total), ri.total, at);
        } else {
          bool classic;
          record_read(src, off, static_cast<int32_t>(next), body, &classic);
          // The source may hold records of both forms, so each is compared with the form of the
          // copy and converted when they differ. ri.classic is then set to match, so that the new
          // record states the form it is really in.
          if (classic != is_classic(c)) body_convert(body, is_classic(c));
          RecordInfo ri = record_info(src, off);
          ri.classic = is_classic(c);
          at = record_write(c, body, static_cast<int32_t>(next), false, &ri);
        }
        index_append(c, at);
      }
      c.set32(H_NEXT, static_cast<uint32_t>(next + 1));
      c.header_dirty = true;
      // The clock is read after a component has been copied, so each call gets at least one
      // further. The last component does not stop here, so the copy is finished in the same call.
      // Microseconds are divided by 1000 because the timeout is in milliseconds.
      if (o.timeout > 0 && next + 1 < end && (now_micros() - t0) / 1000 >= static_cast<uint64_t>(o.timeout)) {
        // The break skips the loop's own increment, so it is done here: next must name the first
        // component not yet copied.
        ++next;
        break;
      }
    }
    // Raw records may still be in the buffer although the index already names them. They have to
    // be in the file before end_op completes the step.
    run.flush();
    if (next >= end) {
      done = true;
      format_change(c, p.J, p.C, p.B);
      if (p.B) c.set64(H_TRANSACTION_TYPE, 1);
      c.set64(H_HEADER_LENGTH, c.header_size);
      c.nascent = false;
      c.J = 0;  // the final header goes out plainly; the level holds from now on
      end_op(c);
      c.J = p.J;
    } else {
      end_op(c);
    }
    end_op(src);
  } catch (...) {
    // Any error or interrupt abandons both operations and deletes the copy, including one that
    // earlier calls had partly filled. The name was saved in a local variable because the tie's
    // own is gone after tie_close.
    abort_op(c);
    abort_op(src);
    tie_close(c);
    std::u16string n16 = name_to_u16(name);
    platform::os_remove(n16.c_str());
    throw;
  }
  if (done) {
    set_result(scalar_int(c.number), false);  // the number the system chose
  } else {
    // An unfinished copy stays tied, and this pair is what the next call takes as its left
    // argument.
    set_result(int_vector({c.number, static_cast<int64_t>(next)}), false);
  }
  return 0;
}

// The tie of ⎕FRENAME and ⎕FERASE: exclusive, with the access code.
Tie& exclusive_tie(const TieArgs& a, int32_t mask) {
  Tie& t = select(a.tie);
  if (t.mode == TM_SHARED) err(FE_ACCESS, 192, __LINE__);
  if (t.mode == TM_CONCURRENT) err(FE_ACCESS, 193, __LINE__);
  begin_op(t, 1);
  access_check(t, a.pass, mask);
  end_op(t);
  return t;
}

int quadfrename() {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = exclusive_tie(a, 128);
  std::u32string name = file_name(left_arg());
  // The descriptor and its locks stay: a failure leaves the tie as it was.
  std::u16string from = name_to_u16(t.name), to = name_to_u16(name);
  if (platform::os_rename_noreplace(from.c_str(), to.c_str()) != 0) {
    // errno is saved at once, before another call can change it. An existing target is reported as
    // a name error, as the rename does not replace files.
    int e = errno;
    if (e == EEXIST) err(FE_NAME, 195, __LINE__);
    signal_error_at(FE_ACCESS, 225, e, "cfile", __LINE__);
  }
  // The tie takes the new name only after the rename has succeeded, so the name kept always fits
  // the file on disk.
  t.name = name;
  set_result(scalar_int(a.tie), true);
  return 0;
}

int quadferase() {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = exclusive_tie(a, 4);
  std::u32string name = file_name(left_arg());
  // The caller has to repeat the name the file is tied by. Both have been through file_name, so
  // "a" matches a file tied as "a.TCF".
  if (name != t.name) err(FE_NAME, 238, __LINE__);
  if (transaction_blocks(t)) err(FE_ACCESS, 278, __LINE__);
  // Deleted while still open: a failure leaves the tie in place.
  std::u16string n16 = name_to_u16(t.name);
  if (platform::os_remove(n16.c_str()) != 0) signal_error_at(FE_ACCESS, 223, errno, "cfile", __LINE__);
  tie_close(t);
  set_result(scalar_int(a.tie), true);
  return 0;
}

int quadfresize() {
  Ref l = left_arg();
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  if (transaction_blocks(t)) err(FE_ACCESS, 278, __LINE__);
  bool has_limit = is_pocket_ref(l);
  uint64_t limit = 0;
  if (has_limit) {
    if (is_array_value(l) && pocket_rank(l) > 1) err(EN_RANK, 242, __LINE__);
    std::vector<int64_t> v = int_items(l, 242, __LINE__);
    if (v.size() != 1) err(EN_LENGTH, 242, __LINE__);
    if (v[0] < 0) err(EN_DOMAIN, 242, __LINE__);
    limit = static_cast<uint64_t>(v[0]);
  }
  begin_op(t, 2);
  access_check(t, a.pass, 1024);
  compact(t);
  if (has_limit) {
    // The limit is compared with the size after compaction, because free space inside the file
    // would make the figure too large before. If the limit is too small, the old one stays, but
    // the compaction has already been done. A limit of 0 means none and passes.
    if (limit && limit < tail_of(t) + NODE_SIZE) fail(FE_FULL, 252, __LINE__);
    t.set64(H_SIZE_LIMIT, limit);
    t.header_dirty = true;
  }
  end_op(t);
  set_result(scalar_int(a.tie), true);
  return 0;
}

int quadfhist() {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  begin_op(t, 1);
  access_check(t, a.pass, 16384);
  int64_t m[10] = {};
  auto ticks = [](uint64_t s, uint64_t us) {
    return static_cast<int64_t>(std::floor(static_cast<double>(s * 1000000 + us) * 0.00006));
  };
  if (t.extended) {
    // The rows are pairs of user and time: creation, last change of the access matrix, last
    // update, and two that stay zero. Without an access matrix, the second row repeats the
    // creation. A file without an extended header gives zeros throughout.
    uint64_t cs = t.h64(H_CREATED_S);
    m[0] = cs ? static_cast<int64_t>(t.owner) : 0;
    m[1] = ticks(cs, t.h64(H_CREATED_F));
    m[2] = m[0];
    m[3] = m[1];
    if (uint64_t am = t.h64(H_ACCESS_MATRIX)) {
      RecordInfo ri = record_info(t, am);
      m[2] = ri.user;
      m[3] = ticks(ri.seconds, ri.micros);
    }
    m[4] = static_cast<int64_t>(t.h64(H_UPDATER));
    m[5] = ticks(t.h64(H_UPDATED_S), t.h64(H_UPDATED_F));
  }
  end_op(t);
  uint32_t shape[2] = {5, 2};
  Ref r = array_alloc(ET_FLOAT64, 2, shape);
  for (int i = 0; i < 10; ++i) pocket_data_as<double>(r)[i] = static_cast<double>(m[i]);
  set_result(r, false);
  return 0;
}

// ⎕FPROPS settings: (letter value) pairs.
struct PropSet {
  char32_t letter;
  int64_t value;
};

// Item i of a nested vector (0 when it is not an array of its own).
Ref nested_at(Ref l, uint32_t i) {
  if (!is_array_value(l) || pocket_kind(l) != KIND_NESTED || i >= pocket_count(l)) return 0;
  Ref r = pocket_data_as<uint32_t>(l)[i];
  return is_pocket_ref(r) && is_array_value(r) ? r : 0;
}

// This tells one pair from a vector of pairs: the first item must be a single character and the
// second a simple array. ('J' 3) passes, while (('J' 3)('C' 1)) does not, because its first item
// is nested.
bool is_pair(Ref pr) {
  Ref k = nested_at(pr, 0), v = nested_at(pr, 1);
  return pocket_rank(pr) == 1 && pocket_count(pr) == 2 && k && v && is_simple_char(k) && pocket_count(k) == 1 &&
         pocket_kind(v) == KIND_SIMPLE;
}

std::vector<PropSet> prop_settings(Ref l) {
  std::vector<PropSet> out;
  // take tests the same things as is_pair step by step, so that each fault gets its own error. The
  // value must also be a scalar and a whole number; its range is left to fprops_set, which knows
  // the letter.
  auto take = [&](Ref pr) {
    if (!is_array_value(pr) || pocket_kind(pr) != KIND_NESTED) err(EN_DOMAIN, 263, __LINE__);
    if (pocket_rank(pr) != 1) err(EN_RANK, 263, __LINE__);
    if (pocket_count(pr) != 2) err(EN_LENGTH, 263, __LINE__);
    if (!is_pair(pr)) err(EN_DOMAIN, 263, __LINE__);
    Ref k = nested_at(pr, 0), v = nested_at(pr, 1);
    if (pocket_rank(v) != 0) err(EN_RANK, 263, __LINE__);
    double x;
    if (is_char_etype(pocket_etype(v)) || !number_at(v, 0, x) || x != std::floor(x)) err(EN_DOMAIN, 265, __LINE__);
    out.push_back({pocket_chars(k)[0], static_cast<int64_t>(x)});
  };
  if (pocket_rank(l) > 1) err(EN_RANK, 263, __LINE__);
  if (pocket_kind(l) == KIND_NESTED && is_pair(l)) {
    take(l);
  } else {
    for (uint32_t i = 0; i < pocket_count(l); ++i) {
      Ref pr = nested_at(l, i);
      if (!pr) err(EN_DOMAIN, 263, __LINE__);
      take(pr);
    }
  }
  return out;
}

int fprops_set(Tie& t, int32_t pass, Ref l) {
  std::vector<PropSet> sets = prop_settings(l);
  Props p;
  format_decode(t.header[H_FORMAT], &p);
  int Z = t.extended ? static_cast<int>(t.h32(H_FILE_FLAGS) & 1) : 0;
  PropOpts o;
  std::vector<int64_t> prev;
  std::u32string seen;
  for (const PropSet& s : sets) {
    // A letter given twice is refused, since it would be unclear which value counts and what the
    // previous one was.
    if (seen.find(s.letter) != std::u32string::npos) err(EN_DOMAIN, 266, __LINE__);
    seen.push_back(s.letter);
    auto in = [&](int64_t hi, int msg) {
      if (s.value < 0 || s.value > hi) err(EN_DOMAIN, msg, __LINE__);
      return static_cast<int>(s.value);
    };
    switch (s.letter) {
      case U'B': prev.push_back(p.B); o.B = in(1, 285); break;
      case U'C': prev.push_back(p.C); o.C = in(1, 251); break;
      case U'J': prev.push_back(p.J); o.J = in(3, 249); break;
      case U'U': prev.push_back((t.header[H_ARCH] & 4) ? 1 : 0); o.U = in(1, 265); break;
      case U'Z': prev.push_back(Z); o.Z = in(1, 286); o.Z_set = true; break;
      default: err(EN_DOMAIN, 264, __LINE__);
    }
  }
  if (transaction_blocks(t)) err(FE_ACCESS, 278, __LINE__);
  if (t.read_only) err(FE_ACCESS, t.arch_read_only ? 201 : 193, __LINE__);
  // The new settings are tried on copies, so an impossible combination is reported before begin_op
  // and the file keeps its properties.
  Props q = p;
  int nZ = Z;
  if (props_apply(o, q, nZ, o.Z_set, false, t.wide ? 1 : 0) < 0) err(EN_DOMAIN, 250, __LINE__);
  // Each record keeps the form it was written in, and says which: U only
  // chooses the form of the records written from now on.
  const bool u_change = o.U >= 0 && (o.U != 0) == is_classic(t);
  bool structural = q.J != p.J || q.C != p.C || q.B != p.B || u_change;
  // Z alone can be changed on a shared tie, because it affects only how later components are
  // stored. The other properties need the file exclusively.
  if (structural && t.mode != TM_EXCLUSIVE) err(EN_DOMAIN, 192, __LINE__);
  begin_op(t, 2);
  access_check(t, pass, 8192);
  if (u_change) t.header[H_ARCH] ^= 4;
  // Checksums and journaling use fields beyond the basic header, so it has to be extended before
  // checksums_add and format_change. Turning both off later does not shrink it again.
  if ((q.C || q.J) && !t.extended) header_resize(t, true);
  if (t.extended && !q.C && !q.J) t.header[H_FLAGS5] |= 1;  // the header stays extended
  // The records get their trailers before the format code says that they have them. checksums_add
  // commits record by record and passes over those that already verify, so a conversion that was
  // interrupted can be run again.
  if (q.C && !p.C) checksums_add(t);
  format_change(t, q.J, q.C, q.B);
  if (t.extended) {
    t.set64(H_TRANSACTION_TYPE, static_cast<uint64_t>(q.B));
    // Only bit 0, the Z property, is replaced; the other file flags keep their values.
    t.set32(H_FILE_FLAGS, (t.h32(H_FILE_FLAGS) & ~1u) | static_cast<uint32_t>(nZ));
  }
  t.header_dirty = true;
  end_op(t);
  set_result(int_vector(prev), true);
  return 0;
}

}  // namespace

// The two functions given to sysfn_install are the one-argument and the two-argument form, with
// nullptr where a form does not exist. FCHK and FRESIZE use one handler for both and find out from
// the left argument how they were called.
[[gnu::cold]] void component_files_install() {
  sysfn_install(u"FCREATE", nullptr, quadfcreate);
  sysfn_install(u"FTIE", nullptr, quadftie);
  sysfn_install(u"FSTIE", nullptr, quadfstie);
  sysfn_install(u"FUNTIE", quadfuntie, nullptr);
  sysfn_install(u"FAPPEND", nullptr, quadfappend);
  sysfn_install(u"FREPLACE", nullptr, quadfreplace);
  sysfn_install(u"FDROP", quadfdrop, nullptr);
  sysfn_install(u"FREAD", quadfread, nullptr);
  sysfn_install(u"FSIZE", quadfsize, nullptr);
  sysfn_install(u"FRDCI", quadfrdci, nullptr);
  sysfn_install(u"FHOLD", quadfhold, nullptr);
  sysfn_install(u"FSTAC", nullptr, quadfstac);
  sysfn_install(u"FRDAC", quadfrdac, nullptr);
  sysfn_install(u"FCHK", quadfchk, quadfchk);
  sysfn_install(u"FLIB", quadflib, nullptr);
  sysfn_install(u"FPROPS", nullptr, quadfprops);
  sysfn_install(u"FCOPY", nullptr, quadfcopy);
  sysfn_install(u"FRENAME", nullptr, quadfrename);
  sysfn_install(u"FERASE", nullptr, quadferase);
  sysfn_install(u"FRESIZE", quadfresize, quadfresize);
  sysfn_install(u"FHIST", quadfhist, nullptr);
  g_niladic_owners[31] = quadfavail;
  g_niladic_owners[32] = quadfnames;
  g_niladic_owners[33] = quadfnums;
  component_files_event_install();
  ibeam_register(3002, ibeam_3002, IBEAM_MONADIC);
  ibeam_register(3003, ibeam_3003, IBEAM_MONADIC);
  ibeam_register(3004, ibeam_3004, IBEAM_MONADIC);
  ibeam_register(3005, ibeam_3005, IBEAM_MONADIC);
  ibeam_register(3006, ibeam_3006, IBEAM_MONADIC);
  ibeam_register(3000, ibeam_3000, IBEAM_DYADIC);
  ibeam_register(3008, ibeam_3008, IBEAM_MONADIC);
  ibeam_register(3009, ibeam_3009, IBEAM_MONADIC);
  ibeam_register(3317, ibeam_3317, IBEAM_MONADIC);
  ibeam_register(3320, ibeam_3320, IBEAM_MONADIC);
  ibeam_register(3321, ibeam_3321, IBEAM_MONADIC);
  ibeam_register(3323, ibeam_3323, IBEAM_DYADIC);
}

}  // namespace tv
