// OLEServer objects on the headless backend: member information, LastError,
// and the type library written beside the workspace.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "base/syserror.h"
#include "com/abi.h"
#include "com/axexport.h"
#include "com/client.h"
#include "com/convert.h"
#include "com/registry.h"
#include "engine/ns.h"
#include "com/server.h"
#include "com/tlb.h"
#include "com_probe.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "persist/commands.h"
#include "persist/wsfile.h"
#include "support/fresh_dir.h"

namespace tv::test {
namespace {

using namespace tv::com;

class ServerTest : public ComTest {
 protected:
  std::string dir_;
  void SetUp() override {
    ComTest::SetUp();
    dir_ = ::testing::TempDir() + "server_" + std::to_string(::getpid()) + "/";
    tv::test::fresh_dir(dir_);
    reg_use_file(dir_ + "registry");
    g_com_status = [](const std::string&) {};
  }
  void TearDown() override {
    lines({U"⎕EX 'S'"});
    reg_use_file("");
    tv::test::drop_dir(dir_);
    ComTest::TearDown();
  }
  // The one OLEServer object.
  static uint32_t server() {
    for (uint32_t h = 2; h < gui::capacity(); ++h)
      if (gui::entry_of(h) && gui::type_of(h) == gui::T_OLESERVER) return h;
    return 0;
  }
};

TEST_F(ServerTest, ExportedPropertiesAndLastError) {
  std::vector<std::u32string> setup{U"'S'⎕WC'OLEServer'"};
  EXPECT_EQ((std::vector<std::string>{"1", "0", " Add  Sub "}),
            lines({U"'S'⎕WC'OLEServer'", U"'S'⎕WG'ExportedFns'", U"'S'⎕WS'ExportedFns' 0", U"'S'⎕WG'ExportedFns'",
                   U"'S'⎕WS'ExportedFns' ('Add' 'Sub')", U"'S'⎕WG'ExportedFns'"}));
  EXPECT_EQ((std::vector<std::string>{"1"}), lines({U"'S'⎕WS'ExportedFns' 1", U"'S'⎕WG'ExportedFns'"}));
  EXPECT_EQ((std::vector<std::string>{"ERROR 11", "ERROR 11", "ERROR 5", "ERROR 4"}),
            lines({U"'S'⎕WS'ExportedFns' 2", U"'S'⎕WS'ExportedFns' 'Add'", U"'S'⎕WS'ExportedFns' (1 1)",
                   U"'S'⎕WS'ExportedFns' (2 1⍴'Add' 'Sub')"}));
  // Nothing set: an OLEServer's events are none; an object of another kind exports nothing.
  uint32_t h = server();
  Ref ev = exported_value(h, MK_EVENT, true);
  EXPECT_EQ(0u, pocket_count(ev));
  pocket_release(ev);
  EXPECT_FALSE(is_exported(h, MK_FN, U"Add", false) && member_list(h, MK_FN).exists == false);
  EXPECT_FALSE(is_exported(999, MK_FN, U"Add", false));
  EXPECT_TRUE(is_exported(999, MK_FN, U"Add", true));
  // LastError: unset, set by name, refused with both codes.
  EXPECT_EQ((std::vector<std::string>{"1", "S_OK", "7"}),
            lines({U"('S'⎕WG'LastError')≡'S_OK' '' '' 0 0 0 ''", U"⊃'S'⎕WG'LastError'", U"⍴'S'⎕WG'LastError'"}));
  EXPECT_EQ((std::vector<std::string>{"E_INVALIDARG", "ERROR 11", "ERROR 5"}),
            lines({U"'S'⎕WS'LastError' 'E_INVALIDARG'", U"⊃'S'⎕WG'LastError'", U"'S'⎕WS'LastError' ('E_FAIL' '' '' 0 1 1)",
                   U"'S'⎕WS'LastError' ('E_FAIL' '' '' (1 2))"}));
}

TEST_F(ServerTest, SignaturesFromApl) {
  lines({U"'S'⎕WC'OLEServer'", U"'S'⎕WS'ExportedFns' ('Add' 'Sub')"});
  EXPECT_EQ((std::vector<std::string>{"1", " Mul  Add  Sub "}),
            lines({U"2 ⎕NQ 'S' 'SetFnInfo' 'Mul' ('VT_BSTR' ('s' 'VT_BSTR') ('[n]' 'VT_I4'))", U"'S'⎕WG'ExportedFns'"}));
  // Listed by its information, the list's default unchanged.
  EXPECT_EQ(0, member_list(server(), MK_FN).def);
  EXPECT_EQ((std::vector<std::string>{"ERROR 5", "ERROR 11", "ERROR 4"}),
            lines({U"2 ⎕NQ 'S' 'SetFnInfo' 'Mul' ('VT_BSTR' ('s' 'VT_BSTR' 'x'))",
                   U"2 ⎕NQ 'S' 'SetFnInfo' 'Mul' ('VT_BSTR' ('s' 'VT_NOPE'))",
                   U"2 ⎕NQ 'S' 'SetFnInfo' 'Mul' ('VT_BSTR' (2 2⍴'ab'))"}));
  EXPECT_EQ((std::vector<std::string>{"    VT_BSTR    s  VT_BSTR    [n]  VT_I4  "}), probe(U"0", [&](Ref) {
              return member_info_pairs(server(), MK_FN, U"Mul");
            }));
  EXPECT_EQ((std::vector<std::string>{"0"}), probe(U"0", [&](Ref) { return member_info_pairs(server(), MK_FN, U"Add"); }));
}

// The information kept for a member, asked for and deleted by method, on an
// OLEServer and on an ActiveXControl: functions, events and properties each
// in their own list; a member never described answers 0; deleting what is
// not there succeeds.
TEST_F(ServerTest, MemberInformationAskedForAndDeletedByMethod) {
  lines({U"'S'⎕WC'OLEServer'", U"2 ⎕NQ 'S' 'SetFnInfo' 'Mul' ('VT_BSTR' ('s' 'VT_BSTR') ('[n]' 'VT_I4'))",
         U"2 ⎕NQ 'S' 'SetEventInfo' 'Done' ('VT_VOID' ('code' 'VT_I4'))", U"2 ⎕NQ 'S' 'SetVarInfo' 'Rate' 'VT_R8'",
         U"'F'⎕WC'Form'", U"'F.X'⎕WC'ActiveXControl'", U"2 ⎕NQ 'F.X' 'SetFnInfo' 'Twice' ('VT_I4' ('x' 'VT_I4'))"});
  EXPECT_EQ((std::vector<std::string>{"1", "1", "1", "1", "1", "0", "0"}),
            lines({U"Mul←('' 'VT_BSTR')((,'s') 'VT_BSTR')('[n]' 'VT_I4')", U"Mul≡2 ⎕NQ 'S' 'GetMethodInfo' 'Mul'",
                   U"(('' 'VT_VOID')('code' 'VT_I4'))≡2 ⎕NQ 'S' 'GetEventInfo' 'Done'",
                   U"(,⊂'' 'VT_R8')≡2 ⎕NQ 'S' 'GetPropertyInfo' 'Rate'",
                   U"Mul≡S.GetMethodInfo⊂'Mul'", U"(('' 'VT_I4')((,'x') 'VT_I4'))≡2 ⎕NQ 'F.X' 'GetMethodInfo' 'Twice'",
                   U"2 ⎕NQ 'S' 'GetMethodInfo' 'Done'", U"2 ⎕NQ 'S' 'GetEventInfo' 'Mul'"}));
  EXPECT_EQ((std::vector<std::string>{"1", "0", "1", "1", "0", "1", "1", "0", "0"}),
            lines({U"2 ⎕NQ 'S' 'DeleteMethodInfo' 'Mul'", U"2 ⎕NQ 'S' 'GetMethodInfo' 'Mul'",
                   U"2 ⎕NQ 'S' 'DeleteMethodInfo' 'Mul'", U"2 ⎕NQ 'S' 'DeleteEventInfo' 'Done'",
                   U"2 ⎕NQ 'S' 'GetEventInfo' 'Done'", U"2 ⎕NQ 'S' 'DeletePropertyInfo' 'Rate'",
                   U"F.X.DeleteMethodInfo⊂'Twice'", U"2 ⎕NQ 'F.X' 'GetMethodInfo' 'Twice'",
                   U"2 ⎕NQ 'S' 'GetPropertyInfo' 'Rate'"}));
  EXPECT_TRUE(member_list(server(), MK_FN).members.empty());
  EXPECT_EQ((std::vector<std::string>{"ERROR 11"}), lines({U"2 ⎕NQ 'S' 'GetMethodInfo' 42"}));
  lines({U"⎕EX 'F'"});
}

// Names beyond ASCII reach the report whole (the type library keeps its
// names in 8 bits, as its format has them).
TEST_F(ServerTest, NamesBeyondAsciiKeptWhole) {
  std::u32string ws(dir_.begin(), dir_.end());
  lines({U"⎕WSID←'" + ws + U"wide.tws'", U"'S'⎕WC'OLEServer' ('ClassName' '∆Calc𝔸')", U"S.⎕FX 'r←Add∆ x' 'r←x'",
         U"2 ⎕NQ 'S' 'OLERegister'"});
  const std::vector<std::string>& rep = server_report();
  EXPECT_NE(std::find(rep.begin(), rep.end(), "Saving type information for ∆Calc𝔸"), rep.end());
  EXPECT_NE(std::find(rep.begin(), rep.end(), "Exported function Add∆"), rep.end());
  EXPECT_TRUE(reg_get("tarvok.∆Calc𝔸\\CLSID").has_value());
}

// COM calls into the interpreter's objects nest at most 512 deep: the next
// one is a system error, as the interpreter cannot keep its place for it.
TEST_F(ServerTest, TheCallBeyondTheDeepestIsASystemError) {
  lines({U"'S'⎕WC'OLEServer'", U"S.⎕FX 'r←One' 'r←1'"});
  void* disp = server_dispatch_new(server());
  auto* vt = vtbl_of<IDispatchVtbl>(disp);
  char16_t one[] = u"One";
  char16_t* names[] = {one};
  int32_t id = DISPID_UNKNOWN;
  ASSERT_EQ(S_OK_, vt->GetIDsOfNames(disp, &IID_NULL_, names, 1, 0, &id));
  DispParams p{};
  Variant r{};
  for (int i = 0; i < kMaxIncomingCalls; ++i) com_call_enter();
  g_syserror_trapped = 1;
  int number = 0;
  try {
    vt->Invoke(disp, id, &IID_NULL_, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
  } catch (const SysErrorTrap& t) {
    number = t.number;
  }
  g_syserror_trapped = 0;
  EXPECT_EQ(230, number);
  com_call_leave();
  EXPECT_EQ(S_OK_, vt->Invoke(disp, id, &IID_NULL_, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr));  // the 512th
  variant_clear(r);
  for (int i = 1; i < kMaxIncomingCalls; ++i) com_call_leave();
  com_release(disp);
}

TEST_F(ServerTest, TypeLibraryBesideTheWorkspace) {
  EXPECT_EQ("/x/calc.tlb", typelib_file_name("/x/calc.tws"));
  EXPECT_EQ("/x/calc.tlb", typelib_file_name("/x/calc"));
  EXPECT_EQ("/x.y/calc.tlb", typelib_file_name("/x.y/calc"));
  std::u32string ws(dir_.begin(), dir_.end());
  auto shown = lines({U"⎕WSID←'" + ws + U"calc.tws'", U"'Calc'⎕WC'OLEServer'", U"'Calc'⎕WS'ExportedFns' 1", U"Calc.⎕FX 'r←Add x' 'r←x'",
                      U"Calc.⎕FX 'r←a Sub b' 'r←a-b'", U"Calc.⎕FX 'r←Mul x' 'r←x'",
                      U"Calc.⎕FX 'r←" + std::u32string(40, U'L') + U" x' 'r←x'",
                      U"2 ⎕NQ 'Calc' 'SetFnInfo' 'Mul' ('' ('[a_very_long_parameter_name_of_forty_chars]' 'VT_I4'))",
                      U"2 ⎕NQ 'Calc' 'SetEventInfo' 'Changed' ('VT_I4' ('n' 'VT_I4'))",
                      U"2 ⎕NQ 'Calc' 'SetEventInfo' 'Closed' 'VT_VOID'",
                      U"Calc.⎕FX 'r←GetValue' 'r←V'", U"Calc.⎕FX 'SetValue v' 'V←v'", U"Calc.V←0",
                      U"2 ⎕NQ 'Calc' 'SetFnInfo' 'SetValue' ('VT_VOID' ('v' 'VT_I4')) 4 'Value'",
                      U"2 ⎕NQ 'Calc' 'SetFnInfo' 'GetValue' 'VT_I4' 2 'Value'",
                      U"2 ⎕NQ 'Calc' 'SetFnInfo' 'GetLost' 'VT_I4' 2 'Lost'",
                      U"'Calc.Inner'⎕WC'OLEServer'", U"Calc.Inner.⎕FX 'r←Twice x' 'r←2×x'",
                      U"2 ⎕NQ 'Calc' 'OLERegister'", U"⎕EX 'Calc'"});
  EXPECT_EQ("1", shown.at(shown.size() - 1));
  const std::vector<std::string>& rep = server_report();
  EXPECT_NE(std::find(rep.begin(), rep.end(), "Can't export function Sub (dyadic functions cannot be exported)."), rep.end());
  std::ifstream in(dir_ + "calc.tlb", std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
  TypeLib lib;
  std::string why;
  ASSERT_TRUE(tlb_read(d.data(), d.size(), lib, &why)) << why;
  EXPECT_EQ(u"TarvokcalcLib", lib.name);
  EXPECT_EQ(u"Tarvok calc Objects", lib.doc);
  auto type = [&](const std::u16string& n) -> const TypeInfo* {
    for (const TypeInfo& t : lib.types)
      if (t.name == n) return &t;
    return nullptr;
  };
  const TypeInfo* disp = type(u"CalcDisp");
  ASSERT_NE(nullptr, disp);
  ASSERT_GE(disp->funcs.size(), 2u);
  // Add: DISPID 0, sixteen VARIANTs, fifteen optional; Sub refused, so Mul takes 1.
  const FuncInfo& add = disp->funcs[0];
  EXPECT_EQ(u"Add", add.name);
  EXPECT_EQ(0, add.memid);
  EXPECT_EQ(16u, add.params.size());
  EXPECT_EQ(15, add.params_opt);
  EXPECT_EQ(VT_VARIANT, add.result.vt);
  EXPECT_EQ(u"Param16", add.params[15].name);
  const FuncInfo& mul = disp->funcs[2];
  EXPECT_EQ(u"Mul", mul.name);
  EXPECT_EQ(2, mul.memid);
  ASSERT_EQ(1u, mul.params.size());
  EXPECT_EQ(31u, mul.params[0].name.size());  // names cut to 31 characters
  EXPECT_EQ(VT_I4, mul.params[0].type.vt);
  EXPECT_EQ(u"Add", disp->funcs[0].name);
  // Value's get and put: one DISPID after the methods, the put's value unnamed;
  // a declared get that is not defined adds nothing.
  std::vector<const FuncInfo*> value;
  for (const FuncInfo& f : disp->funcs)
    if (f.name == u"Value") value.push_back(&f);
  ASSERT_EQ(2u, value.size());
  EXPECT_EQ(3, value[0]->memid);
  EXPECT_EQ(3, value[1]->memid);
  EXPECT_EQ((std::set<int>{INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT}), (std::set<int>{value[0]->invkind, value[1]->invkind}));
  const FuncInfo* put = value[0]->invkind == INVOKE_PROPERTYPUT ? value[0] : value[1];
  ASSERT_EQ(1u, put->params.size());
  EXPECT_TRUE(put->params[0].name.empty());
  EXPECT_EQ(VT_I4, put->params[0].type.vt);
  for (const FuncInfo& f : disp->funcs) EXPECT_NE(u"Lost", f.name);
  EXPECT_NE(std::find(rep.begin(), rep.end(), "Can't export function GetLost (Object does not exist)."), rep.end());
  // Events 16777216 + i; the interface of an object without events is there, empty.
  const TypeInfo* events = type(u"CalcEvents");
  ASSERT_NE(nullptr, events);
  ASSERT_EQ(2u, events->funcs.size());
  EXPECT_EQ(16777216, events->funcs[0].memid + 0 * 1);
  EXPECT_EQ(16777217, events->funcs[1].memid);
  const TypeInfo* inner_events = type(u"InnerEvents");
  ASSERT_NE(nullptr, inner_events);
  EXPECT_TRUE(inner_events->funcs.empty());
  ASSERT_NE(nullptr, type(u"InnerDisp"));
  const TypeInfo* co = type(u"Calc");
  ASSERT_NE(nullptr, co);
  EXPECT_EQ(TKIND_COCLASS, co->kind);
  EXPECT_EQ(u"CoClass for Calc", co->doc);
  ASSERT_EQ(2u, co->impls.size());
  EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, co->impls[1].flags);
  EXPECT_NE(nullptr, type(u"OLE_COLOR"));
  // Registered, so a reader of the registry finds it.
  EXPECT_FALSE(reg_get("TypeLib\\" + guid_text(lib.guid) + "\\1.0\\0\\win32").value_or("").empty());
}

// A workspace named relative to the current folder is registered by its
// full name: a client or a tool reading the registry from another folder
// finds the type library, and starts the server on the same workspace.
// Unregistering from the same folder removes the file.
TEST_F(ServerTest, ARelativeWorkspaceNameIsRegisteredInFull) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  auto shown = lines({U"⎕WSID←'./rel.tws'", U"'Calc'⎕WC'OLEServer'", U"Calc.⎕FX 'r←Add x' 'r←x'",
                      U"2 ⎕NQ 'Calc' 'OLERegister'"});
  std::filesystem::current_path(before);
  EXPECT_EQ("1", shown.at(shown.size() - 1));
  const std::string clsid = reg_get("tarvok.Calc\\CLSID").value_or("");
  const std::string lib = reg_get("CLSID\\" + clsid + "\\TypeLib").value_or("");
  ASSERT_FALSE(clsid.empty() || lib.empty());
  EXPECT_EQ(dir_ + "rel.tlb", reg_get("TypeLib\\" + lib + "\\1.0\\0\\win32").value_or(""));
  const std::string command = reg_get("CLSID\\" + clsid + "\\LocalServer32").value_or("");
  const std::string ws = "\"" + dir_ + "rel.tws\"";
  ASSERT_GT(command.size(), ws.size());
  EXPECT_EQ(ws, command.substr(command.size() - ws.size())) << command;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "rel.tlb"));
  std::filesystem::current_path(dir_);
  shown = lines({U"2 ⎕NQ 'Calc' 'OLEUnregister'", U"⎕EX 'Calc'"});
  std::filesystem::current_path(before);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "rel.tlb"));
  EXPECT_FALSE(reg_get("tarvok.Calc\\CLSID").has_value());
}

