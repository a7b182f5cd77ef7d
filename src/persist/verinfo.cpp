/*
 * Builds the bytes of a Windows version resource from a table of identifiers and texts.
 * version_resource first estimates the size, then opens nested structures in a verinfo::Block,
 * fills them and closes them from the inside out. Each structure's length is unknown when it
 * opens, so it is written as 0 and patched on closing. The numeric versions in the fixed part come
 * from the same rows, through version_numbers.
 */
#include "persist/verinfo.h"

#include <algorithm>
#include <chrono>

namespace tv {

namespace verinfo {

// Folds ASCII letters only; other characters must agree exactly.
char32_t fold(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }

// Little-endian block writer; every structure starts on a 4-byte boundary.
class Block {
 public:
  size_t at() const { return b_.size(); }
  void align() {
    while (b_.size() % 4) b_.push_back(0);
  }
  void word(uint16_t v) {
    b_.push_back(static_cast<uint8_t>(v));
    b_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void dword(uint32_t v) {
    word(static_cast<uint16_t>(v));
    word(static_cast<uint16_t>(v >> 16));
  }
  // A text with its terminator (characters past U+FFFF as U+FFFD).
  void text(const std::u32string& t) {
    for (char32_t c : t) word(c < 0x10000 ? static_cast<uint16_t>(c) : 0xFFFD);
    word(0);
  }
  // A structure's header; returns where it starts, for end().
  size_t open(uint16_t value_length, uint16_t type, const std::u32string& key) {
    // Padding goes in before the start is taken, so it counts towards the enclosing structure and
    // not towards this one. The second align puts the value on a 4-byte boundary after the key.
    align();
    size_t start = at();
    word(0);
    word(value_length);
    word(type);
    text(key);
    align();
    return start;
  }
  // Call it once the structure's children are closed. The length field has 16 bits, which the size
  // limit in version_resource keeps sufficient.
  void end(size_t start) {
    size_t n = at() - start;
    b_[start] = static_cast<uint8_t>(n);
    b_[start + 1] = static_cast<uint8_t>(n >> 8);
  }
  std::vector<uint8_t> take() { return std::move(b_); }

 private:
  std::vector<uint8_t> b_;
};

}  // namespace verinfo

// An identifier shorter than which can match: "File" serves for FileVersion, and an empty one
// matches both. The text "14.1.2" gives {14 × 65536 + 1, 2 × 65536}, while "v1.2" starts with 0
// because the letter already moves on to the second number.
std::pair<uint32_t, uint32_t> version_numbers(const VersionRows& rows, const std::u32string& which) {
  uint32_t n[4] = {0, 0, 0, 0};
  for (const auto& [id, value] : rows) {
    if (id.size() > which.size()) continue;
    size_t i = 0;
    while (i < id.size() && verinfo::fold(id[i]) == verinfo::fold(which[i])) ++i;
    if (i < id.size()) continue;
    size_t k = 0;
    for (char32_t c : value) {
      if (c >= U'0' && c <= U'9') {
        // Capping at every digit keeps the product within 32 bits however long the run of digits
        // is.
        n[k] = std::min<uint32_t>(65535, n[k] * 10 + (c - U'0'));
      } else if (++k == 4) {
        break;
      }
    }
    break;
  }
  return {n[0] << 16 | n[1], n[2] << 16 | n[3]};
}

std::vector<uint8_t> version_resource(const VersionRows& rows, uint64_t filetime) {
  size_t estimate = 512;
  for (const auto& [id, value] : rows) estimate += 32 + 2 * (id.size() + value.size());
  if (estimate > kVersionBlockMax) return {};
  verinfo::Block b;
  // The 52 is the byte size of the 13 dwords written below; the two must change together.
  size_t root = b.open(52, 0, U"VS_VERSION_INFO");
  auto file = version_numbers(rows, U"FileVersion");
  auto product = version_numbers(rows, U"ProductVersion");
  for (uint32_t w : {0xFEEF04BDu, 0x00010000u, file.first, file.second, product.first, product.second, 63u, 0u, 4u,
                     2u, 0u, static_cast<uint32_t>(filetime >> 32), static_cast<uint32_t>(filetime)})
    b.dword(w);
  size_t strings = b.open(0, 1, U"StringFileInfo");
  size_t table = b.open(0, 1, U"040904B0");
  for (const auto& [id, value] : rows) {
    // A string's value length counts characters with the terminator, so "1.0" gives 4, while the
    // root and Translation give bytes. An empty value has length 0 and writes no text, not even a
    // terminator.
    size_t s = b.open(value.empty() ? 0 : static_cast<uint16_t>(value.size() + 1), 1, id);
    if (!value.empty()) b.text(value);
    b.end(s);
  }
  b.end(table);
  b.end(strings);
  size_t vars = b.open(0, 1, U"VarFileInfo");
  size_t translation = b.open(4, 0, U"Translation");
  b.word(0x0409);
  b.word(0x04B0);
  b.end(translation);
  b.end(vars);
  b.end(root);
  return b.take();
}

std::vector<uint8_t> version_resource(const VersionRows& rows) {
  // 100-nanosecond steps from 1601 to the Unix epoch.
  constexpr uint64_t kEpochSteps = 116444736000000000ull;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  uint64_t steps = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100);
  return version_resource(rows, kEpochSteps + steps);
}

std::vector<std::u32string> version_identifiers(int bind_type) {
  if (bind_type == 2)
    return {U"AssemblyCompanyAttribute",     U"AssemblyCopyrightAttribute", U"AssemblyDescriptionAttribute",
            U"AssemblyFileVersionAttribute", U"AssemblyProductAttribute",   U"AssemblyTitleAttribute",
            U"AssemblyTrademarkAttribute",   U"AssemblyVersionAttribute",   U"Other"};
  return {U"Comments",     U"CompanyName",    U"FileDescription", U"FileVersion",   U"ProductVersion", U"ProductName",
          U"InternalName", U"LegalCopyright", U"LegalTrademarks", U"PrivateBuild", U"SpecialBuild",   U"Other"};
}

}  // namespace tv
