// The Explorer's .NET page: assemblies read by reflection through the
// bridge with real Mono (a small assembly compiled by mcs), their tree and
// what the right pane shows.
#include "devtools/metaview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "devtools/tree_texts.h"
#include "dotnet/metadata.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::devtools;
using Texts = std::vector<std::u32string>;

TreeItem* meta_child(TreeItem& parent, const std::u32string& text) {
  for (auto& c : parent.children)
    if (c->text == text) return c.get();
  return nullptr;
}

class MetaViewTest : public EngineLinesTest {
 protected:
  void SetUp() override {
#if !defined(TARVOK_BRIDGE_DIR) || !defined(META_SAMPLE_DIR)
    GTEST_SKIP() << "built without the .NET bridge";
#else
    setenv("TARVOK_MODULE_DIR", TARVOK_BRIDGE_DIR, 1);
    EngineLinesTest::SetUp();
    dotnet::metadata_clear();
#endif
  }
  void TearDown() override {
    dotnet::metadata_clear();
    if (!IsSkipped()) EngineLinesTest::TearDown();
  }
  static std::u32string sample(const char* file) {
#ifdef META_SAMPLE_DIR
    std::string p = std::string(META_SAMPLE_DIR) + "/" + file;
    return std::u32string(p.begin(), p.end());
#else
    (void)file;
    return U"";
#endif
  }
  // The item of a path of texts from the root, each item on the way
  // expanded unless it is already.
  static TreeItem* open(MetaBrowser& b, const Texts& path) {
    TreeItem* at = &b.root();
    for (const auto& t : path) {
      if (!at->expanded && !b.expand(*at)) return nullptr;
      at = meta_child(*at, t);
      if (!at) return nullptr;
    }
    return at;
  }
  static Texts opened(MetaBrowser& b, const Texts& path) {
    TreeItem* it = open(b, path);
    if (!it || !b.expand(*it)) return {U"(cannot open)"};
    return child_texts(*it);
  }
};

TEST_F(MetaViewTest, LoadedAssembliesAreListedSortedWithTheirModulesAndNamespaces) {
  MetaBrowser b;
  b.expand(b.root());
  TreeItem* loaded = meta_child(b.root(), U"Loaded Metadata");
  ASSERT_NE(nullptr, loaded);
  EXPECT_FALSE(loaded->button);  // nothing loaded: no expansion mark
  std::u32string why;
  ASSERT_TRUE(b.load(b.root(), sample("MetaSample.dll"), &why)) << std::string(why.begin(), why.end());
  ASSERT_TRUE(b.load(b.root(), sample("AMetaSample.dll"), &why));
  EXPECT_TRUE(loaded->button);
  b.expand(*loaded);
  EXPECT_EQ((Texts{U"AMetaSample", U"MetaSample"}), child_texts(*loaded));
  const Texts m = {U"Loaded Metadata", U"MetaSample", U"Modules", U"MetaSample.dll", U"Namespaces"};
  EXPECT_EQ((Texts{U"Meta.First", U"Meta.Second", U"[Unnamed]"}), opened(b, m));
  Texts first = m;
  first.push_back(U"Meta.First");
  EXPECT_EQ((Texts{U"Classes", U"Enums"}), opened(b, first));
  first.push_back(U"Classes");
  EXPECT_EQ((Texts{U"Same", U"Shape"}), opened(b, first));
  Texts none = m;
  none.insert(none.end(), {U"[Unnamed]", U"Classes"});
  EXPECT_EQ((Texts{U"Outside"}), opened(b, none));
  // Loading the same file again adds nothing.
  ASSERT_TRUE(b.load(b.root(), sample("MetaSample.dll"), &why));
  EXPECT_EQ(2u, dotnet::metadata_loaded().size());
}

TEST_F(MetaViewTest, AClassShowsItsMembersWithTheirSignatures) {
  MetaBrowser b;
  std::u32string why;
  ASSERT_TRUE(dotnet::metadata_load_file(sample("MetaSample.dll"), &why));
  const Texts shape = {U"Loaded Metadata", U"MetaSample", U"Modules", U"MetaSample.dll", U"Namespaces",
                       U"Meta.First", U"Classes", U"Shape"};
  EXPECT_EQ((Texts{U"Base Class", U"Constructors", U"Events", U"Fields", U"Methods", U"Properties"}), opened(b, shape));
  struct Case {
    const char32_t* group;
    Texts leaves;
  } cases[] = {
      {U"Constructors", {U"Shape()", U"Shape(Int32 sides)"}},
      {U"Methods", {U"Int32 Area(Int32 scale)", U"static Shape Make(String name, out Int32& made)"}},
      {U"Fields", {U"Int32 Sides", U"static Int32 Count"}},
      {U"Properties", {U"String Name { get; set; }"}},
      {U"Events", {U"EventHandler Changed"}},
      {U"Base Class", {U"System.Object"}},
  };
  for (const Case& c : cases) {
    Texts path = shape;
    path.push_back(c.group);
    EXPECT_EQ(c.leaves, opened(b, path)) << std::string(c.group, c.group + std::char_traits<char32_t>::length(c.group));
  }
  // The enumeration's fields with their values; the right pane of a class.
  Texts colour = shape;
  colour.resize(6);
  colour.insert(colour.end(), {U"Enums", U"Colour", U"Fields"});
  EXPECT_EQ((Texts{U"Green = 5", U"Red = 0"}), opened(b, colour));
  std::u32string text = b.describe(*open(b, shape));
  EXPECT_NE(std::u32string::npos, text.find(U"Base class System.Object\n"));
  EXPECT_NE(std::u32string::npos, text.find(U"Methods:\n  Int32 Area(Int32 scale)\n"));
}

