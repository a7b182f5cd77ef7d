// The random generators, ⎕RL and roll. See random.h.
#include "scalar/random.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "engine/engine.h"
#include "ws/decimal.h"
#include "platform/random.h"
#include "scalar/scalar.h"
#include "scalar/scalar_internal.h"
#include "sysfn/ibeam.h"
#include "sysfn/sysvars.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

RandomState g_rand;

namespace {

constexpr Ref RANDOM_SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);
constexpr int MSG_SEED = 8, MSG_ROLL = 17, MSG_RANGE = 20, MSG_GENERATOR = 21;
constexpr uint32_t MT_MIDDLE = 156;
// Masks that split a word into its upper 33 and lower 31 bits; mt_twist joins the upper part of
// one word to the lower part of the next.
constexpr uint64_t MT_MATRIX = 0xB5026F5AA96619E9ull, MT_UPPER = 0xFFFFFFFF80000000ull,
                   MT_LOWER = 0x7FFFFFFFull;

// The Twister's words as ⎕RL holds them (read index, then the high and low
// halves of each word), as last read or written here; valid while the
// working state's stamp is the one they were made for. A draw changes only
// the read index until the next twist, so most loads find the same words and
// most stores copy the same words back.
uint64_t g_mt_stamps = 0;
// All ones differs from the first stamps handed out, which count up from 1, so the first store
// builds the image.
uint64_t g_mt_image_stamp = ~uint64_t{0};
int32_t g_mt_image[RL_MT_ITEMS];

// Must follow every change to the state words, or the old image would pass for the current one.
// The counter lives outside g_rand, so putting back a saved g_rand cannot cause a stamp to be
// issued twice for different words.
void mt_changed() { g_rand.mt_stamp = ++g_mt_stamps; }

// The smallest power of two not below n, less 1: n = 5 gives p = 8 and mask 7, n = 8 also gives 7,
// and n = 1 gives 0. n must be positive, since a negative one, read as unsigned, is above every p
// the shift can reach.
uint64_t mask_for(int64_t n) {
  uint64_t p = 1;
  while (p < static_cast<uint64_t>(n)) p <<= 1;
  return p - 1;
}

// Renews the whole state in place. Three steps are needed because the words at i + 1 and i +
// MT_MIDDLE wrap round at different points; the later steps read words that the first has already
// renewed, so the order cannot change.
void mt_twist() {
  uint64_t* m = g_rand.mt;
  auto mix = [](uint64_t a, uint64_t b) {
    const uint64_t x = (a & MT_UPPER) | (b & MT_LOWER);
    return (x >> 1) ^ ((x & 1) ? MT_MATRIX : 0);
  };
  uint32_t i = 0;
  for (; i < MT_WORDS - MT_MIDDLE; ++i) m[i] = m[i + MT_MIDDLE] ^ mix(m[i], m[i + 1]);
  for (; i < MT_WORDS - 1; ++i) m[i] = m[i + MT_MIDDLE - MT_WORDS] ^ mix(m[i], m[i + 1]);
  m[MT_WORDS - 1] = m[MT_MIDDLE - 1] ^ mix(m[MT_WORDS - 1], m[0]);
  g_rand.mt_index = 0;
  mt_changed();
}

// The error is sticky: after one failure each call returns 0 without asking the platform again,
// until someone clears os_error.
uint64_t os_word() {
  uint64_t x = 0;
  if (g_rand.os_error) return 0;
  g_rand.os_error = platform::random_bytes(&x, sizeof x);
  return g_rand.os_error ? 0 : x;
}

// Keeps the top 52 bits and adds a half, so the result lies strictly between 0 and 1: x = 0 gives
// 2*¯53 and the largest x gives 1 - 2*¯53.
double open_unit(uint64_t x) { return (static_cast<double>(x >> 12) + 0.5) * 0x1p-52; }

}  // namespace

// ---- generators ----------------------------------------------------------------

uint32_t lehmer_next() {
  // The product is formed in 64 bits because it can exceed 32. A state of 0 would stay 0 for good,
  // which is why rand_load and set_rl_lehmer keep the seed at 1 or more.
  g_rand.lehmer = static_cast<uint32_t>(static_cast<uint64_t>(g_rand.lehmer) * 16807u % LEHMER_MODULUS);
  return g_rand.lehmer;
}
// Scales the draw instead of taking a remainder: the state is below the modulus, so the quotient
// lies in 0 to n - 1. It takes exactly one draw whatever n is.
int64_t lehmer_int(int64_t n) {
  return static_cast<int64_t>(static_cast<uint64_t>(lehmer_next()) * static_cast<uint64_t>(n) / LEHMER_MODULUS);
}
double lehmer_real() { return static_cast<double>(lehmer_next()) / LEHMER_MODULUS; }