// An ActiveXControl is registered as a control (its ProgID and the keys
// containers look for), an OLEServer as a programmable object, a nested
// server under its class key alone; every key created and deleted is
// reported. Unregistering keeps a type library another class still names.
TEST_F(ServerTest, ControlsAndServersRegisteredAsWhatTheyAre) {
  std::u32string ws(dir_.begin(), dir_.end());
  EXPECT_EQ((std::vector<std::string>{"1"}),
            lines({U"⎕WSID←'" + ws + U"reg.tws'", U"'Calc'⎕WC'OLEServer'", U"'Calc.Inner'⎕WC'OLEServer'",
                   U"'F'⎕WC'Form'", U"'F.Dial'⎕WC'ActiveXControl'", U"F.Dial.OLERegister⍬"}));
  const std::string dial = reg_get("Tarvok.Dial.DialCtrl.1\\CLSID").value_or("");
  const std::string calc = reg_get("tarvok.Calc\\CLSID").value_or("");
  ASSERT_FALSE(dial.empty() || calc.empty());
  EXPECT_EQ("Tarvok Dial Control", reg_get("Tarvok.Dial.DialCtrl.1").value_or(""));
  const std::string d = "CLSID\\" + dial, c = "CLSID\\" + calc;
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {d, "Tarvok Dial Control"},
           {d + "\\ProgID", "Tarvok.Dial.DialCtrl.1"},
           {d + "\\Version", "1.0"},
           {d + "\\MiscStatus", "0"},
           {d + "\\MiscStatus\\1", "131473"},
           {d + "\\Control", ""},
           {d + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", ""},
           {d + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}", ""},
           {c, "Tarvok Calc Object"},
           {c + "\\Programmable", ""},
           {c + "\\InProcHandler32", "OLE32.DLL"},
           {c + "\\VersionIndependentProgID", "tarvok.Calc"}})
    EXPECT_EQ(value, reg_get(key).value_or("(none)")) << key;
  const std::string bitmap = reg_get(d + "\\ToolboxBitmap32").value_or("");
  // A control without a toolbox bitmap names bitmap 500.
  EXPECT_EQ(",500", bitmap.substr(bitmap.size() < 4 ? 0 : bitmap.size() - 4)) << bitmap;
  EXPECT_EQ(reg_get(d + "\\LocalServer32").value_or("?"), bitmap.substr(0, bitmap.size() - 4));
  EXPECT_FALSE(reg_get(d + "\\Programmable").has_value());
  EXPECT_FALSE(reg_get(c + "\\Control").has_value());
  // The nested server: its class, no ProgID of its own.
  EXPECT_FALSE(reg_get("tarvok.Inner").has_value());
  EXPECT_FALSE(reg_get("tarvok.Inner\\CLSID").has_value());
  const std::vector<std::string>& rep = server_report();
  EXPECT_NE(std::find(rep.begin(), rep.end(),
                      "Registry key created HKEY_CLASSES_ROOT\\" + d + "\\MiscStatus\\1 [Value: 131473]"),
            rep.end());
  // A class of another workspace that names the same library keeps it.
  const std::string lib = reg_get(c + "\\TypeLib").value_or("");
  ASSERT_FALSE(lib.empty());
  reg_set("CLSID\\{00000000-1111-2222-3333-444444444444}\\TypeLib", lib);
  EXPECT_EQ((std::vector<std::string>{"1"}), lines({U"2 ⎕NQ 'F.Dial' 'OLEUnregister'"}));
  EXPECT_FALSE(reg_get("Tarvok.Dial.DialCtrl.1\\CLSID").has_value());
  EXPECT_FALSE(reg_get(d + "\\MiscStatus\\1").has_value());
  EXPECT_FALSE(reg_get(c).has_value());
  EXPECT_FALSE(reg_subkeys("TypeLib\\" + lib).empty());
  EXPECT_NE(std::find(rep.begin(), rep.end(), "Registry key deleted HKEY_CLASSES_ROOT\\" + d + "\\MiscStatus\\1"),
            rep.end());
  reg_delete_tree("CLSID\\{00000000-1111-2222-3333-444444444444}");
  lines({U"2 ⎕NQ 'Calc' 'OLEUnregister'", U"⎕EX 'Calc' 'F'"});
  EXPECT_TRUE(reg_subkeys("TypeLib\\" + lib).empty());
}

