// The version resource of bound files: numeric versions read from the
// table, and the block as a reader of such blocks walks it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persist/verinfo.h"

namespace tv::test {
namespace {

// Checks the version numbers taken from a table of rows, the binary block built from such a table,
// and the lists of identifiers. The block is not compared byte by byte: read_node walks it by its
// own length fields into a tree of Node, and the tests compare that tree with the rows. A test
// must see read_node succeed before it looks at children or values, as a failed read leaves the
// tree half filled.
TEST(VersionResource, NumbersFromTheTable) {
  struct Case {
    const char* what;
    VersionRows rows;
    uint32_t high, low;  // of FileVersion
  } cases[] = {
      {"four numbers", {{U"FileVersion", U"1.2.3.4"}}, 0x00010002, 0x00030004},
      {"a comma and a blank each move on", {{U"FileVersion", U"14, 1"}}, 0x000E0000, 0x00010000},
      {"reading stops after the fourth", {{U"FileVersion", U"1.2.3.4.5"}}, 0x00010002, 0x00030004},
      {"no row", {{U"ProductVersion", U"9.9"}}, 0, 0},
      {"a shortened identifier before it", {{U"File", U"3.1"}, {U"FileVersion", U"7"}}, 0x00030001, 0},
      {"lower case", {{U"fileversion", U"2.0.1"}}, 0x00020000, 0x00010000},
      {"an empty identifier matches", {{U"", U"5"}}, 0x00050000, 0},
      {"a longer identifier does not", {{U"FileVersionX", U"5"}}, 0, 0},
      {"a number past 65535 is held at it", {{U"FileVersion", U"70000.1"}}, 0xFFFF0001, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first row whose identifier is a beginning of the one asked for wins, whatever its case,
    // which is why "File" with 3.1 hides the "FileVersion" row after it. In "14, 1" the comma ends
    // 14 and the blank ends an empty second number, giving 14, 0, 1, 0.
    auto [high, low] = version_numbers(c.rows, U"FileVersion");
    EXPECT_EQ(c.high, high);
    EXPECT_EQ(c.low, low);
  }
}

// A reader of the block: each structure's header, key and children as the
// lengths say, checking boundaries and paddings on the way.
struct Node {
  // length counts from the structure's first byte, so it includes this 6-byte header and the
  // children. value_length is in characters for the strings of the table and in bytes elsewhere.
  uint16_t length = 0, value_length = 0, type = 0;
  std::u16string key;
  std::vector<uint8_t> value;  // the bytes between the key and the children
  std::vector<Node> children;
};

// Low byte first. The caller makes sure that at + 1 is inside the block.
uint16_t word_at(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Reads the structure at `at` (4-aligned); false when it is malformed.
bool read_node(const std::vector<uint8_t>& b, size_t at, size_t end, Node& n, bool value_is_text) {
  // end is the stop of the enclosing structure, so a child that reaches past its parent is
  // malformed even when the block itself goes on.
  if (at % 4 || at + 6 > end) return false;
  n.length = word_at(b, at);
  n.value_length = word_at(b, at + 2);
  n.type = word_at(b, at + 4);
  size_t stop = at + n.length;
  if (stop > end || n.length < 6) return false;
  size_t p = at + 6;
  for (; p + 2 <= stop && word_at(b, p); p += 2) n.key.push_back(static_cast<char16_t>(word_at(b, p)));
  // Steps over the key's terminator. If the key had none before stop, p is now past stop and the
  // value check below refuses the structure, even with an empty value.
  p += 2;
  while (p % 4) {
    if (p < stop && b[p]) return false;  // padding is zero
    ++p;
  }
  size_t value_bytes = value_is_text ? 2u * n.value_length : n.value_length;
  if (p + value_bytes > stop) return false;
  n.value.assign(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + value_bytes));
  p += value_bytes;
  while (p < stop) {
    while (p % 4) ++p;
    if (p >= stop) break;
    Node child;
    // The unit of a child's value length depends on its parent: only children of this table count
    // characters, so the flag is worked out here and handed down.
    bool text = n.key == u"040904B0";
    if (!read_node(b, p, stop, child, text)) return false;
    p += child.length;
    n.children.push_back(std::move(child));
  }
  // Aligning after the last child can carry p up to 3 bytes past stop, which is accepted.
  return p == stop || (p > stop && p - stop < 4);
}

uint32_t dword_of(const std::vector<uint8_t>& v, size_t i) {
  // i counts 32-bit words, not bytes. The top byte is cast before its shift, since shifting it as
  // an int could reach the sign bit.
  return static_cast<uint32_t>(v[4 * i] | v[4 * i + 1] << 8 | v[4 * i + 2] << 16 | static_cast<uint32_t>(v[4 * i + 3]) << 24);
}

TEST(VersionResource, TheBlockWalksAsItsLengthsSay) {
  const uint64_t when = 0x01DA2B3C4D5E6F70ull;
  VersionRows rows = {{U"FileVersion", U"1.2.3.4"}, {U"Comments", U""}, {U"ProductVersion", U"14, 1"},
                      {U"Odd", U"x"}};
  std::vector<uint8_t> b = version_resource(rows, when);
  ASSERT_FALSE(b.empty());
  Node root;
  ASSERT_TRUE(read_node(b, 0, b.size(), root, false));
  EXPECT_EQ(b.size(), root.length);
  EXPECT_EQ(u"VS_VERSION_INFO", root.key);
  EXPECT_EQ(52, root.value_length);
  ASSERT_EQ(52u, root.value.size());
  // Words 2 and 3 come from the FileVersion row and words 4 and 5 from ProductVersion, where "14,
  // 1" reads as 14, 0, 1, 0. The last two are the upper and lower half of when.
  uint32_t fixed[13] = {0xFEEF04BD, 0x00010000, 0x00010002, 0x00030004, 0x000E0000, 0x00010000, 63, 0, 4, 2, 0,
                        0x01DA2B3C, 0x4D5E6F70};
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(fixed[i], dword_of(root.value, i)) << "fixed word " << i;
  ASSERT_EQ(2u, root.children.size());
  const Node& strings = root.children[0];
  EXPECT_EQ(u"StringFileInfo", strings.key);
  EXPECT_EQ(1, strings.type);
  ASSERT_EQ(1u, strings.children.size());
  const Node& table = strings.children[0];
  EXPECT_EQ(u"040904B0", table.key);
  ASSERT_EQ(rows.size(), table.children.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Node& s = table.children[i];
    const auto& [id, value] = rows[i];
    SCOPED_TRACE(std::string(id.begin(), id.end()));
    EXPECT_EQ(std::u16string(id.begin(), id.end()), s.key);
    EXPECT_EQ(1, s.type);
    // The length counts the key's padding and the value's terminator, and
    // nothing for an empty value.
    size_t k = id.size(), v = value.size();
    EXPECT_EQ(2 * (k + v + k % 2 - (v == 0) + 5), s.length);
    EXPECT_EQ(v ? v + 1 : 0, s.value_length);
    std::u16string shown;
    for (size_t j = 0; j + 1 < s.value.size(); j += 2) shown.push_back(static_cast<char16_t>(word_at(s.value, j)));
    // The value read back includes its terminator, so the expected text needs one as well.
    EXPECT_EQ(v ? std::u16string(value.begin(), value.end()) + u'\0' : u"", shown);
  }
  const Node& vars = root.children[1];
  EXPECT_EQ(u"VarFileInfo", vars.key);
  ASSERT_EQ(1u, vars.children.size());
  const Node& tr = vars.children[0];
  EXPECT_EQ(u"Translation", tr.key);
  EXPECT_EQ(0, tr.type);
  ASSERT_EQ(4u, tr.value.size());
  // The two words are the halves of the table's key, 040904B0.
  EXPECT_EQ(0x0409, word_at(tr.value, 0));
  EXPECT_EQ(0x04B0, word_at(tr.value, 2));
}

TEST(VersionResource, EmptyAndTooLargeTables) {
  std::vector<uint8_t> b = version_resource({}, 0);
  Node root;
  ASSERT_TRUE(read_node(b, 0, b.size(), root, false));
  ASSERT_EQ(2u, root.children.size());
  // at(0) throws if the table is missing, where an index would be undefined.
  EXPECT_TRUE(root.children[0].children.at(0).children.empty());  // no strings
  EXPECT_EQ(0u, dword_of(root.value, 2));
  EXPECT_EQ(u"Translation", root.children[1].children.at(0).key);
  // The estimate: 512 + 32 a row + 2 a character; past 2047 bytes none.
  VersionRows fits = {{U"Comments", std::u32string(755 - 8, U'a')}};  // 512 + 32 + 2×755 = 2054
  EXPECT_TRUE(version_resource(fits, 0).empty());
  // Shortens the value to 742 characters, so with the 8 of the identifier the estimate is 512 + 32
  // + 1500.
  fits[0].second.resize(750 - 8);  // 2044
  std::vector<uint8_t> big = version_resource(fits, 0);
  ASSERT_FALSE(big.empty());
  EXPECT_LE(big.size(), kVersionBlockMax + 1);
  // root still holds the tree of the first block, and read_node appends to key and children, so it
  // is emptied in the call.
  ASSERT_TRUE(read_node(big, 0, big.size(), root = Node{}, false));
}

TEST(VersionResource, IdentifiersOfEachKind) {
  std::vector<std::u32string> program = version_identifiers(3), assembly = version_identifiers(2);
  ASSERT_EQ(12u, program.size());
  EXPECT_EQ(U"Comments", program.front());
  EXPECT_EQ(U"FileVersion", program[3]);
  EXPECT_EQ(U"Other", program.back());
  ASSERT_EQ(9u, assembly.size());
  EXPECT_EQ(U"AssemblyCompanyAttribute", assembly.front());
  EXPECT_EQ(U"Other", assembly.back());
  // Kind 0 gets the same list as kind 3.
  EXPECT_EQ(program, version_identifiers(0));
}

}  // namespace
}  // namespace tv::test
