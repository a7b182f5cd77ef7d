// The remote development environment's frames on the wire: a 4-byte
// big-endian length, then the message. The transport reads and writes them;
// the message text is net/ide_message.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tv::ide {

// Frames on the wire: a 4-byte big-endian length, then the message.
constexpr uint32_t kFrameLimit = 64u << 20;
class FrameReader {
 public:
  enum Status { NEED_MORE, MESSAGE, TOO_LARGE };
  void feed(const char* bytes, size_t n) { buf_.append(bytes, n); }
  // The next whole message into *msg, if any.
  Status next(std::string* msg);
  void clear() { buf_.clear(); pos_ = 0; }

 private:
  std::string buf_;
  size_t pos_ = 0;
};
std::string frame(std::string_view msg);

}  // namespace tv::ide
