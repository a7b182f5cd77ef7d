#include "host/startup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/install.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/ws.h"

namespace tv {

bool parse_size(const std::string& text, uint64_t* bytes) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  uint64_t v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    uint64_t d = static_cast<uint64_t>(text[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  unsigned shift = 10;  // no suffix means K
  if (i < text.size()) {
    switch (std::toupper(static_cast<unsigned char>(text[i]))) {
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      case 'T': shift = 40; break;
      default: return false;
    }
    ++i;
    // Tolerate a trailing "b" or "B" ("16Mb").
    if (i < text.size() && std::toupper(static_cast<unsigned char>(text[i])) == 'B') ++i;
  }
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i != text.size()) return false;
  if (v > (UINT64_MAX >> shift)) return false;
  *bytes = v << shift;
  return true;
}

uint64_t startup_maxws(int argc, char** argv) {
  std::string value;
  bool found = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (*a == '-' || *a == '/') ++a;
    if (strncasecmp(a, "MAXWS=", 6) == 0) {
      value = a + 6;
      found = true;
    }
  }
  if (!found) {
    if (const char* e = std::getenv("MAXWS")) {
      value = e;
      found = true;
    }
  }
  if (!found) return MAXWS_DEFAULT;
  uint64_t bytes = 0;
  if (!parse_size(value, &bytes) || bytes < MAXWS_MIN || bytes > MAXWS_LIMIT) {
    std::fprintf(stderr, "MAXWS=%s is not a valid workspace size (4M to %lluM)\n", value.c_str(),
                 static_cast<unsigned long long>(MAXWS_LIMIT >> 20));
    std::exit(1);
  }
  return bytes;
}

int interpreter_main(int argc, char** argv) {
  g_maxws = startup_maxws(argc, argv);
  install_subsystems();
  ws_clear_init();
  std::printf("Tarvok APL/V 14.1\n");
  return 0;
}

}  // namespace tv