TEST_F(ServerTest, AnActiveXControlExportsOnlyWhatItLists) {
  std::u32string ws(dir_.begin(), dir_.end());
  auto library = [&] {
    std::ifstream in(dir_ + "ctl.tlb", std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
    TypeLib lib;
    EXPECT_TRUE(tlb_read(d.data(), d.size(), lib, nullptr));
    return lib;
  };
  EXPECT_EQ((std::vector<std::string>{"Twice", "0", "0", "1"}),
            lines({U"⎕WSID←'" + ws + U"ctl.tws'", U"'F'⎕WC'Form'", U"'F.X'⎕WC'ActiveXControl'",
                   U"F.X.⎕FX 'r←Twice x' 'r←2×x'", U"F.X.V←1", U"'F.X'⎕WG'ExportedFns'", U"'F.X'⎕WG'ExportedVars'",
                   U"'S'⎕WC'OLEServer'", U"2 ⎕NQ 'S' 'OLERegister'"}));
  TypeLib lib = library();
  EXPECT_EQ(1, std::count_if(lib.types.begin(), lib.types.end(), [](const TypeInfo& t) { return t.name == u"XDisp"; }));
  for (const TypeInfo& t : lib.types) {
    if (t.name == u"XDisp") {
      EXPECT_TRUE(t.funcs.empty() && t.vars.empty());
    }
    if (t.name == u"X") {
      EXPECT_EQ(TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL, t.flags);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"1"}), lines({U"'F.X'⎕WS'ExportedFns' (,⊂'Twice')", U"2 ⎕NQ 'S' 'OLERegister'"}));
  lib = library();
  for (const TypeInfo& t : lib.types) {
    if (t.name == u"XDisp") {
      EXPECT_EQ(1u, t.funcs.size());
    }
  }
  lines({U"⎕EX 'F'"});
}

