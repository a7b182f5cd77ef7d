// The bound-program format: what the writer appends reads back; damage to
// the trailer, the directory or the resources is found; icon files give
// their images as 101, 102, ...
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "persist/bind.h"
#include "persist/bound.h"
#include "support/ws_fixture.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/ws.h"

namespace tv {
namespace {

std::vector<uint8_t> bound_bytes(const std::vector<std::vector<uint8_t>>& resources) {
  std::vector<uint8_t> file = {0x7F, 'E', 'L', 'F', 1, 2, 3};
  uint64_t program = file.size();
  BoundWriter w(program);
  uint32_t id = 1;
  for (const auto& r : resources) w.add(BR_WORKSPACE + id - 1, id, r.data(), r.size()), ++id;
  file.insert(file.end(), w.pending().begin(), w.pending().end());
  uint32_t crc = bound_crc_update(bound_crc_begin(), file.data() + program, file.size() - program);
  std::vector<uint8_t> tail = w.finish(crc);
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

TEST(Bound, WrittenResourcesReadBack) {
  std::vector<std::vector<uint8_t>> res = {{1, 2, 3}, {}, {9, 8, 7, 6, 5}};
  std::vector<uint8_t> f = bound_bytes(res);
  BoundFile b;
  ASSERT_EQ(bound_parse(f.data(), f.size(), &b), BOUND_OK);
  EXPECT_EQ(b.program_length, 7u);
  ASSERT_EQ(b.entries.size(), 3u);
  for (size_t i = 0; i < res.size(); ++i) {
    EXPECT_EQ(b.entries[i].size, res[i].size());
    EXPECT_EQ(std::vector<uint8_t>(b.bytes(b.entries[i]), b.bytes(b.entries[i]) + b.entries[i].size), res[i]);
  }
  ASSERT_NE(b.find(BR_WORKSPACE + 2), nullptr);
  EXPECT_EQ(b.find(BR_WORKSPACE + 2)->id, 3u);
  EXPECT_EQ(b.find(99), nullptr);
}

TEST(Bound, DamageIsFound) {
  const std::vector<uint8_t> good = bound_bytes({{1, 2, 3, 4}, {5, 6}});
  const size_t n = good.size();
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> harm;
    BoundState want;
  };
  auto put64 = [](std::vector<uint8_t>& f, size_t at, uint64_t v) { std::memcpy(f.data() + at, &v, 8); };
  auto put32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
  const std::vector<Case> cases = {
      {"a plain program", [](std::vector<uint8_t>& f) { f.resize(7); }, BOUND_NONE},
      {"the magic cut", [](std::vector<uint8_t>& f) { f.pop_back(); }, BOUND_NONE},
      {"a resource byte", [](std::vector<uint8_t>& f) { f[8] ^= 1; }, BOUND_DAMAGED},
      {"a directory byte", [n](std::vector<uint8_t>& f) { f[n - 32 - 10] ^= 1; }, BOUND_DAMAGED},
      {"the program length past the directory", [&](std::vector<uint8_t>& f) { put64(f, n - 32, n); }, BOUND_DAMAGED},
      {"the directory's offset", [&](std::vector<uint8_t>& f) { put64(f, n - 24, 8); }, BOUND_DAMAGED},
      {"a huge count", [&](std::vector<uint8_t>& f) { put32(f, n - 16, 0xFFFFFFFF); }, BOUND_DAMAGED},
      {"the checksum", [&](std::vector<uint8_t>& f) { f[n - 12] ^= 0x80; }, BOUND_DAMAGED},
      {"too short for a trailer", [](std::vector<uint8_t>& f) { f.erase(f.begin(), f.end() - 20); }, BOUND_NONE},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = good;
    c.harm(f);
    BoundFile b;
    EXPECT_EQ(bound_parse(f.data(), f.size(), &b), c.want) << c.what;
  }
}

TEST(Bound, AnEntryOutsideTheResourcesIsDamage) {
  std::vector<uint8_t> f = {0, 0, 0, 0};
  BoundWriter w(4);
  w.add_external(BR_WORKSPACE, 1, 100);  // never written: the entry points past the end
  uint32_t crc = bound_crc_begin();
  std::vector<uint8_t> tail = w.finish(crc);
  f.insert(f.end(), tail.begin(), tail.end());
  BoundFile b;
  EXPECT_EQ(bound_parse(f.data(), f.size(), &b), BOUND_DAMAGED);
}

TEST(Bound, IconFileGivesNumberedImages) {
  // Three images of 4, 2 and 3 bytes after the 6-byte header and 3 entries.
  std::vector<uint8_t> ico = {0, 0, 1, 0, 3, 0};
  const uint32_t sizes[3] = {4, 2, 3};
  uint32_t at = 6 + 16 * 3;
  for (int i = 0; i < 3; ++i) {
    uint8_t e[16] = {static_cast<uint8_t>(16 << i), 16, 0, 0, 1, 0, 32, 0};
    std::memcpy(e + 8, &sizes[i], 4);
    std::memcpy(e + 12, &at, 4);
    ico.insert(ico.end(), e, e + 16);
    at += sizes[i];
  }
  for (int i = 0; i < 9; ++i) ico.push_back(static_cast<uint8_t>(i));
  std::vector<uint8_t> group;
  std::vector<std::vector<uint8_t>> images;
  ASSERT_TRUE(icon_resources(ico, &group, &images));
  ASSERT_EQ(group.size(), 6u + 14 * 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(group[6 + 14 * i], 16 << i);
    EXPECT_EQ(group[6 + 14 * i + 12] | group[6 + 14 * i + 13] << 8, 101 + i);
    EXPECT_EQ(images[i].size(), sizes[i]);
  }
  EXPECT_EQ(images[1], (std::vector<uint8_t>{4, 5}));
  // An image past the end of the file, or a file that is no icon file.
  std::vector<uint8_t> cut(ico.begin(), ico.end() - 1);
  EXPECT_FALSE(icon_resources(cut, &group, &images));
  ico[2] = 2;
  EXPECT_FALSE(icon_resources(ico, &group, &images));
}

}  // namespace
}  // namespace tv

