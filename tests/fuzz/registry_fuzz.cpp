// Random registry files through the key tree's reader and writer and the
// class look-up: a key set reads back, a deleted tree is gone with what lies
// under it, and whatever the file holds, a class found names a server.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "com/client.h"
#include "com/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv::com;
  // (In the folder the target runs in: the fuzz pass gives each its own.)
  static const std::string path = "registry-fuzz-" + std::to_string(getpid());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  reg_use_file(path);
  // The first line's key, whatever it is, looked up as a class.
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string first = text.substr(0, text.find_first_of("=\n"));
  Guid clsid{};
  std::string server;
  if (class_lookup(std::u32string(first.begin(), first.end()), clsid, server) == S_OK_ && server.empty()) std::abort();
  (void)reg_get(first);
  // A key set reads back; its tree deleted, neither it nor a key below it stays.
  if (!reg_set("Fuzz.Key\\CLSID", "{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A11}")) return 0;
  if (reg_get("fuzz.key\\clsid").value_or("") != "{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A11}") std::abort();
  reg_set("Fuzz.Key\\CLSID\\Below", "x");
  reg_delete_tree("Fuzz.Key");
  if (reg_get("Fuzz.Key\\CLSID") || reg_get("Fuzz.Key\\CLSID\\Below")) std::abort();
  reg_use_file("");
  return 0;
}
