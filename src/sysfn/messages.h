// The message catalogue and the event texts.
//
// Every error may carry a message number, 1 to MESSAGE_COUNT, that selects a
// sentence of one catalogue grouped in categories; the numbers are quoted all
// over the interpreter and saved with ⎕DMX, so they never change. Number 0
// means "no catalogue text": its format is "%ls", the whole message being its
// first argument. Texts are UTF-16 printf formats (%ls, %s, %d, %i, %u, %lu,
// %%), formatted by message_format with an argument list of our own so that
// no C variadic call is needed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tv {

constexpr int MESSAGE_COUNT = 472;
constexpr int CATEGORY_COUNT = 28;

struct CatalogueRow {
  uint8_t category;
  const char16_t* text;
};
extern const CatalogueRow kCatalogue[MESSAGE_COUNT + 1];

// Name of a category (0 and 19 are empty and "unused"; empty above 27).
const char16_t* category_name(int category);
// Category of a message number, and its position within the category
// (0 for number 0 and numbers out of range).
int message_category(int msgno);
int message_position(int msgno);
// The format text of a message number ("%ls" for 0 and out of range).
const char16_t* message_text(int msgno);

// One format argument: a number or a text.
struct MsgArg {
  bool is_text;
  int64_t number;
  const char16_t* text;
  MsgArg(int64_t n) : is_text(false), number(n), text(nullptr) {}  // NOLINT
  MsgArg(int n) : is_text(false), number(n), text(nullptr) {}      // NOLINT
  MsgArg(const char16_t* t) : is_text(true), number(0), text(t) {}  // NOLINT
};
// The format text with its arguments. A missing argument formats as nothing
// (a text) or 0 (a number); an argument of the wrong kind likewise.
std::u16string message_format(const char16_t* format, const MsgArg* args, size_t nargs);

// The text of an event number as ⎕EM and ⎕DM show it ("DOMAIN ERROR",
// "FILE ERROR 2 No such file or directory", "ERROR 1000", ...). At most 127
// characters. os_errno is the run-time library error of event 76.
std::u16string apl_event_text(int en, int os_errno = 0);

}  // namespace tv