namespace tv::test {
namespace {

class VersionTables : public WsTest {};

// A 2-column table of texts, made as a program would leave it.
Ref table(const std::vector<std::pair<std::u32string, std::u32string>>& rows) {
  Ref m = matrix_alloc(ET_NESTED, static_cast<uint32_t>(rows.size()), 2);
  for (uint32_t i = 0; i < 2 * rows.size(); ++i) W(pocket_data(m), i) = 0;
  for (uint32_t i = 0; i < rows.size(); ++i) {
    Ref k = chars_pocket(rows[i].first);
    W(pocket_data(m), 2 * i) = k;
    Ref v = chars_pocket(rows[i].second);
    W(pocket_data(m), 2 * i + 1) = v;
  }
  return m;
}

TEST_F(VersionTables, DefaultsPerTypeAndTheOlderLoneTable) {
  // Nothing stored: seven empty items, and each type's default keys.
  EXPECT_EQ(bind_version_rows(5).size(), 11u);
  EXPECT_EQ(bind_version_rows(5)[1].first, U"CompanyName");
  EXPECT_EQ(bind_version_rows(2).size(), 8u);
  EXPECT_EQ(bind_version_rows(2)[7].first, U"AssemblyVersionAttribute");
  Ref v = sysw(SW_BIND_VERSIONS);
  ASSERT_TRUE(is_pocket_ref(v));
  EXPECT_EQ(pocket_count(v), 7u);
  // The older form, one table: it serves types 0, 1 and 3; the others keep
  // their defaults.
  pocket_release(sysw(SW_BIND_VERSIONS));
  sysw(SW_BIND_VERSIONS) = table({{U"CompanyName", U"Acme"}, {U"FileVersion", U"2.0.0.0"}});
  for (int t : {0, 1, 3}) {
    auto rows = bind_version_rows(t);
    ASSERT_EQ(rows.size(), 2u) << t;
    EXPECT_EQ(rows[0].second, U"Acme");
  }
  EXPECT_EQ(bind_version_rows(5).size(), 11u);
  EXPECT_EQ(bind_version_rows(2).size(), 8u);
  // Something else altogether (a number) is replaced by seven empty items.
  pocket_release(sysw(SW_BIND_VERSIONS));
  sysw(SW_BIND_VERSIONS) = scalar_int(42);
  EXPECT_EQ(bind_version_rows(3).size(), 11u);
  EXPECT_EQ(pocket_count(sysw(SW_BIND_VERSIONS)), 7u);
}

TEST_F(VersionTables, StoredRowsReplaceOnlyTheirType) {
  // The version dialog's OK: the rows, in their order, become that type's
  // table; another type keeps its defaults; storing again replaces them.
  VersionRows mine = {{U"FileVersion", U"2.3.4.5"}, {U"Other", U""}, {U"CompanyName", U"Acme"}};
  bind_version_rows_put(5, mine);
  EXPECT_EQ(bind_version_rows(5), mine);
  EXPECT_EQ(bind_version_rows(3).size(), 11u);
  bind_version_rows_put(5, {{U"Comments", U"x"}});
  EXPECT_EQ(bind_version_rows(5), (VersionRows{{U"Comments", U"x"}}));
  bind_version_rows_put(7, mine);  // no such type: nothing
  EXPECT_EQ(pocket_count(sysw(SW_BIND_VERSIONS)), 7u);
}

// The options record keeps a .NET assembly's key file and isolation mode at
// their offsets beside the other fields.
TEST_F(VersionTables, OptionsRecordKeepsKeyFileAndIsolation) {
  BindOptions o;
  o.type = 2;
  o.flags = 0x40 | 0x80;
  o.command_line = u"-x";
  o.key_file = u"/keys/app.snk";
  o.isolation = 3;
  bind_options_put(o);
  BindOptions back;
  ASSERT_TRUE(bind_options_get(&back));
  EXPECT_EQ(back.key_file, u"/keys/app.snk");
  EXPECT_EQ(back.isolation, 3);
  EXPECT_EQ(back.command_line, u"-x");
  EXPECT_EQ(back.flags, 0xC0u);
  const auto* rec = pocket_data_as<uint8_t>(sysw(SW_BIND_OPTIONS));
  EXPECT_EQ(rec[4680], '/');
  EXPECT_EQ(rec[5748], 3);
  BindOptions fresh;
  EXPECT_TRUE(fresh.key_file.empty());
  EXPECT_EQ(fresh.isolation, 0);
}

}  // namespace
}  // namespace tv::test
