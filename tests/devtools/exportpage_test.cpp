// An export page of Object Properties without a window: the list, the
// member shown, its fields and signature, applying them; over records of
// the test's own, an OLEServer's and a NetType's.
#include "devtools/exportpage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "com/server.h"
#include "com/tlb.h"
#include "devtools/objprops.h"
#include "devtools/wsaccess.h"
#include "engine/ns.h"
#include "gui/store.h"
#include "platform/utf8.h"
#include "support/engine_lines.h"
#include "support/file_dir.h"

namespace tv::test {
namespace {

using namespace tv::devtools;
using Names = std::vector<std::u32string>;

// Records kept in the test; a type "bad" is refused.
struct PageRecords : ExportRecords {
  bool net = false;
  Names all{U"Bar", U"Baz", U"Foo"}, list{U"Foo", U"Bar"};
  std::map<std::u32string, ExportMember> kept;
  int stores = 0;
  std::vector<bool> now;  // each store's apply_now
  bool dotnet() const override { return net; }
  Names exported(int) override {
    Names out;
    for (const auto& n : list)
      if (!kept.count(n) || (kept[n].flags & 1) || net) out.push_back(n);
    return out;
  }
  Names candidates(int c) override {
    Names ex = exported(c), out;
    for (const auto& n : all)
      if (std::find(ex.begin(), ex.end(), n) == ex.end()) out.push_back(n);
    return out;
  }
  void set_exported(int, const Names& names) override { list = names; }
  bool member(int, const std::u32string& name, ExportMember* out) override {
    auto it = kept.find(name);
    if (it == kept.end()) return false;
    *out = it->second;
    return true;
  }
  bool set_member(int, const std::u32string& name, const ExportMember& m, std::u32string* why) override {
    for (const ParamRow& r : m.rows)
      if (r.type == U"bad") {
        *why = U"Unknown type bad";
        return false;
      }
    kept[name] = m;
    ++stores;
    now.push_back(m.apply_now);
    return true;
  }
};

ExportMember record(const std::u32string& text, int32_t number, uint32_t kind, uint32_t flags) {
  ExportMember m;
  m.text = text;
  m.number = number;
  m.kind = kind;
  m.flags = flags;
  return m;
}

TEST(ExportPageTest, TheFirstNameIsShownWithItsFields) {
  PageRecords r;
  r.kept[U"Foo"] = record(U"Adds one", 7, 2, 1);
  ExportPage p(r, EXPORT_METHODS);
  EXPECT_EQ((Names{U"Foo", U"Bar"}), p.names());
  EXPECT_EQ(Names{U"Baz"}, p.choices());
  EXPECT_EQ(U"Foo", p.shown());
  EXPECT_EQ(U"Foo", p.entry());
  EXPECT_EQ(U"Adds one", p.fields().text);
  EXPECT_EQ(U"7", p.fields().number);
  EXPECT_EQ(EXPORT_KIND_GET, p.fields().kind);
  EXPECT_TRUE(p.fields().type_enabled) << "a property's function types its result here";
  EXPECT_FALSE(p.changed());
  EXPECT_TRUE(p.editor_enabled());
  // No record: the number is empty, a plain method whose result type is the
  // signature's.
  ASSERT_TRUE(p.select(U"Bar"));
  EXPECT_EQ(U"", p.fields().number);
  EXPECT_EQ(EXPORT_KIND_METHOD, p.fields().kind);
  EXPECT_FALSE(p.fields().type_enabled);
  EXPECT_EQ(U"Bar", p.grid().rows().at(0).name);
}

TEST(ExportPageTest, AddingAndRemovingNames) {
  PageRecords r;
  ExportPage p(r, EXPORT_METHODS);
  p.type(U"a_b");
  EXPECT_EQ(U"", p.shown()) << "a name not listed shows no member";
  EXPECT_FALSE(p.add());
  EXPECT_EQ(U"Cannot export an object of this name", p.why());
  EXPECT_EQ((Names{U"Foo", U"Bar"}), r.list);
  p.type(U"Baz");
  ASSERT_TRUE(p.add());
  EXPECT_EQ((Names{U"Foo", U"Bar", U"Baz"}), p.names());
  EXPECT_EQ(Names{}, p.choices()) << "no longer offered";
  EXPECT_EQ(U"Baz", p.shown());
  p.remove();
  EXPECT_EQ((Names{U"Foo", U"Bar"}), p.names());
  EXPECT_EQ(Names{U"Baz"}, p.choices()) << "offered again";
  EXPECT_EQ(U"Baz", p.entry()) << "chosen in the entry";
  EXPECT_EQ(U"", p.shown());
  EXPECT_FALSE(p.editor_enabled());
  // Typing a listed name shows it.
  p.type(U"Bar");
  EXPECT_EQ(U"Bar", p.shown());
}

TEST(ExportPageTest, ChangesAreAppliedBeforeAnotherMemberIsShown) {
  PageRecords r;
  ExportPage p(r, EXPORT_METHODS);
  ExportFields f = p.fields();
  f.text = U"Help";
  f.number = U"12";
  f.kind = EXPORT_KIND_SET;
  p.edit(f);
  p.grid_command(PARAM_ADD);
  p.grid_text(1, 1, U"VT_I4");
  EXPECT_TRUE(p.changed());
  ASSERT_TRUE(p.select(U"Bar"));
  ASSERT_EQ(1u, r.kept.count(U"Foo"));
  const ExportMember& m = r.kept[U"Foo"];
  EXPECT_EQ(U"Help", m.text);
  EXPECT_EQ(12, m.number);
  EXPECT_EQ(4u, m.kind);
  EXPECT_EQ(1u, m.flags & 1);
  ASSERT_EQ(2u, m.rows.size());
  EXPECT_EQ(U"VT_I4", m.rows[1].type);
  // Shown again, as stored.
  ASSERT_TRUE(p.select(U"Foo"));
  EXPECT_EQ(U"12", p.fields().number);
  EXPECT_EQ(EXPORT_KIND_SET, p.fields().kind);
  EXPECT_EQ(2u, p.grid().rows().size());
  // Refused settings: the member stays shown and changed, the switch is refused.
  p.grid_text(1, 1, U"bad");
  EXPECT_FALSE(p.select(U"Bar"));
  EXPECT_EQ(U"Foo", p.shown());
  EXPECT_TRUE(p.changed());
  EXPECT_EQ(U"Unknown type bad", p.why());
  // A number that is no number is refused the same way.
  p.grid_text(1, 1, U"VT_BSTR");
  f = p.fields();
  f.number = U"x1";
  p.edit(f);
  EXPECT_FALSE(p.apply());
  f.number = U"";
  p.edit(f);
  ASSERT_TRUE(p.apply());
  EXPECT_EQ(-1, r.kept[U"Foo"].number) << "empty stands for none";
  EXPECT_FALSE(p.changed());
}

TEST(ExportPageTest, UntickingExportedGreysTheEditorAndDropsTheMember) {
  PageRecords r;
  ExportPage p(r, EXPORT_METHODS);
  ExportFields f = p.fields();
  f.on = false;
  p.edit(f);
  EXPECT_FALSE(p.editor_enabled());
  size_t rows = p.grid().rows().size();
  p.grid_command(PARAM_ADD);
  EXPECT_EQ(rows, p.grid().rows().size()) << "a greyed editor takes no edit";
  ASSERT_TRUE(p.apply());
  EXPECT_EQ(Names{U"Bar"}, p.names()) << "no longer exported";
  EXPECT_EQ(U"", p.shown());
}

TEST(ExportPageTest, AMethodsDotNetFlags) {
  PageRecords r;
  r.net = true;
  ExportMember m;
  m.flags = 4 | 1 | 32;  // a public virtual method
  r.kept[U"Foo"] = m;
  ExportPage p(r, EXPORT_METHODS);
  EXPECT_TRUE(p.fields().on);
  EXPECT_EQ(EXPORT_KIND_METHOD, p.fields().kind);
  ExportFields f = p.fields();
  f.kind = EXPORT_KIND_GET;
  f.is_static = true;
  f.is_protected = true;
  f.overridable = true;
  f.type = U"System.Int32";
  p.edit(f);
  p.grid_command(PARAM_ADD);
  EXPECT_EQ(U"System.Array", p.grid().rows().at(1).type) << "a new .NET parameter";
  ASSERT_TRUE(p.apply());
  EXPECT_EQ(16u | 64 | 128 | 0x8000 | 1 | 32, r.kept[U"Foo"].flags) << "the bits not shown are kept";
  EXPECT_EQ(U"System.Int32", r.kept[U"Foo"].type);
  // A member page: the function alone, public unticked without a record.
  ExportPage one(r, EXPORT_METHODS, U"Baz");
  EXPECT_TRUE(one.names().empty());
  EXPECT_EQ(U"Baz", one.shown());
  EXPECT_FALSE(one.fields().on);
  EXPECT_FALSE(one.editor_enabled());
}

// Only the page's Apply button applies now; OK and choosing another member
// store the records alone. A member page of a name its object does not
// export shows Exported clear (it showed it ticked, and any apply then
// exported the name).
TEST(ExportPageTest, ApplyNowAndAMemberPagesExportedBox) {
  PageRecords r;
  ExportPage p(r, EXPORT_METHODS);
  ExportFields f = p.fields();
  f.text = U"One";
  p.edit(f);
  ASSERT_TRUE(p.select(U"Bar"));
  f = p.fields();
  f.text = U"Two";
  p.edit(f);
  ASSERT_TRUE(p.apply(true));
  ASSERT_TRUE(p.apply());
  EXPECT_EQ((std::vector<bool>{false, true, false}), r.now);
  PageRecords unkept;
  for (auto [name, on] : {std::pair<const char32_t*, bool>{U"Foo", true}, {U"Baz", false}}) {
    ExportPage one(unkept, EXPORT_PROPERTIES, name);
    EXPECT_EQ(on, one.fields().on) << utf8_string(name);
    EXPECT_EQ(on, one.editor_enabled()) << utf8_string(name);
  }
}

class ExportRecordsTest : public EngineLinesTest {
 protected:
  std::vector<std::string> shows(const std::u32string& line) {
    engine_lines_shown().clear();
    run({line});
    return engine_lines_shown();
  }
};

TEST_F(ExportRecordsTest, AnOleServersMembersAsExported) {
  run({U"'S'⎕WC'OLEServer'", U"S.⎕FX 'r←Foo x' 'r←x'", U"S.⎕FX 'r←Bar x' 'r←x'", U"S.v←1",
       U"'S'⎕WS'ExportedFns' ('Foo' 'Bar')"});
  std::unique_ptr<ExportRecords> r = export_records(U"#.S");
  ASSERT_NE(nullptr, r);
  EXPECT_FALSE(r->dotnet());
  uint32_t h = gui::object_of_ns(ns_of_ref(W(symbol_of_path(U"#.S"), 5)));
  {
    ExportPage p(*r, EXPORT_METHODS);
    ASSERT_EQ(U"Foo", p.shown());
    ExportFields f = p.fields();
    f.text = U"The value";
    f.number = U"5";
    f.kind = EXPORT_KIND_GET;
    p.edit(f);
    p.grid_command(PARAM_ADD);
    p.grid_text(1, 0, U"n");
    p.grid_text(1, 1, U"VT_NOPE");
    EXPECT_FALSE(p.apply());
    EXPECT_EQ(U"Unknown type VT_NOPE", p.why());
    p.grid_text(1, 1, U"VT_I4");
    p.grid_text(0, 1, U"VT_BSTR");
    ASSERT_TRUE(p.apply()) << utf8_string(p.why());
  }
  // What the object now exports: Foo as the getter of property Foo, with
  // its help and parameter.
  std::vector<com::DispatchMember> d = com::dispatch_members(h);
  auto foo = std::find_if(d.begin(), d.end(), [](const com::DispatchMember& x) { return x.apl_name == U"Foo"; });
  ASSERT_NE(d.end(), foo);
  EXPECT_EQ(2u, foo->invoke);
  com::MemberInfo m;
  ASSERT_TRUE(com::member_info_of(h, com::MK_FN, U"Foo", &m));
  EXPECT_EQ(U"The value", m.help);
  EXPECT_EQ(5, m.help_number);
  ASSERT_EQ(2u, m.entries.size());
  EXPECT_EQ(U"n", m.entries[1].name);
  // Removing another name keeps Foo's information; unticking Exported
  // takes Foo out of the dispatch.
  {
    ExportPage p(*r, EXPORT_METHODS);
    ASSERT_TRUE(p.select(U"Bar"));
    p.remove();
    EXPECT_EQ(Names{U"Foo"}, p.names());
    ASSERT_TRUE(com::member_info_of(h, com::MK_FN, U"Foo", &m));
    EXPECT_EQ(U"The value", m.help);
    ExportPage one(*r, EXPORT_METHODS, U"Foo");
    EXPECT_EQ(U"The value", one.fields().text);
    EXPECT_EQ(EXPORT_KIND_GET, one.fields().kind);
    ExportFields f = one.fields();
    f.on = false;
    one.edit(f);
    ASSERT_TRUE(one.apply());
  }
  EXPECT_FALSE(com::is_exported(h, com::MK_FN, U"Foo", true));
  EXPECT_EQ((std::vector<std::string>{"1"}), shows(U"0≡'S'⎕WG'ExportedFns'")) << "none listed now";
  int cat = -1;
  EXPECT_NE(nullptr, export_member_records(U"#.S.v", &cat));
  EXPECT_EQ(EXPORT_PROPERTIES, cat);
  EXPECT_EQ(nullptr, export_member_records(U"#.S", &cat));
}

TEST_F(ExportRecordsTest, ANetTypesMethodRecords) {
  run({U"'N'⎕WC'NetType'", U"N.⎕FX 'r←Foo x' 'r←x'", U"N.⎕FX 'r←Bar x' 'r←x'", U"N.k←1",
       U"2 ⎕NQ 'N' 'SetMethodInfo' 'Foo' 'Public'"});
  EXPECT_EQ(nullptr, ole_export_records(U"#.N"));
  std::unique_ptr<ExportRecords> r = export_records(U"#.N");
  ASSERT_NE(nullptr, r);
  EXPECT_TRUE(r->dotnet());
  {
    ExportPage p(*r, EXPORT_METHODS);
    EXPECT_EQ(Names{U"Foo"}, p.names()) << "the methods with records";
    EXPECT_EQ(Names{U"Bar"}, p.choices());
    EXPECT_TRUE(p.fields().on);
    ExportFields f = p.fields();
    f.is_static = true;
    f.constructor = false;
    f.kind = EXPORT_KIND_WEB;
    p.edit(f);
    p.grid_command(PARAM_ADD);
    p.grid_text(1, 0, U"x");
    p.grid_text(1, 1, U"");
    p.grid_text(1, 2, U"Sideways");
    EXPECT_FALSE(p.apply());
    EXPECT_EQ(U"Unknown modifier Sideways", p.why());
    p.grid_text(1, 1, U"No.Such.Type");
    p.grid_text(1, 2, U"Out");
    EXPECT_FALSE(p.apply()) << "a type ⎕USING does not find";
    EXPECT_TRUE(p.changed());
    p.grid_command(PARAM_DELETE);
    ASSERT_TRUE(p.apply()) << utf8_string(p.why());
    p.type(U"Bar");
    ASSERT_TRUE(p.add());
    EXPECT_EQ((Names{U"Bar", U"Foo"}), p.names());
  }
  // What the object now answers for its methods.
  EXPECT_EQ((std::vector<std::string>{" Static  Public  WebMethod  Method   "}),
            shows(U"⊃,/⍕¨2 ⎕NQ 'N' 'GetMethodInfo' 'Foo'"));
  EXPECT_EQ((std::vector<std::string>{" Virtual  Public  Method   "}), shows(U"⊃,/⍕¨2 ⎕NQ 'N' 'GetMethodInfo' 'Bar'"));
  int cat = -1;
  EXPECT_NE(nullptr, export_member_records(U"#.N.Foo", &cat));
  EXPECT_EQ(EXPORT_METHODS, cat);
}

// A variable of an OLEServer has its own page, its settings those of a
// property. Applied now they reach the type library already written beside
// the workspace (its type and help text, which the library left out); with
// no library written, or applied on OK, no file is touched. Storing one
// property's settings leaves the server's other variables exported (they
// were exported without a list, and the list made held that one alone).
class ExportLibraryTest : public FileDirTest {
 protected:
  // The library's description of the server's variable.
  const com::VarInfo* var_in_library(const std::u16string& name) {
    std::ifstream in(dir_ + "/calc.tlb", std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
    std::string why;
    lib_ = com::TypeLib{};
    if (!com::tlb_read(d.data(), d.size(), lib_, &why)) return nullptr;
    for (const com::TypeInfo& t : lib_.types)
      for (const com::VarInfo& v : t.vars)
        if (v.name == name) return &v;
    return nullptr;
  }
  com::TypeLib lib_;
};

TEST_F(ExportLibraryTest, ApplyNowWritesTheServersLibraryAgain) {
  run({U"⎕WSID←'" + utf8_decode(dir_.c_str()) + U"/calc.tws'", U"'Calc'⎕WC'OLEServer'", U"Calc.⎕FX 'r←Add x' 'r←x'",
       U"Calc.count←0", U"Calc.total←0"});
  EXPECT_EQ((std::vector<std::string>{"PROPERTIES", "DISPVALUE", "XOLEVAR"}), object_property_pages(U"#.Calc.count"));
  int cat = -1;
  std::unique_ptr<ExportRecords> r = export_member_records(U"#.Calc.count", &cat);
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(EXPORT_PROPERTIES, cat);
  ExportPage page(*r, cat, U"count");
  EXPECT_TRUE(page.fields().on) << "a server without a list exports every name";
  auto set = [&](const char32_t* text) {
    ExportFields f = page.fields();
    f.text = text;
    f.type = U"VT_I4";
    page.edit(f);
  };
  set(U"Calls made");
  ASSERT_TRUE(page.apply(true)) << utf8_string(page.why());
  EXPECT_NE(0, access((dir_ + "/calc.tlb").c_str(), F_OK)) << "no library written before: none is made";
  uint32_t h = gui::object_of_ns(ns_of_ref(W(symbol_of_path(U"#.Calc"), 5)));
  EXPECT_TRUE(com::is_exported(h, com::MK_VAR, U"total", true)) << "still exported";
  EXPECT_TRUE(com::is_exported(h, com::MK_VAR, U"count", true));
  ASSERT_TRUE(com::process_servers(false));
  const com::VarInfo* v = var_in_library(u"count");
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(u"Calls made", v->doc);
  EXPECT_EQ(com::VT_I4, v->type.vt);
  ASSERT_NE(nullptr, var_in_library(u"total"));
  set(U"Calls so far");
  ASSERT_TRUE(page.apply());
  ASSERT_NE(nullptr, v = var_in_library(u"count"));
  EXPECT_EQ(u"Calls made", v->doc) << "applied on OK: the library as it was";
  set(U"Calls counted");
  ASSERT_TRUE(page.apply(true));
  ASSERT_NE(nullptr, v = var_in_library(u"count"));
  EXPECT_EQ(u"Calls counted", v->doc);
}

}  // namespace
}  // namespace tv::test
