// The Explorer's type-library page: the tree of a library read into the
// workspace, the registered libraries, and what the list shows.
#include "devtools/tlibview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "com/registry.h"
#include "com/tlb.h"
#include "com/tlbrec.h"
#include "com/variant.h"
#include "devtools/tree_texts.h"
#include "devtools/wstree.h"
#include "com/typelib_build.h"
#include "support/engine_lines.h"
#include "support/fresh_dir.h"
#include "ws/roots.h"

namespace tv::test {
namespace {

using namespace tv::devtools;
using namespace tv::com;
using Texts = std::vector<std::u32string>;

// Builds type libraries in memory, writes them to a temporary folder and checks how TlibBrowser
// turns them into tree items and list rows. A library reaches the browser by being loaded into the
// workspace, by registry entries, or through the class of an OLE object in a namespace. Items make
// their children only when expanded, so the tests walk down from the root and expand as they go.
// Loading and unloading change the workspace behind the tree, and several checks compare the page
// before and after a refresh.
TreeItem* child(TreeItem& parent, const std::u32string& text) {
  // Only children already made are searched: an item not yet expanded gives null, as does a text
  // that is not there.
  for (auto& c : parent.children)
    if (c->text == text) return c.get();
  return nullptr;
}

// A library with a co-class (an interface and an event set), a second
// interface no co-class names, and an enumeration.
TypeLib shapes_library() {
  // Co-classes name their interfaces by position in lib.types, so the order of the types at the
  // end is part of the data.
  TypeLib lib;
  guid_parse(U"{0A1B2C3D-1111-4222-8333-444455556601}", lib.guid);
  lib.name = u"ShapesLib";
  lib.doc = u"Shapes Type Library";
  lib.major = 2;
  lib.minor = 1;
  auto param = [](const char16_t* name, uint16_t vt, uint16_t flags) { return tlb::param(name, tlb::type(vt), flags); };
  using tlb::type;
  auto fn = tlb::func;
  TypeInfo shape = tlb::dispatch(u"IShape", U"{0A1B2C3D-1111-4222-8333-444455556602}");
  // Sides has a get and a put under the same id 2, which the tree joins into one item and the list
  // shows as two rows. Draw has id 0, the default member, and so appears in bold.
  shape.funcs = {
      fn(1, u"Move", INVOKE_FUNC, VT_VOID, {param(u"dx", VT_I4, PARAMFLAG_FIN), param(u"dy", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT)}),
      fn(0, u"Draw", INVOKE_FUNC, VT_BOOL, {}),
      fn(2, u"Sides", INVOKE_PROPERTYGET, VT_I4, {}),
      fn(2, u"Sides", INVOKE_PROPERTYPUT, VT_VOID, {param(u"n", VT_I4, PARAMFLAG_FIN)}),
  };
  // Colour is a variable, not a function, yet it belongs among the properties. Its id 0 makes it
  // bold there as Draw is among the methods.
  VarInfo colour;
  colour.memid = 0;
  colour.name = u"Colour";
  colour.varkind = VAR_DISPATCH;
  colour.type = type(VT_I4);
  shape.vars = {colour};
  TypeInfo events = tlb::dispatch(u"IShapeEvents", U"{0A1B2C3D-1111-4222-8333-444455556603}");
  events.funcs = {fn(1, u"Moved", INVOKE_FUNC, VT_VOID, {param(u"x", VT_I4, PARAMFLAG_FIN)})};
  // Without functions or variables, this interface expands to no folders at all.
  TypeInfo loose = tlb::dispatch(u"ILoose", U"{0A1B2C3D-1111-4222-8333-444455556604}");
  // 0 and 1 are the places of IShape and IShapeEvents in lib.types. The source flag is what makes
  // the second an event set rather than an interface.
  TypeInfo co = tlb::coclass(u"Shape", U"{0A1B2C3D-1111-4222-8333-444455556605}", TYPEFLAG_FCANCREATE,
                                {{0, IMPLTYPEFLAG_FDEFAULT}, {1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}});
  // Links only ILoose, at place 2, and no event source, so its item has an Interfaces folder
  // alone.
  TypeInfo bare = tlb::coclass(u"Bare", U"{0A1B2C3D-1111-4222-8333-444455556606}", TYPEFLAG_FCANCREATE,
                               {{2, IMPLTYPEFLAG_FDEFAULT}});
  TypeInfo sizes;
  sizes.kind = TKIND_ENUM;
  guid_parse(U"{0A1B2C3D-1111-4222-8333-444455556607}", sizes.guid);
  sizes.name = u"Sizes";
  // Huge is -1 in order to show how the list writes a negative constant.
  for (auto [n, v] : {std::pair{u"Small", 1}, std::pair{u"Huge", -1}}) {
    VarInfo c;
    c.name = n;
    c.varkind = VAR_CONST;
    c.value.vt = VT_I4;
    c.value.i = v;
    sizes.vars.push_back(c);
  }
  // The indexes used by the two co-classes count from here; a type put in front of another shifts
  // them.
  lib.types = {shape, events, loose, co, bare, sizes};
  return lib;
}

// Gives each test a folder and a registry file of its own, so what it registers stays apart from
// other tests and processes.
class TlibViewTest : public EngineLinesTest {
 protected:
  std::string dir_;
  void SetUp() override {
    EngineLinesTest::SetUp();
    dir_ = ::testing::TempDir() + "tlibview_" + std::to_string(::getpid()) + "/";
    tv::test::fresh_dir(dir_);
    reg_use_file(dir_ + "registry");
  }
  // The registry is turned away from the file before the folder that holds it is deleted.
  void TearDown() override {
    reg_use_file("");
    std::filesystem::remove_all(dir_);
    EngineLinesTest::TearDown();
  }
  // Only writes the file; loading or registering it is left to the test. The unnamed stream closes
  // at the end of its statement, so the file is complete when its path is returned.
  std::string write_library() {
    TypeLib lib = shapes_library();
    std::vector<uint8_t> image = tlb_write(lib);
    std::string file = dir_ + "shapes.tlb";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return file;
  }
  // The item of a path of texts from the root, each item on the way
  // expanded unless it is already.
  TreeItem* open(TlibBrowser& b, const Texts& path) {
    TreeItem* at = &b.root();
    for (const auto& t : path) {
      if (!at->expanded && !b.expand(*at)) return nullptr;
      at = child(*at, t);
      if (!at) return nullptr;
    }
    // The last item is not expanded here, so a caller that wants its children must expand it. A
    // step that cannot be found or expanded has already returned null.
    return at;
  }
};

TEST_F(TlibViewTest, TheTreeOfALoadedLibrary) {
  std::string file = write_library();
  TlibBrowser b;
  b.expand(b.root());
  EXPECT_EQ((Texts{U"Loaded Libraries", U"Registered Libraries"}), child_texts(b.root()));
  EXPECT_FALSE(child(b.root(), U"Loaded Libraries")->button);  // nothing read yet
  ASSERT_NE(0u, tlib_load_file(file));
  // A second browser is made because the first built its items before a library was loaded.
  TlibBrowser after;
  after.expand(after.root());
  TreeItem* loaded = child(after.root(), U"Loaded Libraries");
  ASSERT_TRUE(loaded->button);
  after.expand(*loaded);
  // Read right after: listed; Unknown Types is not.
  Texts libs = child_texts(*loaded);
  EXPECT_NE(libs.end(), std::find(libs.begin(), libs.end(), U"Shapes Type Library"));
  EXPECT_EQ(libs.end(), std::find(libs.begin(), libs.end(), U"Unknown Types"));
  // Parents stand before their children on purpose: open() expands everything above the last item,
  // so a parent placed later would no longer be tested on its first expansion.
  struct Case {
    Texts path;
    Texts children;
    std::vector<bool> bold;  // when given, of each child
  } cases[] = {
      {{U"Loaded Libraries", U"Shapes Type Library"}, {U"Object CoClasses", U"Objects", U"Enums", U"Event Sets"}, {}},
      {{U"Loaded Libraries", U"Shapes Type Library", U"Object CoClasses"}, {U"Shape", U"Bare"}, {}},
      {{U"Loaded Libraries", U"Shapes Type Library", U"Object CoClasses", U"Shape"}, {U"Interfaces", U"Event Sets"}, {}},
      // A co-class that links no event set has no such folder.
      {{U"Loaded Libraries", U"Shapes Type Library", U"Object CoClasses", U"Bare"}, {U"Interfaces"}, {}},
      {{U"Loaded Libraries", U"Shapes Type Library", U"Object CoClasses", U"Shape", U"Event Sets"}, {U"IShapeEvents"}, {}},
      {{U"Loaded Libraries", U"Shapes Type Library", U"Objects"}, {U"IShape", U"ILoose"}, {}},
      {{U"Loaded Libraries", U"Shapes Type Library", U"Objects", U"IShape"}, {U"Methods", U"Properties"}, {}},
      {{U"Loaded Libraries", U"Shapes Type Library", U"Objects", U"ILoose"}, {}, {}},
      // DISPID 0 in bold; a property's get and put are one item.
      {{U"Loaded Libraries", U"Shapes Type Library", U"Objects", U"IShape", U"Methods"}, {U"Move", U"Draw"}, {false, true}},
      {{U"Loaded Libraries", U"Shapes Type Library", U"Objects", U"IShape", U"Properties"}, {U"Colour", U"Sides"}, {true, false}},
      {{U"Loaded Libraries", U"Shapes Type Library", U"Object CoClasses", U"Shape", U"Interfaces", U"IShape", U"Methods"},
       {U"Move", U"Draw"}, {false, true}},
      {{U"Loaded Libraries", U"Shapes Type Library", U"Event Sets", U"IShapeEvents", U"Events"}, {U"Moved"}, {false}},
      {{U"Loaded Libraries", U"Shapes Type Library", U"Enums"}, {U"Sizes"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.back().begin(), c.path.back().end()));
    TreeItem* it = open(after, c.path);
    ASSERT_NE(nullptr, it);
    // Expanding succeeds even for ILoose, which has no children; false is what an item gives whose
    // library is gone.
    ASSERT_TRUE(after.expand(*it));
    EXPECT_EQ(c.children, child_texts(*it));
    // The size is tested too because the comparison above does not stop the test, and a short list
    // of children would otherwise be read past its end.
    for (size_t i = 0; i < c.bold.size() && i < it->children.size(); ++i) EXPECT_EQ(c.bold[i], it->children[i]->bold) << i;
  }
  // What the list shows of some of them.
  TreeItem* props = open(after, {U"Loaded Libraries", U"Shapes Type Library", U"Objects", U"IShape", U"Properties"});
  TlibListView v = after.list(*props);
  // The get and the put of Sides are separate rows here, with 0 and 1 arguments, although the tree
  // has one item for both.
  ASSERT_EQ(4u, v.columns.size());
  EXPECT_EQ(U"Arg. count", v.columns[2].first);
  EXPECT_EQ((std::vector<Texts>{{U"Colour", U"Property", U"0", U"VT_I4"},
                                {U"Sides", U"Get", U"0", U"VT_I4"},
                                {U"Sides", U"Put", U"1", U"VT_VOID"}}),
            v.rows);
  after.expand(*open(after, {U"Loaded Libraries", U"Shapes Type Library", U"Objects", U"IShape", U"Methods"}));
  TreeItem* move = open(after, {U"Loaded Libraries", U"Shapes Type Library", U"Objects", U"IShape", U"Methods", U"Move"});
  v = after.list(*move);
  // The empty rows divide the description into parts. An argument's flags become words: dy is both
  // in and optional, and Optional is written first.
  EXPECT_EQ((std::vector<Texts>{{U"Name", U"Move"}, {U"Help String", U""}, {U"HelpID", U"0x00000000"},
                                {U"DispID", U"0x00000001"}, {}, {U"Result", U"VT_VOID"}, {}, {U"Arguments:"},
                                {U"dx", U"VT_I4", U"[in]"}, {U"dy", U"VT_I4", U"[Optional],[in]"}}),
            v.rows);
  v = after.list(*open(after, {U"Loaded Libraries", U"Shapes Type Library", U"Enums", U"Sizes"}));
  // Constants are shown as unsigned 32-bit numbers, so -1 becomes 4294967295, which is 2^32 - 1.
  EXPECT_EQ((std::vector<Texts>{{U"Small", U"1", U""}, {U"Huge", U"4294967295", U""}}), v.rows);
  v = after.list(*open(after, {U"Loaded Libraries", U"Shapes Type Library", U"Objects"}));
  EXPECT_EQ((std::vector<Texts>{{U"IShape", U"{0A1B2C3D-1111-4222-8333-444455556602}"},
                                {U"ILoose", U"{0A1B2C3D-1111-4222-8333-444455556604}"}}),
            v.rows);
  // The library unloaded: its items find nothing; "Loaded Libraries" loses
  // it on a refresh, and Unknown Types appears there.
  TreeItem* lib_item = open(after, {U"Loaded Libraries", U"Shapes Type Library"});
  EXPECT_EQ(1, tlib_delete_library(U"Shapes Type Library"));
  EXPECT_TRUE(after.list(*props).rows.empty());
  EXPECT_FALSE(after.expand(*lib_item));
  EXPECT_TRUE(lib_item->children.empty());
  after.refresh_loaded();
  libs = child_texts(*child(after.root(), U"Loaded Libraries"));
  EXPECT_EQ(libs.end(), std::find(libs.begin(), libs.end(), U"Shapes Type Library"));
  EXPECT_NE(libs.end(), std::find(libs.begin(), libs.end(), U"Unknown Types"));
  EXPECT_EQ("Explorer\\TLIBView324", TlibBrowser::column_key(TLV_METHODS));
}

TEST_F(TlibViewTest, RegisteredLibrariesByLocale) {
  // The registry keeps a library under its GUID and version, with one key for each locale below
  // that.
  const std::string key = "TypeLib\\{0A1B2C3D-1111-4222-8333-444455556601}\\2.1";
  reg_set(key, "Shapes Type Library");
  reg_set(key + "\\0\\win32", dir_ + "shapes.tlb");
  reg_set(key + "\\9\\win32", dir_ + "shapes9.tlb");
  // FLAGS and helpdir lie beside the locale keys 0 and 9 and must not be taken for locales: only
  // two items may appear.
  reg_set(key + "\\FLAGS", "0");
  reg_set(key + "\\helpdir", dir_);
  TlibBrowser b;
  TreeItem* reg = open(b, {U"Registered Libraries"});
  ASSERT_NE(nullptr, reg);
  ASSERT_TRUE(b.expand(*reg));
  std::u32string zero = U"Shapes Type Library. (Version:2.1,Locale:0)";
  EXPECT_EQ((Texts{zero, U"Shapes Type Library. (Version:2.1,Locale:9)"}), child_texts(*reg));
  // The path is widened byte by byte, which is right only while it is plain ASCII.
  std::u32string d(dir_.begin(), dir_.end());
  // No library file has been written yet, so these rows come from the registry entries alone; the
  // help file and its number, which have no entry, are empty and zero.
  EXPECT_EQ((std::vector<Texts>{{U"CLSID", U"{0A1B2C3D-1111-4222-8333-444455556601}"}, {U"Version", U"2.1"},
                                {U"FileName", d + U"shapes.tlb"}, {U"HelpDir", d}, {U"HelpFile", U""},
                                {U"HelpID", U"0x00000000"}}),
            b.list(*child(*reg, zero)).rows);
  // "Loaded" follows the workspace.
  EXPECT_EQ(U"", b.list(*reg).rows.at(0).at(1));
  ASSERT_NE(0u, tlib_load_file(write_library()));
  // The same browser is asked again without a refresh: the column is worked out from the workspace
  // each time the list is made.
  EXPECT_EQ(U"Yes", b.list(*reg).rows.at(0).at(1));
}

// The page's menu: a registered library read after a yes, unloaded after a
// yes (one in use after a second yes); the questions name the library.
TEST_F(TlibViewTest, LoadAndUnloadFromTheMenu) {
  std::string file = write_library();
  ASSERT_TRUE(tlib_register_file(shapes_library(), file));
  reg_set("TypeLib\\{0A1B2C3D-1111-4222-8333-444455556699}\\1.0", "Plain Things");
  // The file does not exist, so loading this library fails even after a yes.
  reg_set("TypeLib\\{0A1B2C3D-1111-4222-8333-444455556699}\\1.0\\0\\win32", dir_ + "missing.tlb");
  EXPECT_TRUE(TlibBrowser::has_libraries());
  TlibBrowser b;
  TreeItem* reg = open(b, {U"Registered Libraries"});
  ASSERT_TRUE(reg && b.expand(*reg));
  TreeItem* shapes = child(*reg, U"Shapes Type Library. (Version:2.1,Locale:0)");
  TreeItem* plain = child(*reg, U"Plain Things. (Version:1.0,Locale:0)");
  ASSERT_TRUE(shapes && plain);
  Texts asked;
  std::vector<bool> answers;
  // Records each question and uses up one prepared answer. When none is left it says no, so a
  // question that was not expected is refused and shows in the result.
  auto ask = [&](const std::u32string& q) {
    asked.push_back(q);
    bool yes = !answers.empty() && answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return yes;
  };
  // The rows run in order on one workspace: the library loaded by the third is the one the last
  // two unload. An empty list of questions means they are not compared.
  struct Case {
    const char* what;
    bool load;
    TreeItem* item;
    std::vector<bool> answers;
    Texts asked;
    bool changed, loaded_after;
  } cases[] = {
      {"no", true, shapes, {false}, {U"Do you want to load the Shapes Type Library?"}, false, false},
      {"a title without the words", true, plain, {true}, {U"Do you want to load the Plain Things Type Library?"}, false, false},
      {"yes", true, shapes, {true}, {U"Do you want to load the Shapes Type Library?"}, true, true},
      {"in use, the second answer no", false, shapes, {true, false},
       {U"Do you want to unload the Shapes Type Library?",
        U"The Shapes Type Library is in use by objects in the workspace. Do you still want to unload it?"}, false, true},
      {"in use, yes twice", false, shapes, {true, true}, {}, true, false},
  };
  Guid g;
  guid_parse(U"{0A1B2C3D-1111-4222-8333-444455556601}", g);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asked.clear();
    answers = c.answers;
    // Holding a reference makes the library count as in use, which brings the second question. The
    // root lasts for one row only, and in the load rows there is no library yet to hold.
    LocalRoots in_use(1);
    if (Ref lib = tlib_find_library(g, 2, 1)) {
      in_use.hold(0, lib);
    }
    EXPECT_EQ(c.changed, c.load ? b.load(*c.item, ask) : b.unload(*c.item, ask));
    if (!c.asked.empty()) {
      EXPECT_EQ(c.asked, asked);
    }
    // In the last row the library is no longer found even though the root above still holds it.
    EXPECT_EQ(c.loaded_after, tlib_find_library(g, 2, 1) != 0);
  }
  // A loaded library's own item unloads it too; the page follows.
  ASSERT_NE(0u, tlib_load_file(file));
  b.refresh_loaded();
  TreeItem* lib_item = open(b, {U"Loaded Libraries", U"Shapes Type Library"});
  ASSERT_NE(nullptr, lib_item);
  answers = {true};
  EXPECT_TRUE(b.unload(*lib_item, ask));
  EXPECT_EQ(0u, tlib_find_library(g, 2, 1));
  // No refresh is called after unload, so this checks that unloading updates the page by itself.
  Texts libs = child_texts(*child(b.root(), U"Loaded Libraries"));
  EXPECT_EQ(libs.end(), std::find(libs.begin(), libs.end(), U"Shapes Type Library"));
}

// A namespace that is an OLE object: "[Methods]" and "[Properties]" of its
// class's interface, their lists and their members' descriptions; the
// Explorer's refresh keeps them; a plain namespace gets none.
TEST_F(TlibViewTest, MemberFoldersOfAnOleObject) {
  // The same id is given to the co-class below and to the registry entries; they must agree for
  // the object's interface to be found.
  const char* clsid = "{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A11}";
  TypeLib lib;
  guid_parse(U"{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A10}", lib.guid);
  lib.name = u"CalcLib";
  lib.doc = u"Calc test library";
  TypeInfo disp = tlb::dispatch(u"ICalc");
  disp.funcs = {
      tlb::func(1, u"Add", INVOKE_FUNC, VT_I4, {tlb::param(u"a", tlb::type(VT_I4)), tlb::param(u"b", tlb::type(VT_I4))}),
      tlb::func(0, u"Value", INVOKE_PROPERTYGET, VT_I4, {}),
      tlb::func(0, u"Value", INVOKE_PROPERTYPUT, VT_VOID, {tlb::param(u"v", tlb::type(VT_I4))}),
  };
  lib.types = {disp, tlb::coclass(u"Calc", U"{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A11}", TYPEFLAG_FCANCREATE,
                                  {{0, IMPLTYPEFLAG_FDEFAULT}})};
  std::vector<uint8_t> image = tlb_write(lib);
  std::string file = dir_ + "calc.tlb";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  ASSERT_TRUE(tlib_register_file(lib, file));
  // The class name given to ⎕WC leads to the class id, and under that id stand the server to load
  // and the type library that describes the class.
  reg_set("Tarvok.Test.Calc\\CLSID", clsid);
  reg_set(std::string("CLSID\\") + clsid + "\\InProcServer32", COMTEST_LIB);
  reg_set(std::string("CLSID\\") + clsid + "\\TypeLib", guid_text(lib.guid));
  reg_set(std::string("CLSID\\") + clsid + "\\Version", "1.0");
  run({U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"'plain'⎕NS''"});
  WsTree tree;
  // Children exist only after expanding, so the root comes first or neither name would be found.
  tree.expand(tree.root());
  TreeItem* c = tree.find_child(&tree.root(), U"c");
  TreeItem* plain = tree.find_child(&tree.root(), U"plain");
  ASSERT_TRUE(c && plain);
  EXPECT_FALSE(TlibBrowser::ole_folders(*plain));
  tree.expand(*c);
  // Both calls say yes, but the second must not add the folders again; the count of 2 below
  // depends on it.
  ASSERT_TRUE(TlibBrowser::ole_folders(*c));
  ASSERT_TRUE(TlibBrowser::ole_folders(*c));  // once only
  TreeItem* methods = child(*c, U"[Methods]");
  TreeItem* props = child(*c, U"[Properties]");
  ASSERT_TRUE(methods && props);
  EXPECT_EQ(2, std::count_if(c->children.begin(), c->children.end(),
                             [](const auto& k) { return k->text == U"[Methods]" || k->text == U"[Properties]"; }));
  // The folders hang in the workspace tree, yet the type-library browser expands and lists them,
  // without its own root being expanded.
  TlibBrowser b;
  ASSERT_TRUE(b.expand(*methods) && b.expand(*props));
  EXPECT_EQ(Texts{U"Add"}, child_texts(*methods));
  EXPECT_EQ(Texts{U"Value"}, child_texts(*props));
  EXPECT_TRUE(props->children.at(0)->bold);  // DISPID 0
  EXPECT_EQ((std::vector<Texts>{{U"Add", U"VT_I4"}}), b.list(*methods).rows);
  EXPECT_EQ((std::vector<Texts>{{U"Value", U"Get", U"0", U"VT_I4"}, {U"Value", U"Put", U"1", U"VT_VOID"}}),
            b.list(*props).rows);
  TlibListView add = b.list(*methods->children.at(0));
  // The size is asserted before row 3 is read. That row follows Name, Help String and HelpID.
  ASSERT_GE(add.rows.size(), 4u);
  EXPECT_EQ((Texts{U"DispID", U"0x00000001"}), add.rows[3]);
  // A property with both a get and a put has a description for each, the first headed Get:.
  EXPECT_EQ((Texts{U"Get:"}), b.list(*props->children.at(0)).rows.at(0));
  tree.refresh();
  // c is still the pointer found before the refresh, so the refresh has to keep the item itself
  // and not just make an equal one.
  EXPECT_NE(nullptr, child(*c, U"[Methods]"));
  // The object is removed while its registry entries still exist, before TearDown deletes them.
  run({U"⎕EX 'c'"});
}

}  // namespace
}  // namespace tv::test
