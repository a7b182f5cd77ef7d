// The outline of a function or script text: one node per control
// structure, function, dfn and script member, with its first and last
// line, built from the keyword pairs that colouring accepted.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::editor {

struct OutlineNode {
  std::u32string name;  // the member a block defines (functions, dfns, classes, ...)
  int32_t start_line, end_line;
  uint32_t start_column, end_column;
  uint8_t kind, end_kind;  // the opening and closing keyword codes
};

// The outline of the lines (edit type as for colouring), in line order.
std::vector<OutlineNode> outline_build(const std::vector<std::u32string>& lines, uint32_t edit_type);
// The innermost node that contains the line (kind any when kind < 0).
const OutlineNode* outline_innermost(const std::vector<OutlineNode>& list, int32_t line, int kind = -1);
// The containers (classes, namespaces, interfaces) around the line,
// outermost first, joined by ".".
std::u32string outline_container_path(const std::vector<OutlineNode>& list, int32_t line);

// The text of a new member, and where its kind word lies in it: kinds 50
// (class), 56 (property), 60 (field), 61 (method), 254 (operator), 255
// (constructor); empty for any other kind.
std::u32string outline_member_template(int kind, int number, size_t* word_at, size_t* word_length);

}  // namespace tv::editor