// Each word depends on the one before it, so the loop must run upwards from m[0].
void mt_seed(uint64_t s) {
  uint64_t* m = g_rand.mt;
  m[0] = s;
  for (uint32_t i = 1; i < MT_WORDS; ++i) m[i] = 6364136223846793005ull * (m[i - 1] ^ (m[i - 1] >> 62)) + i;
  // The seeded words are read before the first twist.
  g_rand.mt_index = 0;
  mt_changed();
}

uint64_t mt_next() {
  // Seeding is tested before the twist because it sets the index to 0; a state seeded here is then
  // read as it stands.
  if (g_rand.mt_index == MT_UNSEEDED) mt_seed(5489);
  if (g_rand.mt_index >= MT_WORDS) mt_twist();
  uint64_t x = g_rand.mt[g_rand.mt_index++];
  // From here on only the copy x is scrambled; the stored word stays as the next twist needs it.
  x ^= (x >> 29) & 0x5555555555555555ull;
  x ^= (x << 17) & 0x71D67FFFEDA60000ull;
  x ^= (x << 37) & 0xFFF7EEE000000000ull;
  x ^= x >> 43;
  return x;
}

// Draws again until the masked value is below n, which keeps all results equally likely. For n = 5
// the mask is 7 and draws of 5, 6 and 7 are dropped, so the number of draws varies. n = 1 still
// uses one draw; n = 0 would loop without end.
int64_t mt_int(int64_t n) {
  const uint64_t mask = mask_for(n);
  uint64_t x;
  do x = mt_next() & mask;
  while (x >= static_cast<uint64_t>(n));
  return static_cast<int64_t>(x);
}
double mt_real() { return open_unit(mt_next()); }

// A negative n asks for all 64 random bits, as os_real and the seeding of the Twister do. After a
// failure the result is 0, which looks like a valid draw, so the caller must look at os_error.
int64_t os_int(int64_t n) {
  if (n < 0) return static_cast<int64_t>(os_word());
  const uint64_t mask = mask_for(n);
  uint64_t x;
  do x = os_word() & mask;
  while (x >= static_cast<uint64_t>(n) && !g_rand.os_error);
  return g_rand.os_error ? 0 : static_cast<int64_t>(x);
}
double os_real() { return open_unit(static_cast<uint64_t>(os_int(-1))); }

int64_t rand_int(int64_t n) {
  switch (g_rand.generator) {
    case 0: return lehmer_int(n);
    case 1: return mt_int(n);
    default: return os_int(n);
  }
}
double rand_real() {
  switch (g_rand.generator) {
    case 0: return lehmer_real();
    case 1: return mt_real();
    default: return os_real();
  }
}
int64_t rand_largest() { return g_rand.generator == 0 ? LEHMER_MODULUS : INT64_MAX; }

// Returns 0 when n can be rolled, otherwise the number of the message to signal. A 0 is refused
// here too, so kernels that give a real for it must test for it first.
int roll_check(int64_t n) {
  if (n < 1) return MSG_ROLL;
  return n > rand_largest() ? MSG_RANGE : 0;
}

// Fills n packed bits, first element in the highest bit of the first byte. The caller provides (n
// + 7) / 8 bytes and tests os_error afterwards.
void roll_bits(uint8_t* data, uint64_t n) {
  const uint64_t whole = n >> 3;
  if (g_rand.generator == 2) {
    for (uint64_t i = 0; i < n; i += 32) {
      const uint32_t w = static_cast<uint32_t>(os_int(int64_t{1} << 32));
      // The last word may be used in part: for n = 35 the first pass copies 4 bytes and the second
      // min(4, (3 + 7) >> 3) = 1, so nothing is written past the fifth byte.
      const uint64_t bytes = std::min<uint64_t>(4, (n - i + 7) >> 3);
      std::memcpy(data + (i >> 3), &w, bytes);
    }
  } else {
    uint32_t (*bit)() = g_rand.generator == 0 ? +[]() -> uint32_t { return (lehmer_next() >> 30) & 1u; }
                                               : +[]() -> uint32_t { return static_cast<uint32_t>(mt_next() & 1); };
    for (uint64_t b = 0; b < whole + ((n & 7) != 0); ++b) {
      const uint32_t k = b < whole ? 8 : static_cast<uint32_t>(n & 7);
      uint32_t byte = 0;
      for (uint32_t e = 0; e < k; ++e) byte |= bit() << (7 - e);
      data[b] = static_cast<uint8_t>(byte);
    }
  }
  // Bits past the last element are not part of the array.
  if (n & 7) data[whole] &= static_cast<uint8_t>(0xFF00 >> (n & 7));
}

