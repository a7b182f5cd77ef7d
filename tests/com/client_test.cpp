// Objects of a component library made through the registry and called
// through IDispatch, below APL.
#include <filesystem>

#include <gtest/gtest.h>

#include "com/client.h"
#include "com/registry.h"
#include "platform/dynlib.h"

namespace tv::test {
namespace {

using namespace tv::com;

const char* const kCalcClsid = "{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A11}";

class ClientTest : public ::testing::Test {
 protected:
  std::string dir_;
  void SetUp() override {
    dir_ = ::testing::TempDir() + "client_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(dir_);
    reg_use_file(dir_ + "registry");
    reg_set("Tarvok.Test.Calc.1\\CLSID", kCalcClsid);
    reg_set("Tarvok.Test.Calc\\CurVer", "Tarvok.Test.Calc.1");
    reg_set(std::string("CLSID\\") + kCalcClsid + "\\InProcServer32", COMTEST_LIB);
  }
  void TearDown() override {
    reg_use_file("");
    std::filesystem::remove_all(dir_);
  }
  static int live() {
    std::string why;
    void* lib = platform::dl_open(COMTEST_LIB, &why);
    auto f = reinterpret_cast<int (*)()>(platform::dl_symbol(lib, "comtest_live"));
    int n = f ? f() : -1;
    platform::dl_close(lib);
    return n;
  }
  static Variant i4(int32_t v) {
    Variant x{};
    x.vt = VT_I4;
    x.lVal = v;
    return x;
  }
};

TEST_F(ClientTest, ClassesFoundThroughTheRegistry) {
  Guid clsid{};
  std::string server;
  struct Case {
    std::u32string name;
    HResult want;
  } cases[] = {
      {U"Tarvok.Test.Calc", S_OK_},                // through CurVer
      {U"tarvok.test.calc.1", S_OK_},              // keys ignore case
      {U"{6b1f3a52-8c1d-4e0b-9a57-3c2d1e0f4a11}", S_OK_},
      {U"Tarvok.Test.None", REGDB_E_CLASSNOTREG_},
      {U"{6B1F3A52-0000-4E0B-9A57-3C2D1E0F4A11}", REGDB_E_CLASSNOTREG_},
      {U"a\\b", REGDB_E_CLASSNOTREG_},
      {U"x=y", REGDB_E_CLASSNOTREG_},
      {U"", REGDB_E_CLASSNOTREG_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(c.want, class_lookup(c.name, clsid, server));
    if (c.want == S_OK_) {
      EXPECT_EQ(kCalcClsid, guid_text(clsid));
      EXPECT_EQ(COMTEST_LIB, server);
    }
  }
  // A server that is no library, and a class the library does not serve.
  reg_set("Bad.Server\\CLSID", "{11111111-2222-4333-8444-555555555555}");
  reg_set("CLSID\\{11111111-2222-4333-8444-555555555555}\\InProcServer32", dir_ + "missing.so");
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(REGDB_E_CLASSNOTREG_, create_dispatch(U"Bad.Server", &out));
  EXPECT_EQ(nullptr, out);
  reg_set("CLSID\\{11111111-2222-4333-8444-555555555555}\\InProcServer32", COMTEST_LIB);
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE_, create_dispatch(U"Bad.Server", &out));
  EXPECT_EQ(nullptr, out);
}

TEST_F(ClientTest, CallsThroughIDispatch) {
  int before = live();
  void* disp = nullptr;
  ASSERT_EQ(S_OK_, create_dispatch(U"Tarvok.Test.Calc", &disp));
  EXPECT_EQ(before + 1, live());
  int32_t add = 0, value = 0, twice = 0, fail = 0, none = 0;
  ASSERT_EQ(S_OK_, dispatch_id_of(disp, u"add", add));
  ASSERT_EQ(S_OK_, dispatch_id_of(disp, u"Value", value));
  ASSERT_EQ(S_OK_, dispatch_id_of(disp, u"Twice", twice));
  ASSERT_EQ(S_OK_, dispatch_id_of(disp, u"Fail", fail));
  EXPECT_EQ(DISP_E_UNKNOWNNAME_, dispatch_id_of(disp, u"Nothing", none));
  EXPECT_EQ(DISPID_UNKNOWN, none);

  // The arguments arrive in the order the callee expects (a - b is not b - a
  // for Add, but a type mismatch names the argument by the caller's order).
  DispatchCall c;
  c.args = {i4(2), i4(3)};
  ASSERT_EQ(S_OK_, dispatch_invoke(disp, add, DISPATCH_METHOD, c));
  EXPECT_EQ(VT_I4, c.result.vt);
  EXPECT_EQ(5, c.result.lVal);
  Variant text{};
  text.vt = VT_NULL;
  c.args = {i4(2), text};
  EXPECT_EQ(DISP_E_TYPEMISMATCH_, dispatch_invoke(disp, add, DISPATCH_METHOD, c));
  EXPECT_EQ(1u, c.arg_err);
  c.args = {text, i4(2)};
  EXPECT_EQ(DISP_E_TYPEMISMATCH_, dispatch_invoke(disp, add, DISPATCH_METHOD, c));
  EXPECT_EQ(0u, c.arg_err);
  c.args = {i4(1), i4(2), i4(3)};
  EXPECT_EQ(DISP_E_BADPARAMCOUNT_, dispatch_invoke(disp, add, DISPATCH_METHOD, c));

  // A property put carries the DISPID the callee checks; a get reads it back.
  c.args = {i4(7)};
  ASSERT_EQ(S_OK_, dispatch_invoke(disp, value, DISPATCH_PROPERTYPUT, c));
  EXPECT_EQ(VT_EMPTY, c.result.vt);
  c.args.clear();
  ASSERT_EQ(S_OK_, dispatch_invoke(disp, value, DISPATCH_PROPERTYGET, c));
  EXPECT_EQ(7, c.result.lVal);
  EXPECT_EQ(E_INVALIDARG_, dispatch_invoke(disp, value, DISPATCH_PROPERTYPUT, c));  // nothing to put
  // Named arguments: more names than arguments are refused before the call.
  c.args = {i4(1)};
  c.named = {1, 2};
  EXPECT_EQ(E_INVALIDARG_, dispatch_invoke(disp, add, DISPATCH_METHOD, c));
  c.named.clear();

  // In and out: the callee writes through the reference.
  int32_t x = 21;
  Variant ref{};
  ref.vt = VT_I4 | VT_BYREF;
  ref.byref = &x;
  c.args = {ref};
  ASSERT_EQ(S_OK_, dispatch_invoke(disp, twice, DISPATCH_METHOD, c));
  EXPECT_EQ(21, c.result.lVal);
  EXPECT_EQ(42, x);

  // An exception comes back with its record, whose texts the caller frees.
  c.args.clear();
  EXPECT_EQ(DISP_E_EXCEPTION_, dispatch_invoke(disp, fail, DISPATCH_METHOD, c));
  EXPECT_EQ(E_INVALIDARG_, c.excep.scode);
  ASSERT_NE(nullptr, c.excep.bstrDescription);
  EXPECT_EQ(u"The value is out of range", std::u16string(c.excep.bstrDescription, sys_string_len(c.excep.bstrDescription)));
  excepinfo_clear(c.excep);
  EXPECT_EQ(nullptr, c.excep.bstrDescription);

  EXPECT_EQ(0u, com_release(disp));
  EXPECT_EQ(before, live());
}

TEST_F(ClientTest, FactoryRefusesAggregation) {
  Guid clsid{};
  std::string server;
  ASSERT_EQ(S_OK_, class_lookup(U"Tarvok.Test.Calc", clsid, server));
  void* factory = nullptr;
  ASSERT_EQ(S_OK_, get_class_object(clsid, server, &factory));
  void* out = nullptr;
  int outer = 0;
  EXPECT_EQ(CLASS_E_NOAGGREGATION_,
            vtbl_of<IClassFactoryVtbl>(factory)->CreateInstance(factory, &outer, &IID_IDispatch_, &out));
  EXPECT_EQ(nullptr, out);
  com_release(factory);
}

}  // namespace
}  // namespace tv::test
