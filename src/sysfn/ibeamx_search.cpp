// Experimental search and set kernels on small integer types: membership,
// unique and first-occurrence masks through tables over the whole value
// range of one- and two-byte items (9015, 9034, 9053, 9054, 9116), through
// a direct-address table (9104, 9110) and through open-addressing hash
// tables of int32 items (9062, 9108, 9111, 9114, 9115). Indices are
// 0-origin; an absent item gets the length of the searched vector.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernels/wordhash.h"
#include "ops/key.h"
#include "sysfn/ibeamx_util.h"
#include "ws/arena.h"
#include "ws/pockutil.h"

namespace tv::ibx {

namespace {

std::vector<int32_t> ints32(Ref p) {
  const uint32_t et = pocket_etype(p), n = pocket_count(p);
  std::vector<int32_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(int_at(p, et, i));
  return v;
}

// The open-addressing table of the search kernels: slots hold −1 or the
// index of the first item of a value; the slot of v is v × 0xA92D9B4F,
// masked to the table size or (with a size given) modulo it.
struct HashTable {
  std::vector<int32_t> slot;
  const int32_t* items;
  uint32_t size;
  bool modulo;
  HashTable(const int32_t* x, uint64_t n_items) : items(x), modulo(false) {
    size = static_cast<uint32_t>(hash_table_size(n_items));
    slot.assign(size, -1);
  }
  HashTable(const int32_t* x, uint32_t sz, bool) : items(x), size(sz), modulo(true) { slot.assign(size, -1); }
  uint32_t home(int32_t v) const {
    const uint32_t h = static_cast<uint32_t>(v) * WORD_HASH_MULTIPLIER;
    return modulo ? h % size : h & (size - 1);
  }
  // The slot holding v, or the empty slot where it would go.
  uint32_t find(int32_t v) const {
    uint32_t s = home(v);
    while (slot[s] >= 0 && items[slot[s]] != v) s = s + 1 == size ? 0 : s + 1;
    return s;
  }
  // The index of the first item equal to item i, storing i when it is new.
  int32_t insert(int32_t i, bool* fresh = nullptr) {
    const uint32_t s = find(items[i]);
    const bool is_new = slot[s] < 0;
    if (is_new) slot[s] = i;
    if (fresh) *fresh = is_new;
    return slot[s];
  }
};

Ref bool_vector_of(const std::vector<uint8_t>& bits, uint32_t rank, const uint32_t* shape) {
  Ref r = array_alloc(ET_BOOLEAN, rank, shape);
  uint8_t* d = pocket_data_as<uint8_t>(r);
  std::memset(d, 0, (bits.size() + 7) / 8);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) d[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
  return r;
}

Ref int32_vector_of(const std::vector<int32_t>& v) {
  Ref r = int32_vector(static_cast<uint32_t>(v.size()));
  if (!v.empty()) std::memcpy(pocket_data_as<int32_t>(r), v.data(), 4 * v.size());
  return r;
}

// Item i of a one- or two-byte array (integers or characters) as an
// unsigned table entry.
uint32_t entry_at(Ref p, uint32_t et, uint64_t i) {
  switch (kElementTypes[et].bytes) {
    case 0: return static_cast<uint32_t>(int_at(p, et, i));
    case 1: return pocket_data_as<uint8_t>(p)[i];
    default: return pocket_data_as<uint16_t>(p)[i];
  }
}
bool narrow_items(uint32_t et) { return et == ET_BOOLEAN || kElementTypes[et].bytes == 1 || kElementTypes[et].bytes == 2; }

// 9015: ⍺∊⍵ of 16-bit integers through a table of 65,536 bits.
void member16(bool dyadic) {
  if (!dyadic) fail(EN_DOMAIN, 900);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!int_array(a) || pocket_etype(a) == ET_INT32) fail(EN_DOMAIN, 901);
  if (!int_array(w) || pocket_etype(w) == ET_INT32) fail(EN_DOMAIN, 902);
  std::vector<uint8_t> table(65536, 0);
  const uint32_t nw = pocket_count(w), na = pocket_count(a);
  for (uint32_t i = 0; i < nw; ++i) table[static_cast<uint16_t>(int_at(w, i))] = 1;
  std::vector<uint8_t> bits(na);
  for (uint32_t i = 0; i < na; ++i) bits[i] = table[static_cast<uint16_t>(int_at(a, i))];
  std::vector<uint32_t> shape(pocket_shape(a), pocket_shape(a) + pocket_rank(a));
  result_set(bool_vector_of(bits, pocket_rank(a), shape.data()));
}

// 9034: ∪⍵ of a vector of one- or two-byte items through a table of seen
// values.
void unique_small(bool dyadic) {
  no_left(dyadic);
  Ref w = arg(SLOT_RIGHT);
  if (!is_vector(w)) fail(EN_RANK, 910);
  const uint32_t et = pocket_etype(w);
  if (!simple_of(w) || !narrow_items(et)) fail(EN_NONCE, 911);
  const uint32_t n = pocket_count(w);
  std::vector<uint8_t> seen(65536, 0);
  std::vector<uint32_t> keep;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t e = entry_at(w, et, i);
    if (!seen[e]) seen[e] = 1, keep.push_back(i);
  }
  const uint32_t m = static_cast<uint32_t>(keep.size());
  Ref r = array_alloc(et, 1, &m);
  w = arg(SLOT_RIGHT);
  const uint32_t b = kElementTypes[et].bytes;
  uint8_t* d = pocket_data_as<uint8_t>(r);
  const uint8_t* s = pocket_data_as<uint8_t>(w);
  if (b == 0) {
    std::memset(d, 0, (m + 7) / 8);
    for (uint32_t k = 0; k < m; ++k)
      if (int_at(w, et, keep[k])) d[k >> 3] |= static_cast<uint8_t>(0x80u >> (k & 7));
  } else {
    for (uint32_t k = 0; k < m; ++k) std::memcpy(d + k * b, s + keep[k] * b, b);
  }
  result_set(r);
}