void rand_check_os() {
  const int e = g_rand.os_error;
  if (!e) return;
  // Cleared before the signal so that the next operation does not report the same failure again.
  g_rand.os_error = 0;
  signal_error_at(EN_DOMAIN, MSG_GENERATOR, e, "rand", 418);
}

// ---- ⎕RL -------------------------------------------------------------------------

namespace {

enum RlItem : uint32_t { RL_GENERATOR = 0, RL_SEED = 1, RL_MT = 2, RL_ITEMS = 5 };

Ref rl_cell() {
  Ref c = sysvar_cell(SYSVAR_RL);
  if (!c) TV_SIGNAL(EN_VALUE, 0, "rand", 540);
  return c;
}
Ref rl_value() { return W(rl_cell(), 0); }
// Replaces the cell's value (taking the reference given).
void rl_replace(Ref v) {
  // The new value is in the cell before the old one is released, so the cell does not refer to a
  // released pocket in between.
  Ref c = rl_cell();
  Ref old = W(c, 0);
  W(c, 0) = v;
  if (is_pocket_ref(old)) pocket_release(old);
}

bool is_rl_vector(Ref v) { return is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED; }

// Does no bounds check, and gives 0 for types that are not listed, floats included; callers that
// must tell the difference check the type first, as whole_number does.
int64_t int_value(Ref p, uint32_t i) {
  const Ref d = pocket_data(p);
  switch (pocket_etype(p)) {
    case ET_BOOLEAN: return (at<uint8_t>(d)[i >> 3] >> (7 - (i & 7))) & 1;
    case ET_INT8: return at<int8_t>(d)[i];
    case ET_INT16: return at<int16_t>(d)[i];
    case ET_INT32: return at<int32_t>(d)[i];
    case ET_INT64: return at<int64_t>(d)[i];
    default: return 0;
  }
}

// Returns 0 for a scalar cell, a vector too short to have item i, or an item that is not simple.
// No reference is added, so a caller that hands the item on must add one, as rl_get does.
Ref rl_item(Ref v, uint32_t i) {
  if (!is_rl_vector(v) || i >= pocket_count(v)) return 0;
  Ref it = W(pocket_data(v), i);
  return is_pocket_ref(it) && pocket_kind(it) == KIND_SIMPLE ? it : 0;
}
int64_t rl_item_int(Ref v, uint32_t i, int64_t missing) {
  Ref it = rl_item(v, i);
  return it && pocket_count(it) >= 1 ? int_value(it, 0) : missing;
}

void mt_store_words(int32_t* w) {
  // Only a twist, a seeding or a load changes the stamp, so after ordinary draws the halves in the
  // image are still right and just the index below is refreshed.
  if (g_mt_image_stamp != g_rand.mt_stamp) {
    for (uint32_t i = 0; i < MT_WORDS; ++i) {
      g_mt_image[1 + 2 * i] = static_cast<int32_t>(static_cast<uint32_t>(g_rand.mt[i] >> 32));
      g_mt_image[2 + 2 * i] = static_cast<int32_t>(static_cast<uint32_t>(g_rand.mt[i]));
    }
    g_mt_image_stamp = g_rand.mt_stamp;
  }
  g_mt_image[0] = static_cast<int32_t>(g_rand.mt_index);
  std::memcpy(w, g_mt_image, sizeof g_mt_image);
}
void mt_load_words(const int32_t* w) {
  g_rand.mt_index = static_cast<uint32_t>(w[0]);
  // The comparison leaves out the index, already taken above. Both tests are needed: the image
  // must describe the present state, and the cell must hold the same words as the image.
  if (g_mt_image_stamp == g_rand.mt_stamp && std::memcmp(w + 1, g_mt_image + 1, sizeof g_mt_image - 4) == 0) return;
  for (uint32_t i = 0; i < MT_WORDS; ++i)
    g_rand.mt[i] = static_cast<uint64_t>(static_cast<uint32_t>(w[1 + 2 * i])) << 32 |
                   static_cast<uint32_t>(w[2 + 2 * i]);
  mt_changed();
  std::memcpy(g_mt_image, w, sizeof g_mt_image);
  g_mt_image_stamp = g_rand.mt_stamp;
}

// The cell in the full form: a 5-item vector of its own (not shared with a
// value the user holds). A scalar cell becomes generator 0 with its seed and
// the Twister seeded from the default ⎕RL; a shorter vector is lengthened.
Ref rl_expand() {
  Ref v = rl_value();
  // A cell with another holder is copied even if it is long enough, because callers write into the
  // result in place.
  if (is_rl_vector(v) && pocket_count(v) >= RL_ITEMS && ref_count(v) == 1) return v;
  LocalRoots keep(1);
  Ref nv = pocket_alloc(ET_NESTED, 1, RL_ITEMS);
  W(nv, 3) = RL_ITEMS;
  // Zeroed so that the last loop can recognise the items that were not filled in.
  std::memset(at<void>(pocket_data(nv)), 0, 4 * RL_ITEMS);
  keep.set(0, nv);
  v = rl_value();
  if (is_rl_vector(v)) {
    const uint32_t n = std::min<uint32_t>(pocket_count(v), RL_ITEMS);
    for (uint32_t i = 0; i < n; ++i) {
      Ref it = W(pocket_data(v), i);
      // The old vector still holds this item and gives up its own reference when rl_replace
      // releases it, so the new vector needs one of its own.
      if (is_pocket_ref(it)) pocket_ref(it);
      W(pocket_data(keep.get(0)), i) = it;
    }
  } else {
    // The seed as the classic scalar form held it, and a Twister seeded from
    // the default.
    const int64_t seed = is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE ? int_value(v, 0) : 0;
    Ref s = pocket_alloc_fixed(ET_INT32, 0, 1);
    *pocket_data_as<int32_t>(s) = static_cast<int32_t>(seed ? seed : sysvar_default(SYSVAR_RL));
    W(pocket_data(keep.get(0)), RL_SEED) = s;
    // mt_seed works on g_rand itself, which may hold the position of the current generator. The
    // words are stored into the new item first, then the working state is put back.
    RandomState saved = g_rand;
    mt_seed(static_cast<uint64_t>(sysvar_default(SYSVAR_RL)));
    Ref m = vector_alloc_fixed(ET_INT32, RL_MT_ITEMS);
    W(m, 3) = RL_MT_ITEMS;
    mt_store_words(pocket_data_as<int32_t>(m));
    g_rand = saved;
    W(pocket_data(keep.get(0)), RL_MT) = m;
  }
  // Missing items: 0 (the generator number and the two spare words).
  for (uint32_t i = 0; i < RL_ITEMS; ++i) {
    if (is_pocket_ref(W(pocket_data(keep.get(0)), i))) continue;
    Ref z = pocket_alloc_fixed(ET_INT32, 0, 1);
    *pocket_data_as<int32_t>(z) = 0;
    W(pocket_data(keep.get(0)), i) = z;
  }
  rl_replace(keep.take(0));
  return rl_value();
}

// Item i of the full-form cell, unshared and of n int32 elements (a scalar
// when n is 1), ready to be written in place.
int32_t* rl_item_words(uint32_t i, uint32_t n) {
  Ref v = rl_expand();
  Ref it = W(pocket_data(v), i);
  // Reuses the item only if it is unshared and already of the right type, count and rank. A
  // replacement does not take over the old contents, so the caller must write all n elements.
  if (!is_pocket_ref(it) || ref_count(it) != 1 || pocket_kind(it) != KIND_SIMPLE ||
      pocket_etype(it) != ET_INT32 || pocket_count(it) != n || pocket_rank(it) != (n == 1 ? 0u : 1u)) {
    Ref nit = pocket_alloc_fixed(ET_INT32, n == 1 ? 0 : 1, n);
    if (n != 1) W(nit, 3) = n;
    v = rl_value();
    Ref old = W(pocket_data(v), i);
    W(pocket_data(v), i) = nit;
    if (is_pocket_ref(old)) pocket_release(old);
    it = nit;
  }
  return pocket_data_as<int32_t>(it);
}

void rl_set_item(uint32_t i, int32_t x) {
  Ref v = rl_value();
  // A scalar cell already means generator 0, so selecting that changes nothing, and a seed simply
  // replaces the scalar. Any other write goes on to rl_item_words, which expands the cell.
  if (!is_rl_vector(v)) {
    if (i == RL_GENERATOR && x == 0) return;
    if (i == RL_SEED) {
      Ref s = pocket_alloc_fixed(ET_INT32, 0, 1);
      *pocket_data_as<int32_t>(s) = x;
      rl_replace(s);
      return;
    }
  }
  *rl_item_words(i, 1) = x;
}

void rl_mt_store() {
  mt_store_words(rl_item_words(RL_MT, RL_MT_ITEMS));
}

int32_t rl_generator() {
  Ref v = rl_value();
  if (!is_rl_vector(v)) return 0;
  const int64_t g = rl_item_int(v, RL_GENERATOR, 0);
  return g >= 0 && g <= 2 ? static_cast<int32_t>(g) : 0;
}

// A cell that holds nothing yet: the default seed, then the Twister selected.
void rl_default() {
  Ref s = pocket_alloc_fixed(ET_INT32, 0, 1);
  *pocket_data_as<int32_t>(s) = sysvar_default(SYSVAR_RL);
  rl_replace(s);
  // This does more than set one item: the scalar just stored is expanded to the full form, which
  // also seeds the Twister's words.
  rl_set_item(RL_GENERATOR, 1);
}

[[noreturn]] void seed_error(int en, const char* file, int line) { TV_SIGNAL(en, MSG_SEED, file, line); }

// The whole number in element i of a simple numeric array, else DOMAIN ERROR.
int64_t whole_number(Ref p, uint32_t i, const char* file, int line) {
  const uint32_t t = pocket_etype(p);
  if (t == ET_FLOAT64) {
    const double x = pocket_data_as<double>(p)[i];
    if (!(x == static_cast<double>(static_cast<int64_t>(x)) && x > -9.3e18 && x < 9.3e18))
      seed_error(EN_DOMAIN, file, line);
    return static_cast<int64_t>(x);
  }
  if (!(t == ET_BOOLEAN || t == ET_INT8 || t == ET_INT16 || t == ET_INT32 || t == ET_INT64))
    seed_error(EN_DOMAIN, file, line);
  return int_value(p, i);
}

// ⎕RL under each generator.
void set_rl_lehmer(Ref v) {
  if (pocket_kind(v) != KIND_SIMPLE) seed_error(EN_DOMAIN, "rand", 606);
  if (pocket_rank(v) >= 2) seed_error(EN_RANK, "rand", 611);
  if (pocket_count(v) != 1) seed_error(EN_LENGTH, "rand", 587);
  int64_t x = whole_number(v, 0, "rand", 606);
  if (x != static_cast<int32_t>(x) || x < 0 || x >= LEHMER_MODULUS) seed_error(EN_DOMAIN, "rand", 606);
  if (x == 0) {
    // A seed of 0 asks for a random one. os_int gives 0 to 2147483644, so adding 1 keeps the seed
    // away from 0. The failure check comes before the cell is written.
    x = os_int(2147483645) + 1;
    rand_check_os();
  }
  rl_set_item(RL_SEED, static_cast<int32_t>(x));
  // Tested first because writing item 3 of a scalar cell would expand it to the full form.
  if (is_rl_vector(rl_value())) rl_set_item(3, 0);
}

void set_rl_mt(Ref v) {
  if (pocket_kind(v) != KIND_SIMPLE) seed_error(EN_DOMAIN, "mt19937-64", 244);
  if (pocket_rank(v) >= 2) seed_error(EN_RANK, "mt19937-64", 248);
  const uint32_t n = pocket_count(v);
  if (n == RL_MT_ITEMS) {
    // All elements are checked into a local copy before the state is touched, so a bad element
    // leaves the state as it was.
    int32_t w[RL_MT_ITEMS];
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t x = whole_number(v, i, "mt19937-64", 244);
      if (x != static_cast<int32_t>(x)) seed_error(EN_DOMAIN, "mt19937-64", 244);
      w[i] = static_cast<int32_t>(x);
    }
    // The read index must name a word of the state (or the unseeded mark).
    if (w[0] < 0 || w[0] > static_cast<int32_t>(MT_UNSEEDED)) seed_error(EN_DOMAIN, "mt19937-64", 236);
    mt_load_words(w);
  } else {
    if (n != 1) seed_error(EN_LENGTH, "mt19937-64", 228);
    const int64_t s = whole_number(v, 0, "mt19937-64", 244);
    if (s < 0) seed_error(EN_DOMAIN, "mt19937-64", 244);
    if (s == 0) {
      for (uint32_t i = MT_WORDS; i-- > 0;) g_rand.mt[i] = static_cast<uint64_t>(os_int(-1));
      // Comes before the check, as the words have changed even if the system generator failed part
      // of the way; rl_set then restores g_rand when the error passes through it.
      mt_changed();
      rand_check_os();
      g_rand.mt_index = 0;
    } else {
      mt_seed(static_cast<uint64_t>(s));
    }
  }
  rl_set_item(4, 0);
  // The cell is what lasts: rl_set discards the working state when the setter returns.
  rl_mt_store();
}

