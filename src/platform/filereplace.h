// Replacing a file whole: the new content is written beside it and renamed
// over it, so a failed write leaves the old file as it was.
#pragma once
#include <string>

namespace tv::platform {

bool file_write_replace(const char* path, const std::string& bytes);

}  // namespace tv::platform