// 9053 and 9054: per key of ⍺ (in order of first appearance) the key, as an
// unsigned number, and the number of distinct values of ⍵ beside it.
void distinct_per_key(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_vector(a) || !is_vector(w)) fail(EN_NONCE, 920);
  const uint32_t n = pocket_count(a);
  if (pocket_count(w) != n) fail(EN_LENGTH, 921);
  const uint32_t ea = pocket_etype(a), ew = pocket_etype(w);
  if (!int_array(a) || ea == ET_INT32) fail(EN_NONCE, 922);
  if (!simple_of(w) || ew == ET_BOOLEAN || !narrow_items(ew) || (ea == ET_INT16 && kElementTypes[ew].bytes != 1))
    fail(EN_NONCE, 923);
  std::vector<int32_t> row(65536, -1);  // key → result row
  std::vector<uint32_t> keys;
  std::vector<std::vector<uint32_t>> values;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t k = ea == ET_INT16 ? static_cast<uint16_t>(int_at(a, i)) : static_cast<uint8_t>(int_at(a, i));
    if (row[k] < 0) {
      row[k] = static_cast<int32_t>(keys.size());
      keys.push_back(k);
      values.emplace_back();
    }
    values[static_cast<size_t>(row[k])].push_back(entry_at(w, ew, i));
  }
  uint32_t shape[2] = {static_cast<uint32_t>(keys.size()), 2};
  std::vector<int32_t> out;
  for (size_t g = 0; g < keys.size(); ++g) {
    std::vector<uint32_t>& v = values[g];
    std::sort(v.begin(), v.end());
    out.push_back(static_cast<int32_t>(keys[g]));
    out.push_back(static_cast<int32_t>(std::unique(v.begin(), v.end()) - v.begin()));
  }
  Ref r = array_alloc(ET_INT32, 2, shape);
  if (!out.empty()) std::memcpy(pocket_data_as<int32_t>(r), out.data(), 4 * out.size());
  result_set(r);
}

