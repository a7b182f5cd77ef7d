// Diagnostic I-beams: the words of pockets (16), the bytes of numbers
// (1234), the build's features (4074), the session's search texts (4454)
// and the line boundaries of a function (49374).
#include <cstring>
#include <string>
#include <vector>

#include "engine/dfn.h"
#include "engine/error.h"
#include "fndef/deffn.h"
#include "sysfn/ibeam.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

inline Ref slotp(uint32_t k) { return slot_pocket(sys_slot(k)); }
inline void result_set(Ref v) { slot_set(sys_slot(SLOT_RESULT), v); }
constexpr char kHex[] = "0123456789abcdef";

// 1234: each element's bytes in memory order, two digits a byte.
void ib_float_hex(bool) {
  Ref v = slotp(SLOT_RIGHT);
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 1234);
  uint32_t et = pocket_etype(v);
  uint32_t bytes = et == ET_FLOAT64 ? 8 : (et == ET_CMPX || et == ET_DECF_DPD) ? 16 : 0;
  if (!bytes) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 1235);
  uint32_t rank = pocket_rank(v);
  uint32_t shape[16] = {};
  for (uint32_t i = 0; i < rank; ++i) shape[i] = W(v, 3 + i);
  if (rank == 0) shape[rank++] = 1;
  shape[rank - 1] = mul_checked(shape[rank - 1], 2 * bytes);
  uint32_t n = pocket_count(v);
  Ref z = array_alloc(ET_CHAR8, rank, shape);
  v = slotp(SLOT_RIGHT);
  const uint8_t* s = pocket_data_as<uint8_t>(v);
  uint8_t* d = pocket_data_as<uint8_t>(z);
  for (uint64_t i = 0; i < static_cast<uint64_t>(n) * bytes; ++i) {
    d[2 * i] = static_cast<uint8_t>(kHex[s[i] >> 4]);
    d[2 * i + 1] = static_cast<uint8_t>(kHex[s[i] & 15]);
  }
  result_set(z);
}

// 4454: the search and replace texts of the session (kept for the editor).
std::u16string g_search, g_replace;

std::u16string text_of(Ref v) {
  std::u16string s;
  for (uint32_t i = 0; i < pocket_count(v); ++i) s.push_back(static_cast<char16_t>(char_at(v, i)));
  return s;
}

void ib_search_state(bool dyadic) {
  Ref v = slotp(SLOT_RIGHT);
  if (!is_array_value(v) || pocket_rank(v) != 0) TV_SIGNAL(EN_RANK, 0, "ibeam", 4454);
  double x = 0;
  if (pocket_kind(v) != KIND_SIMPLE || !number_at(v, 0, x)) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 4455);
  if (x != 0 && x != 1) TV_SIGNAL(EN_VALUE, 0, "ibeam", 4456);
  std::u16string search = g_search, replace = g_replace;
  if (x == 1) {
    Ref a = slotp(SLOT_LEFT);
    if (!dyadic) TV_SIGNAL(EN_LENGTH, 0, "ibeam", 4457);
    if (!is_array_value(a) || pocket_rank(a) != 1) TV_SIGNAL(EN_RANK, 0, "ibeam", 4458);
    std::u16string s, r = replace;
    if (is_simple_char(a) || (pocket_kind(a) == KIND_SIMPLE && pocket_count(a) == 0)) {
      s = is_simple_char(a) ? text_of(a) : u"";
    } else {
      if (pocket_kind(a) != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 4459);
      uint32_t n = pocket_count(a);
      if (n < 1 || n > 2) TV_SIGNAL(EN_LENGTH, 0, "ibeam", 4460);
      for (uint32_t i = 0; i < n; ++i) {
        Ref it = W(pocket_data(a), i);
        if (!is_simple_char(it) || pocket_rank(it) != 1) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 4461);
        (i ? r : s) = text_of(it);
      }
    }
    g_search = s;
    g_replace = r;
  }
  LocalRoots z(1);
  z.set(0, pocket_alloc(ET_NESTED, 1, 2));
  Ref a = text_vector(search);
  W(pocket_data(z.get(0)), 0) = a;
  Ref b = text_vector(replace);
  W(pocket_data(z.get(0)), 1) = b;
  result_set(z.take(0));
}