TEST_F(MetaViewTest, ClassesOfOneNameAreFoundInTheirOwnNamespace) {
  MetaBrowser b;
  std::u32string why;
  ASSERT_TRUE(dotnet::metadata_load_file(sample("MetaSample.dll"), &why));
  const Texts spaces = {U"Loaded Metadata", U"MetaSample", U"Modules", U"MetaSample.dll", U"Namespaces"};
  for (auto [ns, field] : {std::pair{U"Meta.First", U"Int32 InFirst"}, std::pair{U"Meta.Second", U"Int32 InSecond"}}) {
    Texts path = spaces;
    path.insert(path.end(), {ns, U"Classes", U"Same", U"Fields"});
    EXPECT_EQ((Texts{field}), opened(b, path));
  }
  // A name past 255 characters is cut there.
  Texts second = spaces;
  second.insert(second.end(), {U"Meta.Second", U"Classes"});
  Texts classes = opened(b, second);
  ASSERT_EQ(4u, classes.size());
  EXPECT_EQ(U"L" + std::u32string(254, U'o'), classes[1]);
  // A base class of the same assembly is found in its own namespace.
  Texts square = spaces;
  square.insert(square.end(), {U"Meta.Second", U"Classes", U"Square", U"Base Class", U"Meta.First.Shape"});
  EXPECT_EQ((Texts{U"Base Class", U"Constructors", U"Events", U"Fields", U"Methods", U"Properties"}), opened(b, square));
}

TEST_F(MetaViewTest, ABaseClassNotLoadedIsLoadedWhenOpened) {
  MetaBrowser b;
  std::u32string why;
  ASSERT_TRUE(dotnet::metadata_load_file(sample("MetaSample.dll"), &why));
  Texts base = {U"Loaded Metadata", U"MetaSample", U"Modules", U"MetaSample.dll", U"Namespaces", U"Meta.Second",
                U"Classes", U"Listed", U"Base Class", U"System.Collections.ArrayList"};
  ASSERT_EQ(nullptr, dotnet::metadata_assembly(U"mscorlib"));
  Texts groups = opened(b, base);
  EXPECT_NE(groups.end(), std::find(groups.begin(), groups.end(), U"Methods"));
  // Its assembly is listed now, holding that class alone.
  const dotnet::MetaAssembly* lib = dotnet::metadata_assembly(U"mscorlib");
  ASSERT_NE(nullptr, lib);
  b.refresh_loaded();
  EXPECT_EQ((Texts{U"MetaSample", U"mscorlib"}), child_texts(*open(b, {U"Loaded Metadata"})));
  EXPECT_EQ((Texts{U"ArrayList"}),
            opened(b, {U"Loaded Metadata", U"mscorlib", U"Modules", U"mscorlib.dll", U"Namespaces",
                       U"System.Collections", U"Classes"}));
  // A type no assembly has leaves its item empty.
  EXPECT_FALSE(dotnet::metadata_load_type(U"No.Such.Type"));
}

TEST_F(MetaViewTest, LoadAndUnloadActOnlyOnTheirItems) {
  MetaBrowser b;
  std::u32string why;
  // A file that is no assembly says why and loads nothing.
  EXPECT_FALSE(b.load(b.root(), sample("../CMakeFiles/Makefile.cmake"), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(dotnet::metadata_loaded().empty());
  ASSERT_TRUE(b.load(b.root(), sample("MetaSample.dll"), &why));
  TreeItem* loaded = open(b, {U"Loaded Metadata"});
  b.expand(*loaded);
  TreeItem* module = open(b, {U"Loaded Metadata", U"MetaSample", U"Modules", U"MetaSample.dll"});
  ASSERT_NE(nullptr, module);
  EXPECT_FALSE(b.unload(*module));  // not an assembly item: nothing
  EXPECT_FALSE(b.load(*module, sample("AMetaSample.dll"), &why));  // not the root: nothing
  EXPECT_EQ(1u, dotnet::metadata_loaded().size());
  EXPECT_TRUE(b.unload(*meta_child(*loaded, U"MetaSample")));
  EXPECT_TRUE(dotnet::metadata_loaded().empty());
  EXPECT_TRUE(loaded->children.empty());
  EXPECT_FALSE(loaded->button);
}

TEST_F(MetaViewTest, AMissingFileSaysSoAndAnAssemblyNeedingAMissingOneShowsItsTypes) {
  std::u32string why;
  EXPECT_FALSE(dotnet::metadata_load_file(sample("NoSuch.dll"), &why));
  EXPECT_EQ(U"There is no file " + sample("NoSuch.dll"), why);
  // MetaUser.dll needs MetaDep.dll, which is not beside it: its types are
  // listed (one whose base is in MetaDep has no members), with what the
  // runtime can read of their members.
  ASSERT_TRUE(dotnet::metadata_load_file(sample("MetaUser.dll"), &why)) << std::string(why.begin(), why.end());
  MetaBrowser b;
  const Texts classes = {U"Loaded Metadata", U"MetaUser", U"Modules", U"MetaUser.dll", U"Namespaces",
                         U"Meta.User", U"Classes"};
  EXPECT_EQ((Texts{U"Derived", U"Fine", U"Plain"}), opened(b, classes));
  Texts fine = classes;
  fine.insert(fine.end(), {U"Fine", U"Fields"});
  EXPECT_EQ((Texts{U"Int32 W"}), opened(b, fine));
}

}  // namespace
}  // namespace tv::test