// An int8 (or Boolean) scalar left argument: a mode or method.
int64_t small_scalar(Ref a) {
  if (!is_array_value(a) || pocket_rank(a) != 0) fail(EN_RANK, 930);
  if (!simple_of(a) || (pocket_etype(a) != ET_INT8 && pocket_etype(a) != ET_BOOLEAN)) fail(EN_DOMAIN, 931);
  return int_at(a, 0);
}

// 9062: the hashed self-search of an int32 vector: by mode ⍵⍳⍵, ≠⍵, ≢∪⍵
// or ∪⍵ (modes 10 to 13 the same).
void self_search(bool dyadic) {
  need_left(dyadic);
  const int64_t mode = small_scalar(arg(SLOT_LEFT));
  Ref w = arg(SLOT_RIGHT);
  if (!int_array(w)) fail(EN_DOMAIN, 940);
  if (pocket_rank(w) != 1) fail(EN_RANK, 941);
  if (mode < 0 || mode > 13 || (mode > 3 && mode < 10)) fail(EN_DOMAIN, 942);
  const std::vector<int32_t> x = ints32(w);
  const uint32_t n = static_cast<uint32_t>(x.size());
  HashTable t(x.data(), n);
  std::vector<int32_t> first(n), uniq;
  std::vector<uint8_t> mask(n);
  for (uint32_t i = 0; i < n; ++i) {
    bool fresh;
    first[i] = t.insert(static_cast<int32_t>(i), &fresh);
    mask[i] = fresh;
    if (fresh) uniq.push_back(x[i]);
  }
  switch (mode % 10) {
    case 0: result_set(int32_vector_of(first)); break;
    case 1: result_set(bool_vector_of(mask, 1, &n)); break;
    case 2: result_set(scalar_uint(static_cast<uint32_t>(uniq.size()))); break;
    default: result_set(int32_vector_of(uniq)); break;
  }
}

// Checks of the membership kernels: two int32 vectors.
void two_int_vectors(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_vector(a) || !is_vector(w)) fail(EN_RANK, 950);
  if (!int_array(a) || !int_array(w)) fail(EN_DOMAIN, 951);
}

// 9104: ⍺∊⍵ through a map over the range of both vectors (a byte per
// value when it holds negative values, else a bit); a range much wider
// than the vectors is searched through a hash table instead.
void member_map(bool dyadic) {
  two_int_vectors(dyadic);
  const std::vector<int32_t> x = ints32(arg(SLOT_LEFT)), y = ints32(arg(SLOT_RIGHT));
  const uint32_t na = static_cast<uint32_t>(x.size());
  std::vector<uint8_t> bits(na, 0);
  if (!x.empty() && !y.empty()) {
    int64_t lo = x[0], hi = x[0];
    for (const auto* v : {&x, &y})
      for (int32_t e : *v) lo = std::min<int64_t>(lo, e), hi = std::max<int64_t>(hi, e);
    const uint64_t limit = std::max<uint64_t>(65536, 8 * (x.size() + y.size()));
    if (static_cast<uint64_t>(hi - lo + 1) > limit) {  // a wide range: hashed
      HashTable t(y.data(), y.size());
      for (uint32_t i = 0; i < y.size(); ++i) t.insert(static_cast<int32_t>(i));
      for (uint32_t i = 0; i < na; ++i) bits[i] = t.slot[t.find(x[i])] >= 0;
    } else if (lo < 0) {
      std::vector<uint8_t> map(static_cast<size_t>(hi - lo + 1), 0);
      for (int32_t e : y) map[static_cast<size_t>(e - lo)] = 1;
      for (uint32_t i = 0; i < na; ++i) bits[i] = map[static_cast<size_t>(x[i] - lo)];
    } else {
      std::vector<uint8_t> map(static_cast<size_t>(hi / 8 + 1), 0);
      for (int32_t e : y) map[static_cast<size_t>(e) >> 3] |= static_cast<uint8_t>(1u << (e & 7));
      for (uint32_t i = 0; i < na; ++i) bits[i] = (map[static_cast<size_t>(x[i]) >> 3] >> (x[i] & 7)) & 1;
    }
  }
  result_set(bool_vector_of(bits, 1, &na));
}

