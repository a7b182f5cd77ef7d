// The array services of code in the process: values made, changed and read
// by number while every block moves at every allocation, refused failures
// that leave nothing made, marks, other threads, and a replaced workspace.
#include "host/hostarrays.h"

#include <gtest/gtest.h>

#include <thread>

#include "dotnet/metadata.h"
#include "engine/ns.h"
#include "support/engine_lines.h"
#include "ws/compact.h"
#include "ws/pockutil.h"

namespace tv::test {
namespace {

class HostArraysTest : public EngineLinesTest {
 protected:
  TarvokArrays* a = host_array_services();
  const TarvokArraysMethods& m = *a->methods;
  void SetUp() override {
    EngineLinesTest::SetUp();
    host_arrays_serve(true);
    // Every block moves at every allocation: a number must find its value
    // wherever it went.
    g_debug_flags = sanitized_run() ? 0 : 0x20;
    g_debug_countdown = 0;
  }
  void TearDown() override {
    g_debug_flags = 0;
    m.release_to(a, 0);
    host_arrays_serve(false);
    EngineLinesTest::TearDown();
  }
  std::u16string chars(TarvokValue v) {
    std::u16string out;
    for (uint32_t i = 0, n = m.count(a, v); i < n; ++i) {
      TarvokValue c = m.item(a, v, i, 0);
      uint32_t w = 0;
      m.read(a, c, &w, sizeof w);
      m.release(a, c);
      out.push_back(static_cast<char16_t>(w));
    }
    return out;
  }
};

TEST_F(HostArraysTest, MadeChangedAndReadByNumber) {
  uint32_t held = host_arrays_held();
  // words: a zeroed block of that many words, none below its header.
  for (uint32_t count : {0u, 2u, 3u}) EXPECT_EQ(m.words(a, count), 0u) << count;
  TarvokValue block = m.words(a, 10);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(m.count(a, block), 10u - pocket_words(ET_INT32, 1, 0));

  // An array filled by write, read back by item and integer_item; 1 0 1
  // as 0/1 becomes int16; 2 is neither and leaves it as it was.
  TarvokValue v = m.array(a, ET_INT32, 2, 6);
  ASSERT_NE(v, 0u);
  EXPECT_EQ(m.count(a, v), 6u);
  const int32_t six[] = {1, 0, 1, 1, 0, 2};
  EXPECT_EQ(m.write(a, v, six, sizeof six), sizeof six);
  EXPECT_EQ(m.integer_item(a, v, 5), 2);
  EXPECT_EQ(m.integer_item(a, v, 6), 0);  // out of range
  EXPECT_EQ(m.to_01(a, v), 0);
  EXPECT_EQ(m.integer_item(a, v, 5), 2);
  TarvokValue bits = m.array(a, ET_BOOLEAN, 1, 3);
  const uint8_t b101 = 0xA0;
  m.write(a, bits, &b101, 1);
  EXPECT_EQ(m.to_01(a, bits), 1);
  int16_t got[3] = {};
  EXPECT_EQ(m.read(a, bits, got, sizeof got), sizeof got);
  EXPECT_EQ(got[0] * 100 + got[1] * 10 + got[2], 101);

  // Text (a surrogate pair joined), squeezed to its narrowest.
  const uint16_t text[] = {u'a', 0x20AC, 0xD834, 0xDD1E};
  TarvokValue t = m.text(a, text, 4);
  EXPECT_EQ(m.count(a, t), 3u);
  EXPECT_EQ(m.squeeze(a, t), 0);
  uint32_t last = 0;
  TarvokValue third = m.item(a, t, 2, 0);
  m.read(a, third, &last, sizeof last);
  EXPECT_EQ(last, 0x1D11Eu);

  // nest makes scalars of the elements; item into a number made before
  // lets its old value go; simplify undoes the nesting.
  TarvokValue w = m.text(a, text, 2);
  EXPECT_EQ(m.nest(a, w), 1);
  EXPECT_EQ(m.item(a, w, 1, third), third);
  EXPECT_EQ(m.count(a, third), 1u);
  EXPECT_EQ(m.read(a, w, nullptr, 0), 0u);  // nested: no element data
  EXPECT_EQ(m.simplify(a, w), 1);
  EXPECT_EQ(chars(w), u"a\u20AC");
  EXPECT_EQ(m.item(a, w, 2, 0), 0u);

  // A namespace: one, and its path.
  pocket_ref(ns_root());
  TarvokValue root = host_arrays_hold(ns_root());
  EXPECT_EQ(m.count(a, root), 1u);
  TarvokValue path = m.path(a, root);
  EXPECT_EQ(chars(path), u"#");
  EXPECT_EQ(m.path(a, v), 0u);
  EXPECT_EQ(m.count(a, 0), 0u);

  // Records count one.
  TarvokValue rec = m.record(a, 5, 6, 2);
  EXPECT_EQ(m.count(a, rec), 1u);
  EXPECT_EQ(m.check(a, 0), 1);

  // Released numbers name nothing.
  m.free_block(a, block);
  m.release(a, v);
  EXPECT_EQ(m.count(a, block), 0u);
  EXPECT_EQ(m.count(a, v), 0u);
  EXPECT_EQ(m.integer_item(a, v, 0), 0);
  EXPECT_GT(host_arrays_held(), held);
}

TEST_F(HostArraysTest, FailuresMarksAndOtherThreads) {
  uint32_t held = host_arrays_held();
  Ref chain = g_local_head;
  // Beyond the workspace: nothing made, the local roots as they were.
  g_debug_flags = 0;
  EXPECT_EQ(m.array(a, ET_FLOAT64, 1, 0xF0000000u), 0u);
  EXPECT_EQ(m.array(a, ET_COUNT, 1, 1), 0u);
  EXPECT_EQ(m.array(a, ET_INT8, 0, 2), 0u);  // a scalar holds one
  EXPECT_EQ(g_local_head, chain);
  EXPECT_EQ(host_arrays_held(), held);

  // A mark: what was made after it goes with it, what was made before
  // stays.
  TarvokValue before = m.array(a, ET_INT8, 1, 4);
  uint32_t mark = m.link_root(a);
  TarvokValue x = m.array(a, ET_INT8, 1, 1), y = m.text(a, nullptr, 0);
  ASSERT_TRUE(x && y);
  EXPECT_EQ(m.count(a, y), 0u);
  m.release_to(a, mark);
  EXPECT_EQ(m.unlink_root(a, mark), 1);
  EXPECT_EQ(m.count(a, before), 4u);
  EXPECT_EQ(m.array(a, ET_INT8, 1, 1) == x ? 1 : 0, 0) << "a number let go names nothing again";
  EXPECT_EQ(host_arrays_held(), held + 2);

  // Another thread is refused by every method.
  uint32_t count = 9, made = 9;
  std::thread([&] {
    count = m.count(a, before);
    made = m.array(a, ET_INT8, 1, 1);
  }).join();
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(made, 0u);

  // A cleared workspace takes the values with it.
  ws_clear();
  EXPECT_EQ(m.count(a, before), 0u);
  EXPECT_EQ(host_arrays_held(), 0u);
}

// The metadata records' services build the tree the .NET page lists, under
// moving blocks; the page's unload takes an assembly out; a cleared
// workspace takes the tree with it.
TEST_F(HostArraysTest, MetadataRecordsBuildTheNetPagesTree) {
  host_metadata_install();
  dotnet::metadata_clear();
  TarvokArraysExt* x = host_array_services_ext();
  const TarvokArraysExtMethods& e = *x->methods;
  auto text = [&](std::u16string s) {
    return m.text(a, reinterpret_cast<const uint16_t*>(s.data()), static_cast<uint32_t>(s.size()));
  };
  auto u16 = [](const char16_t* s) { return reinterpret_cast<const uint16_t*>(s); };
  EXPECT_EQ(e.find_assembly(x, u16(u"Shapes")), 0);
  TarvokValue shapes = text(u"Shapes");
  ASSERT_EQ(e.add_assembly(x, shapes), 1);
  EXPECT_EQ(e.add_assembly(x, shapes), 0) << "a record already listed";
  EXPECT_EQ(e.find_assembly(x, u16(u"Shapes")), 1);
  EXPECT_EQ(e.find_assembly(x, u16(u"Shape")), 0) << "names compared whole";

  TarvokValue module = text(u"Shapes.dll"), geo = text(u"Geo"), again = text(u"Geo"), flat = text(u"Geo.Flat");
  ASSERT_EQ(e.find_or_add_child(x, shapes, &module), 1);
  ASSERT_EQ(e.find_or_add_child(x, module, &geo), 1);
  ASSERT_EQ(e.find_or_add_child(x, module, &flat), 1);
  ASSERT_EQ(e.find_or_add_child(x, module, &again), 1);  // found, not added
  TarvokValue unnamed = 0, circle = text(u"Circle"), area = text(u"Area");
  ASSERT_EQ(e.find_or_add_child(x, geo, &unnamed), 1);
  EXPECT_NE(unnamed, 0u);
  ASSERT_EQ(e.find_or_add_child(x, again, &circle), 1);  // the same namespace record
  ASSERT_EQ(e.find_or_add_child(x, circle, &area), 1);
  // Refused: an owner that is no metadata record, a name that is no text,
  // an assembly that is neither.
  TarvokValue number = m.array(a, ET_INT32, 1, 2), name = text(u"x");
  EXPECT_EQ(e.find_or_add_child(x, number, &name), 0);
  EXPECT_EQ(e.find_or_add_child(x, shapes, &number), 0);
  EXPECT_EQ(e.add_assembly(x, number), 0);
  EXPECT_EQ(e.add_assembly(x, circle), 0) << "a child record is in a list already";
  TarvokValue bare = m.record(a, 58, 9, 8);
  EXPECT_EQ(e.add_assembly(x, bare), 0) << "a record of the code without a name";
  TarvokValue tools = text(u"Tools");
  ASSERT_EQ(e.add_assembly(x, tools), 1);
  EXPECT_EQ(m.check(a, 0), 1);

  // The page's list: newest first, each list newest first.
  auto names = [](const auto& list) {
    std::vector<std::u32string> out;
    for (const auto& i : list) out.push_back(i.name);
    return out;
  };
  const auto& loaded = dotnet::metadata_loaded();
  ASSERT_EQ(names(loaded), (std::vector<std::u32string>{U"Tools", U"Shapes"}));
  const dotnet::MetaAssembly& s = loaded[1];
  ASSERT_EQ(names(s.modules), std::vector<std::u32string>{U"Shapes.dll"});
  ASSERT_EQ(names(s.modules[0].namespaces), (std::vector<std::u32string>{U"Geo.Flat", U"Geo"}));
  const dotnet::MetaNamespace& g = s.modules[0].namespaces[1];
  ASSERT_EQ(names(g.classes), (std::vector<std::u32string>{U"Circle", U"[Unnamed]"}));
  EXPECT_EQ(g.classes[0].methods, std::vector<std::u32string>{U"Area"});
  EXPECT_TRUE(dotnet::metadata_assembly(U"Shapes"));

  // Unloaded from the page: out of the list, the rest kept.
  EXPECT_TRUE(dotnet::metadata_unload(U"Shapes"));
  EXPECT_EQ(e.find_assembly(x, u16(u"Shapes")), 0);
  EXPECT_EQ(e.find_assembly(x, u16(u"Tools")), 1);
  EXPECT_EQ(names(dotnet::metadata_loaded()), std::vector<std::u32string>{U"Tools"});
  EXPECT_EQ(m.check(a, 0), 1);

  ws_clear();
  EXPECT_EQ(e.find_assembly(x, u16(u"Tools")), 0);
  EXPECT_TRUE(dotnet::metadata_loaded().empty());
}

}  // namespace
}  // namespace tv::test