// This generator has no seed, so the one value accepted is an empty numeric vector, the value
// rl_get reports for it, and nothing is stored.
void set_rl_os(Ref v) {
  const bool empty_numeric = pocket_kind(v) == KIND_SIMPLE && pocket_rank(v) == 1 && pocket_count(v) == 0 &&
                             !(kElementTypes[pocket_etype(v)].flags & ETF_CHAR);
  if (!empty_numeric) seed_error(EN_DOMAIN, "rand", 566);
}

}  // namespace

void rand_load() {
  sysvar_ns_unshare();
  g_rand.io = quad_io();
  g_rand.os_error = 0;
  if (!is_pocket_ref(rl_value())) rl_default();
  Ref v = rl_value();
  if (is_rl_vector(v) && pocket_count(v) == 0) v = rl_expand();
  g_rand.generator = rl_generator();
  if (g_rand.generator == 0) {
    // Expansion supplies a missing seed as 0, which the range test below then turns into 16807.
    if (is_rl_vector(v) && pocket_count(v) <= 1) v = rl_expand();
    const int64_t seed = is_rl_vector(v) ? rl_item_int(v, RL_SEED, 16807) : int_value(v, 0);
    g_rand.lehmer = seed >= 1 && seed < LEHMER_MODULUS ? static_cast<uint32_t>(seed) : 16807;
  } else if (g_rand.generator == 1) {
    Ref m = rl_item(v, RL_MT);
    if (m && pocket_etype(m) == ET_INT32 && pocket_count(m) == RL_MT_ITEMS) {
      mt_load_words(pocket_data_as<int32_t>(m));
      // A negative index in the cell has become a very large unsigned number by now; this turns it
      // into the unseeded mark, so mt_next seeds afresh instead of reading outside the state.
      if (g_rand.mt_index > MT_UNSEEDED) g_rand.mt_index = MT_UNSEEDED;
    } else {
      g_rand.mt_index = MT_UNSEEDED;
    }
  }
}

