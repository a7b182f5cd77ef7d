// Type libraries read into workspace records: members, parameters, links
// to other libraries, listing and unloading.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "com/registry.h"
#include "com/tlbgen.h"
#include "com/tlbquery.h"
#include "com/tlbrec.h"
#include "com/vtnames.h"
#include "com/convert_util.h"
#include "com_probe.h"
#include "persist/commands.h"
#include "persist/wsfile.h"
#include "support/fresh_dir.h"

namespace tv::test {
namespace {

using namespace tv::com;

class TlbRecTest : public ComTest {
 protected:
  std::string dir_;
  void SetUp() override {
    ComTest::SetUp();
    dir_ = ::testing::TempDir() + "tlbrec_" + std::to_string(::getpid()) + "/";
    tv::test::fresh_dir(dir_);
    reg_use_file(dir_ + "registry");
    std::filesystem::remove(dir_ + "registry");
  }
  void TearDown() override {
    reg_use_file("");
    tv::test::drop_dir(dir_);
    ComTest::TearDown();
  }
  // The library widl compiles from a test IDL (32-bit), or "" without widl.
  std::string compile(const char* name) {
    if (std::system("command -v x86_64-w64-mingw32-widl >/dev/null 2>&1") != 0) return "";
    std::string out = dir_ + name + ".tlb";
    std::string cmd = "x86_64-w64-mingw32-widl --win32 -t -L " + dir_ + " -o " + out + " " TARVOK_TESTS_DIR "/com/data/" +
                      name + ".idl 2>/dev/null";
    return std::system(cmd.c_str()) == 0 ? out : "";
  }
  static Ref table(Ref iface, uint32_t slot) { return rec_slot(iface, slot); }
  static int row_of(Ref tab, const std::u32string& name) {
    for (uint32_t r = 0; r < rec_slot_count(tab) / 3; ++r)
      if (tlib_name_at(rec_slot(tab, 3 * r + 2), 0) == name) return static_cast<int>(r);
    return -1;
  }
};

TEST_F(TlbRecTest, MembersOfALibraryWidlCompiled) {
  std::string file = compile("calc");
  if (file.empty()) GTEST_SKIP() << "widl is not installed";
  Ref lib = tlib_load_file(file);
  ASSERT_NE(0u, lib);
  EXPECT_EQ(U"Test library", tlib_record_name(lib));
  // A second read of the same library reads nothing again.
  EXPECT_EQ(lib, tlib_load_file(file));
  Ref calc = tlib_find_interface_by_name(lib, U"ICalc");
  ASSERT_NE(0u, calc);
  Ref methods = table(calc, IF_METHODS);
  ASSERT_NE(0u, methods);
  // Hidden (restricted) is neither counted nor kept.
  EXPECT_EQ(-1, row_of(methods, U"Hidden"));
  EXPECT_EQ(4u, rec_slot_count(methods) / 3);  // Add, Many, WithLcid, Col
  // The dual interface seen through IDispatch: Add returns a VARIANT, takes two, one optional.
  int add = row_of(methods, U"Add");
  ASSERT_GE(add, 0);
  EXPECT_EQ(0u, rec_data(methods, 2 * add));
  EXPECT_EQ(1u, rec_data(methods, 2 * add + 1) & 0xFF);
  EXPECT_EQ(VT_VARIANT, rec_data(rec_slot(methods, 3 * add + 1), 0) & 0xFFFF);
  EXPECT_EQ(2u, rec_slot_count(rec_slot(methods, 3 * add)));
  EXPECT_EQ(U"b", tlib_name_at(rec_slot(methods, 3 * add + 2), 2));
  // A variable argument list: 34 parameters, the last 32 flagged 0x8000.
  int many = row_of(methods, U"Many");
  ASSERT_GE(many, 0);
  Ref types = rec_slot(methods, 3 * many);
  ASSERT_EQ(34u, rec_slot_count(types));
  int extra = 0;
  for (uint32_t k = 0; k < 34; ++k) extra += (rec_data(types, k) >> 16 & 0x8000) != 0;
  EXPECT_EQ(32, extra);
  EXPECT_EQ(VT_VARIANT, rec_data(types, 1) & 0xFFFF);
  EXPECT_EQ(33u, rec_data(methods, 2 * many + 1) & 0xFF);
  // The list's first keeps the list's name; the 32 more have none.
  Ref many_names = rec_slot(methods, 3 * many + 2);
  EXPECT_EQ(U"first", tlib_name_at(many_names, 1));
  EXPECT_EQ(U"rest", tlib_name_at(many_names, 2));
  EXPECT_EQ(U"", tlib_name_at(many_names, 3));
  EXPECT_EQ((4 + 1) + (5 + 1) + (4 + 1) + 32 + 1, static_cast<int>(pocket_count(many_names)));  // each name ends in NUL, then one more
  // The LCID parameter is dropped with its name.
  int lcid = row_of(methods, U"WithLcid");
  ASSERT_GE(lcid, 0);
  EXPECT_EQ(1u, rec_slot_count(rec_slot(methods, 3 * lcid)));
  EXPECT_EQ(U"", tlib_name_at(rec_slot(methods, 3 * lcid + 2), 2));
  // An enumeration parameter names its record; a returned interface its own.
  int col = row_of(methods, U"Col");
  Ref ct = rec_slot(methods, 3 * col);
  EXPECT_EQ(VT_USERDEFINED, rec_data(ct, 0) & 0xFFFF);
  EXPECT_EQ(U"Colours", tlib_record_name(rec_slot(ct, 0)));
  EXPECT_EQ(VT_DISPATCH | VT_BYREF, rec_data(rec_slot(methods, 3 * col + 1), 0) & 0xFFFF);
  EXPECT_EQ(calc, rec_slot(rec_slot(methods, 3 * col + 1), 0));
  // Property get and put of Value share DISPID 1.
  Ref gets = table(calc, IF_GETS), puts = table(calc, IF_PUTS);
  ASSERT_TRUE(gets && puts);
  EXPECT_EQ(1u, rec_data(gets, 0));
  EXPECT_EQ(1u, rec_data(puts, 0));
  // Enumeration constants.
  Ref colours = tlib_find_enum_by_name(lib, U"colours");
  ASSERT_NE(0u, colours);
  Ref m = rec_slot(colours, 1);
  EXPECT_EQ(4u, pocket_shape(m)[0]);
  Element blue = element_at(W(pocket_data(m), 3 * 2 + 2), 0);
  EXPECT_EQ(-5, blue.i);
  // The co-class links its interface and its event set, whose events are read.
  Ref k = rec_slot(lib, 3);
  ASSERT_NE(0u, k);
  EXPECT_EQ(U"Calc", tlib_record_name(k));
  ASSERT_NE(0u, rec_slot(k, 1));
  EXPECT_EQ(calc, rec_slot(rec_slot(k, 1), 0));
  Ref events = tlib_find_interface_by_name(lib, U"Events", true);
  ASSERT_NE(0u, events);
  EXPECT_EQ(events, rec_slot(rec_slot(k, 2), 0));
  EXPECT_EQ(1u, rec_data(table(events, IF_METHODS), 0));
  // Listed with the OLE Automation library and the generated types.
  EXPECT_EQ((std::vector<std::string>{"3"}), lines({U"⍴2 ⎕NQ '.' 'ListTypeLibs'"}));
  EXPECT_EQ((std::vector<std::string>{" Test library  {11111111-2222-3333-4444-555555555555} "}),
            lines({U"⊃2 ⎕NQ '.' 'ListTypeLibs'"}));
}

TEST_F(TlbRecTest, EveryCoClassLinksTheInterfacesItNames) {
  // Two co-classes naming one interface and one event set: the second is
  // read after the first has read their members.
  std::string file = compile("twoclasses");
  if (file.empty()) GTEST_SKIP() << "widl is not installed";
  Ref lib = tlib_load_file(file);
  ASSERT_NE(0u, lib);
  Ref shared = tlib_find_interface_by_name(lib, U"IShared");
  Ref ticks = tlib_find_interface_by_name(lib, U"Ticks", true);
  ASSERT_TRUE(shared && ticks);
  std::vector<std::u32string> names;
  for (Ref k = rec_slot(lib, 3); k; k = W(k, 3)) {
    names.push_back(tlib_record_name(k));
    ASSERT_NE(0u, rec_slot(k, 1)) << "no interface";
    EXPECT_EQ(shared, rec_slot(rec_slot(k, 1), 0));
    EXPECT_EQ(0u, W(rec_slot(k, 1), 3)) << "one link only";
    ASSERT_NE(0u, rec_slot(k, 2)) << "no event set";
    EXPECT_EQ(ticks, rec_slot(rec_slot(k, 2), 0));
  }
  EXPECT_EQ((std::vector<std::u32string>{U"First", U"Second"}), names);
  // The members were read once.
  EXPECT_EQ(1u, rec_slot_count(table(shared, IF_METHODS)) / 3);
}

TEST_F(TlbRecTest, LookupsAndSignatures) {
  std::string file = compile("calc");
  if (file.empty()) GTEST_SKIP() << "widl is not installed";
  Ref lib = tlib_load_file(file);
  ASSERT_NE(0u, lib);
  Ref calc = tlib_find_interface_by_name(lib, U"ICalc");
  // A parameterless get and a one-argument put bind both with simple-only.
  MemberBinding b;
  EXPECT_EQ(2u | 4u, tlib_lookup_property(calc, U"value", b, true, true));
  EXPECT_EQ(0u, tlib_lookup_property(calc, U"value", b, true, false));
  EXPECT_EQ(1u, tlib_lookup_method(calc, U"Add", b, true, false));
  EXPECT_EQ(0u, tlib_lookup_method(calc, U"Value", b, true, false));
  // Trailing optional parameters in brackets; types by name.
  EXPECT_EQ((std::vector<std::string>{"    VT_VARIANT    a  VT_VARIANT    [b]  VT_VARIANT  "}), probe(U"0", [&](Ref) {
              Ref c = tlib_find_interface_by_name(tlib_find_library(Guid{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}}, 1, 2), U"ICalc");
              MemberBinding m;
              tlib_lookup_method(c, U"Add", m, false, false);
              return tlib_member_signature(m.table[0], m.row[0], false);
            }));
  ASSERT_EQ(1u, tlib_lookup_method(calc, U"Col", b, false, false));
  EXPECT_EQ(U"Colours", tlib_type_text(rec_slot(b.table[0], 3 * b.row[0]), 0));
  EXPECT_EQ(U"ICalc", tlib_type_text(rec_slot(b.table[0], 3 * b.row[0] + 1), 0));
  // A constant found by its name.
  ASSERT_TRUE(tlib_find_enum_constant(lib, U"Green", b));
  EXPECT_EQ(1u, b.row[5]);
  EXPECT_FALSE(tlib_find_enum_constant(lib, U"Purple", b));
  EXPECT_EQ((std::vector<std::string>{" Add  Many  WithLcid  Col ", " Value  Value "}),
            probe(U"0", [&](Ref) {
              Ref c = tlib_find_interface_by_name(tlib_find_library(Guid{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}}, 1, 2), U"ICalc");
              Ref m = tlib_method_names(c);
              LocalRoots hold(1);
              hold.set(0, m);
              Ref p = tlib_property_names(tlib_find_interface_by_name(tlib_find_library(Guid{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}}, 1, 2), U"ICalc"));
              engine_lines_shown().clear();
              slot_set(sys_slot(SLOT_RIGHT), hold.take(0));
              engine_lines_show_value();
              return p;
            }));
}

