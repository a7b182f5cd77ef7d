// The MSFT reader on libraries another compiler wrote (widl, when present),
// and on what our writer writes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "com/tlb.h"
#include "com/vtnames.h"
#include "support/file_dir.h"

namespace tv::test {
namespace {

using namespace tv::com;

// Narrows each UTF-16 unit to one char, so only ASCII text comes through unchanged; the names
// compared in these tests are all ASCII.
std::string u8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// A path that cannot be opened gives an empty vector, the same result widl_library uses for "no
// library".
std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The library widl compiles from the test IDL for an architecture; empty
// when widl is not installed.
std::vector<uint8_t> widl_library(const char* arch) {
  const char* widl = "x86_64-w64-mingw32-widl";
  // The shell's exit status tells whether widl is on the path; its output is discarded.
  if (std::system((std::string("command -v ") + widl + " >/dev/null 2>&1").c_str()) != 0) return {};
  std::string out = ::testing::TempDir() + "calc_" + arch + ".tlb";
  std::string cmd = std::string(widl) + " --" + arch + " -t -o " + out + " " TARVOK_TESTS_DIR "/com/data/calc.idl 2>/dev/null";
  // A failed compile also returns empty, so callers skip instead of parsing a partial file.
  if (std::system(cmd.c_str()) != 0) return {};
  return slurp(out);
}

// Spells a type by recursion, one prefix per level: a pointer to a pointer to a local interface
// becomes "PTR PTR ICalc". A missing inner type shows as "?".
std::string type_text(const TypeLib& lib, const TypeDesc& t) {
  if (t.vt == VT_PTR) return "PTR " + (t.inner ? type_text(lib, *t.inner) : std::string("?"));
  if (t.vt == VT_SAFEARRAY) return "ARRAY " + (t.inner ? type_text(lib, *t.inner) : std::string("?"));
  if (t.vt == VT_USERDEFINED) {
    // A non-negative local index selects a type of this library, shown by name; otherwise the
    // import index selects a foreign type, shown by GUID.
    if (t.ref.local >= 0) return u8(lib.types[static_cast<size_t>(t.ref.local)].name);
    if (t.ref.import >= 0) return "import " + guid_text(lib.imports[static_cast<size_t>(t.ref.import)].type);
    return "?";
  }
  return vt_name(t.vt);
}

// One line per type and member, for comparisons.
std::vector<std::string> dump(const TypeLib& lib) {
  std::vector<std::string> d;
  d.push_back("lib " + u8(lib.name) + " " + guid_text(lib.guid) + " " + std::to_string(lib.major) + "." +
              std::to_string(lib.minor) + " " + u8(lib.doc));
  for (const TypeInfo& t : lib.types) {
    std::string line = "type " + std::to_string(t.kind) + " " + u8(t.name) + " " + guid_text(t.guid) + " flags " +
                       std::to_string(t.flags);
    for (const ImplType& i : t.impls) {
      // Wraps the bare reference in a type description so that type_text resolves local and
      // imported interfaces alike.
      TypeDesc td;
      td.vt = VT_USERDEFINED;
      td.ref = i.ref;
      line += " impl " + type_text(lib, td) + "/" + std::to_string(i.flags);
    }
    d.push_back(line);
    for (const FuncInfo& f : t.funcs) {
      std::string s = " func " + std::to_string(f.memid) + " " + u8(f.name) + " inv " + std::to_string(f.invkind) +
                      " kind " + std::to_string(f.funckind) + " opt " + std::to_string(f.params_opt) + " flags " +
                      std::to_string(f.flags) + " -> " + type_text(lib, f.result) + " (";
      // Every parameter ends in a space, hence the " )" in the expected lines.
      for (const ParamInfo& p : f.params) s += u8(p.name) + ":" + type_text(lib, p.type) + "/" + std::to_string(p.flags) + " ";
      d.push_back(s + ")");
    }
    for (const VarInfo& v : t.vars)
      d.push_back(" var " + std::to_string(v.memid) + " " + u8(v.name) + " kind " + std::to_string(v.varkind) + " " +
                  type_text(lib, v.type) + " = " + std::to_string(v.value.i) + "/" + std::to_string(v.value.vt));
  }
  return d;
}

TEST(Tlb, ReadsWhatWidlWrites) {
  for (const char* arch : {"win32", "win64"}) {
    SCOPED_TRACE(arch);
    std::vector<uint8_t> file = widl_library(arch);
    if (file.empty()) GTEST_SKIP() << "widl is not installed";
    TypeLib lib;
    std::string why;
    ASSERT_TRUE(tlb_read(file.data(), file.size(), lib, &why)) << why;
    std::vector<std::string> d = dump(lib);
    // Enumeration values, DISPIDs, optional counts, flags, co-class interfaces and event sets.
    EXPECT_EQ("lib TestLib {11111111-2222-3333-4444-555555555555} 1.2 Test library", d[0]);
    // The member id is 0x40000002, and "-5/3" is the value followed by its variant type, 3 being
    // VT_I4.
    EXPECT_NE(std::find(d.begin(), d.end(), " var 1073741826 Blue kind 2 VT_INT = -5/3"), d.end());
    EXPECT_NE(std::find(d.begin(), d.end(), " var 1073741827 Big kind 2 VT_INT = 100000000/3"), d.end());
    // Parameter flags are bit sums: 17 is in (1) plus optional (16), 10 is out (2) plus return
    // value (8). "opt 1" counts b.
    EXPECT_NE(std::find(d.begin(), d.end(),
                        " func 0 Add inv 1 kind 1 opt 1 flags 0 -> VT_HRESULT (a:VT_VARIANT/1 b:VT_VARIANT/17 r:PTR VT_VARIANT/10 )"),
              d.end());
    // An optional count of -1 marks a variable argument list, whose last parameter is an array of
    // VARIANT.
    EXPECT_NE(std::find(d.begin(), d.end(), " func 2 Many inv 1 kind 1 opt -1 flags 0 -> VT_HRESULT (first:VT_BSTR/1 rest:ARRAY VT_VARIANT/1 )"),
              d.end());
    EXPECT_NE(std::find(d.begin(), d.end(), " func 5 Col inv 1 kind 1 opt 0 flags 0 -> VT_HRESULT (c:Colours/1 self:PTR PTR ICalc/10 )"),
              d.end());
    // The co-class is the last type and has no members, so its line ends the dump. Implementation
    // flag 1 is default; 3 adds source, marking the event set.
    EXPECT_EQ("type 5 Calc {11111111-2222-3333-4444-000000000004} flags 2 impl ICalc/1 impl Events/3", d.back());
    // What our writer makes of it reads back the same.
    std::vector<uint8_t> again = tlb_write(lib);
    TypeLib lib2;
    ASSERT_TRUE(tlb_read(again.data(), again.size(), lib2, &why)) << why;
    EXPECT_EQ(d, dump(lib2));
    // dump leaves out syskind, so it is checked apart; the writer's output reads as SYS_WIN32 in
    // the win64 round too.
    EXPECT_EQ(SYS_WIN32, lib2.syskind);
  }
}

TEST(Tlb, NameHashOfTheStandardFunction) {
  // Case folds: both spellings land in one bucket.
  EXPECT_EQ(lhash_val_of_name("Add"), lhash_val_of_name("ADD"));
  EXPECT_EQ(0x100000u, lhash_val_of_name("") & 0xFFFF0000u);
}

TEST(Tlb, DamagedFilesAreRefused) {
  std::vector<uint8_t> file = widl_library("win32");
  if (file.empty()) GTEST_SKIP() << "widl is not installed";
  TypeLib lib;
  // Every cut of the file, and each word set to an offset beyond the end.
  for (size_t n = 0; n < file.size(); n += 7) tlb_read(file.data(), n, lib);
  for (size_t at = 0; at + 4 <= file.size(); at += 4) {
    // A fresh copy each round keeps the damage to a single word.
    std::vector<uint8_t> bad = file;
    int32_t big = 0x7FFFFFF0;
    std::memcpy(bad.data() + at, &big, 4);
    tlb_read(bad.data(), bad.size(), lib);
  }
  // A type description that refers to itself.
  ASSERT_TRUE(tlb_read(file.data(), file.size(), lib));
  std::string why;
  // The segment directory follows the 0x54-byte header and one 4-byte offset per type. Its entries
  // are 16 bytes, and entry 9, whose first word is the segment's file offset, locates the type
  // descriptions.
  uint32_t dir = 0x54 + 4 * static_cast<uint32_t>(lib.types.size());
  int32_t td_off;
  std::memcpy(&td_off, file.data() + dir + 16 * 9, 4);
  std::vector<uint8_t> cyc = file;
  // The first description becomes a pointer whose target is offset 0 in the same segment, which is
  // itself. Following it never ends, so the reader must stop at its depth limit.
  int32_t ptr = (0x7FFE << 16) | VT_PTR, self = 0;
  std::memcpy(cyc.data() + td_off, &ptr, 4);
  std::memcpy(cyc.data() + td_off + 4, &self, 4);
  EXPECT_FALSE(tlb_read(cyc.data(), cyc.size(), lib, &why));
  EXPECT_EQ("type descriptions nested too deep", why);
}

}  // namespace
}  // namespace tv::test