void rand_store() {
  if (g_rand.generator == 0) rl_set_item(RL_SEED, static_cast<int32_t>(g_rand.lehmer));
  else if (g_rand.generator == 1) rl_mt_store();
}

// Returns the cell's own item with a reference added for the caller, or 0 if there is none. While
// the caller holds it, rl_item_words finds it shared and writes to a new array, so later draws do
// not alter the value handed out.
Ref rl_get() {
  Ref v = rl_value();
  if (!is_pocket_ref(v)) return 0;
  Ref r;
  switch (rl_generator()) {
    case 0: r = is_rl_vector(v) ? rl_item(v, RL_SEED) : v; break;
    case 1: r = rl_item(v, RL_MT); break;
    default: r = shared_empty_num(); break;
  }
  if (!r) return 0;
  pocket_ref(r);
  return r;
}

void rl_set(Ref value) {
  LocalRoots keep(1);
  keep.set(0, value);
  // The added reference holds the value while the setters allocate and replace parts of the cell,
  // which may be where it came from.
  if (is_pocket_ref(value)) pocket_ref(value);
  sysvar_ns_unshare();
  if (!is_pocket_ref(rl_value())) rl_default();
  if (!is_pocket_ref(value)) return;
  g_rand.os_error = 0;
  // The setters work on the working state of the current generator.
  const RandomState saved = g_rand;
  try {
    rand_load();
    switch (g_rand.generator) {
      case 0: set_rl_lehmer(keep.get(0)); break;
      case 1: set_rl_mt(keep.get(0)); break;
      default: set_rl_os(keep.get(0)); break;
    }
  } catch (...) {
    g_rand = saved;
    throw;
  }
  g_rand = saved;
}

