// HRESULT values and their names.
#pragma once
#include <cstdint>
#include <string>

namespace tv::com {

struct HresultName {
  const char16_t* name;
  uint32_t value;
};
extern const HresultName kHresultNames[];
extern const uint32_t kHresultNameCount;

// The name of the first row with the value, else its upper-case
// hexadecimal digits without leading zeros.
std::u16string hresult_name(uint32_t value);
// The value of the first row whose name equals text without regard to case.
bool hresult_of_name(const std::u32string& text, uint32_t& out);

}  // namespace tv::com
