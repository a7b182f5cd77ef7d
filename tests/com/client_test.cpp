// Objects of a component library made through the registry and called
// through IDispatch, below APL.
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "com/abi.h"
#include "com/client.h"
#include "com/convert.h"
#include "com/registry.h"
#include "com/server.h"
#include "com/tlb.h"
#include "com/tlbrec.h"
#include "com_probe.h"
#include "gui/popups.h"
#include "support/fresh_dir.h"
#include "typelib_build.h"
#include "platform/dynlib.h"

namespace tv::test {
namespace {

using namespace tv::com;

const char* const kCalcClsid = "{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A11}";

int ClientTest_live() {
  std::string why;
  void* lib = platform::dl_open(COMTEST_LIB, &why);
  auto f = reinterpret_cast<int (*)()>(platform::dl_symbol(lib, "comtest_live"));
  int n = f ? f() : -1;
  platform::dl_close(lib);
  return n;
}

void ClientTest_listeners_reset() {
  std::string why;
  void* lib = platform::dl_open(COMTEST_LIB, &why);
  if (auto f = reinterpret_cast<void (*)()>(platform::dl_symbol(lib, "comtest_listeners_reset"))) f();
  platform::dl_close(lib);
}

// What the component's last FireLater thread was answered (1 while it runs),
// waited for.
int ClientTest_later_result() {
  std::string why;
  void* lib = platform::dl_open(COMTEST_LIB, &why);
  auto f = reinterpret_cast<int32_t (*)()>(platform::dl_symbol(lib, "comtest_later_result"));
  int32_t r = 1;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       f && (r = f()) == 1 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  platform::dl_close(lib);
  return r;
}

class ClientTest : public ::testing::Test {
 protected:
  std::string dir_;
  void SetUp() override {
    dir_ = ::testing::TempDir() + "client_" + std::to_string(::getpid()) + "/";
    tv::test::fresh_dir(dir_);
    reg_use_file(dir_ + "registry");
    reg_set("Tarvok.Test.Calc.1\\CLSID", kCalcClsid);
    reg_set("Tarvok.Test.Calc\\CurVer", "Tarvok.Test.Calc.1");
    reg_set(std::string("CLSID\\") + kCalcClsid + "\\InProcServer32", COMTEST_LIB);
  }
  void TearDown() override {
    reg_use_file("");
    std::filesystem::remove_all(dir_);
  }
  static int live() { return ClientTest_live(); }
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

// ---- OLEClient objects ----------------------------------------------------------

// The component's class described by a library our writer makes: a dispatch
// interface (Add, Value get and put, Twice by reference, Fail) and its co-class.
TypeLib calc_library() {
  TypeLib lib;
  guid_parse(U"{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A10}", lib.guid);
  lib.name = u"CalcLib";
  lib.doc = u"Calc test library";
  TypeInfo disp = tlb::dispatch(u"ICalc");
  using tlb::type;
  auto fn = tlb::func;
  using tlb::param;
  TypeDesc ref_i4 = type(VT_PTR);
  ref_i4.inner = std::make_shared<TypeDesc>(type(VT_I4));
  disp.funcs = {
      fn(1, u"Add", INVOKE_FUNC, VT_I4, {param(u"a", type(VT_I4)), param(u"b", type(VT_I4))}),
      fn(2, u"Value", INVOKE_PROPERTYGET, VT_I4, {}),
      fn(2, u"Value", INVOKE_PROPERTYPUT, VT_VOID, {param(u"v", type(VT_I4))}),
      fn(3, u"Twice", INVOKE_FUNC, VT_I4, {param(u"x", ref_i4, PARAMFLAG_FIN | PARAMFLAG_FOUT)}),
      fn(4, u"Fail", INVOKE_FUNC, VT_VOID, {}),
      fn(5, u"Child", INVOKE_FUNC, VT_DISPATCH, {}),
      fn(6, u"Sum", INVOKE_FUNC, VT_I4,
         {param(u"first", type(VT_I4)), param(u"Count", type(VT_I4), PARAMFLAG_FIN | PARAMFLAG_FOPT),
          param(u"Step", type(VT_I4), PARAMFLAG_FIN | PARAMFLAG_FOPT)}),
      fn(7, u"Fire", INVOKE_FUNC, VT_I4, {param(u"n", type(VT_I4))}),
      fn(8, u"FireLater", INVOKE_FUNC, VT_VOID, {param(u"n", type(VT_I4))}),
      fn(10, u"Ask", INVOKE_FUNC, VT_I4, {param(u"n", type(VT_I4))}),
  };
  TypeInfo events = tlb::dispatch(u"ICalcEvents", U"{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A12}");
  events.funcs = {fn(1, u"Changed", INVOKE_FUNC, VT_VOID, {param(u"n", type(VT_I4))}),
                  fn(2, u"Asked", INVOKE_FUNC, VT_VOID, {param(u"n", ref_i4, PARAMFLAG_FIN | PARAMFLAG_FOUT)})};
  TypeInfo co = tlb::coclass(u"Calc", U"{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A11}", TYPEFLAG_FCANCREATE,
                                {{0, IMPLTYPEFLAG_FDEFAULT}, {1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}});
  lib.types = {disp, events, co};
  return lib;
}

class OleClientTest : public ComTest {
 protected:
  std::string dir_;
  void SetUp() override {
    ComTest::SetUp();
    dir_ = ::testing::TempDir() + "oleclient_" + std::to_string(::getpid()) + "/";
    tv::test::fresh_dir(dir_);
    reg_use_file(dir_ + "registry");
    reg_set("Tarvok.Test.Calc\\CLSID", kCalcClsid);
    reg_set(std::string("CLSID\\") + kCalcClsid + "\\InProcServer32", COMTEST_LIB);
  }
  void TearDown() override {
    lines({U"⎕EX 'c'"});
    reg_use_file("");
    std::filesystem::remove_all(dir_);
    ComTest::TearDown();
  }
  void describe_class(const std::u16string& help_file = u"") {
    TypeLib lib = calc_library();
    lib.helpfile = help_file;
    std::vector<uint8_t> image = tlb_write(lib);
    std::string file = dir_ + "calc.tlb";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    ASSERT_TRUE(tlib_register_file(lib, file));
    reg_set(std::string("CLSID\\") + kCalcClsid + "\\TypeLib", guid_text(lib.guid));
    reg_set(std::string("CLSID\\") + kCalcClsid + "\\Version", "1.0");
  }
};

// ShowHelp hands the class library's help file (beside the library) to the
// desktop's opener, a stub on PATH here; a member named must be the
// library's; a help file that is not there is said so in a box; a library
// without a help file is DOMAIN ERROR.
TEST_F(OleClientTest, ShowHelpOpensTheLibrarysHelpFile) {
  const std::string bin = dir_ + "bin", opened = dir_ + "opened", help = dir_ + "calc help.txt";
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened << ".part' && mv '" << opened
                                   << ".part' '" << opened << "'\n";
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const std::string path_before = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + path_before).c_str(), 1);
  static std::u32string box;
  auto hook_before = gui::g_message_box_hook;
  gui::g_message_box_hook = [](const std::u32string& text, const std::u32string&, int, bool*) {
    box = text;
    return 1;
  };
  auto seen = [&] {
    // The opener runs detached: its file, waited for at most ten seconds.
    for (int i = 0; i < 1000 && !std::filesystem::exists(opened); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(opened);
    std::string line;
    std::getline(in, line);
    std::filesystem::remove(opened);
    return line;
  };
  describe_class(u"calc help.txt");
  lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')"});
  EXPECT_EQ((std::vector<std::string>{"0"}), lines({U"2 ⎕NQ 'c' 'ShowHelp'"}));
  EXPECT_EQ(U"The file " + std::u32string(help.begin(), help.end()) + U" could not be found.", box);
  std::ofstream(help) << "help\n";
  EXPECT_EQ((std::vector<std::string>{"1"}), lines({U"2 ⎕NQ 'c' 'ShowHelp'"}));
  EXPECT_EQ(help, seen()) << "waited for the opener to write " << opened;
  EXPECT_EQ((std::vector<std::string>{"1", "ERROR 11", "ERROR 11", "ERROR 4"}),
            lines({U"2 ⎕NQ 'c' 'ShowHelp' 'add'", U"2 ⎕NQ 'c' 'ShowHelp' 'Nope'", U"2 ⎕NQ 'c' 'ShowHelp' 42",
                   U"2 ⎕NQ 'c' 'ShowHelp' (2 2⍴'ab')"}));
  EXPECT_EQ(help, seen());
  describe_class();
  EXPECT_EQ((std::vector<std::string>{"ERROR 11"}), lines({U"2 ⎕NQ 'c' 'ShowHelp'"}));
  gui::g_message_box_hook = hook_before;
  setenv("PATH", path_before.c_str(), 1);
}

TEST_F(OleClientTest, MembersTypedByTheClassLibrary) {
  describe_class();
  EXPECT_EQ((std::vector<std::string>{"5", "7", "21 42", "ERROR 5", "ERROR 11", "{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A11}"}),
            lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"c.Add 2 3", U"c.Value←7", U"c.Value",
                   U"c.Twice 21", U"c.Add 1 2 3", U"c.Add 1E20 2", U"'c'⎕WG'ClassID'"}));
  // A failure the component describes: DOMAIN ERROR naming it, the same
  // LastError on the object and the Root.
  EXPECT_EQ((std::vector<std::string>{"ERROR 11", "DISP_E_EXCEPTION", "1", "1"}),
            lines({U"c.Fail ⍬", U"⎕DMX.Message", U"('c'⎕WG'LastError')≡'.'⎕WG'LastError'",
                   U"(⊃'c'⎕WG'LastError')≡'DISP_E_EXCEPTION'"}));
  EXPECT_EQ((std::vector<std::string>{"ERROR 6"}), lines({U"c.Nothing"}));
  // ⎕NQ mode 3 calls a member by name, each item after the name an argument.
  EXPECT_EQ((std::vector<std::string>{"5", "7", "51", "ERROR 5", "ERROR 11", "ERROR 16"}),
            lines({U"3 ⎕NQ 'c' 'Add' 2 3", U"3 ⎕NQ c 'Value'", U"3 ⎕NQ 'c' 'Sum' 1 ('Count' 5)", U"3 ⎕NQ 'c' 'Add' 1",
                   U"3 ⎕NQ 'c' 'Nothing'", U"3 ⎕NQ '.' 'Add' 1"}));
}

