// Function headers as text: the name a header defines, its shape, and
// toggling the localisation of a name in the header.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::editor {

struct EditRecord;

// The parts of a traditional header (or a dfn's name←{): names in order of
// appearance. valid is false when the text is no header.
struct HeaderParts {
  bool valid = false;
  bool dfn = false;
  std::u32string name;                  // the defined name
  std::vector<std::u32string> result;   // result names ({r} or (a b))
  bool shy = false;                     // {r}←
  std::u32string left, right;           // argument names (empty: none)
  bool optional_left = false;           // {l}
  std::u32string left_operand, right_operand;  // an operator's operands
  std::vector<std::u32string> right_strand;    // (a b c) right argument
  std::vector<std::u32string> locals;
  size_t locals_end = 0;  // the column after the last non-blank before a comment
};
HeaderParts header_parts(const std::u32string& header);
std::u32string header_defined_name(const std::u32string& header);

// The name that covers column `col` of a text (with a leading ⎕; dotted
// parts joined), or empty.
std::u32string name_at(const std::u32string& text, int32_t col);

// TL: adds the name at the caret to the header's locals, or removes it
// when it is one; one undo step. False (the caller beeps) when nothing
// changed.
bool toggle_local(EditRecord& r);

}  // namespace tv::editor
