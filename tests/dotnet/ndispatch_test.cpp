// A .NET object's dispatch over a stand-in library: names found once by
// the library and numbered, calls with VARIANTs converted both ways,
// exceptions as DISP_E_EXCEPTION, handles given back; the proxy's count.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "com/abi.h"
#include "dotnet/ndispatch.h"
#include "dotnet/net.h"
#include "platform/eventloop.h"

namespace tv::dotnet {
namespace ndispatch_test {

using namespace tv::com;

// The stand-in library: members Twice (a method), Name (a property) and
// Boom (a method that throws "It broke").
struct Fake {
  // A std::map keeps its elements in place when others are added, so a NetHandle pointer given out
  // for one name stays valid after later lookups. The fakes rely on this when they tell members
  // apart by address.
  std::map<std::u16string, NetHandle> members;
  std::map<std::u16string, int> lookups;
  // Counts the handles given back of whatever kind, member, object or exception, so a test must
  // know which ones it expects.
  int released = 0;
  std::u16string name = u"abc";
  std::vector<int32_t> tags_seen;
  NetHandle object{}, exception{};
  // Raised by a failing call and lowered when the failure is taken, so one failure is reported
  // once.
  bool failing = false;
};
// The context's entries are plain function pointers and cannot capture the fixture, so they reach
// the current test's Fake through this pointer. SetUp must set it before any call goes through the
// context.
Fake* g_fake = nullptr;
BridgeContext g_ctx{};

// Indexing creates the entry when the name is new, so a comparison with a name not yet looked up
// is still valid and the address stays the same afterwards.
NetHandle* member_named(const std::u16string& n) { return &g_fake->members[n]; }

// Returns the member's kind, 3 for the methods and 1 for the property; 0 with a null handle means
// that there is no such name.
int fake_member(BridgeContext* c, STarvok*, NetHandle*, NetHandle*, const char16_t* name, NetHandle** m, int* flags) {
  std::u16string n(name);
  ++g_fake->lookups[n];
  *flags = 0;
  int kind = n == u"Twice" || n == u"Boom" ? 3 : n == u"Name" ? 1 : 0;
  *m = kind ? member_named(n) : nullptr;
  // The handle carries the context it came from, since later calls find their context through the
  // handle.
  if (*m) **m = NetHandle{0x4e455448, 0, c, 0, 0, nullptr};
  return kind;
}
// Returns 0 for success and a nonzero error number otherwise. Name and Boom are handled before the
// argument check because they are called with no argument, which Twice refuses with 11.
int fake_call(BridgeContext*, STarvok*, NetHandle*, NetHandle* m, const NetValue* arg, NetValue* result) {
  *result = NetValue{};
  if (m == member_named(u"Name")) {
    result->tag = NV_STRING;
    result->count = static_cast<int64_t>(g_fake->name.size());
    // The text goes out in a malloc block that this function does not keep. The count is in
    // char16_t units and there is no terminator: "abc" gives count 3 and 6 bytes.
    result->data = malloc(g_fake->name.size() * 2);
    memcpy(result->data, g_fake->name.data(), g_fake->name.size() * 2);
    return 0;
  }
  if (m == member_named(u"Boom")) {
    // The return code tells only that the call failed; the flag lets fake_failure hand over the
    // exception object afterwards.
    g_fake->failing = true;
    return 90;
  }
  // One argument comes alone, several as a list.
  if (!arg || arg->tag == NV_ARRAY) return 11;
  const NetValue& a = *arg;
  g_fake->tags_seen.push_back(a.tag);
  // The result keeps the argument's type, so a test sees both conversions: integer 21 comes back
  // as integer 42, float 1.25 as float 2.5.
  if (a.tag == NV_INT) result->tag = NV_INT, result->i = 2 * a.i;
  else if (a.tag == NV_FLOAT) result->tag = NV_FLOAT, result->f = 2 * a.f;
  else result->tag = NV_NULL;
  return 0;
}
// Accepts just an unindexed string for Name; another member, an index or another type is refused
// with 11.
int fake_set(BridgeContext*, STarvok*, NetHandle*, NetHandle* m, const NetValue* v, const NetValue* index) {
  if (m != member_named(u"Name") || index || v->tag != NV_STRING) return 11;
  g_fake->name.assign(static_cast<const char16_t*>(v->data), static_cast<size_t>(v->count));
  return 0;
}
void fake_release(BridgeContext*, STarvok*, NetHandle*) { ++g_fake->released; }
// Taking the failure also clears it, so a second request gets null. The message is left empty, so
// "It broke" can reach the caller only through fake_message.
void fake_failure(BridgeContext*, NetHandle** e, char16_t* message) {
  *e = g_fake->failing ? &g_fake->exception : nullptr;
  g_fake->failing = false;
  message[0] = 0;
}
// Returns the full length even when the buffer is shorter, and writes no terminator, so the caller
// must go by the length and its own capacity.
int fake_message(BridgeContext*, STarvok*, NetHandle*, char16_t* buf, int capacity) {
  std::u16string t = u"It broke";
  for (int k = 0; k < capacity && k < static_cast<int>(t.size()); ++k) buf[k] = t[static_cast<size_t>(k)];
  return static_cast<int>(t.size());
}

struct NDispatch : ::testing::Test {
  Fake fake;
  void* d = nullptr;
  void SetUp() override {
    // The loop and the dispatch support are set up once per process, while the context and the
    // object below are made afresh for each test.
    static bool installed = false;
    if (!installed) {
      loop::init();
      ndispatch_install();
      installed = true;
    }
    g_fake = &fake;
    g_ctx = BridgeContext{};
    // A context that is not marked usable is treated as absent, and no call would be made through
    // it.
    g_ctx.usable = 1;
    g_ctx.m5_member = fake_member;
    g_ctx.m9_call = fake_call;
    g_ctx.m15_set = fake_set;
    g_ctx.m7_release = fake_release;
    g_ctx.take_failure = fake_failure;
    g_ctx.m42_message = fake_message;
    fake.object = NetHandle{0x4e455448, 0, &g_ctx, 0, 0, nullptr};
    fake.exception = fake.object;
    // The wrapper starts with one reference, which TearDown releases. A test that drops it itself
    // must set d to null, or it would be released twice.
    d = ndispatch_wrap(&fake.object);
  }
  void TearDown() override {
    if (d) com_release(d);
  }
  const IDispatchVtbl* v() { return vtbl_of<IDispatchVtbl>(d); }
  int32_t id_of(const char16_t* name, HResult* r = nullptr) {
    std::u16string n(name);
    char16_t* names[1] = {n.data()};
    // An arbitrary start value, so that an id left unwritten does not pass for DISPID_UNKNOWN.
    int32_t id = 12345;
    HResult h = v()->GetIDsOfNames(d, &IID_NULL_, names, 1, 0, ids_out(&id));
    if (r) *r = h;
    return id;
  }
  static int32_t* ids_out(int32_t* p) { return p; }
  HResult call(int32_t id, uint16_t flags, std::vector<Variant> args, Variant* result, ExcepInfo* ei = nullptr,
               uint32_t* arg_err = nullptr) {
    // IDispatch takes its arguments in reverse order, so tests can list them in reading order and
    // they are turned round here.
    std::vector<Variant> held(args.rbegin(), args.rend());  // last first
    DispParams p{held.empty() ? nullptr : held.data(), nullptr, static_cast<uint32_t>(held.size()), 0};
    return v()->Invoke(d, id, &IID_NULL_, 0, flags, &p, result, ei, arg_err);
  }
  static Variant i4(int32_t n) {
    Variant x{};
    x.vt = VT_I4;
    x.lVal = n;
    return x;
  }
};

TEST_F(NDispatch, NamesAreFoundOnceByTheLibraryAndUnknownNamesRefused) {
  int32_t twice = id_of(u"Twice");
  EXPECT_GT(twice, 0);
  EXPECT_EQ(twice, id_of(u"Twice"));
  EXPECT_NE(twice, id_of(u"Name"));
  // The second request for Twice was answered from the numbers already given out, without asking
  // the library again.
  EXPECT_EQ(1, fake.lookups[u"Twice"]);
  HResult r;
  EXPECT_EQ(DISPID_UNKNOWN, id_of(u"Nope", &r));
  EXPECT_EQ(DISP_E_UNKNOWNNAME_, r);
  Variant out{};
  // No name was given the number 999, so the call is refused by its id.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND_, call(999, DISPATCH_METHOD, {}, &out));
}

TEST_F(NDispatch, CallsConvertTheirArgumentsAndResults) {
  int32_t twice = id_of(u"Twice"), name = id_of(u"Name");
  Variant out{};
  ASSERT_EQ(S_OK_, call(twice, DISPATCH_METHOD, {i4(21)}, &out));
  EXPECT_EQ(VT_I4, out.vt);
  EXPECT_EQ(42, out.lVal);
  // A reference to a VARIANT (as untyped callers pass) is read through.
  Variant inner{};
  inner.vt = VT_R8;
  inner.dblVal = 1.25;
  Variant ref{};
  ref.vt = VT_VARIANT | VT_BYREF;
  ref.byref = &inner;
  ASSERT_EQ(S_OK_, call(twice, DISPATCH_METHOD, {ref}, &out));
  EXPECT_EQ(VT_R8, out.vt);
  EXPECT_EQ(2.5, out.dblVal);
  // A value with no .NET form here: a type mismatch naming the argument.
  Variant arr{};
  arr.vt = VT_ARRAY | VT_I4;
  // Starts at 99 so that the 0 expected below shows that the index was really written.
  uint32_t bad = 99;
  EXPECT_EQ(DISP_E_TYPEMISMATCH_, call(twice, DISPATCH_METHOD, {arr}, &out, nullptr, &bad));
  EXPECT_EQ(0u, bad);
  // A property read and set.
  ASSERT_EQ(S_OK_, call(name, DISPATCH_PROPERTYGET, {}, &out));
  ASSERT_EQ(VT_BSTR, out.vt);
  EXPECT_EQ(u"abc", std::u16string(out.bstrVal, sys_string_len(out.bstrVal)));
  // The BSTR in the result belongs to the caller and must be freed here.
  variant_clear(out);
  Variant s{};
  s.vt = VT_BSTR;
  s.bstrVal = sys_alloc_string_len(u"xyz", 3);
  std::vector<Variant> one{s};
  // A property put passes the new value as a named argument with this id, hence the one named
  // argument in the DispParams.
  int32_t put = DISPID_PROPERTYPUT;
  DispParams p{one.data(), &put, 1, 1};
  EXPECT_EQ(S_OK_, v()->Invoke(d, name, &IID_NULL_, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr));
  EXPECT_EQ(u"xyz", fake.name);
  variant_clear(s);
  // A method cannot be set.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND_, v()->Invoke(d, twice, &IID_NULL_, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr));
}

TEST_F(NDispatch, AnExceptionIsTheCallersWithItsMessage) {
  int32_t boom = id_of(u"Boom");
  Variant out{};
  ExcepInfo ei{};
  int before = fake.released;
  ASSERT_EQ(DISP_E_EXCEPTION_, call(boom, DISPATCH_METHOD, {}, &out, &ei));
  ASSERT_NE(nullptr, ei.bstrDescription);
  EXPECT_EQ(u"It broke", std::u16string(ei.bstrDescription, sys_string_len(ei.bstrDescription)));
  EXPECT_EQ(before + 1, fake.released);  // the exception's handle given back
  excepinfo_clear(ei);
}

// Releasing from 2 to 1 gives nothing back; the step to 0 releases the object and the two members
// looked up above.
TEST_F(NDispatch, TheLastReleaseGivesEveryHandleBack) {
  id_of(u"Twice");
  id_of(u"Name");
  EXPECT_EQ(2u, com_add_ref(d));
  EXPECT_EQ(1u, com_release(d));
  EXPECT_EQ(0, fake.released);
  EXPECT_EQ(0u, com_release(d));
  d = nullptr;
  EXPECT_EQ(3, fake.released);  // two members and the object
}

TEST_F(NDispatch, AProxyAtCountZeroReleasesNothing) {
  // A proxy over the dispatch: it holds one reference of its own.
  void* x = ndispatch_new(d);
  EXPECT_TRUE(is_ndispatch(x));
  EXPECT_EQ(0u, com_release(x));  // count 0 already: nothing let go
  EXPECT_EQ(1u, com_add_ref(x));
  // Three references: the one from ndispatch_wrap, the proxy's and this new one.
  EXPECT_EQ(3u, com_add_ref(d));
  EXPECT_EQ(2u, com_release(d));  // the proxy's own reference is still there
  EXPECT_EQ(0u, com_release(x));  // the proxy gone, its reference with it
  EXPECT_EQ(0, fake.released);
  com_release(d);
  d = nullptr;
  // Only the object's handle comes back, as no member was looked up in this test.
  EXPECT_EQ(1, fake.released);
}

TEST_F(NDispatch, ACallFromAnotherThreadIsMadeOnTheInterpretersThread) {
  // The one variable both threads touch while the worker runs. The id, result and return code are
  // plain, and are read only after the join.
  std::atomic<bool> done{false};
  int32_t twice = 0;
  Variant out{};
  HResult r = E_FAIL_;
  std::thread t([&] {
    twice = id_of(u"Twice");
    r = call(twice, DISPATCH_METHOD, {i4(5)}, &out);
    done = true;
  });
  // This thread must keep running the loop, because the worker's calls are carried out here.
  // Waiting in slices of 20 ms lets it notice the flag, and 20 seconds bounds the wait.
  int64_t end = loop::deadline_after_ms(20000);
  while (!done && loop::now_ns() < end) loop::wait(loop::deadline_after_ms(20));
  t.join();
  EXPECT_GT(twice, 0);
  EXPECT_EQ(S_OK_, r);
  EXPECT_EQ(10, out.lVal);
}

}  // namespace ndispatch_test
}  // namespace tv::dotnet