TEST_F(OleClientTest, NamedArgumentsAndReturnedObjects) {
  describe_class();
  lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')"});
  // A named item names its parameter; the items after it follow on.
  EXPECT_EQ((std::vector<std::string>{"751", "201", "1", "ERROR 5"}),
            lines({U"c.Sum 1 ('Count' 5) 7", U"c.Sum 1 ('step' 2)", U"c.Sum 1", U"c.Sum 1 2 3 4"}));
  // An object a call gives back is an object of its own, released with it.
  int before = ClientTest_live();
  EXPECT_EQ((std::vector<std::string>{"99", "100", "9"}),
            lines({U"d←c.Child ⍬", U"d.Value", U"c.Add d.Value 1", U"⎕NC'd'"}));
  EXPECT_EQ(before + 1, ClientTest_live());
  // A method without parameters named with nothing to its right is called
  // there; with a value to its right, as before.
  EXPECT_EQ((std::vector<std::string>{"99", "100", "199", "9", "ERROR 11"}),
            lines({U"e←c.Child", U"e.Value", U"1+c.Child.Value", U"c.Child.Value+100", U"⎕NC'e'", U"c.Fail"}));
  EXPECT_EQ(before + 2, ClientTest_live());
  lines({U"⎕EX'd'", U"⎕EX'e'"});
  EXPECT_EQ(before, ClientTest_live());
}

