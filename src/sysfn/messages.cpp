// The message catalogue, its numbering and the event texts.
#include "sysfn/messages.h"

#include <cstdio>
#include <cstring>

namespace tv {

namespace {

// Maps message numbers to catalogue texts and categories, expands those texts, and separately
// turns event numbers into their display text. A caller takes the format from message_text and
// passes it with its arguments to message_format, which builds the UTF-16 result. Numbers out of
// range fall back to a default instead of failing, so lookups need no check beforehand. The only
// state is a table of first message numbers, built at the first position lookup and read-only
// afterwards. Names are indexed by category number, so their order must match the numbers in the
// catalogue rows.
const char16_t* const kCategoryNames[CATEGORY_COUNT] = {
    u"",
    u"General",
    u"Gui",
    u"Numeric conversion",
    u"Internal",
    u".NET interface",
    u"Object oriented programming",
    u"Core to aplcore conversion",
    u"XML conversion",
    u"Search Replace",
    u"Component file system",
    u"Native files",
    u"Name association",
    u"File mapping",
    u"OLE",
    u"Data exchange",
    u"Profiling",
    u"Data compression",
    u"Isolates and futures",
    u"unused",
    u"Word expansion",
    u"Data binding",
    u"External workspace",
    u"Development environment",
    u"JSON conversion",
    u"Compiler",
    u"Load and save",
    u"VORN",
};

// First message number of each category (0 for the empty ones), derived
// from the table once: the table is ordered by category.
struct Firsts {
  int first[CATEGORY_COUNT] = {};
  Firsts() {
    // Runs downwards so that the last write for a category is its lowest message number; an upward
    // loop would leave the highest.
    for (int i = MESSAGE_COUNT; i >= 1; --i) first[kCatalogue[i].category] = i;
  }
};
const Firsts& firsts() {
  static const Firsts f;
  return f;
}

// Each byte becomes one UTF-16 unit. The cast to unsigned keeps a byte such as 0xE9 at 0x00E9
// where char is signed, instead of sign-extending it to 0xFFE9.
void append_ascii(std::u16string& s, const char* a) {
  while (*a) s.push_back(static_cast<unsigned char>(*a++));
}

}  // namespace

#include "sysfn/catalogue.inc"

const char16_t* category_name(int category) {
  return category >= 0 && category < CATEGORY_COUNT ? kCategoryNames[category] : u"";
}

int message_category(int msgno) {
  return msgno >= 1 && msgno <= MESSAGE_COUNT ? kCatalogue[msgno].category : 0;
}

int message_position(int msgno) {
  if (msgno < 1 || msgno > MESSAGE_COUNT) return 0;
  // Positions count from 1: if a category starts at message 40, message 42 gives 42 - 40 + 1 = 3.
  // This holds only while the rows of a category are contiguous.
  return msgno - firsts().first[kCatalogue[msgno].category] + 1;
}

const char16_t* message_text(int msgno) {
  return msgno >= 1 && msgno <= MESSAGE_COUNT ? kCatalogue[msgno].text : u"%ls";
}

// Scans the format once, copying plain characters and replacing each conversion with the next
// argument in order. Width is skipped, not applied: "%5d" with 7 gives "7".
std::u16string message_format(const char16_t* f, const MsgArg* args, size_t nargs) {
  std::u16string out;
  size_t next = 0;
  for (; *f; ++f) {
    if (*f != u'%') {
      out.push_back(*f);
      continue;
    }
    ++f;
    if (*f == u'%') {
      out.push_back(u'%');
      continue;
    }
    // Flags, width and length modifiers carry no meaning for our texts.
    while (*f == u'-' || *f == u'+' || *f == u' ' || *f == u'0' || *f == u'#') ++f;
    while (*f >= u'0' && *f <= u'9') ++f;
    while (*f == u'l' || *f == u'h' || *f == u'j' || *f == u'z' || *f == u'L') ++f;
    // A format that ends inside a conversion stops here; otherwise the loop's increment would step
    // past the terminating zero.
    if (!*f) break;
    const MsgArg* a = next < nargs ? &args[next] : nullptr;
    // Advances even when the argument is missing, of the wrong kind or under an unknown
    // conversion, so later conversions keep their own arguments. "%%" has already been handled and
    // uses none.
    ++next;
    switch (*f) {
      case u's':
        if (a && a->is_text && a->text) out += a->text;
        break;
      case u'd':
      case u'i':
      case u'u':
      case u'x': {
        // Unsigned and hexadecimal output show the 64-bit pattern of a negative number: -1 with %x
        // gives sixteen f's.
        int64_t v = a && !a->is_text ? a->number : 0;
        char buf[32];
        if (*f == u'x')
          std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
        else if (*f == u'u')
          std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
        else
          std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
        append_ascii(out, buf);
        break;
      }
      // An unknown conversion is copied as a percent sign and its letter, without any modifiers
      // skipped before it.
      default:
        out.push_back(u'%');
        out.push_back(*f);
        break;
    }
  }
  return out;
}

// A null t after the switch means no fixed text, which leads to the numbered forms below.
std::u16string apl_event_text(int en, int os_errno) {
  const char* t = nullptr;
  switch (en) {
    case 1: t = "WS FULL"; break;
    case 2: t = "SYNTAX ERROR"; break;
    case 3: t = "INDEX ERROR"; break;
    case 4: t = "RANK ERROR"; break;
    case 5: t = "LENGTH ERROR"; break;
    case 6: t = "VALUE ERROR"; break;
    case 7: t = "FORMAT ERROR"; break;
    case 10: t = "LIMIT ERROR"; break;
    case 11: t = "DOMAIN ERROR"; break;
    case 12: t = "HOLD ERROR"; break;
    case 13: t = "OPTION ERROR"; break;
    case 15: t = "LST FULL"; break;
    case 16: t = "NONCE ERROR"; break;
    case 17: t = "ACCESS ERROR"; break;
    case 18: t = "FILE TIE ERROR"; break;
    case 19: t = "FILE ACCESS ERROR"; break;
    case 20: t = "FILE INDEX ERROR"; break;
    case 21: t = "FILE FULL"; break;
    case 22: t = "FILE NAME ERROR"; break;
    case 23: t = "FILE DAMAGED"; break;
    case 24: t = "FILE TIED"; break;
    case 25: t = "FILE TIED REMOTELY"; break;
    case 26: t = "FILE SYSTEM ERROR"; break;
    case 28: t = "FILE SYSTEM NOT AVAILABLE"; break;
    case 30: t = "FILE SYSTEM TIES USED UP"; break;
    case 31: t = "FILE TIE QUOTA USED UP"; break;
    case 32: t = "FILE NAME QUOTA USED UP"; break;
    case 34: t = "FILE SYSTEM NO SPACE"; break;
    case 35: t = "FILE ACCESS ERROR - CONVERTING FILE"; break;
    case 36: t = "INCOMPATIBLE ARRAY"; break;
    case 38: t = "FILE COMPONENT DAMAGED"; break;
    case 52: t = "FIELD CONTENTS RANK ERROR"; break;
    case 53: t = "FIELD CONTENTS TOO MANY COLUMNS"; break;
    case 54: t = "FIELD POSITION ERROR"; break;
    case 55: t = "FIELD SIZE ERROR"; break;
    case 56: t = "FIELD CONTENTS/TYPE MISMATCH"; break;
    case 57: t = "FIELD TYPE/BEHAVIOUR UNRECOGNISED"; break;
    case 58: t = "FIELD ATTRIBUTES RANK ERROR"; break;
    case 59: t = "FIELD ATTRIBUTES LENGTH ERROR"; break;
    case 60: t = "FULL-SCREEN ERROR"; break;
    case 61: t = "KEY CODE UNRECOGNISED"; break;
    case 62: t = "KEY CODE RANK ERROR"; break;
    case 63: t = "KEY CODE TYPE ERROR"; break;
    case 70: t = "FORMAT FILE ACCESS ERROR"; break;
    case 71: t = "FORMAT FILE ERROR"; break;
    case 72: t = "NO PIPES"; break;
    case 73: t = "LOST SLAVE"; break;
    case 76:
      t = os_errno == 11 ? "PROCESSOR TABLE FULL"
          : os_errno == 12 ? "INSUFFICIENT SWAP SPACE"
                           : "UNABLE TO FORK PROCESS";
      break;
    case 84: t = "TRAP ERROR"; break;
    case 86: t = "FUTURE ERROR"; break;
    case 90: t = "EXCEPTION"; break;
    case 91: t = "EXTERNAL DLL EXCEPTION"; break;
    case 92: t = "TRANSLATION ERROR"; break;
    case 93: t = "UNACCEPTABLE CHARACTER"; break;
    case 94: t = "CHARACTER NOT REPRESENTABLE IN CLASSIC"; break;
    case 98: t = "AFFIRM ERROR"; break;
    case 99: t = "INTERNAL ERROR"; break;
    // An empty string, unlike null, counts as a text, so these events yield an empty result and
    // not "ERROR 1001".
    case 1001:
    case 1002:
    case 32772: t = ""; break;
    case 1003: t = "INTERRUPT"; break;
    case 1004: t = "INPUT INTERRUPT"; break;
    case 1005: t = "EOF INTERRUPT"; break;
    case 1006: t = "TIMEOUT"; break;
    case 1007: t = "RESIZE"; break;
    case 1008: t = "DEADLOCK"; break;
    case 32774: t = "DEBUG CUTSTACK"; break;
    case 32775: t = "DEBUG RESET"; break;
    default: break;
  }
  std::u16string out;
  if (t) {
    append_ascii(out, t);
  } else if (en >= 101 && en <= 199) {
    char buf[160];
    // Event 102 becomes error 2, followed by the C library's description of it.
    std::snprintf(buf, sizeof buf, "FILE ERROR %d %s", en - 100, std::strerror(en - 100));
    append_ascii(out, buf);
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "ERROR %u", static_cast<unsigned>(en));
    append_ascii(out, buf);
  }
  // Applied last because the library's description can fill the buffer up to 159 characters.
  if (out.size() > 127) out.resize(127);
  return out;
}

}  // namespace tv
