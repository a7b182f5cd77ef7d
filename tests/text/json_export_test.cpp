// JSON export of numbers against C's %.16g text, over random doubles of
// every magnitude (subnormals, integers and negative values too).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "support/engine_lines.h"

namespace tv::test {
namespace {

class JsonExportTest : public EngineLinesTest {};

// The APL text of x, read back bit for bit.
std::u32string apl_number(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  std::u32string s;
  for (char* p = b; *p; ++p)
    if (*p != '+') s += *p == '-' ? U'¯' : *p == 'e' ? U'E' : static_cast<char32_t>(*p);
  return s;
}

TEST_F(JsonExportTest, NumbersAreCsSixteenDigitText) {
  std::mt19937_64 gen(7160);
  std::vector<std::u32string> lines;
  std::vector<std::string> want;
  for (int line = 0; line < 40; ++line) {
    std::u32string text = U"(7160⌶";
    std::string expect = "[";
    for (int i = 0; i < 250; ++i) {
      uint64_t bits = gen();
      double x;
      std::memcpy(&x, &bits, 8);
      switch (i % 5) {
        case 0: x = std::ldexp(static_cast<double>(bits >> 12), -1074 - 40); break;  // subnormal
        case 1: x = static_cast<double>(static_cast<int64_t>(bits) >> (bits % 60)); break;  // integers
        case 2: x = static_cast<double>(bits >> 11) / 1e5 - 4e10; break;  // short decimals
        case 3:  // a few digits at any scale from 1e-12 to 1e9, near powers of ten too
          x = static_cast<double>((bits >> 24) % (bits & 1 ? 1000 : 10000000)) * std::pow(10.0, -static_cast<int>(bits % 19)) *
              (bits & 2 ? -1 : 1) + (bits & 4 ? 1e-9 : 0);
          break;
        default: break;
      }
      if (!std::isfinite(x) || x == 0) x = 1;
      text += U" " + apl_number(x);
      char b[40];
      std::snprintf(b, sizeof b, "%.16g", x);
      expect += (i ? "," : "") + std::string(b);
    }
    expect += "]";
    lines.push_back(text + U")≡'" + std::u32string(expect.begin(), expect.end()) + U"'");
    want.push_back(expect);
  }
  run(lines);
  ASSERT_EQ(want.size(), engine_lines_shown().size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ("1", engine_lines_shown()[i]) << want[i];
}

}  // namespace
}  // namespace tv::test
