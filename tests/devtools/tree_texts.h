// The texts of a workspace tree item's children, in order: what a test of
// the Explorer's tree compares.
#pragma once
#include <string>
#include <vector>

#include "devtools/wstree.h"

namespace tv::test {

inline std::vector<std::u32string> child_texts(const devtools::TreeItem& item) {
  std::vector<std::u32string> out;
  for (const auto& c : item.children) out.push_back(c->text);
  return out;
}

}  // namespace tv::test
