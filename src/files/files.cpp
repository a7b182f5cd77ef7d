/*
 * Scans a folder for component files and releases the process's holds and ties when the engine
 * signals an event. The scan turns each listed name into UTF-32, then opens the entry and tests
 * its first bytes, so the contents decide and not the file name. The event routine runs only once
 * it has been put in the hook table.
 */
#include "files/files.h"

#include <fcntl.h>
#include <unistd.h>

#include "engine/events.h"
#include "files/cfile.h"
#include "platform/blockio.h"
#include "platform/files.h"
#include "text/utf.h"

namespace tv {

namespace {

std::u32string from_utf8(const std::string& s) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    int len = utf8_decode_char(&cp, p + i, n - i);
    // A malformed byte becomes U+FFFD and uses up one byte, so the loop still advances: 41 FF 42
    // gives A, U+FFFD, B.
    if (len <= 0) {
      cp = 0xFFFD;
      len = 1;
    }
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

// Whether the file starts as a component file does: check byte and a format
// code with a layout.
bool looks_like_component_file(const std::u32string& path) {
  std::u16string p16 = cfile::name_to_u16(path);
  platform::FileStat st{};
  if (platform::os_stat(p16.c_str(), &st) != 0 || platform::stat_is_dir(st)) return false;
  int fd = platform::os_open_regular(p16.c_str());  // a fifo is skipped, never waited on
  if (fd < 0) return false;
  uint8_t h[cfile::BASIC_HEADER];
  int64_t got = platform::fd_pread64(fd, h, sizeof h, 0);
  // Closed before the header is tested, so no result leaves the descriptor open.
  platform::os_close(fd);
  cfile::Props pr;
  // A layout without pr.S needs only SMALL_BASIC_HEADER bytes; otherwise the full BASIC_HEADER
  // must have been read.
  return got >= (cfile::format_decode(h[1], &pr) && !pr.S ? cfile::SMALL_BASIC_HEADER : int64_t{sizeof h}) &&
         h[0] == 0xAA && cfile::format_decode(h[1], &pr);
}

[[gnu::cold]] void component_files_event(int type) {
  switch (type) {
    case EV_LEAVE:
      cfile::hold_release_all();
      cfile::untie_all();
      break;
    // The prompt drops holds but keeps the ties.
    case EV_PROMPT:
      cfile::hold_release_all();
      break;
    default:
      break;
  }
}

}  // namespace

std::vector<std::u32string> component_files_in(const std::u32string& dir) {
  std::vector<std::u32string> out;
  std::u16string d16 = cfile::name_to_u16(dir);
  std::u32string prefix = dir;
  if (prefix.back() != U'/') prefix += U'/';
  for (const std::string& e : platform::os_list_dir(d16.c_str())) {
    if (e.empty() || e[0] == '.') continue;
    std::u32string name = from_utf8(e);
    // The prefix serves only the probe; callers get bare names.
    if (looks_like_component_file(prefix + name)) out.push_back(name);
  }
  return out;
}

int component_files_held() {
  int n = 0;
  for (cfile::Tie* t : cfile::ties_in_use()) n += t->held;
  return n;
}

[[gnu::cold]] void component_files_event_install() { event_hook_set(HOOK_COMPONENT_FILES, component_files_event); }

}  // namespace tv