TEST_F(OleClientTest, WithoutTypeInformationAndRefused) {
  // Untyped: a property answers a get without arguments; the rest are methods.
  EXPECT_EQ((std::vector<std::string>{"9"}),
            lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"c.Value←9", U"c.Value"}));
  struct Case {
    std::u32string line;
    std::string shown;
  } cases[] = {
      {U"'d'⎕WC'OLEClient' ('ClassName' 'No.Such.Class')", "Cannot resolve name to a CLSID"},
      {U"'d'⎕WC'OLEClient' ('ClassID' 'xyz')", "The CLSID is not in a valid format"},
      {U"'d'⎕WC'OLEClient' ('ClassID' '{11111111-2222-4333-8444-555555555555}')", "There is no class factory for the server"},
      {U"'d'⎕WC'OLEClient'", "Cannot resolve name to a CLSID"},
      {U"'c'⎕WS'ClassName' 'Other'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    EXPECT_EQ((std::vector<std::string>{"ERROR 11", c.shown}), lines({c.line, U"⎕DMX.Message"}));
  }
  EXPECT_EQ((std::vector<std::string>{"0"}), lines({U"⎕NC'd'"}));
}

TEST_F(OleClientTest, CallsWhileEveryBlockMoves) {
  describe_class();
  g_debug_flags = 0x20;
  g_debug_period = 1;
  auto shown = lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"c.Twice 21", U"c.Value←7", U"c.Value",
                      U"c.Add 1 2 3", U"c.Fail ⍬", U"c.Add 2 3"});
  g_debug_flags = 0;
  g_debug_period = 0;
  EXPECT_EQ((std::vector<std::string>{"21 42", "7", "ERROR 5", "ERROR 11", "5"}), shown);
  lines({U"⎕EX'c'"});
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

TEST_F(OleClientTest, ForOverACollectionTakesItsItemsInTurn) {
  lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')",
         U"⎕FX 'r←Each o;x' 'r←⍬' ':For x :In o' 'r,←x' ':EndFor'",
         U"⎕FX 'r←Stop o;x' 'r←⍬' ':For x :In o' 'r,←x' ':If x=2' ':Return' ':EndIf' ':EndFor'",
         U"⎕FX 'r←Fails o;x' 'r←⍬' ':For x :In o' 'r,←x÷x-2' ':EndFor'",
         U"⎕FX 'r←Guard o' ':Trap 11' 'r←Fails o' ':Else' 'r←⎕EN' ':EndTrap'",
         U"⎕FX 'r←All o;x' 'r←⍬' ':For x :InEach o' 'r,←x' ':EndFor'"});
  int before = ClientTest_live();
  // One item per pass; none; left early or by an error, the enumerator goes.
  EXPECT_EQ((std::vector<std::string>{"1 2 3 4", "0", "1 2", "11", "1 2 3"}),
            lines({U"c.Value←4", U"Each c", U"c.Value←0", U"⍴Each c", U"c.Value←3", U"Stop c", U"Guard c",
                   U"All c"}));
  EXPECT_EQ(before, ClientTest_live());
}

TEST_F(OleClientTest, EventsReachTheirCallbacks) {
  describe_class();
  lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"⎕FX 'Changed m' 'Seen←2↓m' 'c.Value←10×⊃⌽m'",
         U"Seen←⍬"});
  // Inside a call the callback runs before the call goes on (and may call
  // the object itself); the message carries the event's arguments.
  EXPECT_EQ((std::vector<std::string>{"0", "50", "5"}),
            lines({U"c.Fire 5", U"'c'⎕WS'Event' 600 'Changed'", U"c.Fire 5", U"Seen"}));
  // From another thread: queued, for ⎕DQ to hand over.
  EXPECT_EQ((std::vector<std::string>{"600 7"}),
            lines({U"'f'⎕WC'Form'", U"'f.d'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"'f.d'⎕WS'Event' 600 1",
                   // a Timer ends a wait the event never ends (its message then shows)
                   U"'f.t'⎕WC'Timer' ('Interval' 20000) ('Event' 'Timer' 1)", U"1↓⎕DQ'f'⊣f.d.FireLater 7"}));
  EXPECT_EQ(0, ClientTest_later_result());
  lines({U"⎕EX'f'"});
}

TEST_F(OleClientTest, InstanceReleasedWithItsObject) {
  describe_class();
  int before = ClientTest_live();
  lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"'c.e'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')"});
  EXPECT_EQ(before + 2, ClientTest_live());
  lines({U"⎕EX'c'"});
  EXPECT_EQ(before, ClientTest_live());
}