// 9115: ⍺∊⍵ with a hash table of ⍵ built only as far as the searches need.
void member_lazy(bool dyadic) {
  two_int_vectors(dyadic);
  const std::vector<int32_t> x = ints32(arg(SLOT_LEFT)), y = ints32(arg(SLOT_RIGHT));
  const uint32_t na = static_cast<uint32_t>(x.size());
  HashTable t(y.data(), y.size());
  std::vector<uint8_t> bits(na, 0);
  size_t cursor = 0;
  for (uint32_t i = 0; i < na; ++i) {
    if (t.slot[t.find(x[i])] >= 0) {
      bits[i] = 1;
      continue;
    }
    while (cursor < y.size()) {
      t.insert(static_cast<int32_t>(cursor));
      if (y[cursor++] == x[i]) {
        bits[i] = 1;
        break;
      }
    }
  }
  result_set(bool_vector_of(bits, 1, &na));
}

// 9108: ⍺⍳⍵ through a hash table of ⍺; the result has ⍵'s shape.
void index_hash(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_vector(a)) fail(EN_RANK, 960);
  if (!int_array(a) || !int_array(w)) fail(EN_DOMAIN, 961);
  const std::vector<int32_t> x = ints32(a), y = ints32(w);
  HashTable t(x.data(), x.size());
  std::vector<int32_t> out(y.size());
  if (a == w) {
    for (uint32_t i = 0; i < x.size(); ++i) out[i] = t.insert(static_cast<int32_t>(i));
  } else {
    for (uint32_t i = 0; i < x.size(); ++i) t.insert(static_cast<int32_t>(i));
    const int32_t miss = static_cast<int32_t>(x.size());
    for (size_t j = 0; j < y.size(); ++j) {
      uint32_t s = t.home(y[j]);
      while (t.slot[s] >= 0 && x[t.slot[s]] != y[j]) s = s + 1 == t.size ? 0 : s + 1;
      out[j] = t.slot[s] >= 0 ? t.slot[s] : miss;
    }
  }
  std::vector<uint32_t> shape(pocket_shape(w), pocket_shape(w) + pocket_rank(w));
  Ref r = array_alloc(ET_INT32, pocket_rank(w), shape.data());
  if (!out.empty()) std::memcpy(pocket_data_as<int32_t>(r), out.data(), 4 * out.size());
  result_set(r);
}

// 9110: ⍵⍳⍵ (0-origin) through a table over the range of ⍵ by method 0, 1
// or 2; a range of more than 2³¹ values is LIMIT ERROR, and a range much
// wider than ⍵ is searched through a hash table instead.
void self_index_direct(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_array_value(a) || pocket_rank(a) != 0 || !is_vector(w)) fail(EN_RANK, 970);
  if (!simple_of(a) || (pocket_etype(a) != ET_INT8 && pocket_etype(a) != ET_BOOLEAN) || !int_array(w)) fail(EN_DOMAIN, 971);
  const int64_t method = int_at(a, 0);
  if (method < 0 || method > 2) fail(EN_DOMAIN, 972);
  const std::vector<int32_t> x = ints32(w);
  const uint32_t n = static_cast<uint32_t>(x.size());
  std::vector<int32_t> out(n);
  if (n) {
    auto mm = std::minmax_element(x.begin(), x.end());
    const int64_t lo = *mm.first, range = static_cast<int64_t>(*mm.second) - lo + 1;
    if (range > (int64_t{1} << 31)) fail(EN_LIMIT, 973);
    if (range <= std::max<int64_t>(65536, 4 * static_cast<int64_t>(n))) {
      std::vector<int32_t> table(static_cast<size_t>(range), -1);
      if (method == 0) {
        for (uint32_t i = n; i-- > 0;) table[static_cast<size_t>(x[i] - lo)] = static_cast<int32_t>(i);
        for (uint32_t i = 0; i < n; ++i) out[i] = table[static_cast<size_t>(x[i] - lo)];
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          int32_t& e = table[static_cast<size_t>(x[i] - lo)];
          if (e < 0) e = static_cast<int32_t>(i);
          out[i] = e;
        }
      }
    } else {
      HashTable t(x.data(), n);
      for (uint32_t i = 0; i < n; ++i) out[i] = t.insert(static_cast<int32_t>(i));
    }
  }
  result_set(int32_vector_of(out));
}

