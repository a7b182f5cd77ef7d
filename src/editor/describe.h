// One-line descriptions of names and the shape of function headers, for
// status texts, the explorer's columns and the line-mode editor.
#pragma once
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv::editor {

// "Variable", "Function", "Namespace", "Class", "Instance", ...
std::u32string name_kind_text(Ref symbol);
// A summary of the symbol's value: "2x3 int", "Scalar char", a function's
// header line without its locals and comment; at most capacity - 1
// characters (the buffer's terminator takes the last).
std::u32string value_description(Ref symbol, size_t capacity = 256);

// What a name stands for, as a tip over the name shows it. A function,
// operator, namespace, class or instance opens in an edit window (opened,
// window); any other name found gets name_class 1, its name and its
// description (at most 100 characters). A text that is no name, or a name
// not found: name_class -1 and nothing else.
struct NameInfo {
  bool opened = false;
  int window = 0;
  int name_class = -1;
  std::u32string name, description;
};
NameInfo name_info(const std::u32string& text);
// The tip is done with: the window it opened closes, when still open.
void name_info_release(NameInfo& info);

// Header shape bits: 0x1 valid, 0x2 a local name repeated, 0x4 right
// argument, 0x8 left argument, 0x10 optional left, 0x20 result, 0x40 shy
// result, 0x80 left operand, 0x100 right operand, 0x200 a dfn line, 0x400
// always, 0x800 a right argument of names in parentheses, 0x1000 a result
// of names in parentheses. 0 for a line that is no header.
uint32_t header_shape(const std::u32string& header);

}  // namespace tv::editor
