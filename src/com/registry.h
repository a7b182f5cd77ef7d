// The key tree that stands for the system registry: one file of
// "KEY=value" lines in $XDG_CONFIG_HOME/tarvok/com/registry, rewritten
// through a temporary file and a rename. Keys are paths such as
// TypeLib\{GUID}\1.0\0\win32; a key's default value has the key as name.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tv::com {

std::string registry_path();
std::optional<std::string> reg_get(const std::string& key);
bool reg_set(const std::string& key, const std::string& value);
// The names of the keys directly under key (each once, in the file's order).
std::vector<std::string> reg_subkeys(const std::string& key);
// Removes the key and every key under it.
bool reg_delete_tree(const std::string& key);
// Tests: a file of their own (empty: the default place).
void reg_use_file(const std::string& path);

}  // namespace tv::com