TEST_F(ServerTest, FailedCallsRecordedAndExceptionsHandedBack) {
  lines({U"'S'⎕WC'OLEServer'"});
  uint32_t h = server();
  // A failed call leaves the same vector in the object's and the Root's LastError.
  ExcepInfo ei;
  const char16_t src[] = u"Calc", desc[] = u"Division by zero";
  ei.bstrSource = sys_alloc_string_len(src, 4);
  ei.bstrDescription = sys_alloc_string_len(desc, 16);
  ei.dwHelpContext = 7;
  ei.scode = static_cast<int32_t>(0x80004005u);
  record_ole_error(h, 0x80020009u, &ei, false);
  excepinfo_clear(ei);
  EXPECT_EQ((std::vector<std::string>{"1", " DISP_E_EXCEPTION  Division by zero    7 ¯2147467259 0  Calc "}),
            lines({U"('S'⎕WG'LastError')≡'.'⎕WG'LastError'", U"'.'⎕WG'LastError'"}));
  // Without an EXCEPINFO only the name; an HRESULT of 0 records nothing.
  record_ole_error(h, 0x80070005u, nullptr, false);
  record_ole_error(h, 0, nullptr, false);
  EXPECT_EQ((std::vector<std::string>{"E_ACCESSDENIED", "E_ACCESSDENIED"}),
            lines({U"⊃'S'⎕WG'LastError'", U"⊃'.'⎕WG'LastError'"}));
  EXPECT_EQ((std::vector<std::string>{"ERROR 11"}), probe(U"0", [](Ref) -> Ref { signal_last_ole_error(); }));
  // What a server function sets goes back to its caller as an HRESULT.
  lines({U"'S'⎕WS'LastError' 'E_INVALIDARG'"});
  ExcepInfo back;
  EXPECT_EQ(0x80070057u, exception_from_last_error(h, back));
  EXPECT_EQ(0u, sys_string_len(back.bstrDescription));
  excepinfo_clear(back);
  EXPECT_EQ(0u, exception_from_last_error(999, back));
  struct Case {
    const char32_t* value;
    int en;  // 0: accepted
    uint32_t hr;
  } const cases[] = {
      {U"'E_FAIL' 'It broke' 'calc.hlp' 12 0 3 'Calc'", 0, 0x80004005u},
      {U"5", 0, 5},
      {U"'E_FAIL' '' '' 0 1 1", 11, 0},
      {U"'NO_SUCH_NAME'", 11, 0},
      {U"'E_FAIL' '' '' 0 0 0 '' 8", 5, 0},
      {U"'E_FAIL' (2 2⍴'ab')", 4, 0},
      {U"'E_FAIL' 1", 11, 0},
  };
  for (const Case& c : cases) {
    ExcepInfo e;
    uint32_t hr = 0;
    std::vector<std::string> shown = probe(c.value, [&](Ref v) -> Ref {
      hr = set_last_error_from_array(v, e);
      return 0;
    });
    if (c.en) {
      EXPECT_EQ((std::vector<std::string>{"ERROR " + std::to_string(c.en)}), shown) << static_cast<int>(c.hr);
      EXPECT_EQ(nullptr, e.bstrDescription);
    } else {
      EXPECT_EQ(c.hr, hr);
    }
    excepinfo_clear(e);
  }
  ExcepInfo e;
  probe(U"'E_FAIL' 'It broke' 'calc.hlp' 12 0 3 'Calc'", [&](Ref v) -> Ref {
    set_last_error_from_array(v, e);
    return 0;
  });
  EXPECT_EQ(4u, sys_string_len(e.bstrSource));
  EXPECT_EQ(u'h', e.bstrHelpFile[5]);
  EXPECT_EQ(12u, e.dwHelpContext);
  EXPECT_EQ(3, e.wCode);
  excepinfo_clear(e);
}

