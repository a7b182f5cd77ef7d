// Compress, match, mix and partitioned enclose on large arguments.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "bench_support.h"
#include "struct/structural.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/ws.h"

using namespace tv;

namespace {

// Times array primitives on large operands that are built before the timed loop, in a workspace
// asked for at 2 GiB. The operands sit in work slots reached through keep_slot, so they outlast
// the rounds, and are released after the loop. run passes them on through the argument slots and
// drops the result; the match benchmarks call match_arrays directly, and the mix benchmark fills
// its argument slot itself. Contents come from a fixed formula or a fixed seed, so repeated runs
// see the same data.
constexpr uint32_t kN = 10000000;

Ref keep_slot(uint32_t k) { return sys_slot(SLOT_WORK0 + k); }

// A random half-density Boolean vector.
Ref random_bits(uint32_t n, uint32_t one_in) {
  Ref p = pocket_alloc(ET_BOOLEAN, 1, n);
  uint8_t* d = pocket_data_as<uint8_t>(p);
  // The loop below writes only the ones, so the bytes must start at zero.
  std::memset(d, 0, (n + 7) / 8);
  std::mt19937 rng(7);
  // Bits are numbered from the top of each byte: i = 10 sets 0x20 in byte 1. About one bit in
  // one_in is set, so 2 gives half density and 1000 a sparse mask.
  for (uint32_t i = 0; i < n; ++i)
    if (rng() % one_in == 0) d[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
  return p;
}

// Equal type and shape give equal contents; the match benchmarks rely on this to get two separate
// arrays that compare equal.
Ref filled(uint32_t t, uint32_t rank, const uint32_t* shape) {
  Ref p = array_alloc(t, rank, shape);
  uint32_t n = pocket_count(p);
  uint64_t bytes = t == ET_BOOLEAN ? (n + 7) / 8 : static_cast<uint64_t>(n) * kElementTypes[t].bytes;
  uint8_t* d = pocket_data_as<uint8_t>(p);
  // For i = 1 the shift gives 324027, whose low byte 0xBB is masked to 0x3B. Clearing the top bit
  // keeps int8 and int32 elements non-negative; for float64 the next bit goes too, so the exponent
  // is never all ones and no NaN or infinity arises.
  for (uint64_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(i * 2654435761u >> 13) & (t == ET_FLOAT64 ? 0x3F : 0x7F);
  return p;
}

// The added references balance the releases after the call, so l and r survive in their work slots
// for the next round. Releasing the result is part of the time measured.
void run(int (*prim)(), Ref l, Ref r) {
  pocket_ref(l);
  pocket_ref(r);
  slot_set(sys_slot(SLOT_LEFT), l);
  slot_set(sys_slot(SLOT_RIGHT), r);
  prim();
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  slot_release(sys_slot(SLOT_RESULT));
}

int compress_last() { return replicate_prim(1, 0); }

// b/X: b a random half-density mask, X 1e7 elements of the given type.
void BM_Compress(benchmark::State& st) {
  bench::workspace_once(2ull << 30);
  uint32_t t = static_cast<uint32_t>(st.range(0));
  slot_set(keep_slot(0), random_bits(kN, 2));
  slot_set(keep_slot(1), filled(t, 1, &kN));
  for (auto _ : st) run(compress_last, slot_pocket(keep_slot(0)), slot_pocket(keep_slot(1)));
  st.SetItemsProcessed(st.iterations() * kN);
  slot_release(keep_slot(0));
  slot_release(keep_slot(1));
}
BENCHMARK(BM_Compress)->Arg(ET_INT32)->Arg(ET_FLOAT64)->Arg(ET_INT8)->Arg(ET_BOOLEAN)->Unit(benchmark::kMillisecond);

// X≡Y on equal 1e7 int32 vectors, against memcmp of the same bytes; and
// an int8 vector against the int32 vector of the same values.
void BM_MatchInt32(benchmark::State& st) {
  bench::workspace_once(2ull << 30);
  slot_set(keep_slot(0), filled(ET_INT32, 1, &kN));
  slot_set(keep_slot(1), filled(ET_INT32, 1, &kN));
  for (auto _ : st) benchmark::DoNotOptimize(match_arrays(slot_pocket(keep_slot(0)), slot_pocket(keep_slot(1))));
  st.SetItemsProcessed(st.iterations() * kN);
  slot_release(keep_slot(0));
  slot_release(keep_slot(1));
}
BENCHMARK(BM_MatchInt32)->Unit(benchmark::kMillisecond);

void BM_MemcmpInt32(benchmark::State& st) {
  bench::workspace_once(2ull << 30);
  slot_set(keep_slot(0), filled(ET_INT32, 1, &kN));
  slot_set(keep_slot(1), filled(ET_INT32, 1, &kN));
  for (auto _ : st)
    benchmark::DoNotOptimize(std::memcmp(pocket_data_as<char>(slot_pocket(keep_slot(0))),
                                         pocket_data_as<char>(slot_pocket(keep_slot(1))), 4ull * kN));
  st.SetItemsProcessed(st.iterations() * kN);
  slot_release(keep_slot(0));
  slot_release(keep_slot(1));
}
BENCHMARK(BM_MemcmpInt32)->Unit(benchmark::kMillisecond);

void BM_MatchInt8Int32(benchmark::State& st) {
  bench::workspace_once(2ull << 30);
  slot_set(keep_slot(0), filled(ET_INT8, 1, &kN));
  Ref w = pocket_alloc(ET_INT32, 1, kN);
  // Taken after w is allocated, so the address holds even if that allocation moved the int8
  // vector.
  const int8_t* s = pocket_data_as<int8_t>(slot_pocket(keep_slot(0)));
  // The bytes lie in 0 … 127, so widening changes the type but no value and the two vectors match.
  for (uint32_t i = 0; i < kN; ++i) pocket_data_as<int32_t>(w)[i] = s[i];
  slot_set(keep_slot(1), w);
  for (auto _ : st) benchmark::DoNotOptimize(match_arrays(slot_pocket(keep_slot(0)), slot_pocket(keep_slot(1))));
  st.SetItemsProcessed(st.iterations() * kN);
  slot_release(keep_slot(0));
  slot_release(keep_slot(1));
}
BENCHMARK(BM_MatchInt8Int32)->Unit(benchmark::kMillisecond);

// ↑ of 1e6 int32 vectors of 8 elements.
void BM_MixVectors(benchmark::State& st) {
  bench::workspace_once(2ull << 30);
  constexpr uint32_t kItems = 1000000, kLen = 8;
  slot_set(keep_slot(0), pocket_alloc(ET_NESTED, 1, kItems));
  // filled allocates while this vector is only partly set, so items not yet made must read as 0,
  // not as leftover bytes that look like references.
  std::memset(pocket_data_as<uint32_t>(slot_pocket(keep_slot(0))), 0, 4ull * kItems);
  for (uint32_t i = 0; i < kItems; ++i) {
    Ref it = filled(ET_INT32, 1, &kLen);
    // The slot is read again after filled has allocated, so the store lands in the vector even if
    // it moved.
    W(pocket_data(slot_pocket(keep_slot(0))), i) = it;
  }
  for (auto _ : st) {
    Ref a = slot_pocket(keep_slot(0));
    pocket_ref(a);
    slot_set(sys_slot(SLOT_RIGHT), a);
    mix_internal();
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.SetItemsProcessed(st.iterations() * kItems);
  slot_release(keep_slot(0));
}
BENCHMARK(BM_MixVectors)->Unit(benchmark::kMillisecond);

// Partitioned enclose along the first axis of a 1e6 by 8 int32 matrix,
// partitions starting at one position in `one_in` (sparse and dense masks).
void BM_PartitionedEnclose(benchmark::State& st) {
  bench::workspace_once(2ull << 30);
  const uint32_t shape[2] = {1000000, 8};
  slot_set(keep_slot(0), random_bits(shape[0], static_cast<uint32_t>(st.range(0))));
  *pocket_data_as<uint8_t>(slot_pocket(keep_slot(0))) |= 0x80;
  slot_set(keep_slot(1), filled(ET_INT32, 2, shape));
  // Counted after the first bit is forced on, so the partition starting at row 1 is included:
  // about 1,000 partitions for one_in 1000 and 250,000 for 4.
  uint32_t parts = static_cast<uint32_t>(bits_count(pocket_data_as<uint8_t>(slot_pocket(keep_slot(0))), shape[0]));
  for (auto _ : st) {
    // ⊂[1] (⎕IO 1): the first axis.
    Ref one = pocket_alloc(ET_INT8, 0, 1);
    *pocket_data_as<int8_t>(one) = 1;
    slot_set(axis_slot(), one);
    run(prim_partitioned_enclose, slot_pocket(keep_slot(0)), slot_pocket(keep_slot(1)));
  }
  st.counters["partitions"] = parts;
  st.SetItemsProcessed(st.iterations() * parts);
  slot_release(keep_slot(0));
  slot_release(keep_slot(1));
}
BENCHMARK(BM_PartitionedEnclose)->Arg(1000)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
