// Random file bytes through the decoders of ⎕R/⎕S streams, in each
// encoding: decoding in two pieces (the first not the end) gives what one
// piece gives, nothing is read past the bytes, and text that decodes encodes
// back to the same bytes.
//
// Input: an encoding byte, a split byte, then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/rsfile.h"
#include "text/utf.h"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  if (size < 2) return 0;
  int code = 1 + data[0] % 5;
  std::vector<uint8_t> bytes(data + 2, data + size);  // exactly sized: reading past it is caught
  size_t n = bytes.size();
  size_t split = n ? data[1] % (n + 1) : 0;
  std::string whole, pieces;
  size_t bad = 0;
  int64_t all = rs_decode(code, bytes.data(), n, true, whole, &bad);
  int64_t first = rs_decode(code, bytes.data(), split, false, pieces, &bad);
  if (first >= 0) {
    if (static_cast<size_t>(first) > split) fault("consumed past the piece");
    int64_t rest = rs_decode(code, bytes.data() + first, n - static_cast<size_t>(first), true, pieces, &bad);
    if ((rest < 0) != (all < 0)) fault("pieces and whole disagree on validity");
    if (all >= 0 && pieces != whole) fault("pieces and whole decode differently");
  }
  if (all < 0) return 0;
  if (static_cast<size_t>(all) != n) fault("the whole was not consumed");
  std::string again;
  const auto* p = reinterpret_cast<const uint8_t*>(whole.data());
  const auto* end = p + whole.size();
  while (p < end) {
    uint32_t c;
    int k = utf8_decode_char(&c, p, static_cast<size_t>(end - p));
    if (k < 0) fault("decoded text is not UTF-8");
    p += k;
    if (!rs_encode_char(code, c, again)) fault("a decoded character does not encode");
  }
  if (again != std::string(bytes.begin(), bytes.end())) fault("text does not encode back to its bytes");
  return 0;
}