// A client (the component's Call) reaches an exported server's functions and
// variables through the dispatch the OLEServer hands over as an argument.
TEST_F(OleClientTest, ClientsCallTheFunctionsOfAnExportedServer) {
  lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"'s'⎕WC'OLEServer'",
         U"s.⎕FX 'r←Plus a' 'r←+/a'", U"s.⎕FX 'r←Echo a' 'r←a'",
         U"s.⎕FX 'r←Now' 'r←42'", U"s.⎕FX 'r←Bad a' 'r←a÷0'",
         U"s.⎕FX 'r←Refuse a' 'r←a' '#.s.LastError←''E_INVALIDARG'''", U"s.⎕FX 'Keep a' 'Kept←a'",
         U"s.⎕FX 'r←Space' 'r←⎕NS ⍬'",
         U"s.Count←5"});
  // Call has no type information: its arguments come back after its result.
  struct Case {
    std::u32string line;
    std::vector<std::string> shown;  // the line's, then ⎕DMX.Message
  } cases[] = {
      {U"⊃c.Call s 'Plus' 2 3", {"5", ""}},
      {U"⊃c.Call s 'plus' 7", {"7", ""}},         // one argument alone; names in any case
      {U"⊃c.Call s 'Echo' 'abc'", {"abc", ""}},  // a string is a character vector
      {U"⊃c.Call s 'Now'", {"42", ""}},
      {U"⊃c.Call s 'Count'", {"5", ""}},
      {U"⊃c.Call s 'Now' 1", {"ERROR 11", "E_INVALIDARG"}},  // niladic given an argument
      {U"⊃c.Call s 'Plus'", {"ERROR 11", "E_INVALIDARG"}},   // monadic given none
      {U"⊃c.Call s 'Bad' 1", {"ERROR 11", "DISP_E_EXCEPTION"}},
      {U"⊃c.Call s 'Refuse' 1", {"ERROR 11", "E_INVALIDARG"}},
      {U"⊃c.Call s 'Nothing' 1", {"ERROR 11", "DISP_E_UNKNOWNNAME"}},
      {U"⊃c.Call s 'Space'", {"ERROR 11", "DISP_E_TYPEMISMATCH"}},  // a result no VARIANT holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    std::vector<std::string> got = lines({c.line, U"⎕DMX.Message"});
    if (c.shown[1].empty()) got.resize(1), got.push_back("");
    EXPECT_EQ(c.shown, got);
  }
  // The APL error travels as the exception: its message, number and source.
  EXPECT_EQ((std::vector<std::string>{"ERROR 11", "DOMAIN ERROR: Divide by zero", "11", "#.s"}),
            lines({U"c.Call s 'Bad' 1", U"2⊃'c'⎕WG'LastError'", U"6⊃'c'⎕WG'LastError'", U"7⊃'c'⎕WG'LastError'"}));
  // A function without a result runs; its argument arrives.
  EXPECT_EQ((std::vector<std::string>{"1 2 3"}), lines({U"r←c.Call s 'Keep' 1 2 3", U"s.Kept"}));
  // Calls inside calls: each goes one level deeper until the engine can
  // nest no further; the innermost failure comes back as an error the
  // level above traps, and the interpreter goes on.
  lines({U"s.⎕FX 'r←Deep n' ':Trap 11' 'r←⊃#.c.Call #.s ''Deep'' (n+1)' ':Else' 'r←n' ':EndTrap'"});
  std::vector<std::string> deep = lines({U"d←⊃c.Call s 'Deep' 1", U"(d>20)∧d<513", U"⊃c.Call s 'Plus' 2 3"});
  EXPECT_EQ((std::vector<std::string>{"1", "5"}), deep);
  // While every block moves.
  g_debug_flags = 0x20;
  g_debug_period = 1;
  auto moving = lines({U"⊃c.Call s 'Plus' 2 3", U"⊃c.Call s 'Echo' 'abc'", U"c.Call s 'Bad' 1"});
  g_debug_flags = 0;
  g_debug_period = 0;
  EXPECT_EQ((std::vector<std::string>{"5", "abc", "ERROR 11"}), moving);
  lines({U"⎕EX 's'"});
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

// The server's dispatch checks what a caller hands it before reading it,
// serves the interpreter thread only, and is refused once its object closes.
TEST_F(OleClientTest, AServerDispatchRefusesBadCalls) {
  lines({U"'s'⎕WC'OLEServer'", U"s.⎕FX 'r←Plus a' 'r←+/a'"});
  void* disp = nullptr;
  probe(U"s", [&](Ref v) {
    disp = g_interface_of_object(v);
    return Ref(0);
  });
  ASSERT_NE(nullptr, disp);
  auto* vt = vtbl_of<IDispatchVtbl>(disp);
  Variant args[2]{};
  args[0].vt = VT_I4;
  args[0].lVal = 4;
  int32_t put = DISPID_PROPERTYPUT;
  Variant nan{};
  nan.vt = VT_R8;
  nan.dblVal = std::nan("");
  struct Case {
    const char* what;
    const Guid* iid;
    DispParams params;
    bool give_params;
    int32_t id;
    HResult want;
  } cases[] = {
      {"fine", &IID_NULL_, {args, nullptr, 1, 0}, true, 0, 0},
      {"an interface id", &IID_IDispatch_, {args, nullptr, 1, 0}, true, 0, E_INVALIDARG_},
      {"no interface id", nullptr, {args, nullptr, 1, 0}, true, 0, E_INVALIDARG_},
      {"no block", &IID_NULL_, {}, false, 0, E_INVALIDARG_},
      {"a count without arguments", &IID_NULL_, {nullptr, nullptr, 2, 0}, true, 0, E_INVALIDARG_},
      {"more names than arguments", &IID_NULL_, {args, &put, 1, 2}, true, 0, E_INVALIDARG_},
      {"names counted, none given", &IID_NULL_, {args, nullptr, 1, 1}, true, 0, E_INVALIDARG_},
      {"a named argument", &IID_NULL_, {args, &put, 1, 1}, true, 0, DISP_E_NONAMEDARGS_},
      {"no such member", &IID_NULL_, {args, nullptr, 1, 0}, true, 99, DISP_E_MEMBERNOTFOUND_},
      {"a value APL cannot hold", &IID_NULL_, {&nan, nullptr, 1, 0}, true, 0, DISP_E_TYPEMISMATCH_},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Variant result{};
    EXPECT_EQ(c.want, vt->Invoke(disp, c.id, c.iid, 0, DISPATCH_METHOD, c.give_params ? &c.params : nullptr, &result,
                                 nullptr, nullptr));
    if (c.want == 0) {
      EXPECT_EQ(4, result.vt == VT_I4 ? result.lVal : -1);
    }
    variant_clear(result);
  }
  // Another thread's call waits for the interpreter thread, which serves no
  // loop here: E_FAIL after a second.
  HResult other = 0;
  std::thread([&] {
    DispParams p{args, nullptr, 1, 0};
    other = vt->Invoke(disp, 0, &IID_NULL_, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr);
  }).join();
  EXPECT_EQ(E_FAIL_, other);
  char16_t plus[] = u"PLUS";
  char16_t* names[] = {plus};
  int32_t id = 7;
  EXPECT_EQ(0, vt->GetIDsOfNames(disp, &IID_NULL_, names, 1, 0, &id));
  EXPECT_EQ(0, id);
  EXPECT_EQ(E_POINTER_, vt->GetIDsOfNames(disp, &IID_NULL_, nullptr, 1, 0, &id));
  // The object gone, the dispatch still held: refused, then released.
  lines({U"⎕EX 's'"});
  DispParams p{args, nullptr, 1, 0};
  EXPECT_EQ(E_UNEXPECTED_, vt->Invoke(disp, 0, &IID_NULL_, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, com_release(disp));
}

// An untyped call hands its arguments back: the OLEServer given comes back
// as an object of its own around the server's dispatch, released when the
// value holding it goes (whether kept in a name or only shown).
TEST_F(OleClientTest, AServerHandedBackByACallIsReleasedWithItsValue) {
  lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"'s'⎕WC'OLEServer'", U"s.⎕FX 'r←Now' 'r←42'"});
  const size_t before = live_server_dispatches();
  EXPECT_EQ((std::vector<std::string>{"42", "42"}), lines({U"r←c.Call s 'Now'", U"⊃r", U"(2⊃r).Now"}));
  EXPECT_EQ(before + 1, live_server_dispatches());
  lines({U"⎕EX 'r'"});
  EXPECT_EQ(before, live_server_dispatches());
  for (int i = 0; i < 3; ++i) lines({U"⊃c.Call s 'Now'"});
  EXPECT_EQ(before, live_server_dispatches());
  lines({U"c.Call s 'Now'"});
  EXPECT_EQ(before, live_server_dispatches()) << "shown whole";
  lines({U"{}c.Call s 'Now'"});
  EXPECT_EQ(before, live_server_dispatches()) << "discarded";
  lines({U"⎕EX 's'"});
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