// 4074: the argument is checked; the namespace it describes needs the
// namespaces of the object layer.
void ib_features(bool) {
  Ref v = slotp(SLOT_RIGHT);
  if (!is_array_value(v) || pocket_count(v) != 1) TV_SIGNAL(EN_LENGTH, 32, "ibeam", 4074);
  int32_t n = ibeam_int_of(v);
  if (n < 0) TV_SIGNAL(EN_DOMAIN, 33, "ibeam", 4075);
  TV_SIGNAL(EN_NONCE, 0, "ibeam", 4076);
}

// 16: each pocket reachable from the argument (descending into nested
// arrays and defined functions under option 1), its words in hexadecimal.
void ib_hex_pocket(bool dyadic) {
  int32_t opt = 0;
  if (dyadic) {
    Ref a = slotp(SLOT_LEFT);
    if (!is_array_value(a) || pocket_count(a) != 1) TV_SIGNAL(EN_LENGTH, 0, "ibeam", 16);
    opt = ibeam_int_of(a);
    if (opt < 0 || opt > 7) TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 17);
  }
  // The pockets, depth first, argument first; nothing is allocated meanwhile.
  std::vector<std::string> dumps;
  std::vector<Ref> todo{slotp(SLOT_RIGHT)};
  while (!todo.empty()) {
    Ref p = todo.back();
    todo.pop_back();
    if (!is_pocket_ref(p)) {
      dumps.emplace_back();
      continue;
    }
    uint32_t k = tw_kind(type_word(p));
    if (k == KIND_RECORD && (opt & 4)) TV_SIGNAL(EN_NONCE, 0, "ibeam", 18);
    uint32_t words = block_words(p);
    std::string s;
    for (uint32_t i = 0; i < words; ++i) {
      if (i) s += ' ';
      uint32_t w = W(p, i);
      for (int b = 28; b >= 0; b -= 4) s += kHex[(w >> b) & 15];
    }
    dumps.push_back(std::move(s));
    if (!(opt & 1)) continue;
    if (k == KIND_NESTED) {
      uint32_t n = pocket_count(p);
      for (uint32_t i = n; i-- > 0;) todo.push_back(W(pocket_data(p), i));
    }
  }
  LocalRoots z(1);
  z.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(dumps.size())));
  for (size_t i = 0; i < dumps.size(); ++i) {
    Ref t = pocket_alloc(ET_CHAR8, 1, static_cast<uint32_t>(dumps[i].size()));
    std::memcpy(pocket_data_as<char>(t), dumps[i].data(), dumps[i].size());
    W(pocket_data(z.get(0)), static_cast<uint32_t>(i)) = t;
  }
  result_set(z.take(0));
}

// 49374: 0, the table index of every line, and the last index.
void ib_token_lines(bool) {
  Ref v = slotp(SLOT_RIGHT);
  while (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_FUNCTION && W(v, 4) == 0 && is_pocket_ref(W(v, 3)))
    v = W(v, 3);
  Ref block = 0;
  if (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN) {
    block = deffn_block(v);
  } else if (is_dfn_record(v)) {
    if (is_token_block(W(v, DFR_BODY))) block = W(v, DFR_BODY);
  } else if (!is_pocket_ref(v) || tw_kind(type_word(v)) != KIND_RECORD) {
    TV_SIGNAL(EN_DOMAIN, 0, "ibeam", 49374);
  }
  if (!block) {
    Ref e = shared_empty_num();
    pocket_ref(e);
    result_set(e);
    return;
  }
  std::vector<int16_t> out{0};
  uint32_t n = block_line_count(block);
  for (uint32_t i = 1; i + 1 < n; ++i) out.push_back(static_cast<int16_t>(i));
  if (n > 1) out.push_back(static_cast<int16_t>(n - 1));
  Ref z = pocket_alloc(ET_INT16, 1, static_cast<uint32_t>(out.size()));
  std::memcpy(pocket_data_as<int16_t>(z), out.data(), 2 * out.size());
  pocket_squeeze(z);
  result_set(z);
}

}  // namespace

void ibeam_diag_install() {
  ibeam_register(1234, ib_float_hex, IBEAM_MONADIC);
  ibeam_register(4454, ib_search_state);
  ibeam_register(4074, ib_features, IBEAM_MONADIC);
  ibeam_register(16, ib_hex_pocket);
  ibeam_register(49374, ib_token_lines);
}

}  // namespace tv