// What a client's dispatch answers for Bump 1 (-1 when the call fails).
int bump(void* d) {
  int32_t id = 0;
  if (dispatch_id_of(d, u"Bump", id) < 0) return -1;
  DispatchCall call;
  Variant one{};
  one.vt = VT_I4;
  one.lVal = 1;
  call.args.push_back(one);
  if (dispatch_invoke(d, id, DISPATCH_METHOD, call) < 0) return -1;
  Variant v = call.result;
  if (v.vt == (VT_BYREF | VT_VARIANT)) v = *static_cast<Variant*>(v.byref);
  int r = v.vt == VT_I4 ? v.lVal : v.vt == VT_I2 ? v.iVal : v.vt == VT_R8 ? static_cast<int>(v.dblVal) : -1;
  variant_clear(call.result);
  return r;
}

// A client's object of the class object h (null when refused).
void* client_of(uint32_t h) {
  void* f = server_class_factory_new(h);
  void* d = nullptr;
  if (vtbl_of<IClassFactoryVtbl>(f)->CreateInstance(f, nullptr, &IID_IDispatch_, &d) < 0) d = nullptr;
  com_release(f);
  return d;
}

size_t servers_alive() {
  size_t n = 0;
  for (uint32_t h = 2; h < gui::capacity(); ++h) n += gui::entry_of(h) && gui::type_of(h) == gui::T_OLESERVER;
  return n;
}