// Identifiers a client was given keep naming the same members while the
// server's names change: a member added before them in name order gets a
// new identifier, one fixed again runs anew, an erased one is not found and
// comes back under its old identifier.
TEST_F(OleClientTest, AServerDispatchFollowsItsNamesAsTheyChange) {
  lines({U"'s'⎕WC'OLEServer'", U"s.⎕FX 'r←Next x' 'r←x+1'", U"s.⎕FX 'r←Plus a' 'r←+/a'"});
  void* disp = nullptr;
  probe(U"s", [&](Ref v) {
    disp = g_interface_of_object(v);
    return Ref(0);
  });
  ASSERT_NE(nullptr, disp);
  auto* vt = vtbl_of<IDispatchVtbl>(disp);
  std::map<std::u16string, int32_t> ids;
  auto id_of = [&](std::u16string name, int32_t& id) {
    char16_t* names[] = {name.data()};
    id = DISPID_UNKNOWN;
    return vt->GetIDsOfNames(disp, &IID_NULL_, names, 1, 0, &id);
  };
  for (std::u16string n : {u"Next", u"Plus"}) ASSERT_EQ(0, id_of(n, ids[n]));
  EXPECT_NE(ids[u"Next"], ids[u"Plus"]);
  struct Case {
    std::u32string line;  // run first (none when empty)
    std::u16string name;  // called by the identifier it was first given
    HResult want_name;    // GetIDsOfNames now
    HResult want;         // Invoke with the argument 4 (a property get for a variable)
    int32_t value;
  } cases[] = {
      {U"", u"Next", 0, 0, 5},
      {U"s.⎕FX 'r←Aaa x' 'r←x×10'", u"Next", 0, 0, 5},  // sorts first: Next keeps its identifier
      {U"", u"Aaa", 0, 0, 40},
      {U"", u"Plus", 0, 0, 4},
      {U"s.⎕FX 'r←Next x' 'r←x+2'", u"Next", 0, 0, 6},
      {U"s.⎕EX 'Plus'", u"Plus", DISP_E_UNKNOWNNAME_, DISP_E_MEMBERNOTFOUND_, 0},
      {U"", u"Aaa", 0, 0, 40},
      {U"s.⎕FX 'r←Plus a' 'r←+/a×2'", u"Plus", 0, 0, 8},  // back under its old identifier
      {U"s.⎕FX 'r←Next' 'r←0'", u"Next", 0, E_INVALIDARG_, 0},  // now takes no argument
      {U"s.⎕EX 'Next' ⋄ s.Next←7", u"Next", 0, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()) + " | " + std::string(c.name.begin(), c.name.end()));
    if (!c.line.empty()) lines({c.line});
    int32_t now = 0;
    EXPECT_EQ(c.want_name, id_of(c.name, now));
    if (!ids.count(c.name)) ids[c.name] = now;
    if (c.want_name == 0) {
      EXPECT_EQ(ids[c.name], now);
    }
    Variant arg{};
    arg.vt = VT_I4;
    arg.lVal = 4;
    const bool variable = c.line.find(U"s.Next←") != std::u32string::npos;
    DispParams p{&arg, nullptr, variable ? 0u : 1u, 0};
    Variant result{};
    EXPECT_EQ(c.want, vt->Invoke(disp, ids[c.name], &IID_NULL_, 0,
                                 variable ? DISPATCH_PROPERTYGET : DISPATCH_METHOD, &p, &result, nullptr, nullptr));
    if (c.want == 0) {
      Variant v = result.vt == (VT_VARIANT | VT_BYREF) ? *static_cast<Variant*>(result.byref) : result;
      EXPECT_EQ(c.value, v.vt == VT_I4 ? v.lVal : v.vt == VT_I2 ? v.iVal : v.vt == VT_UI1 ? v.bVal : -1) << v.vt;
    }
    variant_clear(result);
  }
  std::set<int32_t> distinct;
  for (auto& [n, id] : ids) distinct.insert(id);
  EXPECT_EQ(ids.size(), distinct.size());
  EXPECT_EQ(0u, com_release(disp));
}

// A callback's answer goes back to the component that raised the event
// inside a call: a flag, or the message handed back with new values for the
// by-reference arguments.
TEST_F(OleClientTest, CallbacksAnswerTheComponent) {
  describe_class();
  lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"⎕FX 'r←Twice m' 'r←m' 'r[3]←2×3⊃m'",
         U"⎕FX 'r←No m' 'r←0'", U"⎕FX 'r←Yes m' 'r←1'", U"⎕FX 'Quiet m' 'Seen←m[3]'",
         U"⎕FX 'r←Short m' 'r←2↑m'", U"⎕FX 'r←Text m' 'r←m' 'r[3]←⊂''abc'''"});
  struct Case {
    std::u32string callback;
    std::vector<std::string> shown;  // c.Ask 21, then ⎕DMX.Message
  } cases[] = {
      {U"", {"21", ""}},                            // nobody listens
      {U"Twice", {"42", ""}},                       // written through the reference
      {U"Yes", {"21", ""}},
      {U"Quiet", {"21", ""}},                       // no result: yes
      {U"No", {"ERROR 11", "E_FAIL"}},
      {U"Short", {"ERROR 11", "DISP_E_TYPEMISMATCH"}},  // a message of another length
      {U"Text", {"ERROR 11", "DISP_E_TYPEMISMATCH"}},   // a value the reference cannot take
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.callback.begin(), k.callback.end()));
    lines({k.callback.empty() ? U"'c'⎕WS'Event' 601 0" : U"'c'⎕WS'Event' 601 '" + k.callback + U"'"});
    std::vector<std::string> got = lines({U"c.Ask 21", U"⎕DMX.Message"});
    if (k.shown[1].empty()) got.resize(1), got.push_back("");
    EXPECT_EQ(k.shown, got);
  }
  EXPECT_EQ((std::vector<std::string>{"21"}), lines({U"Seen"}));
  // QueueEvents 1: the event waits in the queue, the call going on without it.
  EXPECT_EQ((std::vector<std::string>{"42"}),
            lines({U"'c'⎕WS'Event' 601 'Twice'", U"'c'⎕WS'QueueEvents' 1", U"c.Ask 42"}));
}