// ---- roll --------------------------------------------------------------------------

namespace {

KernelStatus roll_fault(int msg, uint32_t at) {
  KernelStatus s = kernel_error(EN_DOMAIN, msg, "rand", msg == MSG_ROLL ? 238 : 239, at);
  return s;
}
// Hands the failure back as a status for the caller of the kernel to signal. The code is copied
// before the flag is cleared, so it is reported once.
KernelStatus os_fault(uint32_t at) {
  KernelStatus s = kernel_error(EN_DOMAIN, MSG_GENERATOR, "rand", 418, at);
  s.oserr = g_rand.os_error;
  g_rand.os_error = 0;
  return s;
}

}  // namespace

// Integer arguments of their own width (never 0 here: the pre-check sends an
// argument holding a 0 to the float kernel).
template <class T>
KernelStatus k_roll_int(const ScalarArgs& a) {
  const T* r = static_cast<const T*>(a.right);
  T* z = static_cast<T*>(a.result);
  for (uint32_t i = 0; i < a.count; ++i) {
    // Checked before the draw, so a bad argument uses none itself, though the elements before it
    // have already used theirs.
    if (const int m = roll_check(r[i])) return roll_fault(m, i);
    z[i] = static_cast<T>(roll_one(r[i]));
    if (g_rand.os_error) return os_fault(i);
  }
  return {};
}
template KernelStatus k_roll_int<int8_t>(const ScalarArgs&);
template KernelStatus k_roll_int<int16_t>(const ScalarArgs&);
template KernelStatus k_roll_int<int32_t>(const ScalarArgs&);

