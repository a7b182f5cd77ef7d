// The list of functions an auxiliary processor announces when it starts.
// All numbers are 32-bit words in this machine's byte order:
//   the count n; or -1, n; or -1, -1, n (the names are then 2-byte
//   characters, else 1-byte characters);
//   then for each function: the name's length in characters, the name, the
//   syntax flags and the function's number.
// The list comes from another program: every count and length is checked
// before anything is made of it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tv {

constexpr uint32_t kApFunctionsMax = 65536;
constexpr uint32_t kApNameMax = 1024;

struct ApListEntry {
  std::u32string name;
  uint32_t flags;
  int32_t number;
};

// Parses the list at the start of the n bytes. >0: the bytes the complete
// list took (*out holds it); 0: the list goes on past n (*need: the bytes
// wanted before the next try); -1: the list is bad.
long ap_list_parse(const uint8_t* p, size_t n, std::vector<ApListEntry>* out, size_t* need);

}  // namespace tv