// The sinks an OLEClient has on its object's event sets: listed, removed and
// added again by name or identifier (once), their events following them.
TEST_F(OleClientTest, EventSinksAddedAndRemovedByName) {
  describe_class();
  lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"⎕FX 'Changed m' 'Seen←⊃2↓m'",
         U"'c'⎕WS'Event' 600 'Changed'", U"Seen←0"});
  // Named in namespace syntax with nothing to its right, it lists them too.
  EXPECT_EQ((std::vector<std::string>{"ICalcEvents", "1", "1", "0", "0", "0", "0"}),
            lines({U"⊃2 ⎕NQ 'c' 'OLEListEventSinks'", U"(2 ⎕NQ 'c' 'OLEListEventSinks')≡c.OLEListEventSinks",
                   U"2 ⎕NQ 'c' 'OLEDeleteEventSink' 'ICalcEvents'", U"⍴2 ⎕NQ 'c' 'OLEListEventSinks'",
                   U"⍴c.OLEListEventSinks", U"2 ⎕NQ 'c' 'OLEDeleteEventSink' 'ICalcEvents'", U"Seen⊣c.Fire 5"}));
  EXPECT_EQ((std::vector<std::string>{"1", "1", "0", "0", "1", "7"}),
            lines({U"0≠a←2 ⎕NQ 'c' 'OLEAddEventSink' 'ICalcEvents'",
                   U"a≡2 ⎕NQ 'c' 'OLEAddEventSink' '{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A12}'",
                   U"2 ⎕NQ 'c' 'OLEAddEventSink' 'NoSuchEvents'", U"2 ⎕NQ 'c' 'OLEAddEventSink' '{00000000-0000-0000-0000-000000000001}'",
                   U"≢2 ⎕NQ 'c' 'OLEListEventSinks'", U"Seen⊣c.Fire 7"}));
  EXPECT_EQ((std::vector<std::string>{"ERROR 11"}), lines({U"2 ⎕NQ 'c' 'OLEAddEventSink' 5"}));
  // An event of the class's library bound by its name after "on".
  EXPECT_EQ((std::vector<std::string>{"1", "9", "1", "ERROR 6"}),
            lines({U"'c'⎕WS'Event' 600 0", U"c.onChanged←'Changed'", U"(⊃c.onChanged)≡600 'Changed'", U"Seen⊣c.Fire 9",
                   U"(⊃'c'⎕WG'Event')≡600 'Changed'", U"c.onNoSuchEvent"}));
}

// A client (the component's Listen) hears the events an exported server
// raises with 4 ⎕NQ: the newest sink first, each until it leaves; ⎕NQ answers
// the last sink's answer, or the event's arguments when no sink answered;
// the sinks are released when the object goes.
TEST_F(OleClientTest, ExportedServersRaiseEventsToTheirClients) {
  ClientTest_listeners_reset();
  lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')",
         U"'s'⎕WC'OLEServer' ('ExportedEvents' ('Started' 'Changed'))", U"⊃c.Heard"});
  int before = ClientTest_live();
  struct Case {
    std::u32string line;
    std::vector<std::string> shown;  // the line's, then ⎕DMX.Message for an error
  } cases[] = {
      {U"⊃c.Listen s", {"1"}},
      {U"⊃c.Listen s", {"2"}},
      {U"4 ⎕NQ s 'Changed' 7", {"107"}},  // sink 1, the oldest, answers last
      {U"c.Heard", {"2:16777217(7) 1:16777217(7) "}},
      {U"4 ⎕NQ 's' 'Started'", {"100"}},
      {U"c.Heard", {"2:16777216(0) 1:16777216(0) "}},
      {U"⊃c.Unlisten s 1", {"0"}},
      {U"⊃c.Unlisten s 1", {"ERROR 11", "CONNECT_E_NOCONNECTION"}},
      {U"4 ⎕NQ s 'Changed' 8", {"208"}},
      {U"c.Heard", {"2:16777217(8) "}},
      {U"⊃c.Listen s 1", {"ERROR 11", "CONNECT_E_CANNOTCONNECT"}},  // its sink refuses the interface
      {U"⊃c.Listen s", {"3"}},                         // a cookie is never given twice
      {U"⊃c.Unlisten s 3", {"0"}},
      {U"⊃c.Unlisten s 2", {"0"}},
      {U"4 ⎕NQ s 'Changed' 9", {"9"}},  // nobody listens: the arguments
      {U"⍴4 ⎕NQ s 'Changed' 9", {"1"}},
      {U"(⍴r),⍴⊃r←4 ⎕NQ s 'Started'", {"0 0"}},
      {U"c.Heard", {""}},
      {U"4 ⎕NQ s 'Stopped' 1", {"ERROR 11", ""}},
      {U"4 ⎕NQ s 'changed' 1", {"ERROR 11", ""}},  // names match as written
      {U"4 ⎕NQ s 5 1", {"ERROR 11", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    std::vector<std::string> got = lines({c.line, U"⎕DMX.Message"});
    if (c.shown.size() == 1) got.resize(1);
    EXPECT_EQ(c.shown, got);
  }
  // A sink still advised is released with its object.
  lines({U"⊃c.Listen s"});
  EXPECT_EQ(before + 1, ClientTest_live());
  lines({U"⎕EX 's'"});
  EXPECT_EQ(before, ClientTest_live());
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

// A method called for each item finds its row once; a library unloaded
// between calls is not used after it has gone (the object calls untyped).
TEST_F(OleClientTest, MethodRowsFollowTheLibraries) {
  describe_class();
  EXPECT_EQ((std::vector<std::string>{"3 7", "1", "3 1 2"}),
            lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"c.Add¨(1 2)(3 4)",
                   U"2 ⎕NQ '.' 'DeleteTypeLib' '{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A10}'", U"c.Add 1 2"}));
}

