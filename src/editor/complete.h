// Completion: the dotted expression before the caret, and the candidates
// that complete it (⎕-names, control keywords, system commands, the names
// of a space, user commands).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::editor {

// Completion sources.
enum : uint32_t {
  CS_NAMES = 0x1,
  // A file name is wanted after a system command: a folder ()LIB) or a
  // workspace ()LOAD, )SAVE …). These contexts take no candidates.
  CS_FOLDER = 0x4,
  CS_WORKSPACE = 0x6,
  CS_COMMANDS = 0x40,
  CS_KEYWORDS = 0x80,
  CS_SESSION = 0x100,
  CS_TRACER = 0x200,
  CS_EDITOR = 0x400,
  CS_USER_COMMANDS = 0x1000,
};

// The text before the caret reduced to the dotted expression being typed
// (x←a.b.c gives a.b.c, a.b.##.c gives a.c, f(x)[1].y gives .y). The text
// itself when nothing shorter can be made of it, when its brackets do not
// match or when it is longer than 2048 characters.
std::u32string completion_reduce(const std::u32string& text, size_t caret);

// The completion context of a line: the reduced text and the sources, for
// the window kind given (CS_SESSION, CS_TRACER or CS_EDITOR). After a
// command that takes a file name and a blank, the text is what follows the
// command's blanks and double quotes, with CS_FOLDER or CS_WORKSPACE.
std::u32string completion_context(const std::u32string& text, size_t caret, uint32_t window_kind, uint32_t* flags);

// The candidates for a completion text, in the order found; *prefix the
// number of characters before the caret they replace.
std::vector<std::u32string> complete_candidates(const std::u32string& text, uint32_t flags, uint32_t* prefix);

// The completion box's keys, each a key code word (bits 0-7 the virtual
// key, 8-10 the modifiers 1 Shift, 2 Control, 4 Alt; 0 none), from
// AutoComplete\CompleteKey1, CompleteKey2, CancelKey1, CancelKey2,
// CommonKey1 and EvalKey1. A pair of which neither is set takes Tab to
// accept and Escape to close, so the box works on a fresh installation.
struct CompletionKeys {
  uint32_t accept[2] = {0, 0}, close[2] = {0, 0}, common = 0, evaluate = 0;
};
CompletionKeys completion_keys();

enum CompletionAction { CA_NONE, CA_ACCEPT, CA_CLOSE, CA_COMMON, CA_EVALUATE };
// What a key pressed (a key code word; the scan code is not compared) does
// to an open box: the evaluate key before the common key before an accept
// key before a close key; CA_NONE when it is none of them.
CompletionAction completion_key_action(const CompletionKeys& keys, uint32_t pressed);

// The leading part two candidates share (empty when their first characters
// differ).
std::u32string completion_common(const std::u32string& a, const std::u32string& b);

// I-beams 2020 and 2350.
void complete_install();

}  // namespace tv::editor
