/*
 * Splits a fed byte stream into length-prefixed messages and builds such frames for sending;
 * next() is to be called again after each MESSAGE, since one feed may hold several.
 */
#include "platform/ide_frames.h"

namespace tv::ide {

FrameReader::Status FrameReader::next(std::string* msg) {
  if (buf_.size() - pos_ < 4) {
    if (pos_) buf_.erase(0, pos_), pos_ = 0;
    return NEED_MORE;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(buf_.data() + pos_);
  uint32_t len = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  // Tested before waiting for the body, so four bytes suffice to refuse it.
  if (len > kFrameLimit) return TOO_LARGE;
  if (buf_.size() - pos_ - 4 < len) {
    if (pos_) buf_.erase(0, pos_), pos_ = 0;
    return NEED_MORE;
  }
  // A 5-byte message moves pos_ by 9.
  msg->assign(buf_, pos_ + 4, len);
  pos_ += 4 + len;
  if (pos_ == buf_.size()) buf_.clear(), pos_ = 0;
  return MESSAGE;
}

std::string frame(std::string_view msg) {
  std::string r(4, '\0');
  auto len = static_cast<uint32_t>(msg.size());
  r[0] = static_cast<char>(len >> 24);
  r[1] = static_cast<char>(len >> 16);
  r[2] = static_cast<char>(len >> 8);
  r[3] = static_cast<char>(len);
  r.append(msg);
  return r;
}

}  // namespace tv::ide