// Any other argument, read as 64-bit integers: a 0 gives a real in (0,1).
KernelStatus k_roll_float(const ScalarArgs& a) {
  const int64_t* r = static_cast<const int64_t*>(a.right);
  double* z = static_cast<double*>(a.result);
  for (uint32_t i = 0; i < a.count; ++i) {
    if (r[i] == 0) {
      z[i] = rand_real();
    } else {
      // The 0 case must come first, since roll_check refuses 0.
      if (const int m = roll_check(r[i])) return roll_fault(m, i);
      z[i] = static_cast<double>(roll_one(r[i]));
    }
    if (g_rand.os_error) return os_fault(i);
  }
  return {};
}

// The same under ⎕FR 1287: a 0 gives a decimal in (0,1), with 34 random
// digits from generators 1 and 2, the real draw converted from generator 0.
KernelStatus k_roll_dec(const ScalarArgs& a) {
  const int64_t* r = static_cast<const int64_t*>(a.right);
  Dec128* z = static_cast<Dec128*>(a.result);
  for (uint32_t i = 0; i < a.count; ++i) {
    if (r[i] == 0) {
      if (g_rand.generator == 0) {
        z[i] = dec_from_double(rand_real());
      } else {
        constexpr int64_t HALF_DIGITS = 100000000000000000;  // 10*17
        int64_t d, e;
        // Each half has 17 digits: d = 5 and e = 7 give (5×10*17 + 7)×10*¯34. Refusing two zeros
        // keeps the result above 0, and the largest halves give 1 - 10*¯34. The error test is
        // needed to leave the loop, because a failed generator returns 0 for both halves.
        do {
          d = rand_int(HALF_DIGITS);
          e = rand_int(HALF_DIGITS);
        } while (d == 0 && e == 0 && !g_rand.os_error);
        const Dec128 high = dec_mul(dec_from_int64(d), dec_from_string("1E17"));
        z[i] = dec_mul(dec_add(high, dec_from_int64(e)), dec_from_string("1E-34"));
      }
    } else {
      if (const int m = roll_check(r[i])) return roll_fault(m, i);
      z[i] = dec_from_int64(roll_one(r[i]));
    }
    if (g_rand.os_error) return os_fault(i);
  }
  return {};
}

namespace {

template <class T>
bool holds_zero(Ref p) {
  const T* d = pocket_data_as<T>(p);
  const uint32_t n = pocket_count(p);
  bool z = false;
  for (uint32_t i = 0; i < n; ++i) z |= d[i] == 0;
  return z;
}

}  // namespace

