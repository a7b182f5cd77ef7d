// The remote development environment's message text: the command table,
// the element search, the argument reader, the reply builder and the
// encodings used inside elements. Everything here is pure text work on
// std::string_view: the transport's thread uses it too (to check a client
// before it is let in), so nothing here touches the workspace.
//
// A command is "<Command><cmd>NAME</cmd><args>...</args></Command>"; each
// argument is an element named after it inside "args". Elements are found by
// substring search, not parsed as XML: a name finds its first occurrence.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ide_frames.h"

namespace tv::ide {

// Rows of the command table that the code names.
enum Row : int {
  ROW_UNKNOWN = 0,
  ROW_IDENTIFY = 1,
  ROW_EXECUTE = 3,
  ROW_WEAK_INTERRUPT = 4,
  ROW_STRONG_INTERRUPT = 5,
  ROW_EDIT = 6,
  ROW_FIX_AND_CLOSE = 7,
  ROW_FIX_FUNCTION = 8,
  ROW_GET_LOG = 9,
  ROW_GET_SI_STACK = 11,
  ROW_GET_LANGUAGE_BAR = 14,
  ROW_GET_AUTOCOMPLETE = 16,
  ROW_SAVE_CHANGES = 29,
  ROW_CLOSE_MESSAGE_BOX = 31,
  ROW_OPEN_WINDOW = 32,
  ROW_CLOSE_WINDOW = 33,
  ROW_HIGHLIGHT_LINE = 34,
  ROW_UPDATE_WINDOW = 35,
  ROW_GET_SYNTAX_COLOURS = 36,
  ROW_STATUS_OUTPUT = 37,
  ROW_FOCUS_WINDOW = 39,
  ROW_FOCUS_THREAD = 40,
  ROW_GET_THREADS = 41,
  ROW_SET_THREAD = 42,
  ROW_CONNECT = 44,
  ROW_AT_INPUT_PROMPT = 45,
  ROW_NOT_AT_INPUT_PROMPT = 46,
  ROW_SET_LINE_ATTRIBUTES = 48,
  ROW_SHOW_HTML = 49,
  ROW_UPDATE_WSID = 50,
  ROW_HAD_ERROR = 51,
  ROW_INTERNAL_ERROR = 52,
  ROW_CAN_ACCEPT_INPUT = 53,
  ROW_EXIT = 54,
  ROW_NOTIFICATION_MESSAGE = 55,
  ROW_MAKE_WINDOW_READ_ONLY = 56,
};
constexpr int kCommandCount = 57;

// The name of a row (null outside 0 to 56).
const char* command_name(int row);
// The row of the command in a message: the content of its first "cmd"
// element compared with each name, exact case; 0 when the message has no
// "Command" element or the name is not in the table. The name found (empty
// when none) goes to *name when asked.
int parse_command(std::string_view msg, std::string* name = nullptr);

// The element search within range: the content of the first element of that
// name, or an empty element written "<name/>" (blanks allowed before the
// slash). Content that begins with the escaped CDATA marker "&lt;![CDATA["
// loses it and the escaped end (6 characters) when it is long enough to hold
// both; shorter content stands as it is.
bool find_element(std::string_view range, std::string_view name, std::string_view* content);

struct Arg {
  Arg() = default;
  Arg(const char* n, bool i = false) : name(n), integer(i) {}
  const char* name = nullptr;
  bool integer = false;  // an integer argument: found only when not empty
  bool found = false;
  std::string_view text;
  int64_t value = 0;
};
// Looks each argument up inside the message's first `element` element
// ("args"); clears them first. Returns the number found.
int get_args(std::string_view msg, Arg* args, int n, std::string_view element = "args");
// Decimal text: leading blanks and a sign, digits up to the first other
// character; saturates at the range of int64_t.
int64_t read_integer(std::string_view text);

// Replies and notifications. A field with an empty name is written as its
// value alone (ready-made element text).
using Field = std::pair<std::string_view, std::string_view>;
std::string reply(std::string_view name, const Field* fields, size_t n);
inline std::string reply(std::string_view name, std::initializer_list<Field> fields) {
  return reply(name, fields.begin(), fields.size());
}
// The short form with nothing between the tags.
std::string reply_empty(std::string_view name);

// Base64 of bytes (standard alphabet, "=" padding, no line breaks).
std::string b64(std::string_view bytes);
// UTF-8 of characters, then Base64.
std::string b64_text(std::u32string_view text);
// Lines joined by line feeds, as UTF-8, then Base64.
std::string b64_lines(const std::u32string* lines, size_t n);
// Base64, then UTF-8, into characters; false when either does not decode
// (a character outside the Base64 alphabet, or bytes that are not UTF-8).
bool text_from_b64(std::string_view b64, std::u32string* out);
// UTF-8 into characters; false when it is not UTF-8.
bool text_from_utf8(std::string_view bytes, std::u32string* out);
std::string utf8_of(std::u32string_view text);
// Text split at every line feed: n line feeds give n + 1 lines.
std::vector<std::u32string> split_lines(std::u32string_view text);

}  // namespace tv::ide
