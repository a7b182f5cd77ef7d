// Random numbers: three generators (0 Lehmer, multiplier 16807 modulo
// 2³¹−1; 1 the 64-bit Mersenne Twister; 2 the operating system's
// cryptographic source), the random state kept in ⎕RL of the current
// namespace, and roll (monadic ?).
//
// A random operation brackets its draws with rand_load, which copies the
// state out of ⎕RL into the working state below, and rand_store, which writes
// it back. An error in between skips the store: ⎕RL keeps the state it had,
// as if nothing had been drawn.
//
// ⎕RL holds either an integer scalar (generator 0 with that seed) or a
// 5-item vector of fixed int32 items: the generator, the Lehmer seed, the
// Twister's state (its read index, then the high and low halves of its 312
// words), and two words that are always 0.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

constexpr uint32_t LEHMER_MODULUS = 2147483647u;
constexpr uint32_t MT_WORDS = 312;
constexpr uint32_t MT_UNSEEDED = 313;   // read index of a Twister never seeded
constexpr uint32_t RL_MT_ITEMS = 1 + 2 * MT_WORDS;

// The working state of one random operation (interpreter thread only).
struct RandomState {
  int32_t generator = 0;
  uint32_t lehmer = 16807;
  uint32_t mt_index = MT_UNSEEDED;
  uint64_t mt[MT_WORDS] = {};
  // Changed with every change of mt (a number never used before), so that
  // ⎕RL's copy of the words is known to match them without a comparison.
  uint64_t mt_stamp = 0;
  int32_t io = 1;
  // A draw from the operating system failed: its error number (the draw
  // returned 0). Callers test it and report DOMAIN ERROR message 21.
  int32_t os_error = 0;
};
extern RandomState g_rand;

// Generator 0.
uint32_t lehmer_next();
int64_t lehmer_int(int64_t n);
double lehmer_real();
// Generator 1.
void mt_seed(uint64_t s);
uint64_t mt_next();
int64_t mt_int(int64_t n);
double mt_real();
// Generator 2: n ≥ 1 a draw below n; n < 0 all 64 bits.
int64_t os_int(int64_t n);
double os_real();
// The current generator's draws and its largest bound.
int64_t rand_int(int64_t n);
double rand_real();
int64_t rand_largest();

// A roll of n (≥ 1 and within the generator's bound): ⎕IO to n−1+⎕IO. The
// callers check the bounds (roll_check).
inline int64_t roll_one(int64_t n) { return rand_int(n) + g_rand.io; }
// The message number of the DOMAIN ERROR a roll of n raises (17 below 1, 20
// above the generator's bound), or 0.
int roll_check(int64_t n);
// n random bits into Boolean data (first element in the most significant bit).
void roll_bits(uint8_t* data, uint64_t n);

// The bracket of a random operation.
void rand_load();
void rand_store();
// Signals DOMAIN ERROR message 21 with the system's error when a draw from
// the operating system failed since the last call.
void rand_check_os();

// Monadic ?: rand_load, the scalar driver, rand_store.
int prim_roll();
// I-beam 16807: selects the generator (0, 1, 2) of the current namespace;
// the previous one is the result. Right slot to result slot.
int ibeam_rng();

// ⎕RL's owner (reading and assigning through the system-variable layer).
Ref rl_get();
void rl_set(Ref value);

// Installs roll and ⎕RL.
void random_install();

}  // namespace tv
