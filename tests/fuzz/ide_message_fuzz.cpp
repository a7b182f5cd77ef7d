// Random messages of the remote development environment through the
// command finder, the argument reader, the element search, the Base64 and
// UTF-8 decoders and the frame reader: no read past the message (it is
// copied into a buffer of its own size, so ASan sees any), and the same
// answers twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "net/ide_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> own(new char[size ? size : 1]);
  if (size) std::memcpy(own.get(), data, size);
  std::string_view msg(own.get(), size);
  using namespace tv::ide;
  std::string name, again;
  int row = parse_command(msg, &name);
  if (row < 0 || row >= kCommandCount || row != parse_command(msg, &again) || name != again) abort();
  if (row && name != command_name(row)) abort();
  Arg a[6] = {{"Text"}, {"win", true}, {"Trace"}, {"row", true}, {"value", true}, {"values"}};
  int n = get_args(msg, a, 6);
  int found = 0;
  for (const Arg& x : a) {
    if (!x.found) continue;
    ++found;
    if (x.text.data() < msg.data() || x.text.data() + x.text.size() > msg.data() + msg.size()) abort();
    if (x.integer && x.text.empty()) abort();
    std::u32string t;
    if (!x.integer) text_from_b64(x.text, &t);
    text_from_utf8(x.text, &t);
  }
  if (n != found) abort();
  std::string_view c;
  if (find_element(msg, "LineAttributeValue", &c) &&
      (c.data() < msg.data() || c.data() + c.size() > msg.data() + msg.size()))
    abort();
  // The same bytes as a stream of frames, fed in two pieces.
  FrameReader r;
  size_t cut = size ? data[0] % (size + 1) : 0;
  r.feed(own.get(), cut);
  r.feed(own.get() + cut, size - cut);
  std::string m;
  size_t total = 0;
  for (;;) {
    auto st = r.next(&m);
    if (st != FrameReader::MESSAGE) break;
    total += 4 + m.size();
    if (total > size) abort();
  }
  return 0;
}
