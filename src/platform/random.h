// The operating system's cryptographic random source.
#pragma once
#include <cstddef>

namespace tv::platform {

// Fills n bytes; 0, or the system's error number when the source failed.
int random_bytes(void* buffer, size_t n);

}  // namespace tv::platform