// 9111: the hash table of ⍵ itself: −1 or the index of the first item of
// each stored value. A size given on the left is taken modulo; it must
// exceed ≢⍵, so that every item finds an empty slot.
void hash_table_of(bool dyadic) {
  Ref w = arg(SLOT_RIGHT);
  if (!is_vector(w)) fail(EN_RANK, 980);
  if (!int_array(w)) fail(EN_DOMAIN, 981);
  const std::vector<int32_t> x = ints32(w);
  int64_t size = -1;
  if (dyadic) {
    Ref a = arg(SLOT_LEFT);
    if (!is_array_value(a) || pocket_rank(a) != 0) fail(EN_RANK, 982);
    if (!int_array(a)) fail(EN_DOMAIN, 983);
    size = int_at(a, 0);
    if (size <= static_cast<int64_t>(x.size())) fail(EN_DOMAIN, 984);
  }
  HashTable t = size < 0 ? HashTable(x.data(), x.size()) : HashTable(x.data(), static_cast<uint32_t>(size), true);
  for (uint32_t i = 0; i < x.size(); ++i) t.insert(static_cast<int32_t>(i));
  result_set(int32_vector_of(t.slot));
}

// 9114: ⍺~⍵ for an int32 vector ⍺ and a scalar ⍵.
void without_scalar(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_vector(a) || !is_array_value(w) || pocket_rank(w) != 0) fail(EN_RANK, 990);
  if (!int_array(a) || !int_array(w)) fail(EN_DOMAIN, 991);
  const int32_t v = static_cast<int32_t>(int_at(w, 0));
  std::vector<int32_t> x = ints32(a);
  x.erase(std::remove(x.begin(), x.end(), v), x.end());
  result_set(int32_vector_of(x));
}

// 9116: ≠⍵ of a one- or two-byte integer vector through a table of values
// not yet met.
void first_mask(bool) {
  Ref w = arg(SLOT_RIGHT);
  if (!is_vector(w)) fail(EN_RANK, 995);
  const uint32_t et = pocket_etype(w);
  if (!int_array(w) || et == ET_INT32) fail(EN_NONCE, 996);
  const uint32_t n = pocket_count(w);
  std::vector<uint8_t> pending(65536, 0), bits(n);
  for (uint32_t i = 0; i < n; ++i) pending[entry_at(w, et, i)] = 1;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t& e = pending[entry_at(w, et, i)];
    bits[i] = e;
    e = 0;
  }
  result_set(bool_vector_of(bits, 1, &n));
}

}  // namespace

bool search_kernels(int32_t n, bool dyadic) {
  switch (n) {
    case 9015: member16(dyadic); return true;
    case 9034: unique_small(dyadic); return true;
    case 9053: case 9054: distinct_per_key(dyadic); return true;
    case 9062: self_search(dyadic); return true;
    case 9104: member_map(dyadic); return true;
    case 9108: index_hash(dyadic); return true;
    case 9110: self_index_direct(dyadic); return true;
    case 9111: hash_table_of(dyadic); return true;
    case 9114: without_scalar(dyadic); return true;
    case 9115: member_lazy(dyadic); return true;
    case 9116: first_mask(dyadic); return true;
    default: return false;
  }
}

}  // namespace tv::ibx