// A client calling from a thread of its own is served when the interpreter
// thread's loop runs (in ⎕DQ here); left unserved for a second it is answered
// E_FAIL, and the call is never made.
TEST_F(OleClientTest, CallsFromAnotherThreadWaitForTheInterpreterThread) {
  lines({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"'s'⎕WC'OLEServer'",
         U"s.⎕FX 'r←Twice a' 'r←2×a' 'Seen,←a' '⎕NQ ''#.f'' ''Close'''", U"s.Seen←⍬"});
  lines({U"c.CallLater s 'Twice' 21"});
  EXPECT_EQ(static_cast<int32_t>(E_FAIL_), ClientTest_later_result());
  // A Timer ends the wait should the call never come.
  EXPECT_EQ((std::vector<std::string>{"5"}),
            lines({U"'f'⎕WC'Form'", U"'f.t'⎕WC'Timer' ('Interval' 20000) ('Event' 'Timer' 1)",
                   U"r←⎕DQ'f'⊣c.CallLater s 'Twice' 5", U"s.Seen"}));
  EXPECT_EQ(10, ClientTest_later_result());
  // The server goes with its name; so does the dispatch the component's
  // thread let go last.
  lines({U"⎕EX¨'s' 'f'"});
  EXPECT_EQ((std::vector<std::string>{"0 0"}), lines({U"∊⎕NC¨'s' 'f'"}));
  EXPECT_EQ(0u, live_server_dispatches());
}

// The running object of a class is found by its display name or by
// InstanceMode: a RunningObject server of the workspace is shared; a
// class with no running object gives 344 (or, unless ExistingOnly, a new
// object).
TEST_F(OleClientTest, RunningObjectsBoundByNameOrInstanceMode) {
  lines({U"'R'⎕WC'OLEServer' ('RunMode' 'RunningObject') ('ClassID' '{5A0C1E2D-3B4F-4A69-8C7D-0E1F2A3B4C5D}')",
         U"R.n←0", U"R.⎕FX 'r←Bump x' 'n+←x' 'r←n'",
         U"'M'⎕WC'OLEServer' ('ClassID' '{5A0C1E2D-3B4F-4A69-8C7D-0E1F2A3B4C5E}')", U"M.⎕FX 'r←Bump x' 'r←x'"});
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "3"}),
            lines({U"'a'⎕WC'OLEClient' ('Moniker' '{5A0C1E2D-3B4F-4A69-8C7D-0E1F2A3B4C5D}')", U"⊃3 ⎕NQ a 'Bump' 1",
                   U"'b'⎕WC'OLEClient' ('Moniker' 'clsid:5a0c1e2d-3b4f-4a69-8c7d-0e1f2a3b4c5d')", U"⊃3 ⎕NQ b 'Bump' 1",
                   U"'c'⎕WC'OLEClient' ('ClassID' '{5A0C1E2D-3B4F-4A69-8C7D-0E1F2A3B4C5D}') ('InstanceMode' 'ExistingOnly')",
                   U"⊃3 ⎕NQ c 'Bump' 1", U"a.n"}));
  // Without type information a name applied to a value is called (its
  // result, then its argument's final value); named alone it is read, and a
  // function that needs an argument refuses.
  EXPECT_EQ((std::vector<std::string>{"4 1", "11", "6", "ERROR 11", "E_INVALIDARG", "6"}),
            lines({U"b.Bump 1", U"+/⊃¨b.Bump¨1 1", U"b.n", U"b.Bump", U"⎕DMX.Message", U"a.n"}));
  EXPECT_EQ((std::vector<std::string>{"ExistingOnly", "ExistingFirst", "ERROR 11", "ERROR 11"}),
            lines({U"'c'⎕WG'InstanceMode'", U"'a'⎕WG'InstanceMode'",
                   U"'x'⎕WC'OLEClient' ('ClassID' '{5A0C1E2D-3B4F-4A69-8C7D-0E1F2A3B4C5D}') ('InstanceMode' 'Often')",
                   U"'x'⎕WC'OLEClient' ('ClassID' '{5A0C1E2D-3B4F-4A69-8C7D-0E1F2A3B4C5D}') ('InstanceMode' 1)"}));
  const char32_t* const refused[] = {
      U"('Moniker' '{5A0C1E2D-3B4F-4A69-8C7D-0E1F2A3B4C5E}')",  // MultiUse: no running object
      U"('Moniker' 'no such thing')",
      U"('ClassID' '{5A0C1E2D-3B4F-4A69-8C7D-0E1F2A3B4C5E}') ('InstanceMode' 'ExistingOnly')",
  };
  int n = 0;
  for (const char32_t* make : refused) {
    EXPECT_EQ((std::vector<std::string>{"ERROR 11", "There is no running instance of the server"}),
              lines({U"'x'⎕WC'OLEClient' " + std::u32string(make), U"⎕DMX.Message"}))
        << "case " << n++;
  }
  lines({U"⎕EX¨'abcRM'"});
  EXPECT_EQ(0u, live_server_dispatches());
}