TEST_F(TlbRecTest, ForeignTypesLinkTheirLibraryAndUnloadTogether) {
  std::string foreign = compile("foreign");
  std::string uses = compile("uses");
  if (foreign.empty() || uses.empty()) GTEST_SKIP() << "widl is not installed";
  TypeLib f;
  {
    std::ifstream in(foreign, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
    ASSERT_TRUE(tlb_read(d.data(), d.size(), f));
  }
  ASSERT_TRUE(tlib_register_file(f, foreign));
  Ref lib = tlib_load_file(uses);
  ASSERT_NE(0u, lib);
  Ref painter = tlib_find_interface_by_name(lib, U"Painter");
  ASSERT_NE(0u, painter);
  Ref tone = rec_slot(table(painter, IF_PROPS), 1);
  EXPECT_EQ(VT_USERDEFINED, rec_data(tone, 0) & 0xFFFF);
  EXPECT_EQ(U"Shade", tlib_record_name(rec_slot(tone, 0)));
  Ref other = tlib_find_library(f.guid, 1, 0);
  ASSERT_NE(0u, other);
  EXPECT_EQ(other, rec_slot(rec_slot(lib, 5), 0));
  // In use by the link: refused; the user library goes, and takes it along.
  EXPECT_EQ((std::vector<std::string>{"0"}), lines({U"2 ⎕NQ '.' 'DeleteTypeLib' 'Foreign library'"}));
  EXPECT_EQ((std::vector<std::string>{"1"}), lines({U"2 ⎕NQ '.' 'DeleteTypeLib' '{33333333-0000-0000-0000-000000000001}'"}));
  EXPECT_EQ(0u, tlib_find_library(f.guid, 1, 0));
  EXPECT_EQ((std::vector<std::string>{"¯1"}), lines({U"2 ⎕NQ '.' 'DeleteTypeLib' 'Foreign library'"}));
  // The foreign library rewritten under the same GUID and version: the user
  // library read again links what its file holds now.
  for (TypeInfo& t : f.types)
    if (t.name == u"Shade") t.name = u"Colour";
  {
    std::vector<uint8_t> d = tlb_write(f);
    std::ofstream(foreign, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(d.data()),
                                                                     static_cast<std::streamsize>(d.size()));
  }
  lib = tlib_load_file(uses);
  ASSERT_NE(0u, lib);
  painter = tlib_find_interface_by_name(lib, U"Painter");
  ASSERT_NE(0u, painter);
  EXPECT_EQ(U"Colour", tlib_record_name(rec_slot(rec_slot(table(painter, IF_PROPS), 1), 0)));
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

TEST_F(TlbRecTest, ReadingWhileEveryBlockMoves) {
  std::string foreign = compile("foreign");
  std::string uses = compile("uses");
  std::string calc = compile("calc");
  if (foreign.empty() || uses.empty() || calc.empty()) GTEST_SKIP() << "widl is not installed";
  TypeLib f;
  {
    std::ifstream in(foreign, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
    ASSERT_TRUE(tlb_read(d.data(), d.size(), f));
  }
  ASSERT_TRUE(tlib_register_file(f, foreign));
  g_debug_flags = 0x20;
  g_debug_period = 1;
  try {
    ASSERT_NE(0u, tlib_load_file(calc));
    ASSERT_NE(0u, tlib_load_file(uses));
  } catch (const AplError& e) {
    FAIL() << "error " << e.en << " at " << e.file << ":" << e.line;
  } catch (...) {
    FAIL() << "other";
  }
  Ref list = tlib_list_libraries();
  EXPECT_EQ(5u, pocket_count(list));
  pocket_release(list);
  g_debug_flags = 0;
  g_debug_period = 0;
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
  Ref lib = tlib_find_library(Guid{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}}, 1, 2);
  ASSERT_NE(0u, lib);
  Ref calc_if = tlib_find_interface_by_name(lib, U"ICalc");
  ASSERT_NE(0u, calc_if);
  EXPECT_EQ(4u, rec_slot_count(rec_slot(calc_if, IF_METHODS)) / 3);
  tlib_unload(lib);
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

TEST_F(TlbRecTest, RecordsSurviveSaveAndLoad) {
  std::string file = compile("calc");
  if (file.empty()) GTEST_SKIP() << "widl is not installed";
  ASSERT_NE(0u, tlib_load_file(file));
  std::string ws = dir_ + "libs.tws";
  std::u16string path(ws.begin(), ws.end());
  ASSERT_EQ(0, ws_save(path));
  ws_clear_init();
  EXPECT_EQ(0u, tlib_first_library());
  int64_t mtime = 0;
  ASSERT_EQ(0, ws_load(path, &mtime));
  EXPECT_EQ((std::vector<std::string>{"3"}), lines({U"⍴2 ⎕NQ '.' 'ListTypeLibs'"}));
  // No native pointer travels with the records.
  for (Ref l = tlib_first_library(); l; l = W(l, 3)) {
    EXPECT_EQ(0u, rec_data(l, 8));
    for (Ref i = rec_slot(l, 1); i; i = W(i, 3)) EXPECT_EQ(0u, rec_data(i, 4));
  }
  Ref lib = tlib_find_library(Guid{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}}, 1, 2);
  ASSERT_NE(0u, lib);
  Ref calc = tlib_find_interface_by_name(lib, U"ICalc");
  ASSERT_NE(0u, calc);
  EXPECT_EQ(U"Add", tlib_name_at(rec_slot(rec_slot(calc, IF_METHODS), 2), 0));
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

TEST_F(TlbRecTest, ListAfterClearIsEmpty) {
  // Empty: its prototype is a pair of empty texts.
  EXPECT_EQ((std::vector<std::string>{"0", "0 2"}), lines({U"⍴2 ⎕NQ '.' 'ListTypeLibs'", U"⍴↑2 ⎕NQ '.' 'ListTypeLibs'"}));
  std::string file = compile("calc");
  if (file.empty()) GTEST_SKIP() << "widl is not installed";
  ASSERT_NE(0u, tlib_load_file(file));
  ws_clear_init();  // as )CLEAR
  EXPECT_EQ((std::vector<std::string>{"0"}), lines({U"⍴2 ⎕NQ '.' 'ListTypeLibs'"}));
}

TEST_F(TlbRecTest, EventsBindingsAndEnumerations) {
  std::string file = compile("events");
  if (file.empty()) GTEST_SKIP() << "widl is not installed";
  Ref lib = tlib_load_file(file);
  ASSERT_NE(0u, lib);
  Ref box = tlib_find_interface_by_name(lib, U"IBox");
  ASSERT_NE(0u, box);
  const Guid opening{0x22222222, 0x3333, 0x4444, {0x55, 0x55, 0, 0, 0, 0, 0, 2}};
  const Guid moving{0x22222222, 0x3333, 0x4444, {0x55, 0x55, 0, 0, 0, 0, 0, 3}};
  // Events count across the event sets in chain order, searched or not: an
  // event of the second set an object connects to maps back to itself.
  uint32_t first_count = rec_slot_count(rec_slot(rec_slot(lib, 4), IF_METHODS)) / 3;
  ASSERT_EQ(2u, first_count);
  int64_t sized = tlib_find_event_by_dispid(lib, {opening, moving}, Guid{}, 7);
  EXPECT_EQ(static_cast<int64_t>(first_count) + 1, sized);
  MemberBinding b;
  ASSERT_TRUE(tlib_event_at(lib, sized, b));
  EXPECT_EQ(U"Sized", tlib_name_at(rec_slot(b.table[8], 3 * b.row[8] + 2), 0));
  EXPECT_EQ(sized, tlib_find_event(lib, {moving}, U"sized", true));
  EXPECT_EQ(-1, tlib_find_event(lib, {moving}, U"sized", false));
  EXPECT_EQ(-1, tlib_find_event(lib, {opening}, U"Sized", true));  // not connected
  EXPECT_EQ(1, tlib_find_event_by_dispid(lib, {}, opening, 2));     // named set
  EXPECT_FALSE(tlib_event_at(lib, 4, b));
  // The default member; a property typed by an enumeration; argument counts.
  MemberBinding d;
  EXPECT_EQ(0x10u, tlib_default_member(box, d));
  EXPECT_EQ(U"Item", tlib_name_at(rec_slot(d.table[0], 3 * d.row[0] + 2), 0));
  EXPECT_EQ(1u, tlib_argument_count(d));
  EXPECT_EQ(1, tlib_property_index(box, U"count", true));
  EXPECT_EQ(-1, tlib_property_index(box, U"Reset", true));
  MemberBinding p;
  ASSERT_EQ(1u, tlib_lookup_property(box, U"Size", p, true, false));
  Ref sizes = tlib_enum_of_property(p);
  ASSERT_NE(0u, sizes);
  EXPECT_EQ(U"Sizes", tlib_record_name(sizes));
  uint32_t vt = 0;
  Ref v = tlib_enum_constant_value(U"Large", sizes, &vt);
  ASSERT_NE(0u, v);
  EXPECT_EQ(2, element_at(v, 0).i);
  pocket_release(v);
  EXPECT_EQ(0u, tlib_enum_constant_value(U"Larg", sizes, &vt));
  ASSERT_TRUE(tlib_find_enum(lib, U"Sizes", p));
  EXPECT_FALSE(tlib_find_enum(lib, U"sizes", p));
  // Syntax flags per bound table, through a stored binding.
  struct Case {
    const char32_t* name;
    uint32_t flags;
  } const cases[] = {{U"Item", 60}, {U"Child", 96}, {U"Reset", 0}, {U"Sum", 36}};
  for (const Case& c : cases) {
    MemberBinding m;
    ASSERT_EQ(1u, tlib_lookup_method(box, c.name, m, true, false)) << static_cast<int>(c.flags);
    LocalRoots hold(1);
    hold.set(0, tlib_binding_save(m));
    EXPECT_EQ(c.flags, tlib_syntax_flags(hold.get(0))) << static_cast<int>(c.flags);
    MemberBinding back;
    tlib_binding_restore(hold.get(0), back);
    EXPECT_EQ(m.table[0], back.table[0]);
    EXPECT_EQ(m.row[0], back.row[0]);
  }
  {
    LocalRoots hold(1);
    hold.set(0, tlib_binding_save(p));  // a dispatch property of an enumeration, and the enumeration
    EXPECT_EQ(32u, tlib_syntax_flags(hold.get(0)));
    MemberBinding back;
    tlib_binding_restore(hold.get(0), back);
    EXPECT_EQ(sizes, back.table[7]);
  }
  // Name lists: class-wide the co-class's event sets, else the connected ones.
  struct Listed {
    int k;
    const char* shown;
  } const listed[] = {{0, " Opened  Closed  Moved  Sized "}, {1, " Moved  Sized "}, {2, " Sizes "}, {3, "  Small  1      Large  2    "}};
  for (const Listed& c : listed)
    EXPECT_EQ((std::vector<std::string>{c.shown}), probe(U"0", [&](Ref) -> Ref {
                Ref l = tlib_find_library(Guid{0x22222222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}}, 1, 0);
                Ref i = tlib_find_interface_by_name(l, U"IBox");
                if (c.k == 0) return tlib_event_names(i, {}, true);
                if (c.k == 1) return tlib_event_names(i, {moving}, false);
                if (c.k == 2) return tlib_enum_names(l);
                return tlib_enum_constants(l, U"SIZ");
              }));
  // Member descriptions: from a stored binding, by name across the library.
  {
    MemberBinding m;
    ASSERT_EQ(1u, tlib_lookup_method(box, U"Child", m, false, false));
    LocalRoots hold(1);
    hold.set(0, tlib_binding_save(m));
    MemberDescription d;
    d.request = MD_NAME | MD_TYPE | MD_INTERFACE | MD_PROPERTIES | MD_METHODS;
    ASSERT_TRUE(tlib_member_info(box, hold.get(0), d));
    EXPECT_EQ(U"Child", d.name);
    EXPECT_EQ(VT_DISPATCH, d.type_code);
    EXPECT_EQ(U"VT_DISPATCH", d.type_text);
    EXPECT_EQ(U"IBox", d.interface_name);
    d.request = MD_NAME | MD_EVENT;
    EXPECT_FALSE(tlib_member_info(box, hold.get(0), d));
  }
  {
    MemberDescription d;
    d.request = MD_NAME | MD_TYPE | MD_INTERFACE;
    ASSERT_TRUE(tlib_find_member_info(lib, U"Moved", d));
    EXPECT_EQ(U"Moving", d.interface_name);
    EXPECT_EQ(U"VT_VOID", d.type_text);
    EXPECT_FALSE(tlib_find_member_info(lib, U"moved", d));
    ASSERT_TRUE(tlib_find_member_info(lib, U"Count", d));
    EXPECT_EQ(VT_INT, d.type_code);  // widl writes int as VT_INT
  }
  EXPECT_EQ(U"Sized", tlib_event_name(lib, sized));
  EXPECT_EQ(U"", tlib_event_name(lib, 9));
  EXPECT_EQ(0u, tlib_enum_constants(lib, U"Colours"));
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

TEST_F(TlbRecTest, GeneratedAndDefinedMembers) {
  // Two methods met at call time join one generated interface of Unknown
  // Types (the object keeps the interface it was given back). Every block
  // moves at every allocation.
  g_debug_flags = 0x20;
  g_debug_period = 1;
  LocalRoots h(2);
  h.set(0, tlib_generate_method(0, 0, U"First", 11));
  h.set(1, tlib_generate_method(0, h.get(0), U"Second", 12));
  ASSERT_EQ(h.get(0), h.get(1));
  Ref iface = h.get(0);
  EXPECT_EQ(U"Automatically Generated Types", tlib_record_name(iface));
  Ref unknown = tlib_unknown_types();
  EXPECT_EQ(iface, rec_slot(unknown, 1));
  EXPECT_EQ(0u, W(rec_slot(unknown, 1), 3));
  Ref methods = rec_slot(iface, IF_METHODS);
  ASSERT_EQ(2u, rec_slot_count(methods) / 3);
  for (uint32_t r = 0; r < 2; ++r) {
    EXPECT_EQ(11 + r, rec_data(methods, 2 * r));
    EXPECT_EQ(0x100u, rec_data(methods, 2 * r + 1) & 0x1FF);  // parameters unknown
    EXPECT_EQ(VT_VARIANT, rec_data(rec_slot(methods, 3 * r + 1), 0));
  }
  EXPECT_EQ(U"Second", tlib_name_at(rec_slot(methods, 5), 0));
  MemberBinding b;
  ASSERT_EQ(1u, tlib_lookup_method(iface, U"second", b, false, true));
  {
    LocalRoots s(1);
    s.set(0, tlib_binding_save(b));
    EXPECT_EQ(60u, tlib_syntax_flags(s.get(0)));
  }
  // Defined from a specification: the row is known afterwards; a
  // redefinition with fewer parameters shrinks the parameter record.
  MemberSpec spec;
  spec.name = U"SECOND";
  spec.dispid = 12;
  spec.params = {{U"a", VT_I4, 0}, {U"b", VT_BSTR, 0}};
  spec.has_result = true;
  spec.result = {U"", VT_BSTR, 0};
  spec.optional = 1;
  tlib_define_member(h.get(0), spec, MK_METHOD);
  methods = rec_slot(h.get(0), IF_METHODS);
  ASSERT_EQ(2u, rec_slot_count(methods) / 3);
  EXPECT_EQ(1u, rec_data(methods, 3) & 0x1FF);
  EXPECT_EQ(2u, rec_slot_count(rec_slot(methods, 3)));
  EXPECT_EQ(U"b", tlib_name_at(rec_slot(methods, 5), 2));
  spec.params.pop_back();
  spec.optional = 0;
  spec.has_result = false;
  tlib_define_member(h.get(0), spec, MK_METHOD);
  methods = rec_slot(h.get(0), IF_METHODS);
  EXPECT_EQ(1u, rec_slot_count(rec_slot(methods, 3)));
  EXPECT_EQ(0u, rec_slot(methods, 4));
  // A new property get is appended; an unknown kind is refused.
  spec.name = U"Colour";
  spec.params.clear();
  tlib_define_member(h.get(0), spec, MK_GET);
  EXPECT_EQ(1u, rec_slot_count(rec_slot(h.get(0), IF_GETS)) / 3);
  EXPECT_THROW(tlib_define_member(h.get(0), spec, 3), AplError);
  g_debug_flags = 0;
  g_debug_period = 0;
  h.release();
  tlib_unload(tlib_unknown_types());
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

}  // namespace
}  // namespace tv::test