TEST_F(ServerTest, RunModesDecideWhoServesEachClient) {
  // RunMode: a mode's name in any case, kept as the mode is named.
  EXPECT_EQ((std::vector<std::string>{"Bump", "", "RunningObject", "ERROR 11", "RunningObject", "ERROR 11", "MultiUse"}),
            lines({U"'S'⎕WC'OLEServer'", U"S.n←0", U"S.⎕FX 'r←Bump x' 'n+←x' 'r←n'", U"'S'⎕WG'RunMode'",
                   U"'S'⎕WS'RunMode' 'runningOBJECT'", U"'S'⎕WG'RunMode'", U"'S'⎕WS'RunMode' 'Often'",
                   U"'S'⎕WG'RunMode'", U"'S'⎕WS'RunMode' 1", U"'S'⎕WS'RunMode' 'multiuse'", U"'S'⎕WG'RunMode'"}));
  const uint32_t h = server();
  // MultiUse: each client an instance of its own, made from the class as it is now.
  lines({U"S.n←10"});
  void* a = client_of(h);
  void* b = client_of(h);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(3u, servers_alive());
  EXPECT_EQ(11, bump(a));
  EXPECT_EQ(12, bump(a));
  EXPECT_EQ(11, bump(b));
  EXPECT_EQ((std::vector<std::string>{"10"}), lines({U"S.n"}));
  // The last reference to an instance closes it; the class and the other stay.
  com_release(a);
  EXPECT_EQ(2u, servers_alive());
  EXPECT_EQ(12, bump(b));
  com_release(b);
  EXPECT_EQ(1u, servers_alive());
  EXPECT_EQ(live_server_dispatches(), 0u);
  struct Case {
    const char32_t* mode;
    bool other_process;
    int second;  // the second client's first Bump; 0: refused
    int after;   // a client that comes after both let go; 0: refused
  } const cases[] = {
      {U"SingleUse", false, 12, 13},  // inside a host it serves on
      {U"RunningObject", false, 12, 13},
      {U"SingleUse", true, 12, 0},  // served to another process: once only
      {U"RunningObject", true, 12, 0},
  };
  for (const Case& c : cases) {
    lines({U"⎕EX 'S'", U"'S'⎕WC'OLEServer' ('RunMode' '" + std::u32string(c.mode) + U"')", U"S.n←10",
           U"S.⎕FX 'r←Bump x' 'n+←x' 'r←n'"});
    set_out_of_process_server(c.other_process);
    const uint32_t k = server();
    void* one = client_of(k);
    void* two = client_of(k);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(1u, servers_alive());
    EXPECT_EQ(11, bump(one));
    EXPECT_EQ(c.second, bump(two));
    com_release(one);
    com_release(two);
    void* later = client_of(k);
    EXPECT_EQ(c.after, later ? bump(later) : 0) << static_cast<int>(c.other_process);
    com_release(later);
    set_out_of_process_server(false);
  }
  // A class expunged while a client holds an instance: the instance serves
  // on; when it goes, the class goes too.
  lines({U"⎕EX 'S'", U"'S'⎕WC'OLEServer'", U"S.⎕FX 'r←Bump x' 'r←x'"});
  void* left = client_of(server());
  EXPECT_EQ(2u, servers_alive());
  lines({U"⎕EX 'S'"});
  EXPECT_EQ(1, bump(left));
  com_release(left);
  EXPECT_EQ(0u, servers_alive());
  EXPECT_EQ(0u, live_server_dispatches());
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

// Each container that makes a control gets a control of its own: a copy of
// the ActiveXControl with its children, whose callbacks run in the copy; it
// closes when that container lets go.
TEST_F(ServerTest, EachClientOfAControlGetsItsOwnCopy) {
  auto objects = [](int type) {
    size_t n = 0;
    for (uint32_t h = 2; h < gui::capacity(); ++h) n += gui::entry_of(h) && gui::type_of(h) == type;
    return n;
  };
  lines({U"'F'⎕WC'Form' ('Visible' 0)", U"'F.X'⎕WC'ActiveXControl'", U"'F.X.B'⎕WC'Button' 'Go'", U"F.X.n←10",
         U"F.X.⎕FX 'r←Bump x' 'n+←x' 'r←n'", U"F.X.⎕FX 'Go m' 'n+←100'",
         U"F.X.('#.F.X.B'⎕WS 'Event' 'Select' 'Go')", U"F.X.⎕FX 'r←Press' 'r←⍬⍴1 ⎕NQ''B'' ''Select'''",
         U"F.X.ExportedFns←'Bump' 'Press'"});
  uint32_t cls = 0;
  for (uint32_t h = 2; h < gui::capacity() && !cls; ++h)
    if (gui::entry_of(h) && gui::type_of(h) == gui::T_ACTIVEXCONTROL) cls = h;
  ASSERT_NE(0u, cls);
  void* a = client_of(cls);
  void* b = client_of(cls);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(3u, objects(gui::T_ACTIVEXCONTROL));
  EXPECT_EQ(3u, objects(gui::T_BUTTON));
  // The copies are unnamed children of the form: ⎕WN lists them by reference, not by name.
  EXPECT_EQ((std::vector<std::string>{"3", " #.F.X "}), lines({U"⍴⎕WN F", U"⎕WN 'F'"}));
  EXPECT_EQ(11, bump(a));
  EXPECT_EQ(11, bump(b));
  // A callback bound inside the class runs in the copy whose button it is.
  int32_t id = 0;
  DispatchCall press;
  ASSERT_GE(dispatch_id_of(a, u"Press", id), 0);
  EXPECT_GE(dispatch_invoke(a, id, DISPATCH_METHOD, press), 0);
  EXPECT_EQ(112, bump(a));
  EXPECT_EQ(12, bump(b));
  EXPECT_EQ((std::vector<std::string>{"10"}), lines({U"F.X.n"}));
  com_release(a);
  EXPECT_EQ(2u, objects(gui::T_ACTIVEXCONTROL));
  EXPECT_EQ(2u, objects(gui::T_BUTTON));
  EXPECT_EQ(13, bump(b));
  com_release(b);
  EXPECT_EQ(1u, objects(gui::T_ACTIVEXCONTROL));
  EXPECT_EQ(0u, ax_live_controls());
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

// A container's copy has no name of its own: a callback named by its full
// path inside the control still runs the copy's function, whether it was
// bound inside the control or from outside it; one named outside the
// control runs where it is.
TEST_F(ServerTest, ACopysCallbackNamedInFullRunsTheCopysFunction) {
  struct Case {
    const char32_t* bind;
    int pressed;  // the copy's count after a press
    int outside;  // #.m after the press
  } const cases[] = {
      {U"F.X.('#.F.X.B'⎕WS 'Event' 'Select' '#.F.X.Go')", 111, 0},
      {U"'F.X.B'⎕WS 'Event' 'Select' '#.F.X.Go'", 111, 0},
      {U"'F.X.B'⎕WS 'Event' 'Select' 'F.X.Go'", 111, 0},
      {U"F.X.('#.F.X.B'⎕WS 'Event' 'Select' '#.Out')", 11, 1},
  };
  for (const Case& c : cases) {
    lines({U")RESET", U"⎕EX 'F'", U"m←0", U"⎕FX 'Out a' '#.m+←1'", U"'F'⎕WC'Form' ('Visible' 0)", U"'F.X'⎕WC'ActiveXControl'",
           U"'F.X.B'⎕WC'Button' 'Go'", U"F.X.n←10", U"F.X.⎕FX 'r←Bump x' 'n+←x' 'r←n'",
           U"F.X.⎕FX 'Go m' 'n+←100'", c.bind, U"F.X.⎕FX 'r←Press' 'r←⍬⍴1 ⎕NQ''B'' ''Select'''",
           U"F.X.ExportedFns←'Bump' 'Press'"});
    uint32_t cls = 0;
    for (uint32_t h = 2; h < gui::capacity() && !cls; ++h)
      if (gui::entry_of(h) && gui::type_of(h) == gui::T_ACTIVEXCONTROL) cls = h;
    ASSERT_NE(0u, cls);
    void* a = client_of(cls);
    ASSERT_TRUE(a);
    int32_t id = 0;
    DispatchCall press;
    ASSERT_GE(dispatch_id_of(a, u"Press", id), 0);
    dispatch_invoke(a, id, DISPATCH_METHOD, press);
    variant_clear(press.result);
    EXPECT_EQ(c.pressed, bump(a)) << "case " << (&c - cases);
    EXPECT_EQ((std::vector<std::string>{"10", std::to_string(c.outside)}), lines({U"F.X.n", U"m"})) << "case " << (&c - cases);
    com_release(a);
    EXPECT_EQ(0u, ax_live_controls());
  }
  lines({U"⎕EX 'F' 'm' 'Out'"});
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

TEST_F(ServerTest, MemberInformationTravelsWithTheWorkspace) {
  lines({U"'S'⎕WC'OLEServer'", U"'S'⎕WS'ExportedFns' ('Add' 'Sub')",
         U"2 ⎕NQ 'S' 'SetFnInfo' 'Mul' ('VT_BSTR' ('s' 'VT_BSTR') ('[n]' 'VT_I4'))", U"'S'⎕WS'LastError' 'E_FAIL'"});
  std::string ws = dir_ + "servers.tws";
  std::u16string path(ws.begin(), ws.end());
  ASSERT_EQ(0, ws_save(path));
  // A new workspace's server of the same handle knows nothing of them.
  ws_clear_init();
  EXPECT_EQ((std::vector<std::string>{"1", "S_OK"}), lines({U"'S'⎕WC'OLEServer'", U"'S'⎕WG'ExportedFns'", U"⊃'S'⎕WG'LastError'"}));
  int64_t mtime = 0;
  ASSERT_EQ(0, ws_load(path, &mtime));
  EXPECT_EQ((std::vector<std::string>{" Mul  Add  Sub ", "E_FAIL", "S_OK"}),  // set from APL: the object alone
            lines({U"'S'⎕WG'ExportedFns'", U"⊃'S'⎕WG'LastError'", U"⊃'.'⎕WG'LastError'"}));
  EXPECT_EQ((std::vector<std::string>{"    VT_BSTR    s  VT_BSTR    [n]  VT_I4  "}), probe(U"0", [&](Ref) {
              return member_info_pairs(server(), MK_FN, U"Mul");
            }));
  // Gone with its object.
  lines({U"⎕EX 'S'", U"'S'⎕WC'OLEServer'"});
  EXPECT_EQ((std::vector<std::string>{"1"}), lines({U"'S'⎕WG'ExportedFns'"}));
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

}  // namespace
}  // namespace tv::test