// Descriptors of roll, from the row's last: 0 its own type (int8, int16,
// int32) or the float kernel (any other type), 4 the float kernel for
// Boolean and for integers holding a 0.
int precheck_roll(uint32_t) {
  Ref p = slot_pocket(SR);
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_SIMPLE) return 0;
  switch (pocket_etype(p)) {
    case ET_BOOLEAN: {
      // Ones roll to ⎕IO each (a draw apiece, as integer ones take): the
      // result stays Boolean. A 0 among them draws a real; an empty
      // argument keeps its float64 result.
      const uint32_t n = pocket_count(p);
      if (n == 0) return 4;
      const uint8_t* d = pocket_data_as<uint8_t>(p);
      // The whole argument is examined before anything is drawn or allocated, so falling back to
      // the float kernel leaves the generator where it was.
      for (uint32_t i = 0; i < n; ++i)
        if (!((d[i >> 3] >> (7 - (i & 7))) & 1)) return 4;
      uint32_t shape[15];
      std::memcpy(shape, pocket_shape(p), 4 * pocket_rank(p));
      slot_set(SZ, array_alloc(ET_BOOLEAN, pocket_rank(p), shape));
      uint8_t* z = pocket_data_as<uint8_t>(slot_pocket(SZ));
      std::memset(z, 0, (n + 7) / 8);
      for (uint32_t i = 0; i < n && !g_rand.os_error; ++i)
        if (roll_one(1)) z[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
      if (g_rand.os_error) {
        // The half-filled result is dropped before the error is signalled.
        slot_release(SZ);
        rand_check_os();
      }
      return 1;
    }
    case ET_INT8: {
      // With ⎕IO 0 a roll of 2 gives 0 or 1, so an argument of nothing but 2s can give a packed
      // Boolean result. Scalars and empty arguments take the ordinary path.
      if (g_rand.io == 0 && pocket_rank(p) >= 1) {
        const int8_t* d = pocket_data_as<int8_t>(p);
        const uint32_t n = pocket_count(p);
        bool twos = n > 0;
        for (uint32_t i = 0; i < n && twos; ++i) twos = d[i] == 2;
        if (twos) {
          uint32_t shape[15];
          std::memcpy(shape, pocket_shape(p), 4 * pocket_rank(p));
          slot_set(SZ, array_alloc(ET_BOOLEAN, pocket_rank(p), shape));
          roll_bits(pocket_data_as<uint8_t>(slot_pocket(SZ)), n);
          if (g_rand.os_error) {
            slot_release(SZ);
            rand_check_os();
          }
          return 1;
        }
      }
      return holds_zero<int8_t>(p) ? 4 : 0;
    }
    case ET_INT16: return holds_zero<int16_t>(p) ? 4 : 0;
    case ET_INT32: return holds_zero<int32_t>(p) ? 4 : 0;
    default: return 0;
  }
}

int prim_roll() {
  rand_load();
  // If an error leaves this call as an exception, rand_store is not reached and ⎕RL keeps the
  // position it had before the roll.
  scalar_monadic_fn(1);
  rand_store();
  return 0;
}

// Selects the generator and returns the number of the previous one. Only the generator item is
// rewritten, so in a full-form cell the seed and the Twister's words stay and a generator selected
// again later goes on from where it stopped.
int ibeam_rng() {
  if (is_pocket_ref(slot_pocket(RANDOM_SL))) TV_SIGNAL(EN_SYNTAX, 24, "rand", 478);
  Ref v = slot_pocket(SR);
  if (!is_pocket_ref(v) || pocket_count(v) != 1) TV_SIGNAL(EN_LENGTH, 0, "rand", 479);
  if (pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, MSG_GENERATOR, "rand", 483);
  int64_t g;
  const uint32_t t = pocket_etype(v);
  if (t == ET_FLOAT64) {
    const double x = *pocket_data_as<double>(v);
    if (!(x == 0 || x == 1 || x == 2)) TV_SIGNAL(EN_DOMAIN, MSG_GENERATOR, "rand", 483);
    g = static_cast<int64_t>(x);
  } else if (t == ET_BOOLEAN || t == ET_INT8 || t == ET_INT16 || t == ET_INT32 || t == ET_INT64) {
    g = int_value(v, 0);
  } else {
    TV_SIGNAL(EN_DOMAIN, MSG_GENERATOR, "rand", 483);
  }
  if (g < 0 || g > 2) TV_SIGNAL(EN_DOMAIN, MSG_GENERATOR, "rand", 483);
  sysvar_ns_unshare();
  if (!is_pocket_ref(rl_value())) rl_default();
  // Read before the write below, which replaces it.
  const int32_t previous = rl_generator();
  rl_set_item(RL_GENERATOR, static_cast<int32_t>(g));
  slot_set(SZ, scalar_int(previous));
  return 0;
}

[[gnu::cold]] void random_install() {
  g_prim_monadic[38] = prim_roll;
  // The handler's flag is ignored and the return value dropped; ibeam_rng leaves its answer in the
  // result slot.
  ibeam_register(16807, [](bool) { ibeam_rng(); }, IBEAM_MONADIC);
  ibeam_register(1215, [](bool) { ibeam_rational_pair(); }, IBEAM_MONADIC);
  ibeam_register(9003, [](bool) { ibeam_bit_rows(); }, IBEAM_MONADIC);
  g_sysvar_owners.rl_get = rl_get;
  g_sysvar_owners.rl_set = rl_set;
}

}  // namespace tv