// A Moniker naming a file binds the file's running object, else an object
// of the class registered for the file's kind, loaded from the file.
TEST_F(OleClientTest, FileMonikersBindTheObjectOfTheFile) {
  describe_class();
  reg_set(".calcv", "Tarvok.Test.Calc");
  reg_set(".nothing", "No.Such.Class");
  std::ofstream(dir_ + "seven.calcv") << "7\n";
  std::ofstream(dir_ + "bad.calcv") << "x\n";
  std::ofstream(dir_ + "plain.txt") << "1\n";
  auto moniker = [&](const char* name, const char* as) {
    return U"'" + std::u32string(as, as + 1) + U"'⎕WC'OLEClient' ('Moniker' '" +
           std::u32string(dir_.begin(), dir_.end()) + std::u32string(name, name + std::strlen(name)) + U"')";
  };
  auto loads = [] {
    std::string why;
    void* lib = platform::dl_open(COMTEST_LIB, &why);
    auto f = reinterpret_cast<int (*)()>(platform::dl_symbol(lib, "comtest_file_loads"));
    int n = f ? f() : -1;
    platform::dl_close(lib);
    return n;
  };
  const int live = ClientTest_live(), loaded = loads();
  // Loaded once; the second moniker (the same file by another name) shares
  // the running object; its members are the class's.
  EXPECT_EQ((std::vector<std::string>{"7", "7", "12", "5", "5"}),
            lines({moniker("seven.calcv", "a"), U"a.Value", moniker("./seven.calcv", "b"), U"b.Value", U"a.Value←12",
                   U"b.Value", U"a.Add 2 3", U"b.Add 2 3"}));
  EXPECT_EQ(loaded + 1, loads());
  EXPECT_EQ(live + 1, ClientTest_live());
  // Both gone, the object goes; the file is loaded afresh.
  EXPECT_EQ((std::vector<std::string>{"7"}), lines({U"{}⎕EX¨'ab'", moniker("seven.calcv", "a"), U"a.Value", U"⎕EX'a'"}));
  EXPECT_EQ(loaded + 2, loads());
  EXPECT_EQ(live, ClientTest_live());
  std::ofstream(dir_ + "x.nothing") << "";
  struct Case {
    const char* file;
    std::string why;  // the Root's LastError
  } refused[] = {
      {"none.calcv", "MK_E_CANTOPENFILE"},      // no such file
      {"plain.txt", "MK_E_INVALIDEXTENSION"},   // no class for its kind
      {"x.nothing", "MK_E_INVALIDEXTENSION"},   // its kind names no class
      {"bad.calcv", "STG_E_INVALIDHEADER"},     // the object refuses the file
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ((std::vector<std::string>{"ERROR 11", "There is no running instance of the server", c.why, "0"}),
              lines({moniker(c.file, "x"), U"⎕DMX.Message", U"⊃'.'⎕WG'LastError'", U"⎕NC'x'"}));
  }
  EXPECT_EQ(live, ClientTest_live());
}

// The connection points of an exported server as any client sees them.
TEST_F(OleClientTest, ConnectionPointsOfAnExportedServer) {
  lines({U"'s'⎕WC'OLEServer' ('ExportedEvents' (,⊂'Changed'))"});
  void* disp = nullptr;
  probe(U"s", [&](Ref v) {
    disp = g_interface_of_object(v);
    return Ref(0);
  });
  ASSERT_NE(nullptr, disp);
  void* container = nullptr;
  ASSERT_EQ(S_OK_, vtbl_of<IUnknownVtbl>(disp)->QueryInterface(disp, &IID_IConnectionPointContainer_, &container));
  auto* cpc = vtbl_of<IConnectionPointContainerVtbl>(container);
  void* point = &point;
  EXPECT_EQ(CONNECT_E_NOCONNECTION_, cpc->FindConnectionPoint(container, &IID_IUnknown_, &point));
  EXPECT_EQ(nullptr, point);
  // The enumerator lists the events point alone.
  void* points = nullptr;
  ASSERT_EQ(S_OK_, cpc->EnumConnectionPoints(container, &points));
  struct EnumVtbl {
    IUnknownVtbl unk;
    HResult (*Next)(void*, uint32_t, void**, uint32_t*);
    HResult (*Skip)(void*, uint32_t);
    HResult (*Reset)(void*);
    HResult (*Clone)(void*, void**);
  };
  auto* en = vtbl_of<EnumVtbl>(points);
  void* got[2] = {};
  uint32_t fetched = 9;
  EXPECT_EQ(S_FALSE_, en->Next(points, 2, got, &fetched));
  EXPECT_EQ(1u, fetched);
  ASSERT_NE(nullptr, got[0]);
  EXPECT_EQ(S_FALSE_, en->Next(points, 1, got + 1, &fetched));
  EXPECT_EQ(0u, fetched);
  EXPECT_EQ(S_OK_, en->Skip(points, 0));
  EXPECT_EQ(S_FALSE_, en->Skip(points, 1));
  // The point's interface is the one the container finds it by.
  auto* cp = vtbl_of<IConnectionPointVtbl>(got[0]);
  Guid iid{};
  EXPECT_EQ(S_OK_, cp->GetConnectionInterface(got[0], &iid));
  EXPECT_EQ(S_OK_, cpc->FindConnectionPoint(container, &iid, &point));
  EXPECT_EQ(got[0], point);
  void* back = nullptr;
  EXPECT_EQ(S_OK_, cp->GetConnectionPointContainer(got[0], &back));
  EXPECT_EQ(container, back);
  uint32_t cookie = 7;
  EXPECT_EQ(E_POINTER_, cp->Advise(got[0], nullptr, &cookie));
  EXPECT_EQ(0u, cookie);
  EXPECT_EQ(CONNECT_E_NOCONNECTION_, cp->Unadvise(got[0], 1));
  void* other = nullptr;
  EXPECT_EQ(E_NOTIMPL_, cp->EnumConnections(got[0], &other));
  for (void* p : {back, point, got[0], points, container}) com_release(p);
  // Held past the object's close: refused, then freed by the last release.
  ASSERT_EQ(S_OK_, vtbl_of<IUnknownVtbl>(disp)->QueryInterface(disp, &IID_IConnectionPoint_, &point));
  lines({U"⎕EX 's'"});
  EXPECT_EQ(E_UNEXPECTED_, vtbl_of<IConnectionPointVtbl>(point)->Advise(point, disp, &cookie));
  EXPECT_EQ(0u, com_release(point));
  com_release(disp);
}

}  // namespace
}  // namespace tv::test
