// The version resource of a bound file: the version table (identifier,
// value) turned into a VS_VERSION_INFO block, the layout other systems'
// tools read from program files (all texts UTF-16 with their terminators,
// every structure on a 4-byte boundary): the fixed file information, one
// string table "040904B0" with a string per row in table order, and the
// translation 1033/1200.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tv {

using VersionRows = std::vector<std::pair<std::u32string, std::u32string>>;

// The most bytes a block may take.
constexpr size_t kVersionBlockMax = 2047;

// The numeric version of the first row whose identifier agrees, case
// ignored, with the beginning of `which` ("FileVersion" or
// "ProductVersion") over the identifier's own length: up to four numbers,
// a digit extending the current one and anything else moving on to the
// next; missing numbers are 0, each number at most 65535. {high, low}:
// number 1 × 65536 + number 2, number 3 × 65536 + number 4.
std::pair<uint32_t, uint32_t> version_numbers(const VersionRows& rows, const std::u32string& which);

// The block for the rows, dated `filetime` (100-nanosecond steps since
// 1601, as the fixed information holds it); empty when the table's
// estimated size (16 bytes a cell, 2 a character, plus 512) passes
// kVersionBlockMax: the file is then written without one.
std::vector<uint8_t> version_resource(const VersionRows& rows, uint64_t filetime);
// The same dated now.
std::vector<uint8_t> version_resource(const VersionRows& rows);

// The standard identifiers the version dialog offers for a kind of bound
// file (a .NET assembly, type 2, has its own), "Other" last.
std::vector<std::u32string> version_identifiers(int bind_type);

}  // namespace tv
