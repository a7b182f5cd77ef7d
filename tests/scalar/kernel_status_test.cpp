// Kernels called directly, as a worker would call them: every failure comes
// back in the status (nothing thrown, nothing in the workspace touched), and
// the statuses of a call split into two shares merge into the status of the
// whole call.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/fpu.h"
#include "scalar_support.h"

namespace tv::test {
namespace {

constexpr uint32_t PLUS = 2, TIMES = 4, DIVIDE = 5, POWER_CODE = 8;

// The binary set's dyadic descriptor of fn for arguments of type t, moved
// `skip` descriptors along its run.
const ScalarFnDescriptor& desc(uint32_t fn, uint32_t t, int skip = 0) {
  ScalarFnTables b = scalar_tables_binary();
  return b.dyadic[b.dyadic_rows[fn].type_map[t] + skip];
}

template <class T>
KernelStatus call(const ScalarFnDescriptor& d, const std::vector<T>& l, const std::vector<T>& r,
                  std::vector<T>& z, const ScalarEnv& env, uint32_t from = 0, uint32_t count = ~0u) {
  if (count == ~0u) count = static_cast<uint32_t>(l.size()) - from;
  ScalarArgs a{l.data() + from, r.data() + from, z.data() + from, count, true, true, &env};
  return run_kernel(d.kernel, a, true);
}

TEST_F(ScalarTest, KernelsReportFailuresInTheirStatus) {
  struct Case {
    uint32_t fn, type;
    int skip;
    std::vector<double> l, r;
    int32_t div;
    KernelFault fault;
    uint32_t at;
  };
  const Case cases[] = {
      {DIVIDE, ET_INT32, 0, {6, 5, 1}, {3, 0, 1}, 0, KernelFault::error, 1},  // 5÷0
      {DIVIDE, ET_INT32, 0, {6, 5, 1}, {3, 0, 1}, 1, KernelFault::none, 0},   // ⎕DIV 1
      {DIVIDE, ET_INT32, 0, {6, 7, 1}, {3, 2, 1}, 0, KernelFault::wider, 1},  // 7÷2 is not an integer
      {PLUS, ET_INT32, 0, {1, 2147483647}, {1, 1}, 0, KernelFault::wider, 0},
      {TIMES, ET_INT32, 0, {65536, 1}, {65536, 1}, 0, KernelFault::wider, 0},
      {POWER_CODE, ET_FLOAT64, 0, {4, -8}, {0.5, 0.5}, 0, KernelFault::wider, 1},  // a complex result
      {POWER_CODE, ET_FLOAT64, 0, {2, 10}, {3, 400}, 0, KernelFault::error, 1},    // beyond the largest float
      {POWER_CODE, ET_FLOAT64, -1, {2, 0}, {3, -1}, 0, KernelFault::error, 1},     // 0*¯1
  };
  Ref before = slot_pocket(sys_slot(SLOT_RESULT));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fn " << c.fn << " at " << c.at);
    ScalarEnv env;
    env.div = c.div;
    KernelStatus s;
    if (c.type == ET_INT32) {
      std::vector<int32_t> l(c.l.begin(), c.l.end()), r(c.r.begin(), c.r.end()), z(l.size());
      s = call(desc(c.fn, c.type, c.skip), l, r, z, env);
      if (c.fault == KernelFault::none) {
        EXPECT_EQ((std::vector<int32_t>{2, 0, 1}), z);
      }
    } else {
      std::vector<double> l(c.l), r(c.r), z(l.size());
      s = call(desc(c.fn, c.type, c.skip), l, r, z, env);
    }
    EXPECT_EQ(c.fault, s.fault);
    if (c.fault != KernelFault::none) {
      EXPECT_EQ(c.at, s.at);
    }
    if (c.fault == KernelFault::error) {
      EXPECT_EQ(EN_DOMAIN, s.en);
    }
  }
  EXPECT_EQ(before, slot_pocket(sys_slot(SLOT_RESULT)));
}

TEST_F(ScalarTest, FlagsBelongToTheCallThatRaisedThem) {
  // A quotient by zero raises the flag the blind float division's check
  // reads; the next call starts clean even when the flag was left raised.
  const ScalarFnDescriptor& div = desc(DIVIDE, ET_FLOAT64, 0);
  ASSERT_NE(nullptr, div.check);
  const ScalarEnv env;
  std::vector<double> l{1, 2}, r{0, 1}, z(2);
  EXPECT_NE(0u, call(div, l, r, z, env).fp);
  volatile double big = DBL_MAX;
  big = big * 2;  // the overflow flag, raised outside any kernel
  r = {1, 1};
  EXPECT_EQ(0u, call(div, l, r, z, env).fp);
}

TEST_F(ScalarTest, SharesMergeToTheStatusOfOneCall) {
  // Integer powers (the per-call power cache), a blind division that needs
  // its flags, and a failing call, each split at every point.
  struct Case {
    uint32_t fn;
    int skip;
    std::vector<double> l, r;
  };
  const Case cases[] = {
      {POWER_CODE, -1, {2, 2, 2, 2, 2, 3, 3}, {1, 2, 3, 4, 5, 7, 6}},
      {POWER_CODE, -1, {2, 2, 2, 2, 2, 3, 3}, {1, 2, 3, 5000, 5, -1, 6}},
      {POWER_CODE, 0, {2, -1, 2, 1e300, 2}, {0.5, 0.5, 3, 2, 1}},
      {DIVIDE, 0, {1, 2, 3, 4, 0}, {3, 1, 0, 2, 0}},
  };
  const ScalarEnv env;
  for (const Case& c : cases) {
    const ScalarFnDescriptor& d = desc(c.fn, ET_FLOAT64, c.skip);
    const uint32_t n = static_cast<uint32_t>(c.l.size());
    std::vector<double> whole(n);
    const KernelStatus one = call(d, c.l, c.r, whole, env);
    for (uint32_t split = 0; split <= n; ++split) {
      SCOPED_TRACE(testing::Message() << "fn " << c.fn << " split " << split);
      std::vector<double> parts(n);
      KernelStatus a = call(d, c.l, c.r, parts, env, 0, split);
      KernelStatus b = call(d, c.l, c.r, parts, env, split);
      if (b.fault != KernelFault::none) b.at += split;
      const KernelStatus m = kernel_status_merge(a, b);
      EXPECT_EQ(one.fault, m.fault);
      EXPECT_EQ(one.at, m.at);
      EXPECT_EQ(one.line, m.line);
      if (one.fault == KernelFault::none) {
        EXPECT_EQ(one.fp, m.fp);
        EXPECT_EQ(0, std::memcmp(whole.data(), parts.data(), 8 * n));
      }
    }
  }
}

}  // namespace
}  // namespace tv::test
